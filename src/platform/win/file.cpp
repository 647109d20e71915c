// Win32 side of the file service: CreateFileA handles, LockFile ranges, MoveFileExA.
#include "platform/file.h"

#include <windows.h>

#include <atomic>

namespace tvmsg::platform {
namespace {

// Opens, reads, writes, locks and replaces files through Win32 handles carried as FileHandle, with
// kNoFile standing for none. Reads and writes take an absolute offset and move the handle's single
// file pointer first, so they also shift the position that SeekFileHandle and SetFileEndAtPointer
// work from, and threads sharing a handle must take turns. Opening and replacing wait out another
// process for a while; the other calls fail at once.
HANDLE AsHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

// Positions the file pointer from the start; offsets past 2 GiB are outside the design.
bool SeekFromStart(HANDLE h, uint32_t offset) {
  // Passing a high half makes Win32 take the offset as the unsigned low 32 bits, so 0x80000000 is
  // not a negative distance.
  LONG high = 0;
  DWORD low = SetFilePointer(h, static_cast<LONG>(offset), &high, FILE_BEGIN);
  // INVALID_SET_FILE_POINTER can also be a real low half; the error code tells the two apart.
  return !(low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR);
}

// While another process renames a file over this one, the system refuses to open it or to
// rename over it for a moment (a sharing violation); such calls are tried again for up to 2 s.
constexpr int kBusyRetries = 200;
constexpr DWORD kBusyRetryMs = 10;

}  // namespace

FileHandle OpenFileHandle(const std::string& path, bool forWriting) {
  for (int attempt = 0;; ++attempt) {
    HANDLE h = CreateFileA(path.c_str(), forWriting ? (GENERIC_READ | GENERIC_WRITE) : GENERIC_READ,
                           FILE_SHARE_READ, nullptr, forWriting ? OPEN_ALWAYS : OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) return reinterpret_cast<FileHandle>(h);
    // Other errors, such as a missing file, fail at once. Attempts 0 to 200 make 201 tries with
    // 200 sleeps between them.
    if (GetLastError() != ERROR_SHARING_VIOLATION || attempt == kBusyRetries) return kNoFile;
    Sleep(kBusyRetryMs);
  }
}

FileHandle CreateUniqueFile(const std::string& prefix, std::string& created) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    // With prefix "a", process 12, counter 0 and tick count 500 the name is "a12.0.500.tmp". The
    // counter separates calls within one process.
    std::string name = prefix + std::to_string(GetCurrentProcessId()) + "." +
                       std::to_string(counter++) + "." + std::to_string(GetTickCount()) + ".tmp";
    // CREATE_NEW fails on any existing name, a link included.
    HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      created = name;
      return reinterpret_cast<FileHandle>(h);
    }
    DWORD error = GetLastError();
    // Only a name collision is worth another try, which takes the next counter value.
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return kNoFile;
  }
  return kNoFile;
}

void CloseFileHandle(FileHandle file) {
  if (file != kNoFile) CloseHandle(AsHandle(file));
}

uint32_t FileHandleSize(FileHandle file) {
  if (file == kNoFile) return INVALID_FILE_SIZE;
  return GetFileSize(AsHandle(file), nullptr);
}

uint64_t FileHandleFullSize(FileHandle file) {
  LARGE_INTEGER size;
  if (file == kNoFile || !GetFileSizeEx(AsHandle(file), &size)) return UINT64_MAX;
  return static_cast<uint64_t>(size.QuadPart);
}

bool SeekFileHandle(FileHandle file, int32_t distance, int origin, uint32_t& position) {
  if (file == kNoFile) return false;
  DWORD method = origin < 0 ? FILE_BEGIN : (origin == 0 ? FILE_CURRENT : FILE_END);
  // Cleared first because the check below reads the error code even when the returned position
  // merely equals the failure value.
  SetLastError(NO_ERROR);
  DWORD low = SetFilePointer(AsHandle(file), distance, nullptr, method);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return false;
  position = low;
  return true;
}

// Cuts or extends the file to the current pointer, so seek first.
bool SetFileEndAtPointer(FileHandle file) {
  return file != kNoFile && SetEndOfFile(AsHandle(file)) != 0;
}

// Success may still bring fewer bytes than asked: at the end of the file it returns true with
// `done` 0.
bool ReadFileHandleAt(FileHandle file, void* buffer, uint32_t count, uint32_t offset,
                      uint32_t& done) {
  done = 0;
  if (file == kNoFile || !SeekFromStart(AsHandle(file), offset)) return false;
  DWORD n = 0;
  if (!ReadFile(AsHandle(file), buffer, count, &n, nullptr)) return false;
  done = n;
  return true;
}

bool WriteFileHandleAt(FileHandle file, const void* buffer, uint32_t count, uint32_t offset,
                       uint32_t& done) {
  done = 0;
  if (file == kNoFile || !SeekFromStart(AsHandle(file), offset)) return false;
  DWORD n = 0;
  if (!WriteFile(AsHandle(file), buffer, count, &n, nullptr)) return false;
  done = n;
  return true;
}

// Does not wait: a range another handle has locked fails at once. Unlocking needs the same offset
// and length.
bool LockFileRange(FileHandle file, uint32_t offset, uint32_t length) {
  return file != kNoFile && LockFile(AsHandle(file), offset, 0, length, 0) != 0;
}

bool UnlockFileRange(FileHandle file, uint32_t offset, uint32_t length) {
  return file != kNoFile && UnlockFile(AsHandle(file), offset, 0, length, 0) != 0;
}

bool FlushFileHandle(FileHandle file) {
  return file != kNoFile && FlushFileBuffers(AsHandle(file)) != 0;
}

// FlushFileBuffers is the only way to the device.
void StartWritingBack(FileHandle, uint32_t, uint32_t) {}

bool ReplaceFileWith(const std::string& from, const std::string& to) {
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    // A lasting denial, such as a read-only target, is therefore reported only after all the
    // retries.
    DWORD error = GetLastError();
    // A reader holding `to` open shows as either error.
    if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) ||
        attempt == kBusyRetries)
      return false;
    Sleep(kBusyRetryMs);
  }
}

// The file goes to the device before the rename, and nothing of it stays open: a handle open for
// writing would turn away every reader that does not share writing (the host's, in
// OnGroupsUpdated, among them).
bool ReplaceWrittenFile(FileHandle& written, const std::string& from, const std::string& to,
                        FileHandle& replaced) {
  replaced = kNoFile;
  const bool flushed = FlushFileHandle(written);
  CloseFileHandle(written);
  written = kNoFile;
  return flushed && ReplaceFileWith(from, to);
}

PathKind PathKindOf(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // The errors the C runtime reports as ENOENT.
    switch (GetLastError()) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
      case ERROR_INVALID_DRIVE:
      case ERROR_BAD_NETPATH:
      case ERROR_BAD_NET_NAME:
      case ERROR_BAD_PATHNAME:
      case ERROR_FILENAME_EXCED_RANGE:
        return PathKind::kMissing;
      default:
        return PathKind::kOther;
    }
  }
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0)
    return PathKind::kOther;
  return PathKind::kRegularFile;
}

bool DeleteFilePath(const std::string& path) { return DeleteFileA(path.c_str()) != 0; }

namespace {

// Both come with Windows Vista, after the version this library is built for; without them
// nothing is deleted.
using FinalPathFunction = DWORD(WINAPI*)(HANDLE, LPSTR, DWORD, DWORD);
using SetInformationFunction = BOOL(WINAPI*)(HANDLE, int, LPVOID, DWORD);
constexpr int kFileDispositionInfo = 4;  // FILE_INFO_BY_HANDLE_CLASS

template <typename Function>
Function Kernel32Function(const char* name) {
  return reinterpret_cast<Function>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), name)));
}

// The path the system resolves the open file to ("\\?\C:\..."); empty when it cannot say.
std::string FinalPath(FinalPathFunction finalPath, HANDLE h) {
  char buffer[MAX_PATH * 2];
  const DWORD length = finalPath(h, buffer, sizeof buffer, 0);  // FILE_NAME_NORMALIZED
  return length == 0 || length >= sizeof buffer ? std::string() : std::string(buffer, length);
}

}  // namespace

// Everything is judged through one handle and the deletion goes through that handle, so the
// name cannot be swapped between the look and the deletion. FILE_FLAG_OPEN_REPARSE_POINT opens
// a link itself, whose attributes say what it is. Wine shows a POSIX link to a file as a plain
// file, opens its target and deletes that target's name when asked to delete the link: only the
// resolved path tells them apart, and it must be the folder's own followed by the name.
bool DeletePlainFile(const std::string& path) {
  const auto finalPath = Kernel32Function<FinalPathFunction>("GetFinalPathNameByHandleA");
  const auto setInformation =
      Kernel32Function<SetInformationFunction>("SetFileInformationByHandle");
  const std::size_t cut = path.find_last_of("\\/");
  if (finalPath == nullptr || setInformation == nullptr || cut == std::string::npos ||
      cut + 1 == path.size())
    return false;
  const bool root = cut > 0 && path[cut - 1] == ':';
  HANDLE folder = CreateFileA(path.substr(0, root ? cut + 1 : cut).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return false;
  std::string expected = FinalPath(finalPath, folder);
  CloseHandle(folder);
  if (expected.empty()) return false;
  if (expected.back() != '\\') expected += '\\';
  expected += path.substr(cut + 1);

  // Not shared for writing or deletion: a live save's file, open for writing, refuses this open.
  HANDLE file = CreateFileA(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool deleted = false;
  if (GetFileInformationByHandle(file, &info) &&
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
      info.nNumberOfLinks == 1 && FinalPath(finalPath, file) == expected) {
    BOOLEAN disposition = TRUE;  // FILE_DISPOSITION_INFO
    deleted = setInformation(file, kFileDispositionInfo, &disposition, sizeof disposition) != 0;
  }
  CloseHandle(file);
  return deleted;
}

}  // namespace tvmsg::platform
