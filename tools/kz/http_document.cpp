// Fetching a document over HTTP with redirects and the local copy.
#include "http_document.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "http_fetch.h"
#include "url.h"

namespace kz {
namespace {

// Serves a document from its copy on disk while that is young enough, and otherwise asks the
// server and rewrites the copy. FetchDocument drives it all: it reads the entry, tests it with
// Fresh, sends the request with the copy's validators, follows redirects by hand and stores the
// accepted answer. An entry is a text head, opened by this marker line and closed by a blank line,
// followed by the raw body. Threads share the entry files under one lock.
constexpr char kCacheMagic[] = "kzcache 1";

// Held only around reading and writing entries, not during a transfer, so two threads may fetch
// the same document at once; the later write then wins.
std::mutex cacheLock;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// One header line's value must stay on its line.
std::string OneLine(const std::string& value) {
  // A line break inside a value would be read back as another field or as the end of the head.
  std::string out;
  for (char c : value)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

bool Redirect(int status) {
  // 304 is left out because it answers a revalidation and has to reach FetchDocument.
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::string CacheFileName(const std::string& folder, const std::string& path) {
#if defined(_WIN32)
  const char separator = '\\';
#else
  const char separator = '/';
#endif
  std::string name = path;
  // "a\b" and "a/b" thus share one entry.
  for (char& c : name)
    if (c == '\\') c = '/';
  return folder + separator + PercentEncode(name);
}

bool ReadCacheEntry(const std::string& file, CacheEntry& entry) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t end = text.find("\n\n");
  if (end == std::string::npos) return false;
  std::istringstream head(text.substr(0, end));
  std::string line;
  if (!std::getline(head, line) || line != kCacheMagic) return false;
  CacheEntry read;
  // Stays -1 when the head has no length line, which rejects the entry below.
  long long length = -1;
  while (std::getline(head, line)) {
    std::size_t colon = line.find(": ");
    if (colon == std::string::npos) return false;
    std::string key = line.substr(0, colon), value = line.substr(colon + 2);
    if (key == "url")
      read.url = value;
    else if (key == "fetched_ms")
      read.fetchedMs = std::atoll(value.c_str());
    else if (key == "etag")
      read.etag = value;
    else if (key == "last_modified")
      read.lastModified = value;
    else if (key == "length")
      length = std::atoll(value.c_str());
  }
  read.body = text.substr(end + 2);
  // Catches a body that was cut short or has grown; `entry` is still untouched on this and every
  // earlier failure.
  if (length < 0 || static_cast<unsigned long long>(length) != read.body.size()) return false;
  entry = std::move(read);
  return true;
}

bool WriteCacheEntry(const std::string& file, const CacheEntry& entry) {
  namespace fs = std::filesystem;
  static std::atomic<unsigned> counter{0};
  std::error_code ec;
  fs::path target(file);
  fs::create_directories(target.parent_path(), ec);
  // Clock and counter keep concurrent writers in this process apart, and the same folder lets the
  // rename replace the target in one step.
  std::string temporary =
      file + ".tmp" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
      "-" + std::to_string(counter++);
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << kCacheMagic << "\n"
        << "url: " << OneLine(entry.url) << "\n"
        << "fetched_ms: " << entry.fetchedMs << "\n"
        << "etag: " << OneLine(entry.etag) << "\n"
        << "last_modified: " << OneLine(entry.lastModified) << "\n"
        << "length: " << entry.body.size() << "\n\n"
        << entry.body;
    // Also true when the file could not be opened, for instance because creating the folder
    // failed.
    if (!out.flush()) {
      out.close();
      fs::remove(temporary, ec);
      return false;
    }
  }
  fs::rename(temporary, target, ec);
  if (ec) fs::remove(temporary, ec);
  return !ec;
}

bool Fresh(int64_t fetchedMs, int64_t nowMs, uint32_t cacheSeconds) {
  // Negative when the wall clock was set back; such a copy counts as stale. With cacheSeconds 300
  // the limit is 285000 ms, and with 0 no copy is fresh.
  int64_t age = nowMs - fetchedMs;
  return age >= 0 && age * 100 < static_cast<int64_t>(cacheSeconds) * 1000 * 95;
}

bool FetchDocument(const Settings& settings, const std::string& path, uint32_t cacheSeconds,
                   const std::string& cacheFolder, std::string& text) {
  HttpRequest request;
  if (!JoinUrl(settings.baseUrl, path, request.url)) return false;
  // The address before any redirect; comparing it with the stored one drops copies made under
  // another base URL.
  const std::string url = request.url.Text();
  const std::string file = CacheFileName(cacheFolder, path);

  CacheEntry cached;
  bool haveCopy = false;
  {
    std::lock_guard<std::mutex> hold(cacheLock);
    haveCopy = ReadCacheEntry(file, cached) && cached.url == url;
  }
  if (haveCopy && Fresh(cached.fetchedMs, NowMs(), cacheSeconds)) {
    text = cached.body;
    return true;
  }
  if (haveCopy) {
    request.ifNoneMatch = cached.etag;
    request.ifModifiedSince = cached.lastModified;
  }
  request.caFile = settings.caFile;
  request.connectTimeoutMs = settings.connectTimeoutMs;
  // Set once before the loop, so all redirects share one time budget.
  request.deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(settings.transferTimeoutMs);
  request.maxBodyBytes = settings.maxBodyBytes;

  HttpResponse response;
  for (int redirects = 0;; ++redirects) {
    if (!FetchOnce(request, response)) return false;
    if (!Redirect(response.status)) break;
    Url next;
    // Five redirects allow six requests; a sixth redirect answer fails.
    if (redirects == kMaxRedirects || !ResolveLocation(request.url, response.location, next))
      return false;
    if (request.url.Secure() && !next.Secure()) return false;
    request.url = next;
  }

  CacheEntry entry;
  entry.url = url;
  entry.fetchedMs = NowMs();
  if (response.status == 304 && haveCopy) {
    // A 304 may omit its validators, so the old ones are kept for the next revalidation. The new
    // fetchedMs restarts the copy's age.
    entry.etag = response.etag.empty() ? cached.etag : response.etag;
    entry.lastModified =
        response.lastModified.empty() ? cached.lastModified : response.lastModified;
    entry.body = std::move(cached.body);
  } else if (response.status >= 200 && response.status <= 299 && response.status != 206 &&
             !response.body.empty() && response.body.find('\0') == std::string::npos) {
    entry.etag = response.etag;
    entry.lastModified = response.lastModified;
    entry.body = std::move(response.body);
  } else {
    // The file on disk stays as it was, but a stale copy is not served in place of a failed
    // answer.
    return false;
  }
  {
    std::lock_guard<std::mutex> hold(cacheLock);
    WriteCacheEntry(file, entry);  // without a copy the next call simply asks again
  }
  // Moved only now, since writing the entry still needed the body.
  text = std::move(entry.body);
  return true;
}

}  // namespace kz
