// Win32 side of the resolver service: Windows Sockets inet_addr, gethostbyname and inet_ntoa.
#include "platform/resolver.h"

#include <winsock2.h>

#include <cstring>

#include "platform/thread.h"

namespace tvmsg::platform {

void ConvertDottedAddress(const char* text, uint8_t (&address)[4]) {
  unsigned long value = inet_addr(text);
  std::memcpy(address, &value, 4);
}

bool ResolveHostName(const char* name, uint8_t (&address)[4]) {
  // A lookup may wait for the loader lock or a slow resolver: an unload abandons it. Its thread
  // then holds this reference to Windows Sockets until it leaves.
  HMODULE sockets = nullptr;
  if (!GetModuleHandleExA(0, "ws2_32.dll", &sockets)) sockets = nullptr;
  uintptr_t answer = 0;
  const bool returned =
      CallAbandonable(reinterpret_cast<OutsideFunction>(reinterpret_cast<void*>(&gethostbyname)),
                      name, 0, sockets, answer);
  if (sockets != nullptr) FreeLibrary(sockets);
  if (!returned) return false;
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
