// Reading the downloader's settings.
#include "settings.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace kz {
namespace {

// Turns INI text and one environment value into a Settings object. LoadSettings reads the file and
// the variable and hands both to ParseSettings, which looks up each key with IniValue and passes
// the numeric ones through Number. No error is reported: an unreadable file counts as empty text,
// and a refused number leaves its default in place. Each lookup scans the text again from the
// start, so no state is kept between calls.
constexpr uint32_t kMaxTimeoutMs = 3600000;                // one hour
constexpr uint64_t kMaxBodyBytes = 1024ull * 1024 * 1024;  // 1 GiB

std::string Trim(const std::string& s) {
  std::size_t begin = s.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return std::string();
  std::size_t end = s.find_last_not_of(" \t\r\n");
  return s.substr(begin, end - begin + 1);
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A whole decimal number in [1, limit], or 0.
uint64_t Number(const std::string& text, uint64_t limit) {
  // Nineteen digits cannot overflow 64 bits: the largest such value is just under 10^19, while the
  // type holds about 1.8 * 10^19. Leading zeros count towards the 19.
  if (text.empty() || text.size() > 19) return 0;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n <= limit ? n : 0;
}

}  // namespace

bool IniValue(const std::string& text, const std::string& section, const std::string& key,
              std::string& value) {
  bool inSection = false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = Trim(text.substr(start, end - start));
    // For a last line without a newline this becomes size + 1, which ends the loop.
    start = end + 1;
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      std::size_t close = line.find(']');
      // A header without ']' leaves no section open, so the keys below it are skipped. The test
      // for npos must come first, because close - 1 has no meaning without a bracket.
      inSection = close != std::string::npos && SameName(Trim(line.substr(1, close - 1)), section);
      continue;
    }
    std::size_t equals = line.find('=');
    if (!inSection || equals == std::string::npos) continue;
    // The first match wins, even if the section appears twice. Only the first '=' splits the line,
    // so "key=a=b" has the value "a=b".
    if (SameName(Trim(line.substr(0, equals)), key)) {
      value = Trim(line.substr(equals + 1));
      return true;
    }
  }
  return false;
}

Settings ParseSettings(const std::string& iniText, const char* baseUrlVariable) {
  Settings settings;
  std::string value;
  if (IniValue(iniText, kSettingsSection, "base_url", value)) settings.baseUrl = value;
  // This runs after the file's base_url has been stored, so that the variable wins.
  if (baseUrlVariable != nullptr && *baseUrlVariable != '\0')
    settings.baseUrl = Trim(baseUrlVariable);
  if (IniValue(iniText, kSettingsSection, "ca_file", value)) settings.caFile = value;
  // Number's limit of 3600000 is what makes the narrowing to 32 bits lossless.
  if (IniValue(iniText, kSettingsSection, "connect_timeout_ms", value))
    if (uint64_t n = Number(value, kMaxTimeoutMs))
      settings.connectTimeoutMs = static_cast<uint32_t>(n);
  if (IniValue(iniText, kSettingsSection, "transfer_timeout_ms", value))
    if (uint64_t n = Number(value, kMaxTimeoutMs))
      settings.transferTimeoutMs = static_cast<uint32_t>(n);
  if (IniValue(iniText, kSettingsSection, "max_body_bytes", value))
    if (uint64_t n = Number(value, kMaxBodyBytes)) settings.maxBodyBytes = n;
  return settings;
}

Settings LoadSettings(const std::string& folder) {
#if defined(_WIN32)
  const char separator = '\\';
#else
  const char separator = '/';
#endif
  std::ifstream in(folder + separator + kSettingsFile, std::ios::binary);
  std::string text;
  if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return ParseSettings(text, std::getenv(kBaseUrlVariable));
}

}  // namespace kz
