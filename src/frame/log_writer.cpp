// WriteLog and ExecutableDirectory.
#include "frame/log_writer.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/append_file.h"
#include "platform/clock.h"
#include "platform/module.h"

namespace tvmsg {
namespace {
std::atomic<int32_t> logEnabled{0};
// Appends of this process are serialised: a shared append handle alone is not enough under Wine,
// where two threads appending at once were measured to lose a line.
std::mutex appendMutex;
}  // namespace

void SetLogEnabled(int32_t value) { logEnabled.store(value, std::memory_order_relaxed); }

int32_t LogEnabled() { return logEnabled.load(std::memory_order_relaxed); }

bool ExecutableDirectory(std::string& out) {
  std::string name = platform::ExecutableFileName();
  size_t last = name.find_last_of(platform::PathSeparator());
  if (last == std::string::npos) return false;
  out.assign(name, 0, last + 1);
  return true;
}

void WriteLog(const char* channel, const char* format, ...) {
  if (LogEnabled() == 0 || channel == nullptr || format == nullptr) return;

  char message[4096];
  va_list args;
  va_start(args, format);
  int formatted = std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  if (formatted < 0) return;

  std::string directory;
  ExecutableDirectory(directory);

  char path[512];
  int pathLength = std::snprintf(path, sizeof path, "%s%s.log", directory.c_str(), channel);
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
