// Test file helpers.
#include "support/test_files.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host_library.h"

namespace fs = std::filesystem;

namespace tvmsg_test {

// Gives tests whole-file access and two objects that tidy up after themselves: ScratchDirectory
// owns a folder of its own, while HostConfig works on fixed names in the runner's folder. Two
// HostConfig objects alive at once would therefore overwrite or remove each other's files.
std::string RunnerDirectory() { return tvmsg_host::ExecutableDirectory(); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // Flushing here brings a late write error into the result; the stream's destructor would swallow
  // it.
  return static_cast<bool>(out.flush());
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

void RemoveFile(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

ScratchDirectory::ScratchDirectory() {
  static std::atomic<unsigned> counter{0};
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  fs::path dir = fs::temp_directory_path() /
                 ("tvmsg-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
  fs::create_directories(dir);
  path_ = dir.string();
  // Callers append file names directly to Path(), which needs this separator.
  path_ += tvmsg_host::PathSeparator();
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

HostConfig::HostConfig(int openTvmsgLog) {
  // Logs left by an earlier run go first, so a log found later was written after this point.
  RemoveFile(RunnerDirectory() + "tvmsg.log");
  RemoveFile(RunnerDirectory() + "sg.log");
  // 0 also writes the file, with open_tvmsg_log=0; only a negative value leaves it absent.
  if (openTvmsgLog >= 0) {
    WriteFile(RunnerDirectory() + "tvmcdn_config.ini",
              "[Debug]\r\nopen_tvmsg_log=" + std::to_string(openTvmsgLog) + "\r\n");
  } else {
    RemoveFile(RunnerDirectory() + "tvmcdn_config.ini");
  }
}

HostConfig::~HostConfig() {
  RemoveFile(RunnerDirectory() + "tvmcdn_config.ini");
  RemoveFile(RunnerDirectory() + "tvmsg.log");
  RemoveFile(RunnerDirectory() + "sg.log");
}

}  // namespace tvmsg_test
