// What the POSIX stand-ins for profile files and the registry share: where their files live, how
// names compare, and how a file is replaced whole. Inline, for those two backends only.
#pragma once

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>

namespace tvmsg::platform::posix {

// The value of the environment variable, or empty when it is unset or empty.
inline std::string FromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The per-user folder of the stand-ins' files: $XDG_CONFIG_HOME/tvmsg, else
// $HOME/.config/tvmsg (./.config/tvmsg without a home).
inline std::string ConfigDirectory() {
  const std::string xdg = FromEnvironment("XDG_CONFIG_HOME");
  if (!xdg.empty()) return xdg + "/tvmsg";
  const std::string home = FromEnvironment("HOME");
  return (home.empty() ? std::string(".") : home) + "/.config/tvmsg";
}

// Creates the missing folders on the way to `path`, not `path` itself. A folder that cannot be
// created makes the write that follows fail.
inline void MakeParentDirectories(const std::string& path) {
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
  }
}

// Whether two names are equal without regard to ASCII case, as Win32 compares key, section and
// value names.
inline bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Replaces the file at `path` with `text`, creating missing parent folders: the text goes to a
// temporary file beside it, which is then renamed over it, so that a crash leaves the old file
// or the new one, never a part. False (the old file untouched) when either step fails.
inline bool ReplaceFile(const std::string& path, const std::string& text) {
  // Unique per process and call, so that threads writing the same file do not share one.
  static std::atomic<unsigned> serial{0};
  MakeParentDirectories(path);
  const std::string temporary =
      path + ".tmp" + std::to_string(getpid()) + "." + std::to_string(++serial);
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      out.close();
      unlink(temporary.c_str());
      return false;
    }
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace tvmsg::platform::posix
