// Win32 side of the module file name service.
#include "platform/module.h"

#include <windows.h>

namespace tvmsg::platform {
namespace {

std::string ModuleName(HMODULE module) {
  char buffer[MAX_PATH] = {};
  DWORD n = GetModuleFileNameA(module, buffer, sizeof buffer);
  // A name that fills the buffer has been cut short; a cut name would point somewhere else.
  if (n == 0 || n >= sizeof buffer) return std::string();
  return std::string(buffer, n);
}

}  // namespace

char PathSeparator() { return '\\'; }

std::string ExecutableFileName() { return ModuleName(nullptr); }

std::string ModuleFileName(const void* moduleHandle) {
  if (moduleHandle == nullptr) return std::string();
  return ModuleName(static_cast<HMODULE>(const_cast<void*>(moduleHandle)));
}

const void* CurrentModuleHandle() {
  HMODULE module = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&CurrentModuleHandle), &module);
  return module;
}

}  // namespace tvmsg::platform
