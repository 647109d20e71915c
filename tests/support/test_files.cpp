// Test file helpers.
#include "support/test_files.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "host_library.h"

#if defined(_WIN32)
#include <windows.h>
#include <winioctl.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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

#if defined(_WIN32)
namespace {

bool NameExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring Wide(const std::string& text) {
  std::wstring wide(text.size(), L'\0');
  wide.resize(MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0],
                                  static_cast<int>(wide.size())));
  return wide;
}

// Wine's own name translation; empty outside Wine.
std::string UnixName(const std::string& path) {
  using ToUnix = char*(CDECL*)(LPCWSTR);
  auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  if (toUnix == nullptr) return "";
  char* converted = toUnix(Wide(path).c_str());
  if (converted == nullptr) return "";
  std::string name = converted;
  HeapFree(GetProcessHeap(), 0, converted);
  return name;
}

// Runs a program of the host system, which Wine starts like any program (Z: is the root of the
// host's file system in every Wine prefix), and waits at most 10 s until `link` exists or, with
// `gone`, no longer does: Wine gives no handle for a POSIX program, so the name is the only sign
// that it has run.
bool RunPosix(const std::string& program, std::string command, const std::string& link, bool gone) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(program.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return false;
  if (process.hThread != nullptr) CloseHandle(process.hThread);
  if (process.hProcess != nullptr) CloseHandle(process.hProcess);
  for (int wait = 0; wait < 1000 && NameExists(link) == gone; ++wait) Sleep(10);
  return NameExists(link) != gone;
}

// A POSIX symbolic link, made by the host system's ln.
bool PosixLink(const std::string& target, const std::string& link) {
  const std::string from = UnixName(target), to = UnixName(link);
  if (from.empty() || to.empty()) return false;
  return RunPosix("Z:\\bin\\ln", "ln -s \"" + from + "\" \"" + to + "\"", link, false);
}

// A mount-point reparse point on an empty folder (what mklink /J makes).
bool Junction(const std::string& target, const std::string& link) {
  char full[MAX_PATH];
  if (GetFullPathNameA(target.c_str(), sizeof full, full, nullptr) == 0) return false;
  const std::wstring substitute = L"\\??\\" + Wide(full);
  if (!CreateDirectoryA(link.c_str(), nullptr)) return false;
  HANDLE folder = CreateFileA(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  bool made = false;
  if (folder != INVALID_HANDLE_VALUE) {
    // REPARSE_DATA_BUFFER with a MountPointReparseBuffer: the substitute name, its NUL and an
    // empty print name with its NUL.
    const WORD nameBytes = static_cast<WORD>(substitute.size() * sizeof(WCHAR));
    std::vector<BYTE> buffer(8 + 8 + nameBytes + 2 * sizeof(WCHAR), 0);
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    const WORD dataBytes = static_cast<WORD>(buffer.size() - 8);
    const WORD fields[4] = {0, nameBytes, static_cast<WORD>(nameBytes + sizeof(WCHAR)), 0};
    std::memcpy(&buffer[0], &tag, 4);
    std::memcpy(&buffer[4], &dataBytes, 2);
    std::memcpy(&buffer[8], fields, sizeof fields);
    std::memcpy(&buffer[16], substitute.data(), nameBytes);
    DWORD returned = 0;
    made = DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, buffer.data(),
                           static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
    CloseHandle(folder);
  }
  if (!made) RemoveDirectoryA(link.c_str());
  return made;
}

}  // namespace

bool MakeLink(LinkKind kind, const std::string& target, const std::string& link) {
  switch (kind) {
    case LinkKind::kHard:
      return CreateHardLinkA(link.c_str(), target.c_str(), nullptr) != 0;
    case LinkKind::kSymbolic: {
      using Create = BOOLEAN(WINAPI*)(LPCSTR, LPCSTR, DWORD);
      auto create = reinterpret_cast<Create>(reinterpret_cast<void*>(
          GetProcAddress(GetModuleHandleA("kernel32.dll"), "CreateSymbolicLinkA")));
      // 2: SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE. Wine answers success and makes nothing.
      if (create != nullptr && create(link.c_str(), target.c_str(), 2) && NameExists(link))
        return true;
      return PosixLink(target, link);
    }
    case LinkKind::kJunction:
      return Junction(target, link) || PosixLink(target, link);
  }
  return false;
}

bool RemoveLink(LinkKind kind, const std::string& link) {
  const std::string posixName = UnixName(link);
  if (kind != LinkKind::kHard && !posixName.empty())
    return RunPosix("Z:\\bin\\rm", "rm -f \"" + posixName + "\"", link, true);
  if (kind == LinkKind::kJunction) return RemoveDirectoryA(link.c_str()) != 0;
  return DeleteFileA(link.c_str()) != 0;
}

bool AgeName(const std::string& path, int minutes) {
  HANDLE h = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER ticks;
  ticks.LowPart = now.dwLowDateTime;
  ticks.HighPart = now.dwHighDateTime;
  ticks.QuadPart -= uint64_t{60} * 10000000u * static_cast<unsigned>(minutes);
  FILETIME then;
  then.dwLowDateTime = ticks.LowPart;
  then.dwHighDateTime = ticks.HighPart;
  const bool ok = SetFileTime(h, nullptr, nullptr, &then) != 0;
  CloseHandle(h);
  return ok;
}
#else
bool MakeLink(LinkKind kind, const std::string& target, const std::string& link) {
  if (kind == LinkKind::kHard) return ::link(target.c_str(), link.c_str()) == 0;
  return symlink(target.c_str(), link.c_str()) == 0;
}

bool RemoveLink(LinkKind, const std::string& link) { return unlink(link.c_str()) == 0; }

bool AgeName(const std::string& path, int minutes) {
  struct timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= 60 * minutes;
  times[1] = times[0];
  return utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}
#endif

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

LogSwitchFile::LogSwitchFile(int openTvmsgLog) {
  RemoveFile(RunnerDirectory() + "tvmsg.log");
  RemoveFile(RunnerDirectory() + "sg.log");
  if (openTvmsgLog >= 0) {
    WriteFile(RunnerDirectory() + "tvmcdn_config.ini",
              "[Debug]\r\nopen_tvmsg_log=" + std::to_string(openTvmsgLog) + "\r\n");
  } else {
    RemoveFile(RunnerDirectory() + "tvmcdn_config.ini");
  }
}

LogSwitchFile::~LogSwitchFile() {
  RemoveFile(RunnerDirectory() + "tvmcdn_config.ini");
  RemoveFile(RunnerDirectory() + "tvmsg.log");
  RemoveFile(RunnerDirectory() + "sg.log");
}

}  // namespace tvmsg_test
