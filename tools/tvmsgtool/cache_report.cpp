// Cache file reads and writes through DownloaderModule, and the walk that names a damaged region.
#include "cache_report.h"

#include <cstring>
#include <vector>

#include "acquisition/cache_key.h"
#include "acquisition/crypto/blowfish_cipher.h"
#include "acquisition/downloader_module.h"
#include "platform/module.h"
#include "util/local_file.h"

namespace tvmsg::tool {
namespace {

constexpr size_t kDigestSize = 16;

// The library's cache reader and writer over a text of our own.
class CacheText final : public DownloaderModule {
 public:
  CacheText() : DownloaderModule(DownloaderPaths{}) {}
  bool Download(const char*, uint32_t) override { return false; }
  void SetText(const std::string& text) { text_ = text; }
};

// Puts a key in force for the library's cache calls while it lives.
class KeyInForce {
 public:
  explicit KeyInForce(const uint8_t* key) : set_(key != nullptr) {
    if (set_) SetCacheKeyOverride(key);
  }
  ~KeyInForce() {
    if (set_) SetCacheKeyOverride(nullptr);
  }
  KeyInForce(const KeyInForce&) = delete;
  KeyInForce& operator=(const KeyInForce&) = delete;

 private:
  bool set_;
};

// The path as the library's file wrapper needs it: with the platform's separator, which it takes
// to mean "not in the base directory" (a bare name would be looked for at the root).
std::string WrapperPath(std::string path) {
  const char separator = platform::PathSeparator();
  if (separator != '/')
    for (char& c : path)
      if (c == '/') c = separator;
  if (path.find(separator) == std::string::npos) path = std::string(".") + separator + path;
  return path;
}

bool IsBase32(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '2' && c <= '7');
}

// Names the region where the load fails, in the order the load reads the file.
void Diagnose(const std::vector<uint8_t>& file, const uint8_t key[8], CacheReport& out) {
  const size_t size = file.size();
  if (size == 0) {
    out.region = "length";
    out.reason = "the file is empty";
    return;
  }
  if (size < kDigestSize + 8) {
    out.region = "length";
    out.reason = std::to_string(size) + " bytes: shorter than the 16-byte digest and one " +
                 "8-byte cipher block";
    return;
  }
  const size_t length = size - kDigestSize;
  std::vector<uint8_t> body(file.begin() + kDigestSize, file.end());
  const size_t enciphered = length / 8 * 8;
  BlowfishCipher(key, 8).Decrypt(body.data(), enciphered);
  size_t badBlocks = 0, firstBad = 0;
  for (size_t block = 0; block < enciphered / 8; ++block) {
    bool good = true;
    for (size_t k = 0; k < 8; ++k) good = good && IsBase32(body[block * 8 + k]);
    if (!good && badBlocks++ == 0) firstBad = block;
  }
  if (badBlocks != 0) {
    out.region = "cipher text";
    if (badBlocks == enciphered / 8) {
      out.reason =
          "no block deciphers to Base32 text: written under another key, or damaged "
          "throughout";
    } else {
      out.reason = std::to_string(badBlocks) + " of " + std::to_string(enciphered / 8) +
                   " blocks do not decipher to Base32 text, the first at offset " +
                   std::to_string(kDigestSize + firstBad * 8);
    }
    return;
  }
  for (size_t i = enciphered; i < length; ++i) {
    if (!IsBase32(body[i])) {
      out.region = "plain tail";
      out.reason = "byte " + std::to_string(kDigestSize + i) + " of the plain tail is not Base32";
      return;
    }
  }
  // Base32 of n bytes is ceil(8n / 5) characters: 1, 3 and 6 are never left over.
  const size_t left = length % 8;
  if (left == 1 || left == 3 || left == 6) {
    out.region = "length";
    out.reason = std::to_string(length) +
                 " bytes of Base32 text is no encoded length: the file "
                 "is cut short or has bytes added";
    return;
  }
  out.region = "digest";
  out.reason =
      "the stored digest does not match the text (the first 16 bytes are damaged, or "
      "the file lost or gained whole blocks)";
}

}  // namespace

CacheReport ReadCacheFile(const std::string& name, const uint8_t* key) {
  CacheReport out;
  const std::string path = WrapperPath(name);
  std::vector<uint8_t> file;
  {
    LocalFile reader;
    if (!reader.Open(path.c_str(), false)) return out;
    const uint32_t size = reader.Size();
    file.resize(size);
    if (size != 0 && reader.ReadAt(file.data(), size, 0) != size) return out;
  }
  out.opened = true;

  CacheText cache;
  {
    KeyInForce inForce(key);
    out.valid = cache.LoadCache(path.c_str());
  }
  Value& r = out.report;
  r.Set("valid", Value::Bool(out.valid));
  r.Set("size", Value::Int(static_cast<int64_t>(file.size())));
  if (out.valid) {
    out.text = cache.GetText();
    r.Set("text_length", Value::Int(static_cast<int64_t>(out.text.size())));
    r.Set("digest", Value::Hex(file.data(), kDigestSize));
    return out;
  }
  uint8_t used[8];
  if (key != nullptr) {
    std::memcpy(used, key, 8);
  } else {
    CurrentCacheKey(used);
  }
  Diagnose(file, used, out);
  r.Set("region", Value::Text(out.region));
  r.Set("detail", Value::Text(out.reason));
  return out;
}

bool WriteCacheFile(const std::string& text, const std::string& name, const uint8_t* key) {
  CacheText cache;
  cache.SetText(text);
  KeyInForce inForce(key);
  return cache.SaveCache(WrapperPath(name).c_str());
}

}  // namespace tvmsg::tool
