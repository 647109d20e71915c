// Platform service: starting and stopping the process's networking.
#pragma once

namespace tvmsg::platform {

// Starts networking (Windows Sockets 2.2). True on success; POSIX has nothing to start.
bool StartNetworking();

// Stops what StartNetworking started (WSACleanup); nothing on POSIX.
void StopNetworking();

}  // namespace tvmsg::platform
