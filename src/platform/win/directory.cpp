// Win32 side of the folder listing: FindFirstFileA over "<folder><prefix>*".
#include "platform/directory.h"

#include <windows.h>

namespace tvmsg::platform {
namespace {

uint64_t Ticks(const FILETIME& time) {
  return (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

}  // namespace

std::vector<FolderFile> ListFolderFiles(const std::string& folder, const std::string& prefix) {
  std::vector<FolderFile> files;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + prefix + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return files;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  do {
    const std::string name = found.cFileName;
    // The pattern also matches short (8.3) names: the long name must start with the prefix.
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
      continue;
    const uint64_t written = Ticks(found.ftLastWriteTime);
    const uint64_t current = Ticks(now);
    // FILETIME counts 100-nanosecond intervals.
    files.push_back({name, written < current ? (current - written) / 10000000u : uint64_t{0}});
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return files;
}

}  // namespace tvmsg::platform
