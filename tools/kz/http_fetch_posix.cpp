// FetchOnce with libcurl.
#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "http_fetch.h"

namespace kz {
namespace {

struct Transfer {
  const HttpRequest* request;
  HttpResponse* response;
  bool overCap = false;
};

std::string TrimmedValue(const char* data, std::size_t size, std::size_t from) {
  std::size_t begin = from, end = size;
  while (begin < end && (data[begin] == ' ' || data[begin] == '\t')) ++begin;
  while (end > begin && (data[end - 1] == '\r' || data[end - 1] == '\n' || data[end - 1] == ' '))
    --end;
  return std::string(data + begin, end - begin);
}

bool HeaderIs(const char* data, std::size_t size, const char* name, std::size_t& valueAt) {
  std::size_t i = 0;
  for (; name[i] != '\0'; ++i) {
    if (i >= size) return false;
    char c = data[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != name[i]) return false;
  }
  if (i >= size || data[i] != ':') return false;
  valueAt = i + 1;
  return true;
}

size_t OnHeader(char* data, size_t size, size_t count, void* context) {
  auto* transfer = static_cast<Transfer*>(context);
  std::size_t length = size * count;
  std::size_t valueAt = 0;
  if (length >= 5 && std::string(data, 5) == "HTTP/") {
    // A new status line: only the last answer's headers count.
    *transfer->response = HttpResponse();
  } else if (HeaderIs(data, length, "etag", valueAt)) {
    transfer->response->etag = TrimmedValue(data, length, valueAt);
  } else if (HeaderIs(data, length, "last-modified", valueAt)) {
    transfer->response->lastModified = TrimmedValue(data, length, valueAt);
  } else if (HeaderIs(data, length, "location", valueAt)) {
    transfer->response->location = TrimmedValue(data, length, valueAt);
  }
  return length;
}

size_t OnBody(char* data, size_t size, size_t count, void* context) {
  auto* transfer = static_cast<Transfer*>(context);
  std::size_t length = size * count;
  std::string& body = transfer->response->body;
  if (body.size() + length > transfer->request->maxBodyBytes) {
    transfer->overCap = true;
    return 0;  // ends the transfer with an error
  }
  body.append(data, length);
  return length;
}

// Frees the handle and the header list on every way out, the unwind of a thread that its host
// cancels included (an unload of the library that called GX leaves the fetch undisturbed).
struct EasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// libcurl's global state, set up on the first fetch and released when the library is unloaded,
// unless a fetch is still under way there (a thread left in a download).
class CurlGlobal {
 public:
  ~CurlGlobal() {
    if (ready_ && active_.load() == 0) curl_global_cleanup();
  }
  bool Ready() {
    std::call_once(once_, [this] { ready_ = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ready_;
  }
  std::atomic<int>& Active() { return active_; }

 private:
  std::once_flag once_;
  bool ready_ = false;
  std::atomic<int> active_{0};
};

CurlGlobal curlGlobal;

class ActiveFetch {
 public:
  ActiveFetch() { ++curlGlobal.Active(); }
  ~ActiveFetch() { --curlGlobal.Active(); }
  ActiveFetch(const ActiveFetch&) = delete;
  ActiveFetch& operator=(const ActiveFetch&) = delete;
};

}  // namespace

bool FetchOnce(const HttpRequest& request, HttpResponse& response) {
  if (!curlGlobal.Ready()) return false;
  ActiveFetch active;
  uint32_t left = MillisecondsLeft(request.deadline);
  if (left == 0) return false;

  curl_slist* list = nullptr;
  if (!request.ifNoneMatch.empty())
    list = curl_slist_append(list, ("If-None-Match: " + request.ifNoneMatch).c_str());
  if (!request.ifModifiedSince.empty())
    list = curl_slist_append(list, ("If-Modified-Since: " + request.ifModifiedSince).c_str());
  std::unique_ptr<curl_slist, ListDeleter> headers(list);  // outlives the handle that uses it
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return false;
  CURL* curl = easy.get();
  Transfer transfer{&request, &response};
  response = HttpResponse();
  std::string url = request.url.Text();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");  // no proxy from the environment
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "kz/1.0");
  curl_easy_setopt(
      curl, CURLOPT_CONNECTTIMEOUT_MS,
      static_cast<long>(request.connectTimeoutMs < left ? request.connectTimeoutMs : left));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBodyBytes));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, request.caFile.c_str());
  if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  // A body shorter than its Content-Length ends in CURLE_PARTIAL_FILE, a reset in a receive
  // error, a body over the cap in CURLE_FILESIZE_EXCEEDED or the write error of OnBody.
  CURLcode result = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (result != CURLE_OK || transfer.overCap) return false;
  response.status = static_cast<int>(status);
  return true;
}

}  // namespace kz
