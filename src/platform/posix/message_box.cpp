// POSIX stand-in for Win32 message boxes: one line on standard error, answered as by nobody.
#include "platform/message_box.h"

#include <cstdio>

namespace tvmsg::platform {

int ShowOwnerlessBox(const std::string& text, const std::string& caption, unsigned /*style*/) {
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  return -1;
}

// Never created: the stand-in's box is gone once its line is written.
struct DetachedBox {};

DetachedBox* ShowOwnerlessBoxDetached(const std::string& text, const std::string& caption,
                                      unsigned style) {
  ShowOwnerlessBox(text, caption, style);
  return nullptr;
}

bool DetachedBoxOpen(DetachedBox* box) { return box != nullptr; }

void ReleaseDetachedBox(DetachedBox* /*box*/) {}

}  // namespace tvmsg::platform
