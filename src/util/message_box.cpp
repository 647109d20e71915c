// ShowMessageBox: every box through the platform, or through the hook a test passes in.
#include "util/message_box.h"

#include "platform/message_box.h"

namespace tvmsg {
int ShowMessageBox(const char* text, const char* caption, unsigned style, MessageBoxHook hook) {
  if (hook != nullptr) return hook(text, caption, style);
  return platform::ShowOwnerlessBox(text != nullptr ? text : "", caption != nullptr ? caption : "",
                                    style);
}

void ShowMessageBoxWithoutWaiting(const char* text, const char* caption, unsigned style,
                                  MessageBoxHook hook) {
  if (hook != nullptr) {
    hook(text, caption, style);
    return;
  }
  platform::ShowOwnerlessBoxDetached(text != nullptr ? text : "", caption != nullptr ? caption : "",
                                     style);
}

}  // namespace tvmsg
