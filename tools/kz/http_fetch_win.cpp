// FetchOnce on Windows: http:// over Winsock, read by kz's own answer reader; https:// with
// WinHTTP, synchronous.
//
// WinHTTP has no limit on a whole exchange, and its timeouts are per call: a server that sends
// its head one line at a time holds WinHttpReceiveResponse for as long as it likes, and under
// Wine neither the receive-response timeout nor the header size limit is kept (endless header
// lines are stored until the address space runs out). Over a plain socket kz keeps the deadline
// itself, at every wait, and bounds the head as libcurl does.
// winsock2.h must come before windows.h.
#include <windows.h>
#include <winhttp.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

#include "http_answer.h"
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

// Windows Sockets for one exchange; the count of start-ups is the system's.
class WinsockUse {
 public:
  WinsockUse() {
    WSADATA data;
    ready_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~WinsockUse() {
    if (ready_) WSACleanup();
  }
  WinsockUse(const WinsockUse&) = delete;
  WinsockUse& operator=(const WinsockUse&) = delete;
  bool Ready() const { return ready_; }

 private:
  bool ready_ = false;
};

class Socket {
 public:
  Socket() = default;
  ~Socket() { Close(); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  void Reset(SOCKET socket) {
    Close();
    socket_ = socket;
  }
  SOCKET get() const { return socket_; }

 private:
  void Close() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
    socket_ = INVALID_SOCKET;
  }
  SOCKET socket_ = INVALID_SOCKET;
};

// Waits at most `ms` until the socket can be read (or, `forWriting`, written, or its connect has
// ended). True when it can.
bool Await(SOCKET socket, bool forWriting, uint32_t ms) {
  if (ms == 0) return false;
  fd_set ready, failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(socket, &ready);
  FD_SET(socket, &failed);
  timeval wait;
  wait.tv_sec = static_cast<long>(ms / 1000);
  wait.tv_usec = static_cast<long>(ms % 1000) * 1000;
  const int count = select(0, forWriting ? nullptr : &ready, forWriting ? &ready : nullptr,
                           forWriting ? &failed : nullptr, &wait);
  return count > 0 && FD_ISSET(socket, &ready);
}

using Clock = std::chrono::steady_clock;

Clock::time_point Earlier(Clock::time_point a, Clock::time_point b) { return a < b ? a : b; }

// Connects to the first address of `url` that answers, all of them within `connectMs` and the
// deadline. The socket is left non-blocking.
bool Connect(const HttpRequest& request, Socket& connection) {
  const Clock::time_point until =
      Earlier(request.deadline, Clock::now() + std::chrono::milliseconds(request.connectTimeoutMs));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  if (getaddrinfo(request.url.host.c_str(), std::to_string(request.url.port).c_str(), &hints,
                  &found) != 0)
    return false;
  bool connected = false;
  for (addrinfo* at = found; at != nullptr && !connected; at = at->ai_next) {
    connection.Reset(socket(at->ai_family, at->ai_socktype, at->ai_protocol));
    u_long nonBlocking = 1;
    if (connection.get() == INVALID_SOCKET ||
        ioctlsocket(connection.get(), FIONBIO, &nonBlocking) != 0)
      continue;
    if (connect(connection.get(), at->ai_addr, static_cast<int>(at->ai_addrlen)) == 0) {
      connected = true;
    } else if (WSAGetLastError() == WSAEWOULDBLOCK &&
               Await(connection.get(), true, MillisecondsLeft(until))) {
      int error = 0;
      int size = sizeof error;
      connected = getsockopt(connection.get(), SOL_SOCKET, SO_ERROR,
                             reinterpret_cast<char*>(&error), &size) == 0 &&
                  error == 0;
    }
  }
  freeaddrinfo(found);
  return connected;
}

bool SendAll(SOCKET socket, const std::string& bytes, Clock::time_point deadline) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const int n = send(socket, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
      if (!Await(socket, true, MillisecondsLeft(deadline))) return false;
    } else {
      return false;
    }
  }
  return true;
}

// The connection's bytes, each wait for them bounded by what is left of the deadline.
class SocketSource : public ByteSource {
 public:
  SocketSource(SOCKET socket, Clock::time_point deadline) : socket_(socket), deadline_(deadline) {}
  long Read(char* buffer, std::size_t size) override {
    for (;;) {
      const int n = recv(socket_, buffer, static_cast<int>(size), 0);
      if (n >= 0) return n;
      if (WSAGetLastError() != WSAEWOULDBLOCK ||
          !Await(socket_, false, MillisecondsLeft(deadline_)))
        return -1;
    }
  }

 private:
  SOCKET socket_;
  Clock::time_point deadline_;
};

bool FetchPlain(const HttpRequest& request, HttpResponse& response) {
  WinsockUse winsock;
  if (!winsock.Ready()) return false;
  Socket connection;
  if (!Connect(request, connection)) return false;
  const Url& url = request.url;
  std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  if (url.port != 80) host += ":" + std::to_string(url.port);
  std::string message = "GET " + url.target + " HTTP/1.1\r\nHost: " + host +
                        "\r\nUser-Agent: kz/1.0\r\nAccept: */*\r\nConnection: close\r\n";
  if (!request.ifNoneMatch.empty()) message += "If-None-Match: " + request.ifNoneMatch + "\r\n";
  if (!request.ifModifiedSince.empty())
    message += "If-Modified-Since: " + request.ifModifiedSince + "\r\n";
  message += "\r\n";
  if (!SendAll(connection.get(), message, request.deadline)) return false;
  SocketSource source(connection.get(), request.deadline);
  return ReadAnswer(source, request.maxBodyBytes, response);
}

bool FetchSecure(const HttpRequest& request, HttpResponse& response) {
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

}  // namespace

bool FetchOnce(const HttpRequest& request, HttpResponse& response) {
  response = HttpResponse();
  if (MillisecondsLeft(request.deadline) == 0) return false;
  return request.url.Secure() ? FetchSecure(request, response) : FetchPlain(request, response);
}

}  // namespace kz
