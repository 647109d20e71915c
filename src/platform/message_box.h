// Platform service: a message box with no owner window.
#pragma once

#include <string>

namespace tvmsg::platform {

// Shows the box and returns the button pressed, or -1 when the box got no answer. Win32: MessageBoxA.
// POSIX stand-in: writes one line "caption: text" to standard error and answers -1, as a box with
// nobody to press it does.
int ShowOwnerlessBox(const std::string& text, const std::string& caption, unsigned style);

}  // namespace tvmsg::platform
