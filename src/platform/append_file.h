// Platform service: appending bytes to a file that other writers may share.
#pragma once

#include <cstddef>
#include <string>

namespace tvmsg::platform {

// Opens the file for appending (created when missing, shared with other readers and writers),
// writes the bytes with one write at the end of the file and closes it. True when all bytes were
// written.
bool AppendToFile(const char* path, const char* data, std::size_t size);
// A file kept open for appending (created when missing, shared with other writers, and deletable
// while open), so that a later append needs neither a lock nor an allocation. Null on failure.
struct AppendHandle;
AppendHandle* OpenForAppend(const char* path);
// One write at the end of the file; true when all bytes were written. A null handle writes nothing.
bool AppendToHandle(AppendHandle* handle, const char* data, std::size_t size);
// Closes the file; null does nothing.
void CloseAppendHandle(AppendHandle* handle);

// The same for a path held in a string.
inline bool AppendToFile(const std::string& path, const char* data, std::size_t size) {
  return AppendToFile(path.c_str(), data, size);
}

}  // namespace tvmsg::platform
