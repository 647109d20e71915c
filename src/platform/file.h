// Platform service: files opened by handle, read and written at offsets, with byte-range locks.
#pragma once

#include <cstdint>
#include <string>

namespace tvmsg::platform {

// An open file (Win32 HANDLE; POSIX file descriptor); kNoFile when none is open.
using FileHandle = std::intptr_t;
inline constexpr FileHandle kNoFile = -1;

// Opens `path`. For writing: read and write access, created when missing, contents kept.
// Otherwise read access, and the file must exist. Others may read it while it is open but not
// write it (Win32 FILE_SHARE_READ; POSIX has no such rule). An open refused because another
// process is replacing the file (a Win32 sharing violation) is retried for up to 2 s.
// kNoFile on failure.
FileHandle OpenFileHandle(const std::string& path, bool forWriting);
void CloseFileHandle(FileHandle file);

// Creates a new file for reading and writing under a name that starts with `prefix` and that no
// other file has (the process id, a counter and a clock reading follow it), failing rather than
// opening an existing file or following a link (POSIX O_EXCL | O_NOFOLLOW; Win32 CREATE_NEW).
// Others may read it but not write it. `created` receives the name; kNoFile on failure.
FileHandle CreateUniqueFile(const std::string& prefix, std::string& created);

// The file's size (low 32 bits); 0xFFFFFFFF on failure.
uint32_t FileHandleSize(FileHandle file);
// The file's whole size; UINT64_MAX on failure.
uint64_t FileHandleFullSize(FileHandle file);

// Moves the file pointer by `distance` from the start (origin < 0), the current position
// (origin 0) or the end (origin > 0). False when the system reports an invalid pointer; else
// `position` is the new pointer.
bool SeekFileHandle(FileHandle file, int32_t distance, int origin, uint32_t& position);

// Cuts or extends the file at its file pointer. True on success.
bool SetFileEndAtPointer(FileHandle file);

// Reads up to `count` bytes at `offset`; `done` receives the count read. False when the read
// failed.
bool ReadFileHandleAt(FileHandle file, void* buffer, uint32_t count, uint32_t offset,
                      uint32_t& done);

// Writes `count` bytes at `offset`; `done` receives the count written. False when the write
// failed.
bool WriteFileHandleAt(FileHandle file, const void* buffer, uint32_t count, uint32_t offset,
                       uint32_t& done);

// Takes (releases) the lock over `length` bytes from `offset`: Win32 LockFile, which keeps other
// processes from reading or writing them; POSIX an advisory fcntl write lock. True on success.
bool LockFileRange(FileHandle file, uint32_t offset, uint32_t length);
bool UnlockFileRange(FileHandle file, uint32_t offset, uint32_t length);

// Forces written bytes to the device. True on success.
bool FlushFileHandle(FileHandle file);

// Has the device begin writing the written bytes of the range, without waiting for them, so that
// a later FlushFileHandle finds less to wait for (Linux sync_file_range; elsewhere nothing).
void StartWritingBack(FileHandle file, uint32_t offset, uint32_t count);

// Renames `from` to `to` in one step, replacing `to` when it exists (Win32 MoveFileExA with
// MOVEFILE_REPLACE_EXISTING; POSIX rename, which replaces a link at `to`, not its target). A
// rename refused because another process has `to` open is retried for up to 2 s. True on
// success; on failure both are unchanged.
bool ReplaceFileWith(const std::string& from, const std::string& to);

// ReplaceFileWith for a file still open for writing in `written`. POSIX: the descriptor stays
// open across the rename and refers to the file under its new name, to be forced to the device
// afterwards. Win32, where a file open here cannot be renamed and a handle open for writing would
// turn away readers that do not share writing: forced to the device, closed and then renamed,
// `written` kNoFile afterwards (a failed flush is a failure). Keeps the file that `to` named
// before open for reading in `replaced` (kNoFile when there was none, when it is no plain file,
// and on Win32, where a file open here could not be replaced): a POSIX file system frees a
// replaced file's blocks, which can take longer than the rename itself, once its last name and
// descriptor are gone, and closing `replaced` later does it then. On failure `written` still
// refers to `from` (POSIX) or is kNoFile (Win32); `replaced` is kNoFile.
bool ReplaceWrittenFile(FileHandle& written, const std::string& from, const std::string& to,
                        FileHandle& replaced);

// What a path names, links followed: a regular file, nothing (the path or a folder on it does not
// exist), or something else (a folder, a device, a FIFO, or a path the system cannot look up).
enum class PathKind { kRegularFile, kMissing, kOther };
PathKind PathKindOf(const std::string& path);

// Deletes the file. True when it was deleted.
bool DeleteFilePath(const std::string& path);

// Deletes `path` only when that name is a plain file of its own: not a link, junction or other
// reparse point, without a second hard link, and (Win32) lying at that very path when opened,
// which a link shown as a plain file (a POSIX link under Wine) does not. Never deletes what a
// link points to; leaves the name when any of this cannot be told, and (Win32) when another
// process has the file open without sharing it for deletion. True when it was deleted.
bool DeletePlainFile(const std::string& path);

}  // namespace tvmsg::platform
