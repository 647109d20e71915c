// POSIX side of run-time library loading: dlopen and dlsym stand in for LoadLibraryExA and
// GetProcAddress; a library's own dependencies are found through its RUNPATH instead of its folder.
#include "platform/dynamic_library.h"

#include <dlfcn.h>

namespace tvmsg::platform {

LibraryHandle LoadLibraryFile(const std::string& path) {
  if (path.empty()) return nullptr;
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* LibraryEntryPoint(LibraryHandle library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  return dlsym(library, name);
}

bool LoadLibraryFileAbandonable(const std::string& path, LibraryHandle& library) {
  // On the calling thread: a dlopen held up by an unloading dlclose is one of the cases that
  // docs/lifecycle.md lists as left on POSIX.
  library = LoadLibraryFile(path);
  return true;
}

void* LibraryExportOutsideLoader(LibraryHandle library, const char* name) {
  return LibraryEntryPoint(library, name);
}

void ReleaseLibrary(LibraryHandle library) {
  if (library != nullptr) dlclose(library);
}

std::string LibraryFileNameFor(const std::string& stem) { return "lib" + stem + ".so"; }

}  // namespace tvmsg::platform
