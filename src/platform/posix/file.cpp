// POSIX stand-in for the Win32 file service: a file descriptor with positioned reads and writes
// (pread/pwrite), an advisory fcntl lock over a written range in place of LockFile, and rename in
// place of MoveFileExA. POSIX has no share modes, so other writers are not kept out.
#include "platform/file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace tvmsg::platform {
namespace {

int AsFd(FileHandle file) { return static_cast<int>(file); }

// F_SETLK does not wait: a conflicting lock held by another process makes it fail at once. These
// locks belong to the process, so they do not keep its own threads apart, and closing any
// descriptor of the same file drops them. A length of 0 reaches to the end of the file, however
// far it grows.
bool SetLock(FileHandle file, short type, uint32_t offset, uint32_t length) {
  if (file == kNoFile) return false;
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = static_cast<off_t>(length);
  return fcntl(AsFd(file), F_SETLK, &lock) == 0;
}

}  // namespace

FileHandle OpenFileHandle(const std::string& path, bool forWriting) {
  int flags = (forWriting ? (O_RDWR | O_CREAT) : O_RDONLY) | O_CLOEXEC;
  int fd;
  do {
    fd = open(path.c_str(), flags, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return kNoFile;
  // A directory opens for reading on POSIX but is no file to CreateFileA.
  struct stat st {};
  // The check uses the open descriptor, not the path, so it describes the very file that is
  // returned.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return kNoFile;
  }
  return fd;
}

FileHandle CreateUniqueFile(const std::string& prefix, std::string& created) {
  static std::atomic<unsigned> counter{0};
  // Only a name that is already taken leads to another attempt, with a new counter value and clock
  // reading. Any other error, such as a missing folder, would recur and ends the search at once.
  // `created` is set only on success.
  for (int attempt = 0; attempt < 100; ++attempt) {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::string name = prefix + std::to_string(getpid()) + "." + std::to_string(counter++) + "." +
                       std::to_string(now.tv_nsec) + ".tmp";
    int fd;
    do {
      fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      created = name;
      return fd;
    }
    if (errno != EEXIST) return kNoFile;
  }
  return kNoFile;
}

void CloseFileHandle(FileHandle file) {
  // The close is not repeated after EINTR: Linux has freed the descriptor by then, and its number
  // may already belong to a file opened by another thread.
  if (file != kNoFile) close(AsFd(file));
}

uint32_t FileHandleSize(FileHandle file) {
  struct stat st {};
  if (file == kNoFile || fstat(AsFd(file), &st) != 0) return 0xFFFFFFFFu;
  // A file of 4 GiB plus 5 bytes yields 5, and one of exactly 0xFFFFFFFF bytes looks like a
  // failure; FileHandleFullSize tells these cases apart.
  return static_cast<uint32_t>(st.st_size);
}

uint64_t FileHandleFullSize(FileHandle file) {
  struct stat st {};
  if (file == kNoFile || fstat(AsFd(file), &st) != 0) return UINT64_MAX;
  return static_cast<uint64_t>(st.st_size);
}

bool SeekFileHandle(FileHandle file, int32_t distance, int origin, uint32_t& position) {
  if (file == kNoFile) return false;
  int whence = origin < 0 ? SEEK_SET : (origin == 0 ? SEEK_CUR : SEEK_END);
  off_t at = lseek(AsFd(file), distance, whence);
  if (at < 0) return false;
  // Only the low 32 bits are reported, although the descriptor's pointer itself may lie beyond 4
  // GiB.
  position = static_cast<uint32_t>(at);
  return true;
}

bool SetFileEndAtPointer(FileHandle file) {
  if (file == kNoFile) return false;
  // A seek by 0 only queries the pointer. SeekFileHandle moves it; the positioned reads and writes
  // below leave it where it was.
  off_t at = lseek(AsFd(file), 0, SEEK_CUR);
  return at >= 0 && ftruncate(AsFd(file), at) == 0;
}

bool ReadFileHandleAt(FileHandle file, void* buffer, uint32_t count, uint32_t offset,
                      uint32_t& done) {
  done = 0;
  if (file == kNoFile) return false;
  auto* p = static_cast<char*>(buffer);
  while (done < count) {
    // The offset is widened before `done` is added, so with a 64-bit off_t a read that crosses 4
    // GiB does not wrap to the start of the file.
    ssize_t n = pread(AsFd(file), p + done, count - done, static_cast<off_t>(offset) + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // End of file is no failure: reading 64 bytes at offset 80 of a 100-byte file returns true
    // with `done` at 20.
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  return true;
}

bool WriteFileHandleAt(FileHandle file, const void* buffer, uint32_t count, uint32_t offset,
                       uint32_t& done) {
  done = 0;
  if (file == kNoFile) return false;
  const auto* p = static_cast<const char*>(buffer);
  while (done < count) {
    ssize_t n = pwrite(AsFd(file), p + done, count - done, static_cast<off_t>(offset) + done);
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 counts as failure, since repeating it could loop forever. `done` then still
    // tells how many bytes were written before.
    if (n <= 0) return false;
    done += static_cast<uint32_t>(n);
  }
  return true;
}

bool LockFileRange(FileHandle file, uint32_t offset, uint32_t length) {
  return SetLock(file, F_WRLCK, offset, length);
}

bool UnlockFileRange(FileHandle file, uint32_t offset, uint32_t length) {
  return SetLock(file, F_UNLCK, offset, length);
}

bool FlushFileHandle(FileHandle file) { return file != kNoFile && fsync(AsFd(file)) == 0; }

void StartWritingBack(FileHandle file, uint32_t offset, uint32_t count) {
#if defined(__linux__)
  if (file != kNoFile)
    sync_file_range(AsFd(file), static_cast<off_t>(offset), static_cast<off_t>(count),
                    SYNC_FILE_RANGE_WRITE);
#else
  (void)file;
  (void)offset;
  (void)count;
#endif
}

// There is no retry here, as POSIX rename is not refused because `to` is open. Both names must be
// on the same file system.
bool ReplaceFileWith(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0;
}

// `written` needs nothing: a descriptor outlives any rename of its file.
bool ReplaceWrittenFile(FileHandle& /*written*/, const std::string& from, const std::string& to,
                        FileHandle& replaced) {
  // Not a link's target, and no wait on a FIFO's writer.
  int old;
  do {
    old = open(to.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } while (old < 0 && errno == EINTR);
  struct stat st {};
  if (old >= 0 && (fstat(old, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(old);
    old = -1;
  }
  if (rename(from.c_str(), to.c_str()) != 0) {
    if (old >= 0) close(old);
    replaced = kNoFile;
    return false;
  }
  replaced = old >= 0 ? FileHandle{old} : kNoFile;
  return true;
}

PathKind PathKindOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0)
    return errno == ENOENT || errno == ENOTDIR ? PathKind::kMissing : PathKind::kOther;
  return S_ISREG(st.st_mode) ? PathKind::kRegularFile : PathKind::kOther;
}

// This removes the name only; descriptors already open on the file keep working until they are
// closed.
bool DeleteFilePath(const std::string& path) { return unlink(path.c_str()) == 0; }

// unlink removes a link itself, never its target; a name with a second hard link is not one
// file's own and is left as the Win32 side leaves it.
bool DeletePlainFile(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
         unlink(path.c_str()) == 0;
}

}  // namespace tvmsg::platform
