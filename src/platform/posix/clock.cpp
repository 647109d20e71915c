// POSIX side of the local time service.
#include "platform/clock.h"

namespace tvmsg::platform {

bool LocalTimeNow(std::tm& out) {
  std::time_t now = std::time(nullptr);
  return localtime_r(&now, &out) != nullptr;
}

// No thread is ended at a POSIX exit, so the runtime's lock is never left held.
bool LocalTimeNowWithoutWaiting(std::tm& out) { return LocalTimeNow(out); }

}  // namespace tvmsg::platform
