// POSIX side of the resolver service: inet_addr as on Windows, getaddrinfo restricted to IPv4 in
// place of gethostbyname, and inet_ntop in place of inet_ntoa (whose buffer is shared here).
// A lookup may wait for a slow resolver for seconds; it runs as an abandonable call, so that an
// unload need not wait for it (nothing could keep the library mapped for it here).
#include "platform/resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "platform/abandonable_call.h"

namespace tvmsg::platform {

void ConvertDottedAddress(const char* text, uint8_t (&address)[4]) {
  in_addr_t value = inet_addr(text);
  std::memcpy(address, &value, 4);
}

namespace {

// What one lookup works on. It lives on the heap: a lookup that an unload abandoned may still
// write into it after its caller has gone, so only a lookup that ended is freed. What getaddrinfo
// is handed lies here too, not in the frame that a cancellation unwinds: a sanitizer that poisons
// the guard zones of a frame's locals does not clear them when a cancellation unwinds it.
struct Lookup {
  std::string name;
  addrinfo hints{};
  addrinfo* list = nullptr;
  bool found = false;
  uint8_t address[4] = {};

  // The abandonable call's function: `lookup` is the Lookup, the name its own copy.
  static uintptr_t Run(const char* /*name*/, uintptr_t lookup) {
    reinterpret_cast<Lookup*>(lookup)->Find();
    return 0;
  }

  void Find() {
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;  // one entry per address rather than one per socket type
    if (getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0 || list == nullptr) return;
    for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
      if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
        const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
        std::memcpy(address, &ipv4->sin_addr, 4);
        found = true;
        break;
      }
    }
    freeaddrinfo(list);
  }
};

}  // namespace

bool ResolveHostName(const char* name, uint8_t (&address)[4]) {
  Lookup* lookup = new Lookup;
  lookup->name = name;
  uintptr_t ignored = 0;
  if (!CallAbandonable(&Lookup::Run, name, reinterpret_cast<uintptr_t>(lookup), nullptr, ignored))
    return false;
  const bool found = lookup->found;
  if (found) std::memcpy(address, lookup->address, 4);
  delete lookup;
  return found;
}

std::string AddressText(const uint8_t (&address)[4]) {
  in_addr value;
  std::memcpy(&value, address, 4);
  char text[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &value, text, sizeof text) == nullptr) return std::string();
  return std::string(text);
}

}  // namespace tvmsg::platform
