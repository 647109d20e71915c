// POSIX stand-in for Win32 message boxes: one line on standard error, answered as by nobody.
#include "platform/message_box.h"

#include <cstdio>

namespace tvmsg::platform {

int ShowOwnerlessBox(const std::string& text, const std::string& caption, unsigned /*style*/) {
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  return -1;
}

bool ShowOwnerlessBoxDetached(const std::string& text, const std::string& caption, unsigned style) {
  ShowOwnerlessBox(text, caption, style);
  return true;
}

}  // namespace tvmsg::platform
