// Platform service: the regular files of one folder, with how long each has been left unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tvmsg::platform {

struct FolderFile {
  std::string name;           // the file's name, without the folder
  uint64_t unchangedSeconds;  // seconds since it was last written; 0 for a time to come
};

// The regular files directly in `folder` (ending in the path separator) whose names start with
// `prefix`: no folders, no links (POSIX lstat; Win32 reparse points), nothing below. Empty when
// the folder cannot be read. Under Wine a POSIX link to a file is listed as a plain file, with
// its target's time: DeletePlainFile (platform/file.h) tells it apart.
std::vector<FolderFile> ListFolderFiles(const std::string& folder, const std::string& prefix);

}  // namespace tvmsg::platform
