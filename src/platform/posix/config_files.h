// What the POSIX stand-ins for profile files and the registry share: where their files live, how
// names compare, and how a file is replaced whole.
#pragma once

#include <string>

namespace tvmsg::platform::posix {

// The value of the environment variable, or empty when it is unset or empty.
std::string FromEnvironment(const char* name);

// The per-user folder of the stand-ins' files: $XDG_CONFIG_HOME/tvmsg, else
// $HOME/.config/tvmsg (./.config/tvmsg without a home).
std::string ConfigDirectory();

// Creates the missing folders on the way to `path`, not `path` itself. A folder that cannot be
// created makes the write that follows fail.
void MakeParentDirectories(const std::string& path);

// Whether two names are equal without regard to ASCII case, as Win32 compares key, section and
// value names.
bool SameName(const std::string& a, const std::string& b);

// Replaces the file at `path` with `text`, creating missing parent folders: the text goes to a
// temporary file beside it, which is then renamed over it, so that a crash leaves the old file
// or the new one, never a part. False (the old file untouched) when either step fails.
bool ReplaceFile(const std::string& path, const std::string& text);

}  // namespace tvmsg::platform::posix
