// Capture reading over libpcap: link layer, IPv4/IPv6 and UDP headers taken apart by hand.
#include "capture_reader.h"

#if defined(TVMSG_TOOL_PCAP)
#include <pcap/pcap.h>

#include <cstdio>
#endif

namespace tvmsg::tool {

#if defined(TVMSG_TOOL_PCAP)
namespace {

// Reads a big-endian field byte by byte, so header offsets need no alignment.
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

std::string Endpoint4(const uint8_t* a, uint16_t port) {
  char text[32];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", a[0], a[1], a[2], a[3], port);
  return text;
}

// Writes all eight groups in hex, without leading zeros and without shortening zero runs: ::1 on
// port 80 gives "[0:0:0:0:0:0:0:1]:80".
std::string Endpoint6(const uint8_t* a, uint16_t port) {
  std::string text = "[";
  for (int i = 0; i < 16; i += 2) {
    char group[8];
    std::snprintf(group, sizeof group, "%s%x", i ? ":" : "", Be16(a + i));
    text += group;
  }
  return text + "]:" + std::to_string(port);
}

// The UDP datagram in an IP packet, if it is one.
bool TakeUdp(const uint8_t* p, size_t n, uint64_t frame, CapturedDatagram& d) {
  if (n < 1) return false;
  const uint8_t* udp = nullptr;
  size_t left = 0;
  if ((p[0] >> 4) == 4) {
    // The low nibble counts 32-bit words: 0x45 gives 5 * 4 = 20 bytes. The size tests below stand
    // before the read of p[9], so a short packet is refused first.
    const size_t ihl = (p[0] & 15u) * 4u;
    if (n < 20 || ihl < 20 || n < ihl || p[9] != 17) return false;
    // A fragment other than the first has no UDP header.
    if ((Be16(p + 6) & 0x1fff) != 0) return false;
    const size_t total = Be16(p + 2);
    // The total length leaves out link-layer padding: 46 bytes holding a packet of 33 with a
    // 20-byte header leave 13 for UDP. A total that is below the header or beyond the bytes at
    // hand falls back to those bytes.
    const size_t end = total >= ihl && total <= n ? total : n;
    udp = p + ihl;
    left = end - ihl;
    if (left < 8) return false;
    d.sourcePort = Be16(udp);
    d.destinationPort = Be16(udp + 2);
    d.source = Endpoint4(p + 12, d.sourcePort);
    d.destination = Endpoint4(p + 16, d.destinationPort);
  } else if ((p[0] >> 4) == 6) {
    // 48 is the fixed 40-byte header plus the UDP header. Only a packet whose next header is UDP
    // itself passes; one with extension headers in between is skipped.
    if (n < 48 || p[6] != 17) return false;
    udp = p + 40;
    left = n - 40;
    d.sourcePort = Be16(udp);
    d.destinationPort = Be16(udp + 2);
    d.source = Endpoint6(p + 8, d.sourcePort);
    d.destination = Endpoint6(p + 24, d.destinationPort);
  } else {
    return false;
  }
  size_t length = Be16(udp + 4);
  d.udpLength = static_cast<uint16_t>(length);
  // Both branches left at least 8 bytes, so falling back to `left` keeps the payload range valid.
  // A length of exactly 8 is a good, empty payload.
  if (length < 8 || length > left) {
    d.badUdpLength = true;
    length = left;
  }
  d.frame = frame;
  d.payload.assign(udp + 8, udp + length);
  return true;
}

}  // namespace

bool CaptureSupported() { return true; }

bool ReadCapture(const std::string& path, const std::function<void(const CapturedDatagram&)>& each,
                 uint64_t& frames, std::string& error) {
  char message[PCAP_ERRBUF_SIZE] = {};
  pcap_t* capture = pcap_open_offline(path.c_str(), message);
  if (capture == nullptr) {
    error = message;
    return false;
  }
  const int link = pcap_datalink(capture);
  pcap_pkthdr* header;
  const u_char* data;
  uint64_t frame = 0;
  frames = 0;
  int got;
  while ((got = pcap_next_ex(capture, &header, &data)) == 1) {
    // Counted before any filter, so skipped frames keep their place in the numbering.
    ++frame;
    frames = frame;
    const uint8_t* p = data;
    size_t n = header->caplen;
    size_t skip;
    switch (link) {
      case DLT_EN10MB: {
        skip = 14;
        if (n < skip) continue;
        uint16_t ethertype = Be16(p + 12);
        // Each VLAN tag is 4 bytes with the next type in its last two: one tag reads the type at
        // 16 and moves the IP header from 14 to 18.
        while ((ethertype == 0x8100 || ethertype == 0x88a8) && n >= skip + 4) {
          ethertype = Be16(p + skip + 2);
          skip += 4;
        }
        if (ethertype != 0x0800 && ethertype != 0x86dd) continue;
        break;
      }
      case DLT_RAW:
      case 228:  // LINKTYPE_IPV4
      case 229:  // LINKTYPE_IPV6
        skip = 0;
        break;
      case DLT_LINUX_SLL:
        skip = 16;
        break;
      case DLT_NULL:
      case DLT_LOOP:
        skip = 4;
        break;
      default:
        error = "link type " + std::to_string(link) + " is not read";
        pcap_close(capture);
        return false;
    }
    if (n < skip) continue;
    CapturedDatagram d;
    if (!TakeUdp(p + skip, n - skip, frame, d)) continue;
    if (header->caplen < header->len) {
      d.cut = true;
      d.capturedBytes = header->caplen;
      d.frameBytes = header->len;
      // A cut frame's UDP length is checked against what the wire held, not the file.
      d.badUdpLength = false;
    }
    each(d);
  }
  // The message belongs to the capture handle, so it is copied before the close. Datagrams already
  // handed to `each` stay delivered.
  if (got == -1) error = pcap_geterr(capture);
  pcap_close(capture);
  return got != -1;
}

#else

bool CaptureSupported() { return false; }

bool ReadCapture(const std::string&, const std::function<void(const CapturedDatagram&)>&,
                 uint64_t& frames, std::string& error) {
  frames = 0;
  error = "this build reads no capture files (it has no libpcap)";
  return false;
}

#endif

}  // namespace tvmsg::tool
