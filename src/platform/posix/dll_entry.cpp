// POSIX stand-in for the DLL entry point: constructor and destructor functions of the shared
// object run the frame's attach and detach handlers at dlopen/dlclose (and at process exit, where
// other threads may still run, so detach takes its normal path).
#include "frame/attach.h"
#include "platform/module.h"

namespace {

__attribute__((constructor)) void OnLibraryLoad() {
  tvmsg::ProcessAttach(tvmsg::platform::CurrentModuleHandle());
}

__attribute__((destructor)) void OnLibraryUnload() { tvmsg::ProcessDetach(false); }

}  // namespace
