// Platform service: a message box with no owner window.
#pragma once

#include <string>

namespace tvmsg::platform {

// Shows the box and returns the button pressed, or -1 when the box got no answer. Win32:
// MessageBoxA. POSIX stand-in: writes one line "caption: text" to standard error and answers -1, as
// a box with nobody to press it does.
int ShowOwnerlessBox(const std::string& text, const std::string& caption, unsigned style);

// Shows the same box without waiting for it: on a thread of its own that runs no code of this
// library (Win32: the thread starts in MessageBoxIndirectA over a copy of the texts on the
// process heap), so neither an unload nor the process exit has to wait for the box or for the
// loader lock that opening it takes. False when the thread could not be started (no box).
// POSIX stand-in: the line on standard error, at once.
bool ShowOwnerlessBoxDetached(const std::string& text, const std::string& caption, unsigned style);

}  // namespace tvmsg::platform
