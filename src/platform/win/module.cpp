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

// The executable's name never changes: read once, off the refresh thread (rule 2 of
// docs/lifecycle.md), into storage with no destructor (valid in an image that outlives its detach).
char executableName[MAX_PATH];
volatile LONG executableNameState = 0;  // 0 unread, 1 being read, 2 read

}  // namespace

char PathSeparator() { return '\\'; }

std::string ExecutableFileName() {
  if (executableNameState == 2) return std::string(executableName);
  std::string name = ModuleName(nullptr);
  if (!name.empty() && InterlockedCompareExchange(&executableNameState, 1, 0) == 0) {
    lstrcpynA(executableName, name.c_str(), sizeof executableName);
    InterlockedExchange(&executableNameState, 2);
  }
  return name;
}

std::string ModuleFileName(const void* moduleHandle) {
  if (moduleHandle == nullptr) return std::string();
  return ModuleName(static_cast<HMODULE>(const_cast<void*>(moduleHandle)));
}

const void* CurrentModuleHandle() {
  HMODULE module = nullptr;
  GetModuleHandleExA(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCSTR>(&CurrentModuleHandle), &module);
  return module;
}

}  // namespace tvmsg::platform
