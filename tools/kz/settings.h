// The downloader's settings: [Download] in kz.ini beside the library, and $KZ_BASE_URL.
#pragma once

#include <cstdint>
#include <string>

namespace kz {

inline constexpr char kSettingsFile[] = "kz.ini";
inline constexpr char kSettingsSection[] = "Download";
inline constexpr char kBaseUrlVariable[] = "KZ_BASE_URL";
inline constexpr uint32_t kDefaultConnectTimeoutMs = 5000;
inline constexpr uint32_t kDefaultTransferTimeoutMs = 30000;
inline constexpr uint64_t kDefaultMaxBodyBytes = 16u * 1024 * 1024;

struct Settings {
  std::string baseUrl;  // empty: documents come from the local document root
  std::string caFile;   // empty: the system's trusted certificates (natively only)
  uint32_t connectTimeoutMs = kDefaultConnectTimeoutMs;
  uint32_t transferTimeoutMs = kDefaultTransferTimeoutMs;
  uint64_t maxBodyBytes = kDefaultMaxBodyBytes;
};

// The value of `key` in `section` of INI text (names without regard to case, the value trimmed),
// or false when there is none. Lines may end in CR LF; lines starting with ';' or '#' are notes.
bool IniValue(const std::string& text, const std::string& section, const std::string& key,
              std::string& value);

// Settings from the text of kz.ini and the value of $KZ_BASE_URL (null when unset). A non-empty
// variable replaces base_url. A number that is missing, not a whole positive decimal or out of
// its range leaves that setting at its default.
Settings ParseSettings(const std::string& iniText, const char* baseUrlVariable);

// The settings of kz.ini in `folder` (no trailing separator) and the environment.
Settings LoadSettings(const std::string& folder);

}  // namespace kz
