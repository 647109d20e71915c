// Win32 side of run-time library loading.
#include "platform/dynamic_library.h"

#include <windows.h>

namespace tvmsg::platform {

LibraryHandle LoadLibraryFile(const std::string& path) {
  // A failed load must not pop up the system's own error box in the host.
  UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  SetErrorMode(previous);
  return module;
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
