// POSIX side of run-time library loading: dlopen and dlsym stand in for LoadLibraryExA and
// GetProcAddress; a library's own dependencies are found through its RUNPATH instead of its folder.
#include "platform/dynamic_library.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstring>

#include "platform/posix/outside_call.h"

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
  if (path.empty()) {
    library = nullptr;
    return true;
  }
  // dlopen(path, flags) itself as the outside function: one held up by an unloading dlclose
  // (which holds the dynamic loader's lock) is abandoned, and the library it loads once that
  // dlclose has returned is released by its thread (dlclose as the answer's release).
  OutsideCall call;
  call.function = reinterpret_cast<void*>(&dlopen);
  call.data = path.c_str();
  call.dataSize = path.size() + 1;
  call.dataArguments = 1u;
  call.arguments[1] = RTLD_NOW | RTLD_LOCAL;
  call.releaseAnswer = reinterpret_cast<void*>(&dlclose);
  call.answerIsResult = true;
  uintptr_t handle = 0;
  if (!CallAbandonable(call, handle)) return false;
  library = reinterpret_cast<LibraryHandle>(handle);
  return true;
}

void* LibraryExportOutsideLoader(LibraryHandle library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  // dlsym(library, name) as the outside function (it takes the dynamic loader's lock as well);
  // abandoned, the entry point counts as missing.
  OutsideCall call;
  call.function = reinterpret_cast<void*>(&dlsym);
  call.arguments[0] = reinterpret_cast<uintptr_t>(library);
  call.data = name;
  call.dataSize = std::strlen(name) + 1;
  call.dataArguments = 2u;
  uintptr_t entry = 0;
  return CallAbandonable(call, entry) ? reinterpret_cast<void*>(entry) : nullptr;
}

void ReleaseLibrary(LibraryHandle library) {
  if (library != nullptr) dlclose(library);
}

std::string LibraryFileNameFor(const std::string& stem) { return "lib" + stem + ".so"; }

}  // namespace tvmsg::platform
