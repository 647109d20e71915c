// Win32 side of the shared append service.
#include "platform/append_file.h"

#include <windows.h>

namespace tvmsg::platform {

// Appends bytes to files either in one call that opens, writes and closes, or through a handle
// kept open between writes until CloseAppendHandle. Both ways create a missing file and report
// success only when the whole block was written.
bool AppendToFile(const char* path, const char* data, std::size_t size) {
  // FILE_APPEND_DATA alone makes every write land at the end, even with other writers open.
  HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr);
  CloseHandle(file);
  return ok != 0 && written == size;
}

struct AppendHandle {
  HANDLE file;
};

// Sharing delete access lets others rename or delete the file while it is held open. Null means
// the open failed.
AppendHandle* OpenForAppend(const char* path) {
  HANDLE file =
      CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  return file == INVALID_HANDLE_VALUE ? nullptr : new AppendHandle{file};
}

bool AppendToHandle(AppendHandle* handle, const char* data, std::size_t size) {
  if (handle == nullptr) return false;
  DWORD written = 0;
  BOOL ok = WriteFile(handle->file, data, static_cast<DWORD>(size), &written, nullptr);
  // A short write counts as failure, yet its bytes stay in the file.
  return ok != 0 && written == size;
}

void CloseAppendHandle(AppendHandle* handle) {
  if (handle == nullptr) return;
  CloseHandle(handle->file);
  delete handle;
}

}  // namespace tvmsg::platform
