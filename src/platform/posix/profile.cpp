// POSIX stand-in for Win32 private-profile files: real INI text files read and written with the
// rules of GetPrivateProfileIntA / GetPrivateProfileStringA / WritePrivateProfileStringA.
// Section and key names compare without regard to ASCII case; values are trimmed; LF and CR LF
// line ends are both read and new lines are written with CR LF. A file name without a '/' lies in
// $TVMSG_PROFILE_DIR, else $XDG_CONFIG_HOME/tvmsg, else $HOME/.config/tvmsg (the stand-in for the
// Windows directory); that folder is created when a value is first written. A write replaces the
// file whole through a temporary file and a rename.
#include "platform/profile.h"

#include <fstream>
#include <sstream>
#include <vector>

#include "platform/posix/config_files.h"

namespace tvmsg::platform {
namespace {

using posix::SameName;

std::string ResolvePath(const std::string& file) {
  if (file.find('/') != std::string::npos) return file;
  const std::string dir = posix::FromEnvironment("TVMSG_PROFILE_DIR");
  return (dir.empty() ? posix::ConfigDirectory() : dir) + "/" + file;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

bool ReadLines(const std::string& path, std::vector<std::string>& lines) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return true;
}

// The section header's name, or false when the line is no header.
bool SectionName(const std::string& line, std::string& name) {
  std::string t = Trim(line);
  if (t.size() < 2 || t.front() != '[') return false;
  size_t close = t.find(']');
  if (close == std::string::npos) return false;
  name = Trim(t.substr(1, close - 1));
  return true;
}

bool FindValue(const std::string& section, const std::string& key, const std::string& file,
               std::string& value) {
  std::vector<std::string> lines;
  if (!ReadLines(ResolvePath(file), lines)) return false;
  bool inSection = false;
  for (const std::string& line : lines) {
    std::string name;
    if (SectionName(line, name)) {
      inSection = SameName(name, section);
      continue;
    }
    if (!inSection) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos || !SameName(Trim(line.substr(0, eq)), key)) continue;
    value = Trim(line.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    return true;
  }
  return false;
}

}  // namespace

uint32_t ReadProfileInt(const std::string& section, const std::string& key, int32_t defaultValue,
                        const std::string& file) {
  std::string value;
  if (!FindValue(section, key, file, value) || value.empty())
    return static_cast<uint32_t>(defaultValue);
  size_t i = 0;
  bool negative = false;
  if (value[i] == '-' || value[i] == '+') negative = value[i++] == '-';
  uint32_t result = 0;
  if (i + 1 < value.size() && value[i] == '0' && (value[i + 1] == 'x' || value[i + 1] == 'X')) {
    for (i += 2; i < value.size(); ++i) {
      char c = value[i];
      uint32_t digit;
      if (c >= '0' && c <= '9')
        digit = static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        digit = static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        digit = static_cast<uint32_t>(c - 'A' + 10);
      else
        break;
      result = result * 16u + digit;
    }
  } else {
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i)
      result = result * 10u + static_cast<uint32_t>(value[i] - '0');
  }
  return negative ? 0u - result : result;
}

std::string ReadProfileText(const std::string& section, const std::string& key,
                            const std::string& defaultValue, const std::string& file) {
  std::string value;
  return FindValue(section, key, file, value) ? value : defaultValue;
}

bool WriteProfileText(const std::string& section, const std::string& key, const std::string& value,
                      const std::string& file) {
  std::string path = ResolvePath(file);
  std::vector<std::string> lines;
  ReadLines(path, lines);
  std::string entry = key + "=" + value;
  bool inSection = false;
  size_t sectionEnd = std::string::npos;  // index after the last line of the section
  bool written = false;
  for (size_t i = 0; i < lines.size() && !written; ++i) {
    std::string name;
    if (SectionName(lines[i], name)) {
      if (inSection) break;
      inSection = SameName(name, section);
      if (inSection) sectionEnd = i + 1;
      continue;
    }
    if (!inSection) continue;
    if (!Trim(lines[i]).empty()) sectionEnd = i + 1;
    size_t eq = lines[i].find('=');
    if (eq != std::string::npos && SameName(Trim(lines[i].substr(0, eq)), key)) {
      lines[i] = entry;
      written = true;
    }
  }
  if (!written) {
    if (sectionEnd == std::string::npos) {
      lines.push_back("[" + section + "]");
      lines.push_back(entry);
    } else {
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(sectionEnd), entry);
    }
  }
  std::ostringstream text;
  for (const std::string& line : lines) text << line << "\r\n";
  return posix::ReplaceFile(path, text.str());
}

}  // namespace tvmsg::platform
