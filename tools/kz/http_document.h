// A document over HTTP: redirects, what counts as an answer, and the local copy in kzcache/.
#pragma once

#include <cstdint>
#include <string>

#include "settings.h"

namespace kz {

inline constexpr char kCacheFolder[] = "kzcache";
inline constexpr int kMaxRedirects = 5;

// A kept copy: the URL it came from, when it was fetched or last confirmed (milliseconds since
// 1970 by the wall clock), its validators and the body.
struct CacheEntry {
  std::string url;
  int64_t fetchedMs = 0;
  std::string etag;
  std::string lastModified;
  std::string body;
};

// The entry's file in `folder` (no trailing separator) for the document `path`.
std::string CacheFileName(const std::string& folder, const std::string& path);
// Reads an entry; false when the file is missing or not a whole entry.
bool ReadCacheEntry(const std::string& file, CacheEntry& entry);
// Writes an entry whole (a new file renamed over the old), making the folder when needed.
bool WriteCacheEntry(const std::string& file, const CacheEntry& entry);

// Whether a copy fetched at `fetchedMs` may be served without a request at `nowMs`: it is younger
// than 95% of `cacheSeconds`, so that a refresh whose wait of exactly that time ends a moment
// early by the wall clock still asks the server.
bool Fresh(int64_t fetchedMs, int64_t nowMs, uint32_t cacheSeconds);

// The document `path` below settings.baseUrl into `text`. A fresh copy in `cacheFolder` is served
// without a request; an older one is revalidated with If-None-Match / If-Modified-Since and served
// again on 304. Up to kMaxRedirects redirects are followed (never from https to http). Only a 2xx
// answer with a complete, non-empty body without NUL bytes counts; anything else is false.
bool FetchDocument(const Settings& settings, const std::string& path, uint32_t cacheSeconds,
                   const std::string& cacheFolder, std::string& text);

}  // namespace kz
