// ServerEndpoint: one server as the 6-byte record the host receives, made from a host text.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "tvmsg/tvmsg.h"
#include "util/decimal.h"

namespace tvmsg {

// The host's ServerAddress record (the layout of the arrays handed out by PSGBF) with its
// operations. Same 6 bytes as the record; a fresh one is all zeros.
struct ServerEndpoint : ServerAddress {
  ServerEndpoint() : ServerAddress{} {}
  explicit ServerEndpoint(const ServerAddress& record) : ServerAddress(record) {}

  // Refills the record from "<dotted address or host name>[:<decimal port>]". A null text leaves
  // six zero bytes; no port (or a colon as the first byte) leaves port 0; a name that does not
  // resolve leaves 255.255.255.255. Blocks while a host name is resolved.
  void ParseText(const char* text);
  // ParseText for a text that needs no resolver: true, with the record filled as ParseText fills
  // it, when the host part is a dotted address or the name "localhost" (127.0.0.1, in any case);
  // false, with the record cleared, for any other name.
  bool ParseTextWithoutLookup(const char* text);

  // True when the first octet is neither 0 nor 255 and the port is not 0.
  bool IsValid() const;

  // "<dotted address>:<decimal port>", for example "10.1.2.3:8000".
  std::string ToText() const;

  // Byte-wise order of the 6 bytes: address in network order, then the port low byte first.
  friend bool operator<(const ServerEndpoint& a, const ServerEndpoint& b) {
    return std::memcmp(static_cast<const ServerAddress*>(&a), static_cast<const ServerAddress*>(&b),
                       sizeof(ServerAddress)) < 0;
  }
  friend bool operator==(const ServerEndpoint& a, const ServerEndpoint& b) {
    return std::memcmp(static_cast<const ServerAddress*>(&a), static_cast<const ServerAddress*>(&b),
                       sizeof(ServerAddress)) == 0;
  }
};
static_assert(sizeof(ServerEndpoint) == 6, "ServerEndpoint is the host's 6-byte record");

}  // namespace tvmsg
