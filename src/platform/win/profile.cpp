// Win32 side of the private-profile service: the Get/WritePrivateProfile* functions.
#include "platform/profile.h"

#include <windows.h>

#include <vector>

namespace tvmsg::platform {

// Reads and writes single keys of INI files through the Win32 private-profile calls, naming the
// file on each call and keeping no state here. A missing key yields the caller's default.
uint32_t ReadProfileInt(const std::string& section, const std::string& key, int32_t defaultValue,
                        const std::string& file) {
  // A negative default comes back as its unsigned bits: -1 becomes 0xFFFFFFFF.
  return GetPrivateProfileIntA(section.c_str(), key.c_str(), defaultValue, file.c_str());
}

std::string ReadProfileText(const std::string& section, const std::string& key,
                            const std::string& defaultValue, const std::string& file) {
  // Longer values are cut to 4095 characters, as the terminating zero takes one.
  std::vector<char> buffer(4096);
  DWORD n =
      GetPrivateProfileStringA(section.c_str(), key.c_str(), defaultValue.c_str(), buffer.data(),
                               static_cast<DWORD>(buffer.size()), file.c_str());
  return std::string(buffer.data(), n);
}

bool WriteProfileText(const std::string& section, const std::string& key, const std::string& value,
                      const std::string& file) {
  return WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), file.c_str()) != 0;
}

}  // namespace tvmsg::platform
