// Platform service: a message box with no owner window.
#pragma once

#include <string>

namespace tvmsg::platform {

// Shows the box and returns the button pressed, or -1 when the box got no answer. Win32:
// MessageBoxA. POSIX stand-in: writes one line "caption: text" to standard error and answers -1, as
// a box with nobody to press it does.
int ShowOwnerlessBox(const std::string& text, const std::string& caption, unsigned style);

// A box shown by ShowOwnerlessBoxDetached, on screen for as long as its thread runs.
struct DetachedBox;

// Shows the same box without waiting for it: on a thread of its own that runs no code of this
// library (Win32: the thread starts in MessageBoxIndirectA over a copy of the texts on the
// process heap), so neither an unload nor the process exit waits for the box or for what opening
// it takes (the loader lock: docs/lifecycle.md). Null when nothing stays on screen: the thread
// could not be started (no box), or the POSIX stand-in wrote its line on standard error at once.
DetachedBox* ShowOwnerlessBoxDetached(const std::string& text, const std::string& caption,
                                      unsigned style);
// True while the box's thread runs; false for null.
bool DetachedBoxOpen(DetachedBox* box);
// Frees the record of the box; the box stays on screen until it is answered. Null does nothing.
void ReleaseDetachedBox(DetachedBox* box);

}  // namespace tvmsg::platform
