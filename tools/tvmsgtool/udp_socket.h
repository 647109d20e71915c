// One UDP socket over IPv4 for the scripted tracker and the query: Berkeley sockets natively,
// Windows Sockets on Windows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tvmsg::tool {

struct UdpAddress {
  uint8_t address[4] = {127, 0, 0, 1};
  uint16_t port = 0;
  std::string Text() const;
};

// "a.b.c.d:port", ":port" or "port" (the loopback address then). False for anything else.
bool ParseUdpAddress(const std::string& text, UdpAddress& out);

class UdpSocket {
 public:
  UdpSocket();
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // Binds to `local` (port 0: one the system picks); false with `error` set.
  bool Bind(const UdpAddress& local, std::string& error);
  // The address bound, with the port the system picked.
  UdpAddress Local() const;
  bool SendTo(const UdpAddress& to, const std::vector<uint8_t>& bytes, std::string& error);
  // Waits at most `timeoutMs` for one datagram. 1: one arrived; 0: the time ran out; -1: error.
  int Receive(std::vector<uint8_t>& bytes, UdpAddress& from, int timeoutMs, std::string& error);

 private:
  intptr_t socket_;
};

}  // namespace tvmsg::tool
