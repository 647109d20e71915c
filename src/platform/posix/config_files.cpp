// The files of the POSIX stand-ins for profile files and the registry.
#include "platform/posix/config_files.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>

namespace tvmsg::platform::posix {

// getenv returns null for an unset name, and a std::string must not be built from null.
std::string FromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string ConfigDirectory() {
  const std::string xdg = FromEnvironment("XDG_CONFIG_HOME");
  if (!xdg.empty()) return xdg + "/tvmsg";
  const std::string home = FromEnvironment("HOME");
  return (home.empty() ? std::string(".") : home) + "/.config/tvmsg";
}

// For "/a/b/f" this makes "/a" and then "/a/b"; starting at 1 skips the root slash. Results of
// mkdir are ignored because a folder that already exists also reports an error.
void MakeParentDirectories(const std::string& path) {
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
  }
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Folding by hand keeps the result independent of the locale; bytes outside A-Z must match
    // exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool ReplaceFile(const std::string& path, const std::string& text) {
  // Unique per process and call, so that threads writing the same file do not share one.
  static std::atomic<unsigned> serial{0};
  MakeParentDirectories(path);
  // The temporary file lies beside the target because rename cannot cross file systems. For
  // "a.ini" in process 71 the first call uses "a.ini.tmp71.1".
  const std::string temporary =
      path + ".tmp" + std::to_string(getpid()) + "." + std::to_string(++serial);
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushing forces buffered text out, so a full disk shows up here, before the old file is
    // replaced. A failed open is caught here too, since the stream is then already in a failed
    // state.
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
