// Win32 side of the message box service.
#include "platform/message_box.h"

#include <windows.h>

namespace tvmsg::platform {

int ShowOwnerlessBox(const std::string& text, const std::string& caption, unsigned style) {
  return MessageBoxA(nullptr, text.c_str(), caption.c_str(), style);
}

}  // namespace tvmsg::platform
