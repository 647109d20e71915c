// Win32 side of the networking service: Windows Sockets start-up and clean-up.
#include "platform/network.h"

#include <winsock2.h>

namespace tvmsg::platform {

bool StartNetworking() {
  // Windows Sockets stays mapped for the rest of the process: an address conversion or a lookup
  // that an unload abandoned goes on inside it after this library's imports are released.
  HMODULE sockets = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_PIN, "ws2_32.dll", &sockets);
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void StopNetworking() { WSACleanup(); }

}  // namespace tvmsg::platform
