// ServerAddress: one server as the 6-byte record the host receives, made from a host text.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "tvmsg/tvmsg.h"
#include "util/decimal.h"

namespace tvmsg {

// The host's record type: the layout of the arrays handed out by PSGBF.
using ServerAddressRecord = ::ServerAddress;

// The record with its operations. Same 6 bytes as ServerAddressRecord; a fresh one is all zeros.
struct ServerAddress : ServerAddressRecord {
  ServerAddress() : ServerAddressRecord{} {}
  explicit ServerAddress(const ServerAddressRecord& record) : ServerAddressRecord(record) {}

  // Refills the record from "<dotted address or host name>[:<decimal port>]". A null text leaves
  // six zero bytes; no port (or a colon as the first byte) leaves port 0; a name that does not
  // resolve leaves 255.255.255.255. Blocks while a host name is resolved.
  void ParseText(const char* text);

  // True when the first octet is neither 0 nor 255 and the port is not 0.
  bool IsValid() const;

  // "<dotted address>:<decimal port>", for example "10.1.2.3:8000".
  std::string ToText() const;

  // Byte-wise order of the 6 bytes: address in network order, then the port low byte first.
  friend bool operator<(const ServerAddress& a, const ServerAddress& b) {
    return std::memcmp(static_cast<const ServerAddressRecord*>(&a),
                       static_cast<const ServerAddressRecord*>(&b),
                       sizeof(ServerAddressRecord)) < 0;
  }
  friend bool operator==(const ServerAddress& a, const ServerAddress& b) {
    return std::memcmp(static_cast<const ServerAddressRecord*>(&a),
                       static_cast<const ServerAddressRecord*>(&b),
                       sizeof(ServerAddressRecord)) == 0;
  }
};
static_assert(sizeof(ServerAddress) == 6, "ServerAddress is the host's 6-byte record");

}  // namespace tvmsg
