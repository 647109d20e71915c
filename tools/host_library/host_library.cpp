// HostLibrary on Windows (LoadLibraryExA) and POSIX (dlopen).
#include "host_library.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>
#endif

namespace tvmsg_host {

#if defined(_WIN32)
// Wraps the platform's dynamic loader. The constructor keeps either a handle or an error text,
// Symbol looks exports up through the handle, and Unload, which the destructor also runs, closes
// and clears it so that a second call does nothing. Both preprocessor branches define the same
// functions, so they must be kept in step. An address from Symbol must not be used after Unload.
HostLibrary::HostLibrary(const std::string& path) {
  handle_ = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (handle_ == nullptr) error_ = "LoadLibraryExA failed: " + std::to_string(GetLastError());
}
void HostLibrary::Unload() {
  if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
  handle_ = nullptr;
}
void* HostLibrary::Symbol(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}
namespace {
std::string ExecutableFileName() {
  char buffer[MAX_PATH] = {};
  DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
  return std::string(buffer, n);
}
}  // namespace
std::string LibraryFileName() { return "tvmsg.dll"; }
char PathSeparator() { return '\\'; }
#else
HostLibrary::HostLibrary(const std::string& path) {
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) error_ = dlerror();
}
void HostLibrary::Unload() {
  if (handle_ != nullptr) dlclose(handle_);
  handle_ = nullptr;
}
void* HostLibrary::Symbol(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  return dlsym(handle_, name);
}
namespace {
std::string ExecutableFileName() {
  char buffer[PATH_MAX];
  // readlink writes no terminator, so the string is built from the returned count; a failure (-1)
  // gives an empty name.
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}
}  // namespace
std::string LibraryFileName() { return "libtvmsg.so"; }
char PathSeparator() { return '/'; }
#endif

HostLibrary::~HostLibrary() { Unload(); }

std::string ExecutableDirectory() {
  const std::string name = ExecutableFileName();
  // "/opt/app/host" has its last separator at 8, so 9 characters stay: "/opt/app/". Without a
  // separator npos + 1 wraps to 0 and the result is empty.
  return name.substr(0, name.find_last_of(PathSeparator()) + 1);
}

}  // namespace tvmsg_host
