// Win32 side of the local time service.
#include "platform/clock.h"

#include <windows.h>

namespace tvmsg::platform {

bool LocalTimeNow(std::tm& out) {
  std::time_t now = std::time(nullptr);
  return localtime_s(&out, &now) == 0;
}

bool LocalTimeNowWithoutRuntime(std::tm& out) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  out = std::tm{};
  out.tm_year = now.wYear - 1900;
  out.tm_mon = now.wMonth - 1;
  out.tm_mday = now.wDay;
  out.tm_hour = now.wHour;
  out.tm_min = now.wMinute;
  out.tm_sec = now.wSecond;
  return true;
}

}  // namespace tvmsg::platform
