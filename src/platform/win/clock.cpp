// Win32 side of the local time service.
#include "platform/clock.h"

namespace tvmsg::platform {

bool LocalTimeNow(std::tm& out) {
  std::time_t now = std::time(nullptr);
  return localtime_s(&out, &now) == 0;
}

}  // namespace tvmsg::platform
