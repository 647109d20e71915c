// Platform service: the local time.
#pragma once

#include <ctime>

namespace tvmsg::platform {

// Fills the date and time fields of the broken-down local time of now (thread-safe). False when
// it cannot be read.
bool LocalTimeNow(std::tm& out);
// The same without taking any lock, for the exit path, where a thread that the exit ended may
// hold the C runtime's or the time zone's lock: the offset from UTC is the one the last
// LocalTimeNow found. False when LocalTimeNow has never answered.
bool LocalTimeNowWithoutWaiting(std::tm& out);

}  // namespace tvmsg::platform
