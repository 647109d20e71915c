// POSIX side of the resolver service: inet_addr as on Windows, getaddrinfo restricted to IPv4 in
// place of gethostbyname, and inet_ntop in place of inet_ntoa (whose buffer is shared here).
// A lookup may wait for a slow resolver for seconds (or for the dynamic loader's lock, which an
// unloading host holds, to load a name-service module); getaddrinfo itself runs as an abandonable
// call, so that an unload need not wait for it (nothing could keep the library mapped for it).
#include "platform/resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/posix/outside_call.h"

namespace tvmsg::platform {

void ConvertDottedAddress(const char* text, uint8_t (&address)[4]) {
  in_addr_t value = inet_addr(text);
  std::memcpy(address, &value, 4);
}

namespace {

// What getaddrinfo is handed, copied into the lookup's record (the name follows it there): a
// lookup that an unload abandoned still reads its name and hints and writes its answer there, and
// that answer is then freed without the library (the record's freeaddrinfo).
struct LookupData {
  addrinfo hints;
  addrinfo* list;
};

}  // namespace

bool ResolveHostName(const char* name, uint8_t (&address)[4]) {
  const size_t length = std::strlen(name);
  std::vector<unsigned char> data(sizeof(LookupData) + length + 1);
  LookupData lookup{};
  lookup.hints.ai_family = AF_INET;
  lookup.hints.ai_socktype = SOCK_STREAM;  // one entry per address rather than one per socket type
  std::memcpy(data.data(), &lookup, sizeof lookup);
  std::memcpy(data.data() + sizeof lookup, name, length + 1);
  // getaddrinfo(name, no service, hints, &list), itself the outside function.
  OutsideCall call;
  call.function = reinterpret_cast<void*>(&getaddrinfo);
  call.arguments[0] = sizeof(LookupData);
  call.arguments[2] = offsetof(LookupData, hints);
  call.arguments[3] = offsetof(LookupData, list);
  call.dataArguments = 1u | 4u | 8u;
  call.data = data.data();
  call.dataSize = data.size();
  call.dataBack = data.data();
  call.releaseAnswer = reinterpret_cast<void*>(&freeaddrinfo);
  call.answerOffset = offsetof(LookupData, list);
  uintptr_t answer = 0;
  if (!CallAbandonable(call, answer)) return false;
  std::memcpy(&lookup, data.data(), sizeof lookup);
  bool found = false;
  if (static_cast<int>(answer) == 0) {
    for (const addrinfo* entry = lookup.list; entry != nullptr; entry = entry->ai_next) {
      if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
        const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
        std::memcpy(address, &ipv4->sin_addr, 4);
        found = true;
        break;
      }
    }
  }
  if (lookup.list != nullptr) freeaddrinfo(lookup.list);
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
