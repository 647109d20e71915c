// ShowMessageBox: every box through the platform, or through the hook a test passes in.
#include "util/message_box.h"

#include "platform/message_box.h"

namespace tvmsg {
int ShowMessageBox(const char* text, const char* caption, unsigned style, MessageBoxHook hook) {
  if (hook != nullptr) return hook(text, caption, style);
  return platform::ShowOwnerlessBox(text != nullptr ? text : "", caption != nullptr ? caption : "",
                                    style);
}

// Releases only the platform's box; one shown through a hook leaves nothing here to release.
InformingBox::~InformingBox() { platform::ReleaseDetachedBox(shown_); }

bool InformingBox::Show(const char* text, const char* caption, unsigned style, MessageBoxHook hook,
                        MessageBoxOpenHook hookOpen) {
  if (hook != nullptr) {
    // hookShown_ keeps hookOpen from being asked before this object has shown anything through a
    // hook.
    if (hookShown_ && hookOpen != nullptr && hookOpen()) return false;
    hook(text, caption, style);
    hookShown_ = true;
    return true;
  }
  if (platform::DetachedBoxOpen(shown_)) return false;
  // The finished box is released before shown_ is overwritten, since that pointer is the object's
  // only reference to it. On the first call shown_ is still null.
  platform::ReleaseDetachedBox(shown_);
  shown_ = platform::ShowOwnerlessBoxDetached(text != nullptr ? text : "",
                                              caption != nullptr ? caption : "", style);
  return true;
}

}  // namespace tvmsg
