// The GroupCacheFile image: its save beside the caller, and DownloaderModule's SaveCache and
// LoadCache.
#include "acquisition/group_cache_file.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <thread>
#include <vector>

#include "acquisition/cache_key.h"
#include "acquisition/crypto/base32.h"
#include "acquisition/crypto/blowfish_cipher.h"
#include "acquisition/crypto/hash_provider.h"
#include "acquisition/document_limit.h"
#include "acquisition/downloader_module.h"
#include "platform/directory.h"
#include "platform/event.h"
#include "platform/file.h"
#include "util/local_file.h"
#include "util/log_writer.h"
#include "util/paths.h"

namespace tvmsg {
namespace {

constexpr std::size_t kDigestSize = 16;
constexpr char kTraceChannel[] = "sg";

// The largest cache file a text of `limit` bytes gives: the digest and ceil(8 * limit / 5).
uint64_t LargestImageFor(uint32_t limit) { return kDigestSize + (uint64_t{limit} * 8 + 4) / 5; }

// A temporary file of a save that has not touched it for this long was left by a save that
// never finished (its process ended mid-write): a live save writes its file at once and renames
// it, and one that is renamed after all finds it gone and fails, leaving the cache file as it was.
constexpr uint64_t kStaleTemporarySeconds = 15 * 60;

// True when `ending` is what CreateUniqueFile puts after the prefix: "<pid>.<counter>.<clock>.tmp".
bool IsUniqueEnding(const std::string& ending) {
  static const char kSuffix[] = ".tmp";
  const std::size_t suffix = sizeof kSuffix - 1;
  if (ending.size() <= suffix || ending.compare(ending.size() - suffix, suffix, kSuffix) != 0)
    return false;
  int numbers = 0;
  bool inNumber = false;
  for (std::size_t i = 0; i < ending.size() - suffix; ++i) {
    const char c = ending[i];
    if (c >= '0' && c <= '9') {
      if (!inNumber) ++numbers;
      inNumber = true;
    } else if (c == '.' && inNumber) {
      inNumber = false;
    } else {
      return false;
    }
  }
  return inNumber && numbers == 3;
}

// Deletes the temporary files that earlier saves of `path` left in its folder and that nobody
// has written for kStaleTemporarySeconds: only plain files of their own named exactly as
// a save names its temporary, never what a link under such a name points to. A file still open
// in a live save cannot be deleted on Win32 (it is not shared for deletion), and no live save
// leaves its file unwritten that long.
void RemoveStaleTemporaries(const std::string& path) {
  const std::string folder = FolderOf(path);
  const std::string prefix = path.substr(folder.size()) + ".";
  for (const platform::FolderFile& file : platform::ListFolderFiles(folder, prefix)) {
    if (file.unchangedSeconds >= kStaleTemporarySeconds &&
        IsUniqueEnding(file.name.substr(prefix.size())))
      platform::DeletePlainFile(folder + file.name);
  }
}

// Text bytes of one piece of a save: a multiple of 5, so that each piece's Base32 ends on a whole
// group, whose 8-character blocks are then a multiple of the cipher's 8 bytes. A piece's buffer
// is all that a thread of the save holds besides the text.
constexpr std::size_t kPieceBytes = 5 * 8 * 1024 * 4;
// Text bytes encoded and written at a time within a piece: the buffer a thread encodes in stays
// small (its pages are new to each save), and a few writes carry a piece.
constexpr std::size_t kChunkBytes = 5 * 8 * 1024;
// Below this a save is done by the thread that finishes it: a helper's start costs more than
// the work it would take over.
constexpr std::size_t kHelpedFromBytes = 64 * 1024;
// Threads of a save besides the one that finishes it: the refresh parses at the same time.
constexpr uint32_t kDefaultHelpers = 3;

// Helpers whose run ended while an unload was waiting: ending one here would wait for its exit,
// which on Win32 needs the loader lock that the unload holds. They wait parked for the unload,
// which ends them (EndParkedSaveHelpers). Constant-initialised: used up to the detach.
std::mutex parkedLock;
std::vector<platform::ParkingThread*>* parkedForUnload = nullptr;

// What the last save left to do once its caller has done what comes first
// (ReleaseReplacedCacheFile): the new cache file, still open, to force to the device; the cache
// file it replaced, still open; and its path. Constant-initialised: used up to the detach.
struct Replacement {
  platform::FileHandle saved = platform::kNoFile;
  platform::FileHandle replaced = platform::kNoFile;
  std::string* path = nullptr;
};
std::mutex replacedLock;
Replacement pendingReplacement;

// Keeps `next` in place of what was kept, and finishes that: forces its new file to the device
// when `flush`, closes both files and, when `removeStale`, deletes the stale temporaries beside
// them.
void HoldReplaced(const Replacement& next, bool flush, bool removeStale) {
  Replacement earlier;
  {
    std::lock_guard<std::mutex> hold(replacedLock);
    earlier = pendingReplacement;
    pendingReplacement = next;
  }
  std::unique_ptr<std::string> earlierPath(earlier.path);
  if (flush) platform::FlushFileHandle(earlier.saved);
  platform::CloseFileHandle(earlier.saved);
  platform::CloseFileHandle(earlier.replaced);
  if (removeStale && earlierPath != nullptr) RemoveStaleTemporaries(*earlierPath);
}

uint32_t HelpersFor(std::size_t textBytes, const CacheSaveShape& shape) {
  if (shape.alone) return 0;
  if (shape.helpers != 0) return shape.helpers;
  if (textBytes < kHelpedFromBytes) return 0;
  // One core: a helper would only take turns with the parse. Unknown (0): the default.
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? kDefaultHelpers : std::min<uint32_t>(kDefaultHelpers, cores - 1);
}

}  // namespace

void ReleaseReplacedCacheFile() { HoldReplaced(Replacement{}, true, true); }

void EndParkedSaveHelpers(bool insideUnload) {
  // Normally let go of already; inside an unload nothing waits for the device and the folder is
  // not read.
  HoldReplaced(Replacement{}, !insideUnload, false);
  std::vector<platform::ParkingThread*> parked;
  {
    std::lock_guard<std::mutex> hold(parkedLock);
    if (parkedForUnload == nullptr) return;
    parked.swap(*parkedForUnload);
    delete parkedForUnload;
    parkedForUnload = nullptr;
  }
  for (platform::ParkingThread* helper : parked) platform::EndParkingThread(helper, insideUnload);
}

CacheImageSave::CacheImageSave(const std::string& text, const uint8_t key[8], bool digestService,
                               uint32_t writeLimit, const CacheSaveShape& shape,
                               const CacheSaveStop& stop)
    : text_(text),
      cipher_(key, 8),
      digestService_(digestService),
      writeLimit_(writeLimit),
      shape_(shape),
      stop_(stop) {
  if (shape_.pieceBytes == 0 || shape_.pieceBytes % 5 != 0) shape_.pieceBytes = kPieceBytes;
  chunkBytes_ = std::min(shape_.pieceBytes, kChunkBytes);
}

CacheImageSave::~CacheImageSave() {
  Decide(false);
  Finish();
}

bool CacheImageSave::Start(const std::string& path) {
  const std::size_t length = Base32EncodedSize(text_.size()) - 1;
  // Texts of 1 to 4 bytes encode to fewer than 8 characters: the cipher refuses them.
  if (length < 8 || kDigestSize + uint64_t{length} > 0x7fffffffu) return false;
  if (!file_.CreateUnique(path + ".")) return false;
  file_.SetWriteLimit(writeLimit_);
  path_ = path;
  temporary_ = file_.Path();
  units_ = 1 + (text_.size() + shape_.pieceBytes - 1) / shape_.pieceBytes;
  unitsLeft_.store(units_, std::memory_order_relaxed);
  uint32_t helpers = std::min(HelpersFor(text_.size(), shape_), kMaxHelpers);
  try {
    // The helpers' buffers come from here: a helper allocates nothing, so the C runtime gives
    // it no heap of its own to leave memory in.
    for (uint32_t i = 0; i < helpers; ++i) buffers_[i].reset(new char[BufferBytes()]);
  } catch (const std::bad_alloc&) {
    helpers = 0;  // the caller does the work alone
  }
  // Pieces written at their offsets in any order: at its whole size at once, so that no write
  // has to grow it. Written in order, it grows with the writes.
  if (helpers > 0 && !file_.SetSize(static_cast<int32_t>(kDigestSize + length))) {
    file_.Close();
    platform::DeleteFilePath(temporary_);
    return false;
  }
  started_ = true;
  // Set before any helper reads it; should none start, the caller does the work in the helpers'
  // way.
  alone_ = helpers == 0;
  for (uint32_t i = 0; i < helpers; ++i) {
    helpers_[i] = platform::StartParkingThread(&CacheImageSave::HelperEntry, this);
    if (helpers_[i] == nullptr) break;
  }
  return true;
}

std::size_t CacheImageSave::BufferBytes() const {
  return kDigestSize + Base32EncodedSize(chunkBytes_);
}

uint32_t CacheImageSave::HelperEntry(void* argument) {
  CacheImageSave* self = static_cast<CacheImageSave*>(argument);
  self->Work(self->buffers_[self->nextHelper_.fetch_add(1, std::memory_order_relaxed)].get(),
             nullptr);
  return 0;
}

void CacheImageSave::Work(char* buffer, std::unique_ptr<char[]>* own) {
  for (;;) {
    const std::size_t unit = nextUnit_.fetch_add(1, std::memory_order_relaxed);
    if (unit >= units_) return;
    if (!failed_.load(std::memory_order_relaxed) && stop_.Now()) Fail();
    if (unit > 0 && buffer == nullptr && !failed_.load(std::memory_order_relaxed)) {
      try {
        own->reset(new char[BufferBytes()]);
        buffer = own->get();
      } catch (const std::bad_alloc&) {
        Fail();  // every unit is skipped now
      }
    }
    if (!failed_.load(std::memory_order_relaxed)) DoUnit(unit, buffer);
    if (unitsLeft_.fetch_sub(1, std::memory_order_acq_rel) == 1) Complete();
  }
}

void CacheImageSave::DoUnit(std::size_t unit, char* buffer) {
  if (unit == 0) {
    HashProvider(digestService_).Md5Text(text_.c_str(), digest_);
    return;
  }
  const std::size_t begin = (unit - 1) * shape_.pieceBytes;
  const std::size_t end = std::min(begin + shape_.pieceBytes, text_.size());
  // A whole text of one chunk, done alone after its digest: the file in one write.
  const bool withDigest = alone_ && begin == 0 && end - begin <= chunkBytes_;
  for (std::size_t at = begin; at < end; at += chunkBytes_) {
    const std::size_t n = std::min(chunkBytes_, end - at);
    char* encoded = buffer + kDigestSize;
    Base32Encode(reinterpret_cast<const uint8_t*>(text_.data()) + at, n, encoded);
    const std::size_t length = Base32EncodedSize(n) - 1;
    if (length >= 8) cipher_.Encrypt(reinterpret_cast<uint8_t*>(encoded), length / 8 * 8);
    bool written;
    if (withDigest) {
      std::memcpy(buffer, digest_, kDigestSize);
      written = Write(buffer, kDigestSize + length, 0);
      digestWritten_.store(written, std::memory_order_relaxed);
    } else {
      const uint64_t offset = kDigestSize + at / 5 * 8;
      written = Write(encoded, length, offset);
      // Under way while the rest is encoded: the flush at the end then waits for less.
      if (written && !alone_)
        file_.StartWritingBack(static_cast<uint32_t>(offset), static_cast<uint32_t>(length));
    }
    if (!written) {
      Fail();
      return;
    }
  }
}

bool CacheImageSave::Write(const void* bytes, std::size_t count, uint64_t offset) {
  std::lock_guard<std::mutex> hold(writeLock_);
  return file_.WriteAt(bytes, static_cast<uint32_t>(count), static_cast<uint32_t>(offset));
}

void CacheImageSave::Complete() {
  // The thread that ended the last unit: the digest goes in.
  if (failed_.load(std::memory_order_acquire)) return;
  if (!digestWritten_.load(std::memory_order_relaxed) && !Write(digest_, kDigestSize, 0)) Fail();
}

void CacheImageSave::Decide(bool commit) {
  if (!started_ || decided_) return;
  decided_ = true;
  commit_ = commit;
  // A save given up skips what is left.
  if (!commit) Fail();
}

bool CacheImageSave::Finish() {
  if (!started_ || finished_) return replaced_;
  finished_ = true;
  Decide(false);
  // What no helper has taken yet is done here; a helper that never began is withdrawn.
  {
    std::unique_ptr<char[]> buffer;
    Work(nullptr, &buffer);
  }
  // A helper that has begun gives up at its next unit once the save has failed or stops.
  for (platform::ParkingThread*& helper : helpers_) {
    if (helper == nullptr) continue;
    if (!platform::WithdrawStart(helper)) platform::WaitRunEnded(helper, platform::kWaitForever);
    if (stop_.Now()) {
      try {
        std::lock_guard<std::mutex> hold(parkedLock);
        if (parkedForUnload == nullptr) parkedForUnload = new std::vector<platform::ParkingThread*>;
        parkedForUnload->push_back(helper);
      } catch (...) {
        // Left parked for good: it runs nothing of the library any more.
      }
    } else {
      // Not waited for: its exit may need the loader lock (docs/lifecycle.md).
      platform::ReleaseParkingThread(helper);
    }
    helper = nullptr;
  }
  // Every unit is done: the temporary, complete, replaces the cache file, or goes. The new file is
  // forced to the device once the caller has done what comes first (ReleaseReplacedCacheFile;
  // on Win32 before the rename): until then it is complete in the system's cache, where every
  // reader finds it.
  platform::FileHandle written = file_.TakeHandle();
  Replacement replacement;
  replaced_ = commit_ && !failed_.load(std::memory_order_acquire) && !stop_.Now() &&
              platform::ReplaceWrittenFile(written, temporary_, path_, replacement.replaced);
  if (replaced_) {
    replacement.saved = written;
    try {
      replacement.path = new std::string(path_);
    } catch (const std::bad_alloc&) {
      // The stale temporaries wait for a later save.
    }
    HoldReplaced(replacement, true, true);
  } else {
    platform::CloseFileHandle(written);
    platform::DeleteFilePath(temporary_);
  }
  return replaced_;
}

void DownloaderModule::SetCacheFileFaults(const CacheFileFaults& faults) {
  ScopedGuard guard(lock_);
  cacheFaults_ = faults;
}

bool DownloaderModule::SaveCache(const char* path) {
  BeginSaveCache(path);
  DecideSaveCache(true);
  const bool saved = FinishSaveCache();
  // Nothing waits to come first here.
  ReleaseReplacedCacheFile();
  return saved;
}

void DownloaderModule::BeginSaveCache(const char* path, const CacheSaveStop* stop) {
  lock_.Enter();
  saveBegun_ = true;
  pendingSave_.reset();
  if (path == nullptr || text_.empty()) return;
  try {
    uint8_t key[8];
    CurrentCacheKey(key);
    pendingSave_ = std::make_unique<CacheImageSave>(text_, key, !cacheFaults_.noDigestService,
                                                    cacheFaults_.writeLimit, cacheFaults_.shape,
                                                    stop != nullptr ? *stop : CacheSaveStop{});
    if (!pendingSave_->Start(path)) pendingSave_.reset();
  } catch (const std::exception&) {
    pendingSave_.reset();
  }
}

void DownloaderModule::DecideSaveCache(bool commit) {
  if (saveBegun_ && pendingSave_ != nullptr) pendingSave_->Decide(commit);
}

bool DownloaderModule::FinishSaveCache() {
  if (!saveBegun_) return false;
  bool saved = false;
  try {
    saved = pendingSave_ != nullptr && pendingSave_->Finish();
  } catch (const std::exception&) {
    saved = false;
  }
  pendingSave_.reset();
  saveBegun_ = false;
  lock_.Leave();
  return saved;
}

bool DownloaderModule::LoadCache(const char* path) {
  ScopedGuard guard(lock_);
  bool result = false;
  if (path != nullptr) {
    WriteLog(kTraceChannel, "Load1");
    bool reportCause = false;
    try {
      LocalFile file;
      if (!file.Open(path, false)) {
        reportCause = true;
      } else if (file.Size() == 0) {
        reportCause = true;
      } else if (file.FullSize() >= kLargestCacheFileBytes ||
                 file.FullSize() > LargestImageFor(MaxDocumentBytes())) {
        // Refused unread: its 32-bit size would be taken modulo 2^32, and a text this large is
        // refused from the downloader too.
        reportCause = true;
      } else {
        WriteLog(kTraceChannel, "Load2,%s", path);
        uint8_t stored[kDigestSize] = {};
        const uint32_t size = file.Size();
        if (file.ReadAt(stored, kDigestSize, 0) == kDigestSize) {
          const uint32_t length = size - kDigestSize;
          std::vector<uint8_t> body(std::size_t{length} + 1, 0);
          const uint32_t read = file.ReadAt(body.data(), length, kDigestSize);
          // Closed before the work on the bytes: while it is open, another host cannot replace it.
          file.Close();
          WriteLog(kTraceChannel, "Load3");

          uint8_t key[8];
          CurrentCacheKey(key);
          // Fewer than 8 bytes: the cipher refuses the length and the load fails unreported.
          BlowfishCipher(key, sizeof key).Decrypt(body.data(), read / 8 * 8);
          WriteLog(kTraceChannel, "Load4");

          // Decoded straight into the text, which then ends at its first NUL.
          text_.assign(Base32DecodedSize(length), '\0');
          Base32Decode(reinterpret_cast<const char*>(body.data()), length,
                       reinterpret_cast<uint8_t*>(&text_[0]));
          text_.resize(std::strlen(text_.c_str()));
          body = std::vector<uint8_t>();
          WriteLog(kTraceChannel, "Load5");

          uint8_t digest[kDigestSize] = {};
          HashProvider(!cacheFaults_.noDigestService).Md5Text(text_.c_str(), digest);
          WriteLog(kTraceChannel, "Load6");
          if (std::memcmp(digest, stored, kDigestSize) != 0) {
            text_.clear();
            reportCause = true;
          } else {
            WriteLog(kTraceChannel, "Load7");
            result = !text_.empty();
          }
        }
      }
    } catch (const std::exception&) {
      result = false;
      reportCause = false;
    }
    if (reportCause) WriteLog(kTraceChannel, "Load_exception,load=%s", "bad");
  }
  WriteLog(kTraceChannel, "Load9");
  return result;
}

}  // namespace tvmsg
