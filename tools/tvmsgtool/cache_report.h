// The cache file as the library reads and writes it, and where a damaged one fails.
#pragma once

#include <cstdint>
#include <string>

#include "value.h"

namespace tvmsg::tool {

struct CacheReport {
  bool opened = false;  // false: the file could not be read at all
  bool valid = false;   // the library's LoadCache recovers a text from it
  std::string text;     // that text
  std::string region;   // when not valid: "length", "cipher text", "plain tail", "digest", "text"
  std::string reason;   // when not valid: what is wrong there
  Value report = Value::Object();  // valid, size, text_length, digest, region, detail (the reason)
};

// Reads `path` with the library's LoadCache under `key` (null: the library's setting and default
// key) and, when that fails, walks the file the way the load does to name the failing region.
CacheReport ReadCacheFile(const std::string& path, const uint8_t* key);

// Writes `text` to `path` with the library's SaveCache under `key` (null as above); false when the
// library declines (a text under 5 bytes) or the write fails.
bool WriteCacheFile(const std::string& text, const std::string& path, const uint8_t* key);

}  // namespace tvmsg::tool
