// Platform service: the local time.
#pragma once

#include <ctime>

namespace tvmsg::platform {

// Fills the broken-down local time of now (thread-safe). False when it cannot be read.
bool LocalTimeNow(std::tm& out);
// The same without the C runtime (Win32: GetLocalTime), for the exit path, where a thread that the
// exit ended may hold the runtime's time lock. Only the date and time fields are filled.
bool LocalTimeNowWithoutRuntime(std::tm& out);

}  // namespace tvmsg::platform
