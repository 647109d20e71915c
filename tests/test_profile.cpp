// Private-profile files through the platform seam: the Win32 functions, or the POSIX stand-in
// that must read them by the same rules.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/profile.h"
#include "support/test_files.h"

namespace {

using tvmsg::platform::ReadProfileInt;
using tvmsg::platform::ReadProfileText;
using tvmsg::platform::WriteProfileText;

TEST(Profile, integers_follow_the_private_profile_rules) {
  tvmsg_test::ScratchDirectory dir;
  std::string file = dir.Path() + "t.ini";
  ASSERT_TRUE(tvmsg_test::WriteFile(
      file,
      "[Debug]\r\nopen_tvmsg_log=1\r\n[main]\nplain=42\nspaced =  7 \nneg=-3\n"
      "tail=12abc\nhex=0x10\nword=abc\n"));
  struct Case {
    const char* section;
    const char* key;
    uint32_t expected;
  } cases[] = {
      {"Debug", "open_tvmsg_log", 1},
      {"DEBUG", "OPEN_TVMSG_LOG", 1},
      {"main", "plain", 42},
      {"main", "spaced", 7},
      {"main", "neg", 4294967293u},
      {"main", "tail", 12},
      {"main", "hex", 16},
      {"main", "word", 0},
      {"main", "missing", 99},
      {"nosection", "plain", 99},
      {"Debug", "plain", 99},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadProfileInt(c.section, c.key, 99, file), c.expected) << c.section << "/" << c.key;
  }
  EXPECT_EQ(ReadProfileInt("main", "plain", 10800, dir.Path() + "absent.ini"), 10800u);
}

TEST(Profile, written_values_read_back_and_keep_the_others) {
  tvmsg_test::ScratchDirectory dir;
  std::string file = dir.Path() + "w.ini";
  ASSERT_TRUE(tvmsg_test::WriteFile(file, "[main]\r\nother=5\r\n[Debug]\r\nx=1\r\n"));
  EXPECT_TRUE(WriteProfileText("main", "buftime_len", "1800", file));
  EXPECT_TRUE(WriteProfileText("new", "k", "v w", file));
  EXPECT_TRUE(WriteProfileText("main", "buftime_len", "3600", file));
  EXPECT_EQ(ReadProfileInt("main", "buftime_len", 10800, file), 3600u);
  EXPECT_EQ(ReadProfileInt("main", "other", 0, file), 5u);
  EXPECT_EQ(ReadProfileInt("Debug", "x", 0, file), 1u);
  EXPECT_EQ(ReadProfileText("new", "k", "", file), "v w");
  EXPECT_EQ(ReadProfileText("new", "missing", "dflt", file), "dflt");
}

#if !defined(_WIN32)
// The stand-in replaces the file whole (a temporary file, then a rename), so that a reader, or a
// process that dies in the middle of a write, finds the old text or the new one and never a part.
// One-target: under Windows the system writes the file.
TEST(ProfileConcurrency, a_reader_never_sees_a_half_written_file) {
  tvmsg_test::ScratchDirectory dir;
  const std::string file = dir.Path() + "big.ini";
  const std::string a(100000, 'a'), b(100000, 'b');
  ASSERT_TRUE(WriteProfileText("main", "big", a, file));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 100; ++i) WriteProfileText("main", "big", i % 2 ? a : b, file);
    done = true;
  });
  int reads = 0, torn = 0;
  while (!done) {
    const std::string value = ReadProfileText("main", "big", "", file);
    ++reads;
    if (value != a && value != b) ++torn;
  }
  writer.join();
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  EXPECT_EQ(ReadProfileText("main", "big", "", file), a);
}
#endif

}  // namespace
