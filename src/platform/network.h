// Platform service: starting and stopping the process's networking.
#pragma once

#include <cstdint>

namespace tvmsg::platform {

// Starts networking (Windows Sockets 2.2). True on success; POSIX has nothing to start.
bool StartNetworking();

// The Windows Sockets version that the last successful StartNetworking was granted, as WSADATA's
// wVersion gives it (major version in the low byte); 0 before one, and always on POSIX.
uint16_t NetworkingVersion();

// Stops what StartNetworking started (WSACleanup); nothing on POSIX.
void StopNetworking();

}  // namespace tvmsg::platform
