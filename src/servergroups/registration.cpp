// Version comparison and the registry entry that names the newest registered copy of the library.
#include "servergroups/registration.h"

#include <string_view>

#include "platform/registry.h"
#include "platform/version_info.h"
#include "util/decimal.h"

namespace tvmsg {

const char kRegistrationKey[] = "tavimoSG\\";

namespace {

// Registry values that do not fit the 260-byte buffer the entry is read into count as absent.
constexpr size_t kPathBufferSize = 260;

struct VersionComponents {
  int32_t value[4] = {0, 0, 0, 0};
};

VersionComponents ParseVersion(std::string_view text) {
  VersionComponents v;
  size_t piece = 0;
  size_t start = 0;
  while (piece < 4) {
    size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      // The rest forms a last piece only when it is not empty; an empty one reads as 0 anyway.
      if (start < text.size()) v.value[piece] = DecimalToInt32(text.substr(start));
      break;
    }
    v.value[piece++] = DecimalToInt32(text.substr(start, dot - start));
    start = dot + 1;
  }
  return v;
}

}  // namespace

uint32_t IsNeedUpdate(const std::string& candidate, const std::string& installed) noexcept {
  VersionComponents c = ParseVersion(candidate);
  VersionComponents i = ParseVersion(installed);
  for (int k = 0; k < 4; ++k) {
    if (i.value[k] > c.value[k]) return 0;
    if (c.value[k] > i.value[k]) return 1;
  }
  return 0;
}

std::string FileVersionText(const std::string& file) {
  platform::ProductVersion v;
  if (file.empty() || !platform::ReadProductVersion(file, v)) return "0.0.0.0";
  return std::to_string(v.mostSignificant >> 16) + "." +
         std::to_string(v.mostSignificant & 0xFFFFu) + "." +
         std::to_string(v.leastSignificant >> 16) + "." +
         std::to_string(v.leastSignificant & 0xFFFFu);
}

void RegisterLibrary(const std::string& ownFile) {
  // Without its own name the library would register an empty path over a working entry.
  if (ownFile.empty()) return;
  platform::RegistryValue registered;
  if (platform::ReadRegistryDefault(platform::RegistryRoot::ClassesRoot, kRegistrationKey,
                                    registered) &&
      (registered.type == platform::RegistryType::String ||
       registered.type == platform::RegistryType::ExpandString) &&
      registered.text.size() < kPathBufferSize) {
    if (IsNeedUpdate(FileVersionText(ownFile), FileVersionText(registered.text)) == 0) return;
  }
  platform::RegistryValue value;
  value.type = platform::RegistryType::ExpandString;
  value.text = ownFile;
  platform::WriteRegistryDefault(platform::RegistryRoot::ClassesRoot, "tavimoSG", value);
}

void UnregisterLibrary() {
  platform::DeleteRegistryKey(platform::RegistryRoot::ClassesRoot, kRegistrationKey);
}

}  // namespace tvmsg
