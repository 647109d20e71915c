// POSIX side of the module file name service: /proc/self/exe and dladdr, with '/' as separator.
#include "platform/module.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

namespace tvmsg::platform {

char PathSeparator() { return '/'; }

std::string ExecutableFileName() {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return std::string();
  return std::string(buffer, static_cast<size_t>(n));
}

std::string ModuleFileName(const void* moduleHandle) {
  if (moduleHandle == nullptr) return std::string();
  Dl_info info{};
  if (dladdr(moduleHandle, &info) == 0 || info.dli_fname == nullptr) return std::string();
  // dladdr reports the executable by the name it was started with; make it absolute.
  char resolved[PATH_MAX];
  if (realpath(info.dli_fname, resolved) == nullptr) return std::string(info.dli_fname);
  return std::string(resolved);
}

const void* CurrentModuleHandle() { return reinterpret_cast<const void*>(&CurrentModuleHandle); }

}  // namespace tvmsg::platform
