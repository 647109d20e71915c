// FetchOnce on Windows: one GET over Windows Sockets, through Schannel for https://, read by kz's
// own answer reader.
//
// kz keeps the exchange's deadline itself, at every wait, and bounds the answer's head as libcurl
// does. WinHTTP cannot serve here: its timeouts are per call, so a server that sends its head one
// line at a time holds WinHttpReceiveResponse for as long as it likes, and under Wine neither its
// receive-response timeout nor its header size limit is kept (endless header lines are stored
// until the address space runs out).
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>
#include <wincrypt.h>

#include <cstring>
#include <string>

#include "http_answer.h"
#include "http_fetch.h"

namespace kz {
namespace {

using Clock = std::chrono::steady_clock;

// Host names are ASCII (the URL code refuses any other).
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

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

Clock::time_point Earlier(Clock::time_point a, Clock::time_point b) { return a < b ? a : b; }

// Connects to the first address of the URL's host that answers, all of them within the connect
// timeout and the deadline. The socket is left non-blocking.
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

bool SendAll(SOCKET socket, const char* bytes, std::size_t size, Clock::time_point deadline) {
  std::size_t sent = 0;
  while (sent < size) {
    const int n = send(socket, bytes + sent, static_cast<int>(size - sent), 0);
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

// TLS over the connection through Schannel: the handshake, the server's certificate checked
// against the Windows store and the host name, then records enciphered and deciphered here.
class TlsSession : public ByteSource {
 public:
  TlsSession(SOCKET socket, Clock::time_point deadline)
      : socket_(socket), deadline_(deadline), raw_(socket, deadline) {}
  ~TlsSession() {
    if (haveContext_) DeleteSecurityContext(&context_);
    if (haveCredentials_) FreeCredentialsHandle(&credentials_);
  }
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  bool Open(const std::string& host) { return Handshake(host) && Trusted(host); }

  bool Send(const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t n = bytes.size() - at < sizes_.cbMaximumMessage
                                ? bytes.size() - at
                                : static_cast<std::size_t>(sizes_.cbMaximumMessage);
      std::string record(sizes_.cbHeader + n + sizes_.cbTrailer, '\0');
      std::memcpy(&record[sizes_.cbHeader], bytes.data() + at, n);
      SecBuffer buffers[4] = {
          {sizes_.cbHeader, SECBUFFER_STREAM_HEADER, &record[0]},
          {static_cast<unsigned long>(n), SECBUFFER_DATA, &record[sizes_.cbHeader]},
          {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, &record[sizes_.cbHeader + n]},
          {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc description{SECBUFFER_VERSION, 4, buffers};
      if (EncryptMessage(&context_, 0, &description, 0) != SEC_E_OK) return false;
      for (int i = 0; i < 3; ++i)
        if (!SendAll(socket_, static_cast<const char*>(buffers[i].pvBuffer), buffers[i].cbBuffer,
                     deadline_))
          return false;
      at += n;
    }
    return true;
  }

  long Read(char* buffer, std::size_t size) override {
    while (plainAt_ == plain_.size()) {
      if (ended_) return 0;
      if (incoming_.empty()) {
        const int more = Receive();
        if (more <= 0) return more;
      }
      SecBuffer buffers[4] = {
          {static_cast<unsigned long>(incoming_.size()), SECBUFFER_DATA, &incoming_[0]},
          {0, SECBUFFER_EMPTY, nullptr},
          {0, SECBUFFER_EMPTY, nullptr},
          {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc description{SECBUFFER_VERSION, 4, buffers};
      const SECURITY_STATUS status = DecryptMessage(&context_, &description, 0, nullptr);
      if (status == SEC_E_INCOMPLETE_MESSAGE) {
        // A record cut off by the end of the connection is a failure, not an end.
        if (Receive() <= 0) return -1;
        continue;
      }
      if (status == SEC_I_CONTEXT_EXPIRED) {
        ended_ = true;
        return 0;
      }
      if (status != SEC_E_OK) return -1;
      std::string plain, extra;
      for (const SecBuffer& b : buffers) {
        if (b.BufferType == SECBUFFER_DATA)
          plain.assign(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
        if (b.BufferType == SECBUFFER_EXTRA)
          extra.assign(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
      }
      plain_.swap(plain);
      plainAt_ = 0;
      incoming_.swap(extra);
    }
    const std::size_t n = size < plain_.size() - plainAt_ ? size : plain_.size() - plainAt_;
    std::memcpy(buffer, plain_.data() + plainAt_, n);
    plainAt_ += n;
    return static_cast<long>(n);
  }

 private:
  // A TLS record is at most 16 KiB and a little; the handshake's messages come in such records.
  static constexpr std::size_t kMaxPending = 256 * 1024;

  // Appends what the connection has to `incoming_`: 1 when it gave bytes, 0 at its end, -1 on an
  // error or past the deadline.
  int Receive() {
    char buffer[16384];
    const long n = raw_.Read(buffer, sizeof buffer);
    if (n <= 0) return n == 0 ? 0 : -1;
    if (incoming_.size() + static_cast<std::size_t>(n) > kMaxPending) return -1;
    incoming_.append(buffer, static_cast<std::size_t>(n));
    return 1;
  }

  bool SendToken(SecBuffer& token) {
    if (token.pvBuffer == nullptr) return true;
    const bool sent =
        SendAll(socket_, static_cast<const char*>(token.pvBuffer), token.cbBuffer, deadline_);
    FreeContextBuffer(token.pvBuffer);
    token.pvBuffer = nullptr;
    return sent;
  }

  bool Handshake(const std::string& host) {
    SCHANNEL_CRED credentials{};
    credentials.dwVersion = SCHANNEL_CRED_VERSION;
    // TLS 1.2: under 1.3 the server's session tickets after the handshake come to DecryptMessage
    // as a renegotiation, which this reader does not carry out.
    credentials.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    // The certificate is checked below, against the host name too.
    credentials.dwFlags = SCH_CRED_NO_DEFAULT_CREDS | SCH_CRED_MANUAL_CRED_VALIDATION;
    TimeStamp expiry;
    char package[] = UNISP_NAME_A;
    if (AcquireCredentialsHandleA(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &credentials,
                                  nullptr, nullptr, &credentials_, &expiry) != SEC_E_OK)
      return false;
    haveCredentials_ = true;
    const unsigned long wanted = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                 ISC_REQ_CONFIDENTIALITY | ISC_REQ_EXTENDED_ERROR |
                                 ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM;
    std::string name = host;
    for (;;) {
      SecBuffer in[2] = {
          {static_cast<unsigned long>(incoming_.size()), SECBUFFER_TOKEN, &incoming_[0]},
          {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc inDescription{SECBUFFER_VERSION, 2, in};
      SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
      SecBufferDesc outDescription{SECBUFFER_VERSION, 1, out};
      unsigned long got = 0;
      const SECURITY_STATUS status = InitializeSecurityContextA(
          &credentials_, haveContext_ ? &context_ : nullptr, &name[0], wanted, 0, 0,
          haveContext_ ? &inDescription : nullptr, 0, haveContext_ ? nullptr : &context_,
          &outDescription, &got, &expiry);
      if (!haveContext_ && status != SEC_I_CONTINUE_NEEDED && status != SEC_E_OK) return false;
      const bool first = !haveContext_;
      haveContext_ = true;
      if (!SendToken(out[0])) return false;
      if (status == SEC_E_INCOMPLETE_MESSAGE) {
        if (Receive() <= 0) return false;
        continue;
      }
      if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) return false;
      if (!first) {
        if (in[1].BufferType == SECBUFFER_EXTRA)
          incoming_ = incoming_.substr(incoming_.size() - in[1].cbBuffer);
        else
          incoming_.clear();
      }
      if (status == SEC_E_OK) break;
      if (incoming_.empty() && Receive() <= 0) return false;
    }
    return QueryContextAttributesA(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes_) == SEC_E_OK;
  }

  // The server's chain ends in a root of the Windows store, serves server authentication and
  // names `host`.
  bool Trusted(const std::string& host) {
    PCCERT_CONTEXT certificate = nullptr;
    if (QueryContextAttributesA(&context_, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate) !=
            SEC_E_OK ||
        certificate == nullptr)
      return false;
    char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
    LPSTR usages[] = {serverAuth};
    CERT_CHAIN_PARA chainPara{};
    chainPara.cbSize = sizeof chainPara;
    chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
    chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
    chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    bool trusted = CertGetCertificateChain(nullptr, certificate, nullptr, certificate->hCertStore,
                                           &chainPara, 0, nullptr, &chain) != 0;
    if (trusted) {
      std::wstring name = Wide(host);
      SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
      ssl.cbSize = sizeof ssl;
      ssl.dwAuthType = AUTHTYPE_SERVER;
      ssl.pwszServerName = &name[0];
      CERT_CHAIN_POLICY_PARA policy{};
      policy.cbSize = sizeof policy;
      policy.pvExtraPolicyPara = &ssl;
      CERT_CHAIN_POLICY_STATUS result{};
      result.cbSize = sizeof result;
      trusted = CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &result) &&
                result.dwError == 0;
      CertFreeCertificateChain(chain);
    }
    CertFreeCertificateContext(certificate);
    return trusted;
  }

  SOCKET socket_;
  Clock::time_point deadline_;
  SocketSource raw_;
  CredHandle credentials_{};
  CtxtHandle context_{};
  bool haveCredentials_ = false;
  bool haveContext_ = false;
  SecPkgContext_StreamSizes sizes_{};
  std::string incoming_;  // received, not yet deciphered
  std::string plain_;     // deciphered, not yet read
  std::size_t plainAt_ = 0;
  bool ended_ = false;
};

std::string RequestText(const HttpRequest& request) {
  const Url& url = request.url;
  std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  if (url.port != (url.Secure() ? 443 : 80)) host += ":" + std::to_string(url.port);
  std::string text = "GET " + url.target + " HTTP/1.1\r\nHost: " + host +
                     "\r\nUser-Agent: kz/1.0\r\nAccept: */*\r\nConnection: close\r\n";
  if (!request.ifNoneMatch.empty()) text += "If-None-Match: " + request.ifNoneMatch + "\r\n";
  if (!request.ifModifiedSince.empty())
    text += "If-Modified-Since: " + request.ifModifiedSince + "\r\n";
  return text + "\r\n";
}

}  // namespace

bool FetchOnce(const HttpRequest& request, HttpResponse& response) {
  response = HttpResponse();
  if (MillisecondsLeft(request.deadline) == 0) return false;
  WinsockUse winsock;
  Socket connection;
  if (!winsock.Ready() || !Connect(request, connection)) return false;
  const std::string message = RequestText(request);
  if (request.url.Secure()) {
    TlsSession tls(connection.get(), request.deadline);
    return tls.Open(request.url.host) && tls.Send(message) &&
           ReadAnswer(tls, request.maxBodyBytes, response);
  }
  SocketSource source(connection.get(), request.deadline);
  return SendAll(connection.get(), message.data(), message.size(), request.deadline) &&
         ReadAnswer(source, request.maxBodyBytes, response);
}

}  // namespace kz
