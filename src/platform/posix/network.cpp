// POSIX side of the networking service: sockets need no start-up there.
#include "platform/network.h"

namespace tvmsg::platform {

bool StartNetworking() { return true; }

uint16_t NetworkingVersion() { return 0; }

void StopNetworking() {}

}  // namespace tvmsg::platform
