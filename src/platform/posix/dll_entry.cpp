// POSIX stand-in for the DLL entry point: constructor and destructor functions of the shared
// object run the frame's attach and detach handlers at dlopen/dlclose and at process exit.
#include "frame/attach.h"
#include "platform/module.h"
#include "platform/process_exit.h"

namespace {

// glibc unmaps an unloaded object whatever its threads do, so an image is never reused here.
__attribute__((constructor)) void OnLibraryLoad() {
  tvmsg::ProcessAttach(tvmsg::platform::CurrentModuleHandle());
}

__attribute__((destructor)) void OnLibraryUnload() {
  // At exit the libraries this one loaded (the downloader) may be finalised already.
  tvmsg::ProcessDetach(tvmsg::platform::ProcessExitBegun());
}

}  // namespace
