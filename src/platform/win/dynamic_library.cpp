// Win32 side of run-time library loading.
#include "platform/dynamic_library.h"

#include <windows.h>

namespace tvmsg::platform {

LibraryHandle LoadLibraryFile(const std::string& path) {
  // The altered search path finds the library's own imports beside it; it needs backslashes.
  return LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

void* LibraryEntryPoint(LibraryHandle library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void ReleaseLibrary(LibraryHandle library) {
  if (library != nullptr) FreeLibrary(static_cast<HMODULE>(library));
}

std::string LibraryFileNameFor(const std::string& stem) { return stem + ".dll"; }

}  // namespace tvmsg::platform
