// LocalFile over the platform's file service.
#include "util/local_file.h"

#include "platform/module.h"
#include "util/paths.h"

namespace tvmsg {
// Null and an empty string both select the executable's folder, and the folder is fixed here for
// the life of the object.
LocalFile::LocalFile(const char* baseDir) {
  if (baseDir != nullptr && *baseDir != '\0') {
    baseDir_ = baseDir;
  } else {
    baseDir_ = FolderOf(platform::ExecutableFileName());
    // FolderOf keeps the trailing separator and Open adds its own, so "/opt/app/" is stored as
    // "/opt/app". An empty result must skip pop_back, which is undefined on an empty string.
    if (!baseDir_.empty()) baseDir_.pop_back();
  }
}

LocalFile::~LocalFile() { Close(); }

bool LocalFile::Open(const char* name, bool forWriting) {
  if (name == nullptr) return false;
  Close();
  std::string full(name);
  // A separator anywhere in the name skips the join, so a relative "logs/a.txt" goes to the
  // platform as given, without baseDir_.
  if (full.find(platform::PathSeparator()) == std::string::npos) {
    full = baseDir_ + platform::PathSeparator() + full;
  }
  handle_ = platform::OpenFileHandle(full, forWriting);
  if (handle_ == platform::kNoFile) return false;
  path_ = full;
  return true;
}

bool LocalFile::CreateUnique(const std::string& prefix) {
  Close();
  std::string created;
  handle_ = platform::CreateUniqueFile(prefix, created);
  if (handle_ == platform::kNoFile) return false;
  path_ = created;
  return true;
}

void LocalFile::Close() {
  if (handle_ != platform::kNoFile) platform::CloseFileHandle(handle_);
  handle_ = platform::kNoFile;
  path_.clear();
}

platform::FileHandle LocalFile::TakeHandle() {
  // Copied out before the reset, so that a later Close or the destructor finds kNoFile and leaves
  // the caller's handle alone.
  const platform::FileHandle handle = handle_;
  handle_ = platform::kNoFile;
  path_.clear();
  return handle;
}

uint32_t LocalFile::Size() const { return platform::FileHandleSize(handle_); }

uint64_t LocalFile::FullSize() const { return platform::FileHandleFullSize(handle_); }

bool LocalFile::SetSize(int32_t size) {
  if (!IsOpen()) return false;
  if (size >= 0) {
    uint32_t at = 0;
    // The end is set wherever the pointer stands, so a seek that lands elsewhere must stop here or
    // the file would be cut at the wrong byte.
    if (!platform::SeekFileHandle(handle_, size, -1, at) || at != static_cast<uint32_t>(size)) {
      return false;
    }
  }
  return platform::SetFileEndAtPointer(handle_);
}

bool LocalFile::Seek(int32_t offset, int origin) {
  uint32_t at = 0;
  return IsOpen() && platform::SeekFileHandle(handle_, offset, origin, at);
}

uint32_t LocalFile::ReadAt(void* buffer, uint32_t count, uint32_t offset) {
  if (buffer == nullptr || count == 0) return 0;
  uint32_t size = Size();
  if (!IsOpen() || offset >= size) return 0;
  // Since offset < size, the subtraction cannot wrap, as offset + count could. With size 100,
  // offset 90 and count 50, 10 bytes are read.
  if (count > size - offset) count = size - offset;
  uint32_t done = 0;
  if (!platform::ReadFileHandleAt(handle_, buffer, count, offset, done)) return 0;
  return done;
}

bool LocalFile::WriteAt(const void* buffer, uint32_t count, uint32_t offset) {
  if (buffer == nullptr || count == 0 || !IsOpen()) return false;
  // Added in 64 bits: offset 0xFFFFFFFF plus count 1 gives 0x100000000 and is refused, where a
  // 32-bit sum would wrap to 0.
  uint64_t end = uint64_t{offset} + count;
  if (end > 0x7fffffffu) return false;  // past what the 32-bit signed file pointer reaches
  if (end > Size()) SetSize(static_cast<int32_t>(end));
  Seek(static_cast<int32_t>(offset), -1);
  uint32_t attempt = count < writeLimit_ ? count : writeLimit_;
  // A failed lock does not stop the write: the range lock only keeps readers off half-written
  // bytes.
  bool locked = platform::LockFileRange(handle_, offset, count);
  uint32_t done = 0;
  bool ok = attempt == 0 || platform::WriteFileHandleAt(handle_, buffer, attempt, offset, done);
  if (locked) platform::UnlockFileRange(handle_, offset, count);
  // With a write limit of 10 and a count of 25, done is at most 10, so the result is false.
  return ok && done == count;
}

bool LocalFile::Append(const void* buffer, uint32_t count) {
  uint32_t size = Size();
  if (!IsOpen()) return false;
  return WriteAt(buffer, count, size);
}

void LocalFile::StartWritingBack(uint32_t offset, uint32_t count) {
  if (IsOpen()) platform::StartWritingBack(handle_, offset, count);
}

}  // namespace tvmsg
