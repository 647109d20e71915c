// The DLL entry point: forwards process attach and detach to the frame.
#include <windows.h>

#include "frame/attach.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      tvmsg::ProcessAttach(instance);
      break;
    case DLL_PROCESS_DETACH:
      // A non-null reserved pointer means the process is ending and its other threads are gone.
      tvmsg::ProcessDetach(reserved != nullptr);
      break;
    case DLL_THREAD_DETACH:
      tvmsg::ThreadDetach();
      break;
    default:
      break;
  }
  return TRUE;
}
