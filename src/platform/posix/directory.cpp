// POSIX side of the folder listing: readdir and lstat.
#include "platform/directory.h"

#include <dirent.h>
#include <sys/stat.h>

#include <ctime>

namespace tvmsg::platform {

std::vector<FolderFile> ListFolderFiles(const std::string& folder, const std::string& prefix) {
  std::vector<FolderFile> files;
  DIR* listing = opendir(folder.empty() ? "." : folder.c_str());
  if (listing == nullptr) return files;
  const time_t now = time(nullptr);
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    // An empty prefix matches every name, "." and ".." included; the regular-file test below drops
    // those.
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    struct stat st {};
    // Folder and name are joined as they are, so a non-empty folder must end in '/'. lstat does
    // not follow links, so links are left out.
    if (lstat((folder + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Age in seconds. A modification time in the future gives 0, where the unsigned subtraction
    // would wrap to a huge age.
    files.push_back(
        {name, st.st_mtime < now ? static_cast<uint64_t>(now - st.st_mtime) : uint64_t{0}});
  }
  closedir(listing);
  return files;
}

}  // namespace tvmsg::platform
