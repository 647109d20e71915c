// The UDP datagrams of a capture file (libpcap; natively only).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tvmsg::tool {

struct CapturedDatagram {
  uint64_t frame = 0;  // 1-based, as capture viewers count
  std::string source;  // "a.b.c.d:port" (IPv4) or "[v6]:port"
  std::string destination;
  uint16_t sourcePort = 0;
  uint16_t destinationPort = 0;
  std::vector<uint8_t> payload;
};

// Every UDP datagram over IPv4 or IPv6 in the capture at `path` (Ethernet, raw IP, Linux cooked
// and loopback link types). False with `error` set when the file cannot be read.
bool ReadCapture(const std::string& path, std::vector<CapturedDatagram>& out, std::string& error);

// Whether this build reads captures at all.
bool CaptureSupported();

}  // namespace tvmsg::tool
