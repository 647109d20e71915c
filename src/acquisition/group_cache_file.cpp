// DownloaderModule's SaveCache and LoadCache: the GroupCacheFile format.
//
//   offset 0   16 bytes  MD5 digest of the text (up to its first NUL)
//   offset 16  L bytes   Base32 of the text, L = ceil(8n / 5); the first floor(L / 8) * 8 bytes
//                        enciphered with Blowfish ECB under the cache key, the rest plain
//
// No magic, length or terminator: the file's size gives L.
#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "acquisition/cache_key.h"
#include "acquisition/crypto/base32.h"
#include "acquisition/crypto/blowfish_cipher.h"
#include "acquisition/crypto/hash_provider.h"
#include "acquisition/document_limit.h"
#include "acquisition/downloader_module.h"
#include "platform/directory.h"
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
// ReplaceWithImage names them, never what a link under such a name points to. A file still open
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

// Text bytes enciphered per step of a save: a multiple of 5, so that each step's Base32 ends on a
// whole group, whose 8-character blocks are then a multiple of the cipher's 8 bytes. The step's
// buffer is all a save holds besides the text.
constexpr std::size_t kSaveStepBytes = 5 * 8 * 1024;

// Appends the image of `text` after its digest to `file`: the Base32 of the text, step by step,
// each step's whole 8-byte blocks enciphered. The image's blocks are exactly the steps' blocks
// (every step but the last encodes to a multiple of 8 characters). False when a write fails.
bool AppendEncipheredText(LocalFile& file, const std::string& text, const BlowfishCipher& cipher) {
  std::vector<char> encoded(Base32EncodedSize(kSaveStepBytes));
  for (std::size_t at = 0; at < text.size(); at += kSaveStepBytes) {
    const std::size_t n = std::min(kSaveStepBytes, text.size() - at);
    Base32Encode(reinterpret_cast<const uint8_t*>(text.data()) + at, n, encoded.data());
    const std::size_t length = Base32EncodedSize(n) - 1;
    if (length >= 8) cipher.Encrypt(reinterpret_cast<uint8_t*>(encoded.data()), length / 8 * 8);
    if (!file.Append(encoded.data(), static_cast<uint32_t>(length))) return false;
  }
  return true;
}

// Writes the image (`digest`, then the text as AppendEncipheredText writes it) to a new
// temporary file beside `path` and renames it over `path`, so that a failure at any step (a full
// disk, say) leaves the previous cache file exactly as it was. The temporary file's name is this
// save's own, created exclusively: hosts in one folder save at the same time, and a file or link
// planted there is never written through. `writeLimit`: see CacheFileFaults.
bool ReplaceWithImage(const std::string& path, const uint8_t (&digest)[kDigestSize],
                      const std::string& text, const BlowfishCipher& cipher, uint32_t writeLimit) {
  const uint64_t imageSize = kDigestSize + Base32EncodedSize(text.size()) - 1;
  if (imageSize > 0x7fffffffu) return false;
  std::string temporary;
  bool ok;
  {
    LocalFile file;
    if (!file.CreateUnique(path + ".")) return false;
    file.SetWriteLimit(writeLimit);
    temporary = file.Path();
    ok = file.Append(digest, kDigestSize) && AppendEncipheredText(file, text, cipher) &&
         file.Size() == imageSize && file.Flush();
  }
  ok = ok && platform::ReplaceFileWith(temporary, path);
  if (!ok) platform::DeleteFilePath(temporary);
  if (ok) RemoveStaleTemporaries(path);
  return ok;
}

}  // namespace

void DownloaderModule::SetCacheFileFaults(const CacheFileFaults& faults) {
  ScopedGuard guard(lock_);
  cacheFaults_ = faults;
}

bool DownloaderModule::SaveCache(const char* path) {
  ScopedGuard guard(lock_);
  if (path == nullptr || text_.empty()) return false;
  try {
    // Texts of 1 to 4 bytes encode to fewer than 8 characters: the cipher refuses them.
    if (Base32EncodedSize(text_.size()) - 1 < 8) return false;
    uint8_t digest[kDigestSize] = {};
    HashProvider(!cacheFaults_.noDigestService).Md5Text(text_.c_str(), digest);
    uint8_t key[8];
    CurrentCacheKey(key);
    return ReplaceWithImage(path, digest, text_, BlowfishCipher(key, sizeof key),
                            cacheFaults_.writeLimit);
  } catch (const std::exception&) {
    return false;
  }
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
