// Win32 side of the version-information service: GetFileVersionInfoSizeA / GetFileVersionInfoA /
// VerQueryValueA on the root block.
#include "platform/version_info.h"

#include <windows.h>

#include <vector>

namespace tvmsg::platform {

bool ReadProductVersion(const std::string& file, ProductVersion& out) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeA(file.c_str(), &ignored);
  if (size == 0) return false;
  std::vector<char> block(size);
  if (!GetFileVersionInfoA(file.c_str(), 0, size, block.data())) return false;
  void* fixed = nullptr;
  UINT length = 0;
  char root[] = "\\";
  if (!VerQueryValueA(block.data(), root, &fixed, &length) || fixed == nullptr ||
      length < sizeof(VS_FIXEDFILEINFO))
    return false;
  const VS_FIXEDFILEINFO* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
  // A block without the signature is no fixed version information.
  if (info->dwSignature != 0xFEEF04BDu) return false;
  out.mostSignificant = info->dwProductVersionMS;
  out.leastSignificant = info->dwProductVersionLS;
  return true;
}

}  // namespace tvmsg::platform
