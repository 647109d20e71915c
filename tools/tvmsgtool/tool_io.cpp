// Reading and writing through the C library, whose errno names what the system refused.
#include "tool_io.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

namespace tvmsg::tool {
namespace {

std::string Reason(int error) { return std::strerror(error); }

bool IsDirectory(const std::string& path) {
  struct stat about {};
  return ::stat(path.c_str(), &about) == 0 && (about.st_mode & S_IFMT) == S_IFDIR;
}

int ProcessId() {
#if defined(_WIN32)
  return _getpid();
#else
  return static_cast<int>(::getpid());
#endif
}

}  // namespace

bool ReadInput(const std::string& path, ToolStreams& io, std::string& out, std::string& error) {
  if (path == "-") {
    if (!io.readInput) {
      error = "-: there is no standard input";
      return false;
    }
    out = io.readInput();
    return true;
  }
  // Some systems open a directory for reading and fail only at the first read; say it at once.
  if (IsDirectory(path)) {
    error = path + ": " + Reason(EISDIR);
    return false;
  }
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = path + ": " + Reason(errno != 0 ? errno : ENOENT);
    return false;
  }
  out.clear();
  char buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) out.append(buffer, got);
  const bool failed = std::ferror(file) != 0;
  const int why = errno;
  std::fclose(file);
  if (failed) {
    error = path + ": " + Reason(why != 0 ? why : EIO);
    return false;
  }
  return true;
}

bool WriteOutput(const std::string& path, ToolStreams& io, const std::string& bytes,
                 std::string& error) {
  if (path == "-") {
    io.Write(bytes);
    return true;
  }
  if (IsDirectory(path)) {
    error = path + ": " + Reason(EISDIR);
    return false;
  }
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    error = path + ": " + Reason(errno != 0 ? errno : EACCES);
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const int why = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    error = path + ": " + Reason(why != 0 ? why : EIO);
    return false;
  }
  return true;
}

ScratchFile::ScratchFile() {
  static std::atomic<unsigned> serial{0};
  std::string folder;
  for (const char* name : {"TMPDIR", "TEMP", "TMP"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
      folder = value;
      break;
    }
  }
#if defined(_WIN32)
  const char separator = '\\';
  if (folder.empty()) folder = ".";
#else
  const char separator = '/';
  if (folder.empty()) folder = "/tmp";
#endif
  if (folder.back() != '/' && folder.back() != '\\') folder += separator;
  path_ = folder + "tvmsgtool-" + std::to_string(ProcessId()) + "-" +
          std::to_string(serial.fetch_add(1)) + ".tmp";
}

ScratchFile::~ScratchFile() { std::remove(path_.c_str()); }

}  // namespace tvmsg::tool
