// Win32 side of the resolver service: Windows Sockets inet_addr, gethostbyname and inet_ntoa.
#include "platform/resolver.h"

#include <winsock2.h>

#include <cstring>

#include "platform/abandonable_call.h"

namespace tvmsg::platform {

// Windows Sockets stays mapped for the process (StartNetworking pins it), so an abandoned call
// has no module to give back.
template <typename F>
OutsideFunction Outside(F* function) {
  return reinterpret_cast<OutsideFunction>(reinterpret_cast<void*>(function));
}

void ConvertDottedAddress(const char* text, uint8_t (&address)[4]) {
  // Abandonable (rule 3 of docs/lifecycle.md): even the conversion may wait under Wine.
  uintptr_t value = INADDR_NONE;
  if (!CallAbandonable(Outside(&inet_addr), text, 0, nullptr, value)) value = INADDR_NONE;
  const unsigned long converted = static_cast<unsigned long>(value);
  std::memcpy(address, &converted, 4);
}

bool ResolveHostName(const char* name, uint8_t (&address)[4]) {
  // Abandonable (rule 3 of docs/lifecycle.md), also for a slow resolver.
  uintptr_t answer = 0;
  if (!CallAbandonable(Outside(&gethostbyname), name, 0, nullptr, answer)) return false;
  // The answer lies in Windows Sockets' storage for this thread, valid until its next lookup.
  const hostent* host = reinterpret_cast<const hostent*>(answer);
  if (host == nullptr || host->h_addrtype != AF_INET || host->h_length != 4 ||
      host->h_addr_list == nullptr || host->h_addr_list[0] == nullptr) {
    return false;
  }
  std::memcpy(address, host->h_addr_list[0], 4);
  return true;
}

std::string AddressText(const uint8_t (&address)[4]) {
  in_addr value;
  std::memcpy(&value, address, 4);
  // inet_ntoa's buffer belongs to the calling thread under Windows Sockets.
  const char* text = inet_ntoa(value);
  return text != nullptr ? std::string(text) : std::string();
}

}  // namespace tvmsg::platform
