// Host callbacks that throw or call back into the library, each scenario in a host process of its
// own under a watchdog (tvmsg_callback_host). The contract: callbacks must not throw. Natively an
// exception that leaves one is caught (OUDPMR answers 0); on Windows a host built with its own
// copy of the C++ runtime cannot unwind through the library's frames and ends in terminate (exit
// code 3). Either way the library holds none of its locks while it calls the host.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "host_library.h"
#include "support/child_process.h"
#include "support/served_host.h"
#include "support/test_files.h"

namespace {

const char kDocument[] =
    "<GServs ValidTime=\"30\" UpdateTime=\"5\"><vodtracker MaskBit=\"8\"><group MatchKey=\"1\">"
    "<host>10.1.0.1:8001</host></group></vodtracker></GServs>";

class CallbackHost : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tvmsg_test::CopyInto(tvmsg_test::RunnerDirectory() + tvmsg_host::LibraryFileName(),
                                     Path()));
    ASSERT_TRUE(tvmsg_test::CopyInto(tvmsg_test::BuildProgram("tvmsg_callback_host"), Path()));
    ASSERT_TRUE(tvmsg_test::CopyInto(tvmsg_test::ReferenceDownloader(), Path()));
    tvmsg_test::ServeDocument(Path(), kDocument);
  }
  const std::string& Path() const { return scratch_.Path(); }
  tvmsg_test::ChildResult Run(const std::string& mode) {
    std::string program = tvmsg_test::BuildProgram("tvmsg_callback_host");
    program = Path() + program.substr(tvmsg_test::RunnerDirectory().size());
    return tvmsg_test::RunChild(program, {mode}, Path(), 30000);
  }
  std::string Result() const { return tvmsg_test::ReadFile(Path() + "result.txt"); }

 private:
  tvmsg_test::ScratchDirectory scratch_;
  tvmsg_test::ProfileFolder profile_;
};

TEST_F(CallbackHost, callbacks_run_with_none_of_the_library_locks_held) {
  tvmsg_test::ChildResult run = Run("reenter");
  EXPECT_FALSE(run.killed);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(Result(), "oudpmr=1\nupdates=1 replies=1 blocked=0\n");
}

TEST_F(CallbackHost, a_throwing_callback_is_caught_natively_and_ends_a_windows_host) {
  struct Case {
    const char* mode;
    const char* native;  // result.txt natively
  };
  const Case cases[] = {
      {"throw-reply", "oudpmr=0\nafter=1\nupdates=1 replies=2 blocked=0\n"},
      {"throw-groups", "survived=1\nupdates=1 replies=0 blocked=0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    tvmsg_test::ChildResult run = Run(c.mode);
    EXPECT_FALSE(run.killed);
#if defined(_WIN32)
    EXPECT_EQ(run.exitCode, 3) << "measured: std::terminate in the host";
#else
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(Result(), c.native);
#endif
  }
}

}  // namespace
