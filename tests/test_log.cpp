// Diagnostic log: the switch, the exact line bytes, cutting, appends from many threads, and the
// exit's line.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/test_files.h"
#include "util/log_writer.h"
#include "util/paths.h"

namespace {

using tvmsg_test::FileExists;
using tvmsg_test::ReadFile;
using tvmsg_test::RemoveFile;
using tvmsg_test::RunnerDirectory;

// The log switch is shared by the whole process and the file lies beside the test executable, so
// each test must begin without the file and leave logging off. The file name is the channel name
// "unit_log" plus ".log".
class Log : public ::testing::Test {
 protected:
  void SetUp() override { RemoveFile(path_); }
  void TearDown() override {
    tvmsg::SetLogEnabled(0);
    RemoveFile(path_);
  }
  std::string path_ = RunnerDirectory() + "unit_log.log";
};

// Splits the file into lines, each keeping its CR LF, and checks the line format around `body`.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      // Text after the last CR LF is kept as a line of its own, so an unfinished write fails the
      // later checks and is not silently lost.
      lines.push_back(text.substr(start));
      break;
    }
    // The 2 added to the length takes in the CR LF: "ab\r\ncd\r\n" gives two strings of four
    // characters each.
    lines.push_back(text.substr(start, end + 2 - start));
    start = end + 2;
  }
  return lines;
}

// Inherits the set-up and clean-up unchanged; it only gives the threaded test a suite name of its
// own, which a test filter can select.
class LogConcurrency : public Log {};

bool IsStamp(const std::string& s) {
  // Each 'd' matches one digit and every other character must match itself, 19 in all. Only the
  // shape is tested, so a month of 99 would pass.
  const std::string shape = "dddd-dd-dd dd:dd:dd";
  if (s.size() != shape.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (shape[i] == 'd' ? !(s[i] >= '0' && s[i] <= '9') : s[i] != shape[i]) return false;
  }
  return true;
}

void ExpectLine(const std::string& line, const std::string& message) {
  // 22 is the shortest possible line: 19 for the stamp, 1 for the tab and 2 for CR LF. A failure
  // here leaves only this helper, before the fixed offsets below are used.
  ASSERT_GE(line.size(), 22u) << line;
  EXPECT_TRUE(IsStamp(line.substr(0, 19))) << line;
  EXPECT_EQ(line[19], '\t');
  EXPECT_EQ(line.substr(20), message + "\r\n");
}

TEST_F(Log, off_touches_no_file) {
  tvmsg::SetLogEnabled(0);
  tvmsg::WriteLog("unit_log", "line %d", 1);
  EXPECT_FALSE(FileExists(path_));
}

TEST_F(Log, lines_are_stamp_tab_message_crlf_appended) {
  tvmsg::SetLogEnabled(1);
  tvmsg::WriteLog("unit_log", "DLL_PROCESS_ATTACH");
  // A "%" that arrives through a value is written unchanged.
  tvmsg::WriteLog("unit_log", "Load2,%s", "C:\\100%s\\SGFILE.dat");
  std::vector<std::string> lines = Lines(ReadFile(path_));
  ASSERT_EQ(lines.size(), 2u);
  ExpectLine(lines[0], "DLL_PROCESS_ATTACH");
  ExpectLine(lines[1], "Load2,C:\\100%s\\SGFILE.dat");
}

TEST_F(Log, null_channel_or_format_writes_nothing) {
  tvmsg::SetLogEnabled(1);
  tvmsg::WriteLog(nullptr, "x");
  tvmsg::WriteLog("unit_log", nullptr);
  EXPECT_FALSE(FileExists(path_));
}

TEST_F(Log, overlong_message_is_cut_and_still_ends_in_crlf) {
  tvmsg::SetLogEnabled(1);
  std::string big(6000, 'a');
  tvmsg::WriteLog("unit_log", "%s", big.c_str());
  std::string text = ReadFile(path_);
  // The limit covers the whole line: 20 bytes of stamp and tab, 2 of CR LF, and so 4095 - 22 =
  // 4073 of the 6000 letters.
  ASSERT_EQ(text.size(), 4095u);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  EXPECT_EQ(text.substr(20, 10), "aaaaaaaaaa");
}

TEST_F(Log, overlong_channel_path_drops_the_line) {
  tvmsg::SetLogEnabled(1);
  std::string channel(600, 'c');
  tvmsg::WriteLog(channel.c_str(), "x");  // must neither crash nor write a cut file name
  // A normal line afterwards shows that the dropped one did not stop logging, and it must be the
  // only line in the file.
  tvmsg::WriteLog("unit_log", "after");
  std::vector<std::string> lines = Lines(ReadFile(path_));
  ASSERT_EQ(lines.size(), 1u);
  ExpectLine(lines[0], "after");
}

TEST_F(Log, ExecutableDirectory_is_the_runner_folder) {
  std::string dir;
  ASSERT_TRUE(tvmsg::ExecutableDirectory(dir));
  EXPECT_EQ(dir, RunnerDirectory());
}

TEST_F(LogConcurrency, no_line_lost_when_threads_log_at_once) {
  tvmsg::SetLogEnabled(1);
  constexpr int kThreads = 8;
  constexpr int kLines = 150;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes it while earlier threads may
    // still be starting.
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) tvmsg::WriteLog("unit_log", "thread %d line %d", t, i);
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<std::string> lines = Lines(ReadFile(path_));
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  // Holds the line number expected next from each thread. Threads may interleave freely, but each
  // must count 0, 1, 2 and so on; together with the total of 8 * 150 = 1200 this rules out lost
  // and repeated lines.
  std::vector<int> next(kThreads, 0);
  for (const std::string& line : lines) {
    ASSERT_EQ(line.substr(line.size() - 2), "\r\n");
    int t = -1, i = -1;
    // Skips the 19-character stamp and the tab. Both numbers must parse.
    ASSERT_EQ(std::sscanf(line.c_str() + 20, "thread %d line %d", &t, &i), 2) << line;
    ASSERT_GE(t, 0);
    // The range is asserted because the number is used as an index just below.
    ASSERT_LT(t, kThreads);
    EXPECT_EQ(i, next[t]++) << "lines of one thread stay in order";
  }
}

// At the process's end (natively, where the exit leaves the refresh running) the exit's line is
// the log's last: a line being written when the log closes is whole and before it, and no line
// comes after it, even from threads that go on logging. The next attach opens the log again.
TEST_F(LogConcurrency, the_exit_line_comes_last_while_threads_go_on_logging) {
  tvmsg::SetLogEnabled(1);
  tvmsg::PrepareLogWithoutWaiting("unit_log");
  constexpr int kThreads = 4;
  std::atomic<int> written{0};
  std::atomic<bool> exitWritten{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      while (!exitWritten.load()) {
        tvmsg::WriteLog("unit_log", "refresh line");
        written.fetch_add(1);
      }
      for (int i = 0; i < 20; ++i) tvmsg::WriteLog("unit_log", "refresh line");
    });
  }
  while (written.load() < 10 * kThreads) std::this_thread::yield();
  tvmsg::CloseLogForExit(1000);
  tvmsg::WriteLogWithoutWaiting("DLL_PROCESS_DETACH");
  exitWritten.store(true);
  for (std::thread& thread : threads) thread.join();
  tvmsg::ReleaseLogWithoutWaiting();
  std::vector<std::string> lines = Lines(ReadFile(path_));
  ASSERT_GT(lines.size(), 1u);
  ExpectLine(lines.back(), "DLL_PROCESS_DETACH");
  for (size_t i = 0; i + 1 < lines.size(); ++i) ExpectLine(lines[i], "refresh line");

  tvmsg::PrepareLogWithoutWaiting("unit_log");
  tvmsg::WriteLog("unit_log", "attached again");
  tvmsg::ReleaseLogWithoutWaiting();
  lines = Lines(ReadFile(path_));
  ExpectLine(lines.back(), "attached again");
}

}  // namespace
