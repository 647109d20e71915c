// POSIX side of the resolver service: inet_addr as on Windows, getaddrinfo restricted to IPv4 in
// place of gethostbyname, and inet_ntop in place of inet_ntoa (whose buffer is shared here).
#include "platform/resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace tvmsg::platform {

void ConvertDottedAddress(const char* text, uint8_t (&address)[4]) {
  in_addr_t value = inet_addr(text);
  std::memcpy(address, &value, 4);
}

bool ResolveHostName(const char* name, uint8_t (&address)[4]) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address rather than one per socket type
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) return false;
  bool ok = false;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
      const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
      std::memcpy(address, &ipv4->sin_addr, 4);
      ok = true;
      break;
    }
  }
  freeaddrinfo(found);
  return ok;
}

std::string AddressText(const uint8_t (&address)[4]) {
  in_addr value;
  std::memcpy(&value, address, 4);
  char text[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &value, text, sizeof text) == nullptr) return std::string();
  return std::string(text);
}

}  // namespace tvmsg::platform
