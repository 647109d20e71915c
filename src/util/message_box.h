// The one way the library shows a message box, with a hook that tests replace.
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

// Replaces the function behind ShowMessageBox; null restores the platform's box. Returns the
// previous hook (null for the platform's box).
using MessageBoxHook = int (*)(const char* text, const char* caption, unsigned style);
MessageBoxHook SetMessageBoxHook(MessageBoxHook hook);

// Shows a box with no owner window and returns its answer (kBoxNoAnswer when there is none).
int ShowMessageBox(const char* text, const char* caption, unsigned style);

// Shows the box without waiting for its answer (platform::ShowOwnerlessBoxDetached); the hook, when
// set, is called instead, on the calling thread. For boxes that only inform, shown on the
// library's own thread.
void ShowMessageBoxWithoutWaiting(const char* text, const char* caption, unsigned style);

}  // namespace tvmsg
