// Win32 side of the networking service: Windows Sockets start-up and clean-up.
#include "platform/network.h"

#include <winsock2.h>

#include <atomic>

namespace tvmsg::platform {

namespace {
std::atomic<uint16_t> grantedVersion{0};
}  // namespace

bool StartNetworking() {
  // Windows Sockets stays mapped for the rest of the process: an address conversion or a lookup
  // that an unload abandoned goes on inside it after this library's imports are released.
  HMODULE sockets = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_PIN, "ws2_32.dll", &sockets);
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
  grantedVersion.store(data.wVersion, std::memory_order_relaxed);
  return true;
}

uint16_t NetworkingVersion() { return grantedVersion.load(std::memory_order_relaxed); }

void StopNetworking() { WSACleanup(); }

}  // namespace tvmsg::platform
