// The largest server-group document the library accepts: a built-in default that
// tvmcdn_config.ini may change with [Cache] max_document_bytes=<bytes>.
#pragma once

#include <cstdint>

namespace tvmsg {

// 16 MiB: a document of about half a million hosts.
inline constexpr uint32_t kDefaultMaxDocumentBytes = 16u << 20;
// The largest value the setting may give: the cache file of such a text stays below 2 GiB.
inline constexpr uint32_t kLargestMaxDocumentBytes = 1u << 30;
// Cache files of this size or more are refused before anything is read.
inline constexpr uint64_t kLargestCacheFileBytes = uint64_t{1} << 31;

// The limit in force: "max_document_bytes" of section "Cache" in tvmcdn_config.ini beside the
// host executable; a missing, zero or malformed value gives the default, a larger value than
// kLargestMaxDocumentBytes that value. Read afresh on every call.
uint32_t MaxDocumentBytes();

}  // namespace tvmsg
