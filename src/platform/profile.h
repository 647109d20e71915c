// Platform service: private-profile (INI) files.
#pragma once

#include <cstdint>
#include <string>

namespace tvmsg::platform {

// Reads an integer from [section] key=value of the file, as GetPrivateProfileIntA does: the default
// when the file, section or key is missing; otherwise the value's leading decimal (or 0x hex)
// number with 32-bit wrap-around. A file name with no directory lies in the default place for
// profile files: the Windows directory; on POSIX $TVMSG_PROFILE_DIR, else
// $XDG_CONFIG_HOME/tvmsg, else $HOME/.config/tvmsg.
uint32_t ReadProfileInt(const std::string& section, const std::string& key, int32_t defaultValue,
                        const std::string& file);

// Reads a text value (trimmed), or the default when the file, section or key is missing.
std::string ReadProfileText(const std::string& section, const std::string& key,
                            const std::string& defaultValue, const std::string& file);

// Writes key=value into [section], creating the file and section when missing. True on success.
bool WriteProfileText(const std::string& section, const std::string& key, const std::string& value,
                      const std::string& file);

}  // namespace tvmsg::platform
