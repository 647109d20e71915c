// Files of the host-side tests: downloader copies, served documents, tvmsg.ini's place.
#include "support/served_host.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "host_library.h"
#include "support/test_files.h"

namespace fs = std::filesystem;

namespace tvmsg_test {
namespace {
// Finds the build's files by paths relative to the runner's folder, copies them and served
// documents into a test's folder, and redirects tvmsg.ini for as long as a ProfileFolder lives.
// Downloaders are looked up in kz and fixtures, which sit beside the runner's folder, and programs
// inside it. The copying and serving helpers use error codes, so a failed file operation does not
// throw.
std::string Sep() { return std::string(1, tvmsg_host::PathSeparator()); }
}  // namespace

std::string DownloaderFileName() {
#if defined(_WIN32)
  return "kz.dll";
#else
  return "libkz.so";
#endif
}

std::string ReferenceDownloader() {
  return RunnerDirectory() + ".." + Sep() + "kz" + Sep() + DownloaderFileName();
}

std::string FixtureDownloader(const std::string& folder) {
  return RunnerDirectory() + ".." + Sep() + "fixtures" + Sep() + folder + Sep() +
         DownloaderFileName();
}

std::string BuildProgram(const std::string& name) {
#if defined(_WIN32)
  return RunnerDirectory() + name + ".exe";
#else
  return RunnerDirectory() + name;
#endif
}

// Replaces a file of the same name already in the folder; a failed copy gives false.
bool CopyInto(const std::string& from, const std::string& directory) {
  std::error_code ec;
  fs::path target = fs::path(directory) / fs::path(from).filename();
  return fs::copy_file(from, target, fs::copy_options::overwrite_existing, ec);
}

void ServeDocument(const std::string& directory, const std::string& text) {
  fs::path folder = fs::path(directory) / "kzroot" / "tvmomnel";
  std::error_code ec;
  // An output stream does not create missing folders, so they must exist before WriteFile runs.
  fs::create_directories(folder, ec);
  if (text.empty()) {
    fs::remove(folder / "vodservercfg.xml", ec);
  } else {
    WriteFile((folder / "vodservercfg.xml").string(), text);
  }
}

void RemoveServedDocuments(const std::string& directory) {
  std::error_code ec;
  fs::remove_all(fs::path(directory) / "kzroot", ec);
}

ProfileFolder::ProfileFolder() {
#if defined(_WIN32)
  const char* windows = std::getenv("WINDIR");
  iniPath_ = std::string(windows != nullptr ? windows : "C:\\windows") + "\\tvmsg.ini";
  RemoveFile(iniPath_);
#else
  // The counter keeps names apart when two objects are made within one clock tick.
  static std::atomic<unsigned> counter{0};
  folder_ = (fs::temp_directory_path() /
             ("tvmsg-profile-" +
              std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
              std::to_string(counter++)))
                .string();
  fs::create_directories(folder_);
  iniPath_ = folder_ + "/tvmsg.ini";
  // The value is copied because setenv below may invalidate the pointer from getenv. hadPrevious_
  // tells a variable set to an empty text from one not set at all.
  if (const char* previous = std::getenv("TVMSG_PROFILE_DIR")) {
    previous_ = previous;
    hadPrevious_ = true;
  }
  // This changes the environment of the whole process, and children started afterwards inherit it,
  // such as the host that HostFolder runs.
  setenv("TVMSG_PROFILE_DIR", folder_.c_str(), 1);
#endif
}

// Puts back what the constructor found, so objects whose lifetimes overlap must go in reverse
// order of their making.
ProfileFolder::~ProfileFolder() {
#if defined(_WIN32)
  RemoveFile(iniPath_);
#else
  if (hadPrevious_) {
    setenv("TVMSG_PROFILE_DIR", previous_.c_str(), 1);
  } else {
    unsetenv("TVMSG_PROFILE_DIR");
  }
  std::error_code ec;
  fs::remove_all(folder_, ec);
#endif
}

}  // namespace tvmsg_test
