// Platform service: the local time.
#pragma once

#include <ctime>

namespace tvmsg::platform {

// Fills the broken-down local time of now (thread-safe). False when it cannot be read.
bool LocalTimeNow(std::tm& out);

}  // namespace tvmsg::platform
