// WriteLog and the log switch.
#include "util/log_writer.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

#include "platform/append_file.h"
#include "platform/clock.h"
#include "platform/module.h"
#include "util/paths.h"

namespace tvmsg {
namespace {
std::atomic<int32_t> logEnabled{0};
// Appends of this process are serialised: a shared append handle alone is not enough under Wine,
// where two threads appending at once were measured to lose a line. Natively it has nothing to
// destroy (glibc's mutex needs no destruction), which matters for the same reason as the folder's
// below; the exit test under ThreadSanitizer would see a destruction racing a line.
std::mutex appendMutex;

// The file for WriteLogWithoutWaiting: plain storage, set at attach.
std::atomic<platform::AppendHandle*> quietLog{nullptr};

// Set by CloseLogForExit: WriteLog writes nothing more. The lines being written count themselves
// in `linesInProgress` before they read `closed` (both sequentially consistent), so a close either
// stops a line or sees it and waits for it.
std::atomic<bool> closed{false};
std::atomic<int> linesInProgress{0};

class LineInProgress {
 public:
  LineInProgress() { linesInProgress.fetch_add(1); }
  ~LineInProgress() { linesInProgress.fetch_sub(1); }
  LineInProgress(const LineInProgress&) = delete;
  LineInProgress& operator=(const LineInProgress&) = delete;
};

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

// A line's file name fits this buffer, or the line is dropped.
constexpr size_t kPathSize = 512;

// The host's folder, looked up once at attach: a line needs neither the loader lock (rule 2 of
// docs/lifecycle.md) nor an allocation. Plain storage with nothing to destroy: natively the exit
// destroys the library's static objects while its threads go on, and one may be writing a line.
// Empty when the folder is unknown; null (`tooLong`) when no line's file name would fit it.
struct Folder {
  char path[kPathSize];
  bool tooLong;
};
static_assert(std::is_trivially_destructible_v<Folder>);

const char* LogDirectory() {
  static const Folder folder = [] {
    Folder made{};
    std::string found;
    if (!ExecutableDirectory(found)) return made;
    made.tooLong = found.size() >= sizeof made.path;
    if (!made.tooLong) std::memcpy(made.path, found.c_str(), found.size() + 1);
    return made;
  }();
  return folder.tooLong ? nullptr : folder.path;
}
}  // namespace

void PrepareLogWithoutWaiting(const char* channel) {
  LogDirectory();  // looked up here, at attach
  closed.store(false);
  // The exit's one line has no length limit on its file name, so this looks the folder up itself.
  std::string directory;
  if (LogEnabled() == 0 || channel == nullptr || !ExecutableDirectory(directory)) return;
  platform::AppendHandle* opened = platform::OpenForAppend((directory + channel + ".log").c_str());
  platform::CloseAppendHandle(quietLog.exchange(opened, std::memory_order_acq_rel));
}

void ReleaseLogWithoutWaiting() {
  platform::CloseAppendHandle(quietLog.exchange(nullptr, std::memory_order_acq_rel));
}

void CloseLogForExit(uint32_t waitMs) {
  closed.store(true);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (linesInProgress.load() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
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
  LineInProgress counted;
  if (closed.load()) return;

  char message[4096];
  va_list args;
  va_start(args, format);
  int formatted = std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  if (formatted < 0) return;

  // A cut path would name another file; such a line is dropped rather than misplaced.
  const char* directory = LogDirectory();
  if (directory == nullptr) return;
  char path[kPathSize];
  int pathLength = std::snprintf(path, sizeof path, "%s%s.log", directory, channel);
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
