// NetworkStartup: starts networking for the process when the library loads, stops it at unload.
#pragma once

#include "util/message_box.h"

namespace tvmsg {

// What starts networking: true when it started.
using NetworkStart = bool (*)();

// Construction starts Windows Sockets 2.2; on failure it shows the "错误" box and ends the host
// process with exit code 0. Destruction stops networking.
class NetworkStartup {
 public:
  NetworkStartup() : NetworkStartup(nullptr, nullptr) {}
  // Test seam: `start` in place of platform::StartNetworking and `box` in place of the
  // platform's box, each when not null.
  NetworkStartup(NetworkStart start, MessageBoxHook box);
  // Stops networking, unless the process is ending (tvmsg::ProcessEnding): then a thread that the
  // exit ended may hold the sockets library's lock, and the process ends anyway.
  ~NetworkStartup();
  NetworkStartup(const NetworkStartup&) = delete;
  NetworkStartup& operator=(const NetworkStartup&) = delete;
};

}  // namespace tvmsg
