// FolderOf and ExecutableDirectory.
#include "util/paths.h"

#include "platform/module.h"

namespace tvmsg {

// Cuts a path just after its last separator, so a file name can be appended directly: with / as
// separator, /opt/app/host gives /opt/app/.
std::string FolderOf(const std::string& path) {
  const std::size_t cut = path.rfind(platform::PathSeparator());
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

bool ExecutableDirectory(std::string& out) {
  std::string folder = FolderOf(platform::ExecutableFileName());
  if (folder.empty()) return false;
  out = std::move(folder);
  return true;
}

}  // namespace tvmsg
