// POSIX stand-in for the DLL entry point: constructor and destructor functions of the shared
// object run the frame's attach and detach handlers at dlopen/dlclose and at process exit.
#include <atomic>

#include "frame/attach.h"
#include "platform/module.h"

namespace {

// At process exit, exit's handlers destroy the static objects of every library before any
// library's destructor functions run; at dlclose this library's destructor function runs before
// its own static objects are destroyed. So a destroyed sentinel tells the detach handler that the
// process is ending, and that the libraries it loaded (the downloader) may be finalised already.
std::atomic<bool> staticsDestroyed{false};
struct StaticsSentinel {
  ~StaticsSentinel() { staticsDestroyed.store(true, std::memory_order_release); }
} sentinel;

// glibc unmaps an unloaded object whatever its threads do, so an image is never reused here.
__attribute__((constructor)) void OnLibraryLoad() {
  tvmsg::ProcessAttach(tvmsg::platform::CurrentModuleHandle());
}

__attribute__((destructor)) void OnLibraryUnload() {
  tvmsg::ProcessDetach(staticsDestroyed.load(std::memory_order_acquire));
}

}  // namespace
