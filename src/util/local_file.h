// LocalFile: one open file resolved against a base directory, read and written at offsets.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file.h"

namespace tvmsg {

class LocalFile {
 public:
  // A bare file name (no path separator) resolves against `baseDir`; without one (null or
  // empty), against the host executable's directory. No file is open yet.
  explicit LocalFile(const char* baseDir = nullptr);
  virtual ~LocalFile();
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;

  // Closes any open file, then opens `name`: for writing it is created when missing and keeps
  // its bytes; for reading it must exist. False (and no file open) on failure or a null name,
  // which changes nothing.
  bool Open(const char* name, bool forWriting);
  // Closes any open file, then creates a new file named `prefix` followed by a unique ending
  // (platform::CreateUniqueFile: never an existing file or a link). False (no file open) on
  // failure; Path() names the file created.
  bool CreateUnique(const std::string& prefix);
  void Close();
  // Hands the open file over to the caller, who closes it; leaves none open here.
  platform::FileHandle TakeHandle();
  bool IsOpen() const { return handle_ != platform::kNoFile; }
  // The open file's full path; empty while none is open.
  const std::string& Path() const { return path_; }

  // The size in bytes (its low 32 bits); 0xFFFFFFFF while no file is open.
  uint32_t Size() const;
  // The whole size in bytes, for files of 4 GiB and more; UINT64_MAX while no file is open.
  uint64_t FullSize() const;
  // For size >= 0: cuts or extends the file to `size` bytes. For a negative size: at the
  // current file pointer. False when no file is open or the system refuses.
  bool SetSize(int32_t size);
  // Moves the file pointer: origin < 0 from the start, 0 from the current position, > 0 from
  // the end. False when no file is open or the pointer would be invalid.
  bool Seek(int32_t offset, int origin);
  // Reads min(count, Size() - offset) bytes at `offset`; returns the count read, 0 for a null
  // buffer, a zero count, an offset at or past the end, or a failed read.
  uint32_t ReadAt(void* buffer, uint32_t count, uint32_t offset);
  // Writes `count` bytes at `offset`, growing the file first when they end past it, under a
  // lock over the range. True only when all bytes were written.
  bool WriteAt(const void* buffer, uint32_t count, uint32_t offset);
  // WriteAt at the current end of the file.
  bool Append(const void* buffer, uint32_t count);
  // Has the device begin writing the range (platform::StartWritingBack); waits for nothing.
  void StartWritingBack(uint32_t offset, uint32_t count);

  // Test seam: every later WriteAt of this object writes at most `bytes` bytes and then reports
  // failure, as on a full disk. UINT32_MAX (the default) removes the limit.
  void SetWriteLimit(uint32_t bytes) { writeLimit_ = bytes; }

 private:
  std::string baseDir_;
  std::string path_;
  platform::FileHandle handle_ = platform::kNoFile;
  uint32_t writeLimit_ = UINT32_MAX;
};

}  // namespace tvmsg
