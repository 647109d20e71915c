// POSIX side of the networking service: sockets need no start-up there.
#include "platform/network.h"

namespace tvmsg::platform {

bool StartNetworking() { return true; }

void StopNetworking() {}

}  // namespace tvmsg::platform
