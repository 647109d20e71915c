// POSIX side of the module file name service: /proc/self/exe and dladdr, with '/' as separator.
#include "platform/module.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>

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

namespace {
std::atomic<bool> exitBegun{false};
struct ExitSentinel {
  ~ExitSentinel() { exitBegun.store(true, std::memory_order_release); }
};
}  // namespace

// exit runs the static destructors registered after the program's start (among them those of
// every library loaded since, such as the downloader) before the loader's finalisation, which
// runs each library's destructor functions. A library linked at build time registers its own
// static objects before that point, so a sentinel among them would outlive its destructor
// function; one made on first use, once the program runs, is destroyed first. At dlclose the
// library's destructor functions run before its static objects, so the sentinel is still alive.
void ArmProcessExitDetection() { static ExitSentinel sentinel; }

bool ProcessExitBegun() { return exitBegun.load(std::memory_order_acquire); }

}  // namespace tvmsg::platform
