// The one way the library shows a message box, with a replacement that tests pass in.
#pragma once

namespace tvmsg {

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

// Shows the box without waiting for its answer (platform::ShowOwnerlessBoxDetached); `hook`, when
// not null, is called instead, on the calling thread. For boxes that only inform, shown on the
// library's own thread.
void ShowMessageBoxWithoutWaiting(const char* text, const char* caption, unsigned style,
                                  MessageBoxHook hook = nullptr);

}  // namespace tvmsg
