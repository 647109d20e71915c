// The frame through the built library: first calls, LSG, the log switch, attach and detach.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "quiet_callbacks.h"
#include "support/abi_library.h"
#include "support/test_files.h"

namespace {

using tvmsg_test::AbiTest;
using tvmsg_test::FileExists;
using tvmsg_test::LogSwitchFile;
using tvmsg_test::ReadFile;
using tvmsg_test::RunnerDirectory;

class AbiFrame : public AbiTest {};
// A suite of its own, so a gtest filter can run or skip the threaded test apart from the others.
class AbiFrameConcurrency : public AbiTest {};

using NullGroups = tvmsg_host::QuietGroups;

TEST_F(AbiFrame, IL_and_GetXML_before_any_LSG) {
  LogSwitchFile config(-1);
  Load();
  EXPECT_EQ(Export<TvmsgFn_IL>("IL")(), 0);
  const char* xml = Export<TvmsgFn_GetXML>("GetXML")();
  ASSERT_NE(xml, nullptr);
  EXPECT_STREQ(xml, "");
}

TEST_F(AbiFrame, LSG_with_null_and_real_objects_answers_loaded) {
  LogSwitchFile config(-1);
  Load();
  auto lsg = Export<TvmsgFn_LSG>("LSG");
  NullGroups groups;
  EXPECT_EQ(lsg(nullptr, nullptr, 60000), 0);
  EXPECT_EQ(lsg(&groups, nullptr, 60000), 0);
  EXPECT_EQ(Export<TvmsgFn_IL>("IL")(), 0);
}

TEST_F(AbiFrame, log_switch_on_writes_attach_and_detach_lines) {
  // No export is called: detach then finds no manager and writes only its own line.
  LogSwitchFile config(1);
  // The switch file has to be in place first, since the attach line is written during the load.
  Load();
  Unload();
  std::string log = ReadFile(RunnerDirectory() + "tvmsg.log");
  size_t attach = log.find("\tDLL_PROCESS_ATTACH\r\n");
  size_t detach = log.find("\tDLL_PROCESS_DETACH\r\n");
  ASSERT_NE(attach, std::string::npos) << log;
  ASSERT_NE(detach, std::string::npos) << log;
  EXPECT_LT(attach, detach);
  // The detach line must end the file: it is 21 characters, so found at offset 60 it needs a log
  // of exactly 81.
  EXPECT_EQ(log.size(), detach + std::string("\tDLL_PROCESS_DETACH\r\n").size());
}

TEST_F(AbiFrame, log_switch_off_or_missing_touches_no_file) {
  for (int value : {0, -1}) {
    LogSwitchFile config(value);
    Load();
    Export<TvmsgFn_LSG>("LSG")(nullptr, nullptr, 1000);
    Unload();
    // Checked after the unload, so attach, LSG and detach have each had their chance to write.
    EXPECT_FALSE(FileExists(RunnerDirectory() + "tvmsg.log")) << "open_tvmsg_log " << value;
  }
}

TEST_F(AbiFrameConcurrency, first_export_calls_from_many_threads_share_one_manager) {
  LogSwitchFile config(-1);
  // Only the first call after a load can race to create the manager, so each round loads afresh.
  for (int round = 0; round < 5; ++round) {
    Load();
    auto getXml = Export<TvmsgFn_GetXML>("GetXML");
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::vector<const char*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        // Spins until all 8 threads have arrived; otherwise an early one could finish its call
        // before the last starts, and nothing would overlap.
        while (ready.load() < kThreads) {
        }
        // Each thread writes only its own element of a vector that never resizes, so no lock is
        // needed; the joins make the writes visible.
        seen[t] = getXml();
      });
    }
    for (std::thread& thread : threads) thread.join();
    ASSERT_NE(seen[0], nullptr);
    // Compares addresses, not characters: two managers holding equal text would still fail.
    for (const char* text : seen) EXPECT_EQ(text, seen[0]) << "one manager, one document text";
    Unload();
  }
}

}  // namespace
