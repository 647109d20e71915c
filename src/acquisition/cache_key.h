// The 8-byte Blowfish key of the cache file: a built-in default that tvmcdn_config.ini may
// override with [Cache] sgfile_key=<16 hexadecimal digits>.
#pragma once

#include <cstdint>
#include <string>

namespace tvmsg {

// The built-in key, 3A 91 C4 5E 07 B2 D8 6F.
inline constexpr uint8_t kDefaultCacheKey[8] = {0x3a, 0x91, 0xc4, 0x5e, 0x07, 0xb2, 0xd8, 0x6f};

// Parses exactly 16 hexadecimal digits (either case) into `key`; false (key untouched) otherwise.
bool ParseCacheKey(const std::string& text, uint8_t key[8]);

// The key in force: "sgfile_key" of section "Cache" in tvmcdn_config.ini beside the host
// executable when it is well formed, else the default. Read afresh on every call.
void CurrentCacheKey(uint8_t key[8]);

// Makes CurrentCacheKey answer `key` in this process until it is called again; null restores the
// setting and the default. For tools that read or write a cache file under a key of their choice.
void SetCacheKeyOverride(const uint8_t* key);

}  // namespace tvmsg
