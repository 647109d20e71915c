// The cache file's key and its override.
#include "acquisition/cache_key.h"

#include <atomic>
#include <cstring>

#include "platform/profile.h"
#include "util/file_names.h"
#include "util/log_writer.h"
#include "util/paths.h"

namespace tvmsg {
namespace {

// Gives 0 to 15 for a hexadecimal digit and -1 for anything else, so the caller can detect a bad
// character by its sign.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The override's bytes; read only while `overrideSet` is true.
uint8_t overrideKey[8];
std::atomic<bool> overrideSet{false};

}  // namespace

bool ParseCacheKey(const std::string& text, uint8_t key[8]) {
  if (text.size() != 16) return false;
  uint8_t parsed[8];
  for (int i = 0; i < 8; ++i) {
    int high = HexValue(text[2 * i]), low = HexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    // The first digit fills the high four bits: "A7" gives 10 << 4 | 7 = 167.
    parsed[i] = static_cast<uint8_t>(high << 4 | low);
  }
  std::memcpy(key, parsed, 8);
  return true;
}

void SetCacheKeyOverride(const uint8_t* key) {
  // The flag drops before the bytes change and rises only after the copy; a null key leaves it
  // down.
  overrideSet.store(false);
  if (key == nullptr) return;
  std::memcpy(overrideKey, key, 8);
  overrideSet.store(true);
}

void CurrentCacheKey(uint8_t key[8]) {
  if (overrideSet.load()) {
    std::memcpy(key, overrideKey, 8);
    return;
  }
  // The default goes in first because both a failed directory lookup and a rejected setting leave
  // `key` as it is here.
  std::memcpy(key, kDefaultCacheKey, 8);
  std::string directory;
  if (!ExecutableDirectory(directory)) return;
  ParseCacheKey(platform::ReadProfileText("Cache", "sgfile_key", "", directory + kConfigFileName),
                key);
}

}  // namespace tvmsg
