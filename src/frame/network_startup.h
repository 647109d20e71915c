// NetworkStartup: starts networking for the process when the library loads, stops it at unload.
#pragma once

namespace tvmsg {

// Construction starts Windows Sockets 2.2; on failure it shows the "错误" box and ends the host
// process with exit code 0. Destruction stops networking.
// Test seam: what starts networking (platform::StartNetworking unless replaced); null restores
// it. Returns the previous replacement.
using NetworkStart = bool (*)();
NetworkStart SetNetworkStartForTest(NetworkStart start);

class NetworkStartup {
 public:
  NetworkStartup();
  // Stops networking, unless ProcessEnding was called: then a thread that the exit ended may hold
  // the sockets library's lock, and the process ends anyway.
  ~NetworkStartup();
  // Called by the detach handler when the process is terminating.
  static void ProcessEnding();
  NetworkStartup(const NetworkStartup&) = delete;
  NetworkStartup& operator=(const NetworkStartup&) = delete;
};

}  // namespace tvmsg
