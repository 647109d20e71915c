// Points the POSIX registry stand-in at a file in a scratch folder for the object's lifetime;
// under Windows the tests use the real registry and this does nothing.
#pragma once

#include <cstdlib>
#include <string>

#include "support/test_files.h"

namespace tvmsg_test {

class ScopedRegistryFile {
 public:
  ScopedRegistryFile() : path_(dir_.Path() + "registry.txt") {
#if !defined(_WIN32)
    setenv("TVMSG_REGISTRY_FILE", path_.c_str(), 1);
#endif
  }
  ~ScopedRegistryFile() {
#if !defined(_WIN32)
    unsetenv("TVMSG_REGISTRY_FILE");
#endif
  }
  ScopedRegistryFile(const ScopedRegistryFile&) = delete;
  ScopedRegistryFile& operator=(const ScopedRegistryFile&) = delete;
  // The stand-in's file (POSIX only).
  const std::string& Path() const { return path_; }
  // A scratch folder for other files, ending in the path separator.
  const std::string& Folder() const { return dir_.Path(); }

 private:
  ScratchDirectory dir_;
  std::string path_;
};

}  // namespace tvmsg_test
