// Win32 side of the networking service: Windows Sockets start-up and clean-up.
#include "platform/network.h"

#include <winsock2.h>

namespace tvmsg::platform {

bool StartNetworking() {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void StopNetworking() { WSACleanup(); }

}  // namespace tvmsg::platform
