// The folder of the library this header is compiled into. The downloader library and the test
// downloaders built from other sources find their files beside themselves through it.
#pragma once

#include <cstddef>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace kz {
namespace {  // each library's own copy, so that its address lies in that library

inline char Separator() {
#if defined(_WIN32)
  return '\\';
#else
  return '/';
#endif
}

// The folder without a trailing separator; "." when it cannot be told.
inline std::string OwnFolder() {
  std::string name;
#if defined(_WIN32)
  HMODULE self = nullptr;
  GetModuleHandleExA(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCSTR>(&OwnFolder), &self);
  char buffer[MAX_PATH] = {};
  DWORD n = GetModuleFileNameA(self, buffer, sizeof buffer);
  if (n > 0 && n < sizeof buffer) name.assign(buffer, n);
#else
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&OwnFolder), &info) != 0 && info.dli_fname != nullptr)
    name = info.dli_fname;
#endif
  const std::size_t cut = name.rfind(Separator());
  return cut == std::string::npos ? std::string(".") : name.substr(0, cut);
}

}  // namespace
}  // namespace kz
