// The GroupCacheFile image and its save, which can go on beside the caller's own work.
//
//   offset 0   16 bytes  MD5 digest of the text (up to its first NUL)
//   offset 16  L bytes   Base32 of the text, L = ceil(8n / 5); the first floor(L / 8) * 8 bytes
//                        enciphered with Blowfish ECB under the cache key, the rest plain
//
// No magic, length or terminator: the file's size gives L.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "acquisition/crypto/blowfish_cipher.h"
#include "platform/parking_thread.h"
#include "util/local_file.h"

namespace tvmsg {

// How a save divides its work: the text is cut into pieces of `pieceBytes` (a multiple of 5, so
// that every piece but the last encodes to whole 8-byte blocks), and up to `helpers` threads of
// its own work on them beside the thread that finishes the save. The bytes written do not depend
// on either. Zero values choose them by the text's size.
struct CacheSaveShape {
  uint32_t helpers = 0;
  std::size_t pieceBytes = 0;
  // When set, no helper thread is started, whatever the size.
  bool alone = false;
};

// Asked between the pieces of a save: true gives the save up (an unload waits for it).
struct CacheSaveStop {
  bool (*stopping)(const void* context) = nullptr;
  const void* context = nullptr;
  bool Now() const { return stopping != nullptr && stopping(context); }
};

// One save of a text to a new temporary file beside the cache file, which then replaces it. Start
// begins it; the digest and the pieces are worked on by the helper threads while the caller does
// something else (the text must stay alive and unchanged until Finish returns). Decide says
// whether the file is to be kept. Finish does the work no helper took, waits for the helpers and
// then renames the complete temporary over the cache file or deletes it; the new file is forced
// to the device by ReleaseReplacedCacheFile, once the caller has done what comes first. A failure
// at any step up to the rename leaves the previous cache file exactly as it was.
class CacheImageSave {
 public:
  CacheImageSave(const std::string& text, const uint8_t key[8], bool digestService,
                 uint32_t writeLimit, const CacheSaveShape& shape, const CacheSaveStop& stop);
  // Gives the save up unless Finish has run.
  ~CacheImageSave();
  CacheImageSave(const CacheImageSave&) = delete;
  CacheImageSave& operator=(const CacheImageSave&) = delete;

  // Creates the temporary file beside `path` and starts the helpers. False when nothing could be
  // started (the text is too short for the cipher, too long for the file, or the file cannot be
  // created); Finish then answers false.
  bool Start(const std::string& path);
  // `commit`: the temporary is to replace the cache file once it is complete; otherwise it is
  // deleted and the work left undone. The first decision counts.
  void Decide(bool commit);
  // Completes the save (a save not decided is given up) and waits for the helpers; true when the
  // temporary replaced the cache file.
  bool Finish();

 private:
  static uint32_t HelperEntry(void* argument);
  // Claims and does units until none is left, encoding pieces in `buffer`; when that is null, in
  // one that `own` receives once a piece is claimed.
  void Work(char* buffer, std::unique_ptr<char[]>* own);
  // Unit 0 is the digest, unit k > 0 the piece k - 1.
  void DoUnit(std::size_t unit, char* buffer);
  // By the thread that ended the last unit, done or skipped: writes the digest (unless it went
  // with the only piece).
  void Complete();
  void Fail() { failed_.store(true, std::memory_order_relaxed); }
  bool Write(const void* bytes, std::size_t count, uint64_t offset);
  // Bytes of the buffer a thread encodes in: the chunk's Base32 and, before it, room for the
  // digest.
  std::size_t BufferBytes() const;

  static constexpr uint32_t kMaxHelpers = 4;

  const std::string& text_;
  const BlowfishCipher cipher_;
  const bool digestService_;
  const uint32_t writeLimit_;
  CacheSaveShape shape_;
  const CacheSaveStop stop_;
  std::string path_;
  std::string temporary_;
  LocalFile file_;
  std::mutex writeLock_;  // the file's writes (Win32 moves the file pointer for each)
  std::size_t units_ = 0;
  // Text bytes a piece is encoded and written in at a time (at most a piece).
  std::size_t chunkBytes_ = 0;
  // No helper works on it: one thread does every unit in order, and a text of one chunk goes out
  // with its digest in one write.
  bool alone_ = true;
  std::atomic<std::size_t> nextUnit_{0};
  std::atomic<std::size_t> unitsLeft_{0};
  std::atomic<bool> failed_{false};
  std::atomic<bool> digestWritten_{false};
  std::atomic<uint32_t> nextHelper_{0};
  uint8_t digest_[16] = {};
  // The caller's own.
  bool started_ = false;
  bool decided_ = false;
  bool commit_ = false;
  bool finished_ = false;
  bool replaced_ = false;
  platform::ParkingThread* helpers_[kMaxHelpers] = {};
  std::unique_ptr<char[]> buffers_[kMaxHelpers];
};

// Finishes the last save's replacement once the caller has done what comes first (the groups and
// the host's notification): forces the new cache file to the device, the slowest part of a save;
// lets go of the file it replaced, which the save kept open (POSIX) because freeing its blocks
// takes longer than the rename; and deletes the temporary files that saves which never finished
// left beside it. A later save does it for an earlier one first.
void ReleaseReplacedCacheFile();

// Ends the helper threads of saves that gave up for an unload (they wait parked, running nothing
// of the library); `insideUnload` as platform::EndParkingThread takes it. Called once the refresh
// run has ended.
void EndParkedSaveHelpers(bool insideUnload);

}  // namespace tvmsg
