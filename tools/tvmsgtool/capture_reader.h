// The UDP datagrams of a capture file (libpcap; natively only).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tvmsg::tool {

struct CapturedDatagram {
  uint64_t frame = 0;  // 1-based, as capture viewers count
  std::string source;  // "a.b.c.d:port" (IPv4) or "[v6]:port"
  std::string destination;
  uint16_t sourcePort = 0;
  uint16_t destinationPort = 0;
  std::vector<uint8_t> payload;  // the bytes captured of the UDP payload
  // The frame was cut by the capture's snap length: `capturedBytes` of its `frameBytes` are in
  // the file, so the payload is short by the capture, not on the wire.
  bool cut = false;
  uint32_t capturedBytes = 0, frameBytes = 0;
  // The UDP length field names more bytes than the IP packet holds, or fewer than its header.
  bool badUdpLength = false;
  uint16_t udpLength = 0;
};

// Every UDP datagram over IPv4 or IPv6 in the capture at `path` (Ethernet, raw IP, Linux cooked
// and loopback link types), handed to `each` one at a time as the file is read (one frame in
// memory at a time). `frames` counts every frame read. False with `error` set when the file
// cannot be read or ends in the middle of a frame.
bool ReadCapture(const std::string& path, const std::function<void(const CapturedDatagram&)>& each,
                 uint64_t& frames, std::string& error);

// Whether this build reads captures at all.
bool CaptureSupported();

}  // namespace tvmsg::tool
