// ShowMessageBox: routes every box through a replaceable hook.
#include "util/message_box.h"

#include <atomic>

#include "platform/message_box.h"

namespace tvmsg {
namespace {
std::atomic<MessageBoxHook> messageBoxHook{nullptr};
}  // namespace

MessageBoxHook SetMessageBoxHook(MessageBoxHook hook) { return messageBoxHook.exchange(hook); }

int ShowMessageBox(const char* text, const char* caption, unsigned style) {
  MessageBoxHook hook = messageBoxHook.load();
  if (hook != nullptr) return hook(text, caption, style);
  return platform::ShowOwnerlessBox(text != nullptr ? text : "", caption != nullptr ? caption : "",
                                    style);
}

void ShowMessageBoxWithoutWaiting(const char* text, const char* caption, unsigned style) {
  MessageBoxHook hook = messageBoxHook.load();
  if (hook != nullptr) {
    hook(text, caption, style);
    return;
  }
  platform::ShowOwnerlessBoxDetached(text != nullptr ? text : "", caption != nullptr ? caption : "",
                                     style);
}

}  // namespace tvmsg
