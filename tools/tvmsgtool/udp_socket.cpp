// UdpSocket over the system's sockets.
#include "udp_socket.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "platform/network.h"

namespace tvmsg::tool {
namespace {

#if defined(_WIN32)
constexpr intptr_t kNoSocket = static_cast<intptr_t>(INVALID_SOCKET);
std::string LastError() { return "socket error " + std::to_string(WSAGetLastError()); }
#else
constexpr intptr_t kNoSocket = -1;
std::string LastError() { return std::strerror(errno); }
#endif

sockaddr_in ToSockaddr(const UdpAddress& a) {
  sockaddr_in s{};
  s.sin_family = AF_INET;
  s.sin_port = htons(a.port);
  std::memcpy(&s.sin_addr, a.address, 4);
  return s;
}

UdpAddress FromSockaddr(const sockaddr_in& s) {
  UdpAddress a;
  std::memcpy(a.address, &s.sin_addr, 4);
  a.port = ntohs(s.sin_port);
  return a;
}

}  // namespace

std::string UdpAddress::Text() const {
  char text[32];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", address[0], address[1], address[2], address[3],
                port);
  return text;
}

bool ParseUdpAddress(const std::string& text, UdpAddress& out) {
  out = UdpAddress();
  const size_t colon = text.rfind(':');
  const std::string host = colon == std::string::npos ? "" : text.substr(0, colon);
  const std::string port = colon == std::string::npos ? text : text.substr(colon + 1);
  char* end = nullptr;
  const unsigned long p = std::strtoul(port.c_str(), &end, 10);
  if (port.empty() || *end != '\0' || p > 65535) return false;
  out.port = static_cast<uint16_t>(p);
  if (host.empty() || host == "localhost") return true;
  unsigned a, b, c, d;
  char extra;
  if (std::sscanf(host.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &extra) != 4 || a > 255 ||
      b > 255 || c > 255 || d > 255)
    return false;
  out.address[0] = static_cast<uint8_t>(a);
  out.address[1] = static_cast<uint8_t>(b);
  out.address[2] = static_cast<uint8_t>(c);
  out.address[3] = static_cast<uint8_t>(d);
  return true;
}

UdpSocket::UdpSocket() {
  // Windows Sockets must have started; it stays started for the process.
  static const bool started = platform::StartNetworking();
  static_cast<void>(started);
  socket_ = static_cast<intptr_t>(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
}

UdpSocket::~UdpSocket() {
  if (socket_ == kNoSocket) return;
#if defined(_WIN32)
  closesocket(static_cast<SOCKET>(socket_));
#else
  close(static_cast<int>(socket_));
#endif
}

bool UdpSocket::Bind(const UdpAddress& local, std::string& error) {
  if (socket_ == kNoSocket) {
    error = "no socket: " + LastError();
    return false;
  }
  const sockaddr_in s = ToSockaddr(local);
  if (::bind(static_cast<decltype(::socket(0, 0, 0))>(socket_),
             reinterpret_cast<const sockaddr*>(&s), sizeof s) != 0) {
    error = local.Text() + ": " + LastError();
    return false;
  }
  return true;
}

UdpAddress UdpSocket::Local() const {
  sockaddr_in s{};
  socklen_t size = sizeof s;
  getsockname(static_cast<decltype(::socket(0, 0, 0))>(socket_), reinterpret_cast<sockaddr*>(&s),
              &size);
  return FromSockaddr(s);
}

bool UdpSocket::SendTo(const UdpAddress& to, const std::vector<uint8_t>& bytes,
                       std::string& error) {
  const sockaddr_in s = ToSockaddr(to);
  const auto sent =
      ::sendto(static_cast<decltype(::socket(0, 0, 0))>(socket_),
               reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), 0,
               reinterpret_cast<const sockaddr*>(&s), sizeof s);
  if (sent < 0 || static_cast<size_t>(sent) != bytes.size()) {
    error = to.Text() + ": " + LastError();
    return false;
  }
  return true;
}

int UdpSocket::Receive(std::vector<uint8_t>& bytes, UdpAddress& from, int timeoutMs,
                       std::string& error) {
  const auto handle = static_cast<decltype(::socket(0, 0, 0))>(socket_);
#if defined(_WIN32)
  fd_set ready;
  FD_ZERO(&ready);
  FD_SET(handle, &ready);
  timeval wait{timeoutMs / 1000, timeoutMs % 1000 * 1000};
  const int got = select(0, &ready, nullptr, nullptr, &wait);
#else
  pollfd ready{handle, POLLIN, 0};
  const int got = poll(&ready, 1, timeoutMs);
#endif
  if (got == 0) return 0;
  if (got < 0) {
    error = LastError();
    return -1;
  }
  bytes.resize(65536);
  sockaddr_in s{};
  socklen_t size = sizeof s;
  const auto n =
      ::recvfrom(handle, reinterpret_cast<char*>(bytes.data()), static_cast<int>(bytes.size()), 0,
                 reinterpret_cast<sockaddr*>(&s), &size);
  if (n < 0) {
    error = LastError();
    return -1;
  }
  bytes.resize(static_cast<size_t>(n));
  from = FromSockaddr(s);
  return 1;
}

}  // namespace tvmsg::tool
