// FetchOnce with WinHTTP, synchronous. WinHTTP has no limit on a whole exchange, and closing a
// request handle from another thread does not end a blocked call under every implementation, so
// each blocking call gets the time left until the deadline as its own timeout.
#include <windows.h>
#include <winhttp.h>

#include "http_fetch.h"

namespace kz {
namespace {

class Handle {
 public:
  explicit Handle(HINTERNET handle) : handle_(handle) {}
  ~Handle() {
    if (handle_ != nullptr) WinHttpCloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HINTERNET get() const { return handle_; }

 private:
  HINTERNET handle_;
};

// URLs and the headers read are ASCII (the URL code percent-encodes everything else).
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

std::string QueryText(HINTERNET request, DWORD what) {
  DWORD bytes = 0;
  WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &bytes,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return std::string();
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, &value[0], &bytes,
                           WINHTTP_NO_HEADER_INDEX))
    return std::string();
  value.resize(bytes / sizeof(wchar_t));
  return Narrow(value);
}

// Sets every timeout of `request` to what is left, the connect timeout to at most `connectMs`.
bool SetTimeouts(HINTERNET request, std::chrono::steady_clock::time_point deadline,
                 uint32_t connectMs) {
  uint32_t left = MillisecondsLeft(deadline);
  if (left == 0) return false;
  int ms = static_cast<int>(left);
  int connect = static_cast<int>(connectMs < left ? connectMs : left);
  if (!WinHttpSetTimeouts(request, ms, connect, ms, ms)) return false;
  DWORD response = left;
  // Without it a server that accepts and never answers holds WinHttpReceiveResponse for good.
  WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response, sizeof response);
  return true;
}

}  // namespace

bool FetchOnce(const HttpRequest& request, HttpResponse& response) {
  response = HttpResponse();
  if (MillisecondsLeft(request.deadline) == 0) return false;
  Handle session(WinHttpOpen(L"kz/1.0", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0));
  if (session.get() == nullptr) return false;
  Handle connection(
      WinHttpConnect(session.get(), Wide(request.url.host).c_str(), request.url.port, 0));
  if (connection.get() == nullptr) return false;
  DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
  if (request.url.Secure()) flags |= WINHTTP_FLAG_SECURE;
  Handle http(WinHttpOpenRequest(connection.get(), L"GET", Wide(request.url.target).c_str(),
                                 nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
  if (http.get() == nullptr) return false;
  DWORD disable = WINHTTP_DISABLE_REDIRECTS;
  WinHttpSetOption(http.get(), WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable);
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(http.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  std::wstring headers;
  if (!request.ifNoneMatch.empty())
    headers += L"If-None-Match: " + Wide(request.ifNoneMatch) + L"\r\n";
  if (!request.ifModifiedSince.empty())
    headers += L"If-Modified-Since: " + Wide(request.ifModifiedSince) + L"\r\n";
  if (!SetTimeouts(http.get(), request.deadline, request.connectTimeoutMs)) return false;
  if (!WinHttpSendRequest(
          http.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
          headers.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
    return false;
  if (!SetTimeouts(http.get(), request.deadline, request.connectTimeoutMs) ||
      !WinHttpReceiveResponse(http.get(), nullptr))
    return false;

  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(http.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    return false;
  response.etag = QueryText(http.get(), WINHTTP_QUERY_ETAG);
  response.lastModified = QueryText(http.get(), WINHTTP_QUERY_LAST_MODIFIED);
  response.location = QueryText(http.get(), WINHTTP_QUERY_LOCATION);
  std::string lengthText = QueryText(http.get(), WINHTTP_QUERY_CONTENT_LENGTH);
  bool hasLength = !lengthText.empty();
  uint64_t length = 0;
  for (char c : lengthText) {
    if (c < '0' || c > '9' || length > request.maxBodyBytes) return false;
    length = length * 10 + static_cast<uint64_t>(c - '0');
  }
  if (hasLength && length > request.maxBodyBytes) return false;

  // Only what has arrived is read: a read for more may wait for all of it, each piece within
  // the receive timeout but the whole beyond the deadline.
  char buffer[16384];
  for (;;) {
    if (!SetTimeouts(http.get(), request.deadline, request.connectTimeoutMs)) return false;
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(http.get(), &available)) return false;
    if (available == 0) break;
    DWORD got = 0;
    if (!WinHttpReadData(http.get(), buffer, available < sizeof buffer ? available : sizeof buffer,
                         &got))
      return false;
    if (got == 0) break;
    if (response.body.size() + got > request.maxBodyBytes) return false;
    response.body.append(buffer, got);
  }
  // WinHTTP ends a body that the server cut short as if it were complete.
  if (hasLength && response.body.size() != length) return false;
  response.status = static_cast<int>(status);
  return true;
}

}  // namespace kz
