// The network start-up's failure: the "错误" box with its text and style 0x10, then the host
// process ends with exit code 0 (in a child process: a death test).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "frame/network_startup.h"
#include "platform/network.h"
#include "util/message_box.h"

namespace {

int ReportBox(const char* text, const char* caption, unsigned style) {
  // 网络初始化失败,点击确定后程序将退出! and 错误, in GBK.
  const bool textOk = std::string(text) ==
                      "\xcd\xf8\xc2\xe7\xb3\xf5\xca\xbc\xbb\xaf\xca\xa7\xb0\xdc,\xb5\xe3\xbb\xf7"
                      "\xc8\xb7\xb6\xa8\xba\xf3\xb3\xcc\xd0\xf2\xbd\xab\xcd\xcb\xb3\xf6!";
  const bool captionOk = std::string(caption) == "\xb4\xed\xce\xf3";
  std::fprintf(stderr, "box text=%d caption=%d style=0x%x end\n", textOk, captionOk, style);
  std::fflush(stderr);
  return 1;
}

// The start-up that the library's load runs asks for Windows Sockets 2.2: what the sockets library
// grants is the lower of that and its own highest version (2.2 under Wine). POSIX has no sockets
// library to start, so there is nothing to ask for.
TEST(NetworkStartup, the_real_start_up_asks_for_windows_sockets_2_2) {
  tvmsg::NetworkStartup startup;
#if defined(_WIN32)
  EXPECT_EQ(tvmsg::platform::NetworkingVersion(), 0x0202);
#else
  GTEST_SKIP() << "POSIX starts no sockets library";
#endif
}

TEST(NetworkStartup, failure_shows_the_error_box_and_ends_the_process_with_code_0) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT({ tvmsg::NetworkStartup startup([] { return false; }, &ReportBox); },
              testing::ExitedWithCode(0), "box text=1 caption=1 style=0x10 end");
}

}  // namespace
