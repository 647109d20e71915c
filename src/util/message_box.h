// The one way the library shows a message box, with a replacement that tests pass in.
#pragma once

namespace tvmsg {
namespace platform {
struct DetachedBox;
}  // namespace platform

// Box styles, with the values of the Win32 MB_* flags they stand for.
enum MessageBoxStyle : unsigned {
  kBoxOk = 0x0,
  kBoxYesNo = 0x4,
  kBoxIconError = 0x10,
};

// What a box answers when nobody can answer it (Wine with no display, the POSIX stand-in).
inline constexpr int kBoxNoAnswer = -1;

// What a test passes in place of the platform's box: called with the box's arguments, its
// answer is the box's.
using MessageBoxHook = int (*)(const char* text, const char* caption, unsigned style);

// Shows a box with no owner window and returns its answer (kBoxNoAnswer when there is none).
// `hook`, when not null, is called instead.
int ShowMessageBox(const char* text, const char* caption, unsigned style,
                   MessageBoxHook hook = nullptr);

// What a test passes beside a MessageBoxHook for a box shown without waiting: whether the box
// that the hook showed last is still on screen.
using MessageBoxOpenHook = bool (*)();

// A box that only informs, shown without waiting for its answer
// (platform::ShowOwnerlessBoxDetached) and never while the box it showed last is still on screen,
// so that a box shown again and again on the library's own thread leaves at most one on screen.
class InformingBox {
 public:
  InformingBox() = default;
  // Forgets the box shown last, which stays on screen until it is answered.
  ~InformingBox();
  InformingBox(const InformingBox&) = delete;
  InformingBox& operator=(const InformingBox&) = delete;

  // Shows the box unless the one shown last is still on screen; true when it was shown. `hook`,
  // when not null, is called instead, on the calling thread, and `hookOpen` (null: never open)
  // says whether what it showed is still on screen.
  bool Show(const char* text, const char* caption, unsigned style, MessageBoxHook hook = nullptr,
            MessageBoxOpenHook hookOpen = nullptr);

 private:
  platform::DetachedBox* shown_ = nullptr;
  bool hookShown_ = false;
};

}  // namespace tvmsg
