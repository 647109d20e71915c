// Unloading the built library while its refresh thread is busy, and many load/LSG/unload cycles,
// each in a host process of its own under a watchdog (tvmsg_lifecycle_host).
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "host_library.h"
#include "support/child_process.h"
#include "support/served_host.h"
#include "support/test_files.h"

namespace {

using tvmsg_test::ChildResult;
using tvmsg_test::ReadFile;
using tvmsg_test::ScratchDirectory;

const char kDocument[] =
    "<GServs ValidTime=\"30\" UpdateTime=\"5\"><vodtracker MaskBit=\"8\"><group MatchKey=\"1\">"
    "<host>10.1.0.1:8001</host></group></vodtracker></GServs>";

// A folder holding the library, the host program and one downloader.
class HostFolder {
 public:
  explicit HostFolder(const std::string& downloader) {
    ok_ = tvmsg_test::CopyInto(tvmsg_test::RunnerDirectory() + tvmsg_host::LibraryFileName(),
                               Path()) &&
          tvmsg_test::CopyInto(tvmsg_test::BuildProgram("tvmsg_lifecycle_host"), Path()) &&
          tvmsg_test::CopyInto(downloader, Path());
  }
  bool Ok() const { return ok_; }
  const std::string& Path() const { return scratch_.Path(); }
  ChildResult Run(const std::string& mode, const std::string& argument, uint32_t timeoutMs) {
    std::string program = tvmsg_test::BuildProgram("tvmsg_lifecycle_host");
    program = Path() + program.substr(tvmsg_test::RunnerDirectory().size());
    std::vector<std::string> arguments{mode};
    if (!argument.empty()) arguments.push_back(argument);
    return tvmsg_test::RunChild(program, arguments, Path(), timeoutMs);
  }
  // The value of `key=` in the host's result.txt, or -1.
  long Result(const std::string& key) const {
    std::istringstream in(ReadFile(Path() + "result.txt"));
    std::string word;
    while (in >> word)
      if (word.compare(0, key.size() + 1, key + "=") == 0) return std::atol(word.c_str() + key.size() + 1);
    return -1;
  }

 private:
  ScratchDirectory scratch_;
  tvmsg_test::ProfileFolder profile_;
  bool ok_ = false;
};

TEST(AbiLifecycle, unload_during_a_blocked_download_ends_within_the_bound_without_a_crash) {
  HostFolder folder(tvmsg_test::FixtureDownloader("blocking"));
  ASSERT_TRUE(folder.Ok());
#if !defined(_WIN32)
  // The manager is left alive for the blocked thread on purpose; that is no leak to report.
  setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
#endif
  ChildResult child = folder.Run("blocked", "", 60000);
#if !defined(_WIN32)
  unsetenv("ASAN_OPTIONS");
#endif
  ASSERT_TRUE(child.started);
  EXPECT_FALSE(child.killed) << "the unload hung";
  EXPECT_EQ(child.exitCode, 0);
  long unloadMs = folder.Result("unload_ms");
  EXPECT_GE(unloadMs, 0);
  EXPECT_LT(unloadMs, 2500) << "at most about 1 s, not for the download";
}

// Windows only: there the detach handler leaves the busy thread a reference to the library, which
// the thread gives back as it exits. The POSIX stand-in cannot keep an unloaded library mapped, so
// there a download that returns after the unload has nothing to return to.
TEST(AbiLifecycle, a_download_ending_after_the_unload_takes_the_library_with_its_thread) {
#if defined(_WIN32)
  HostFolder folder(tvmsg_test::FixtureDownloader("slow"));
  ASSERT_TRUE(folder.Ok());
  ChildResult child = folder.Run("late", "", 60000);
  ASSERT_TRUE(child.started);
  EXPECT_FALSE(child.killed);
  EXPECT_EQ(child.exitCode, 0) << "the thread came back into the library without a crash";
  EXPECT_EQ(folder.Result("mapped_after_unload"), 1) << "kept for the busy thread";
  EXPECT_EQ(folder.Result("mapped_at_end"), 0) << "released when its run ended";
#else
  GTEST_SKIP() << "the POSIX stand-in cannot keep an unloaded library mapped";
#endif
}

TEST(AbiLifecycle, load_LSG_unload_cycles_neither_crash_nor_hang) {
  HostFolder folder(tvmsg_test::ReferenceDownloader());
  ASSERT_TRUE(folder.Ok());
  tvmsg_test::ServeDocument(folder.Path(), kDocument);
  ChildResult child = folder.Run("cycles", "200", 240000);
  ASSERT_TRUE(child.started);
  EXPECT_FALSE(child.killed) << "the watchdog ended a hung host";
  EXPECT_EQ(child.exitCode, 0);
  EXPECT_EQ(folder.Result("cycles"), 200);
  EXPECT_GE(folder.Result("updates"), 180) << "nine cycles in ten wait for their groups";
}

}  // namespace
