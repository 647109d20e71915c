// WriteLog and the log switch.
#include "util/log_writer.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/append_file.h"
#include "platform/clock.h"
#include "platform/module.h"
#include "util/paths.h"

namespace tvmsg {
namespace {
std::atomic<int32_t> logEnabled{0};
// Appends of this process are serialised: a shared append handle alone is not enough under Wine,
// where two threads appending at once were measured to lose a line.
std::mutex appendMutex;

// The file for WriteLogWithoutWaiting: plain storage, set at attach.
std::atomic<platform::AppendHandle*> quietLog{nullptr};

// Appends `text` to the buffer at `at` if it fits before `end`.
bool Put(char*& at, char* end, const char* text) {
  while (*text != '\0') {
    if (at == end) return false;
    *at++ = *text++;
  }
  return true;
}

// Appends `value` as `digits` decimal digits.
void PutNumber(char*& at, int value, int digits) {
  for (int i = digits - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  at += digits;
}

// The host's folder, looked up once at attach: a line needs neither the loader lock (rule 2 of
// docs/lifecycle.md) nor an allocation.
const std::string& LogDirectory() {
  static const std::string directory = [] {
    std::string found;
    ExecutableDirectory(found);
    return found;
  }();
  return directory;
}
}  // namespace

void PrepareLogWithoutWaiting(const char* channel) {
  const std::string& directory = LogDirectory();
  if (LogEnabled() == 0 || channel == nullptr || directory.empty()) return;
  platform::AppendHandle* opened = platform::OpenForAppend((directory + channel + ".log").c_str());
  platform::CloseAppendHandle(quietLog.exchange(opened, std::memory_order_acq_rel));
}

void ReleaseLogWithoutWaiting() {
  platform::CloseAppendHandle(quietLog.exchange(nullptr, std::memory_order_acq_rel));
}

void WriteLogWithoutWaiting(const char* message) {
  platform::AppendHandle* log = quietLog.load(std::memory_order_acquire);
  if (LogEnabled() == 0 || message == nullptr || log == nullptr) return;
  // The stamp is read and formatted without a lock: a thread that the exit ended may hold the C
  // runtime's, the locale's or the time zone's.
  char line[512];
  char* at = line;
  char* end = line + sizeof line;
  std::tm now{};
  if (platform::LocalTimeNowWithoutWaiting(now)) {
    PutNumber(at, now.tm_year + 1900, 4);
    *at++ = '-';
    PutNumber(at, now.tm_mon + 1, 2);
    *at++ = '-';
    PutNumber(at, now.tm_mday, 2);
    *at++ = ' ';
    PutNumber(at, now.tm_hour, 2);
    *at++ = ':';
    PutNumber(at, now.tm_min, 2);
    *at++ = ':';
    PutNumber(at, now.tm_sec, 2);
  }
  if (!Put(at, end, "\t") || !Put(at, end, message) || !Put(at, end, "\r\n")) return;
  platform::AppendToHandle(log, line, static_cast<size_t>(at - line));
}

void SetLogEnabled(int32_t value) { logEnabled.store(value, std::memory_order_relaxed); }

int32_t LogEnabled() { return logEnabled.load(std::memory_order_relaxed); }

void WriteLog(const char* channel, const char* format, ...) {
  if (LogEnabled() == 0 || channel == nullptr || format == nullptr) return;

  char message[4096];
  va_list args;
  va_start(args, format);
  int formatted = std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  if (formatted < 0) return;

  char path[512];
  int pathLength = std::snprintf(path, sizeof path, "%s%s.log", LogDirectory().c_str(), channel);
  // A cut path would name another file; such a line is dropped rather than misplaced.
  if (pathLength < 0 || static_cast<size_t>(pathLength) >= sizeof path) return;

  char stamp[128] = {};
  std::tm now{};
  if (platform::LocalTimeNow(now)) std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &now);

  char line[4096] = {};
  int lineLength = std::snprintf(line, sizeof line, "%s\t%s\r\n", stamp, message);
  if (lineLength < 0) return;
  size_t length = static_cast<size_t>(lineLength);
  if (length >= sizeof line) {
    // Too long: keep as much of the message as fits and still end the line with CR LF.
    length = sizeof line - 1;
    line[length - 2] = '\r';
    line[length - 1] = '\n';
  }
  std::lock_guard<std::mutex> hold(appendMutex);
  platform::AppendToFile(path, line, length);
}

}  // namespace tvmsg
