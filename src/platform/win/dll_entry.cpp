// The DLL entry point: forwards process attach and detach to the frame.
#include <windows.h>

#include "frame/attach.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      return tvmsg::ProcessAttach(instance) ? TRUE : FALSE;
    case DLL_PROCESS_DETACH:
      // A non-null reserved pointer means the process is ending and its other threads are gone.
      tvmsg::ProcessDetach(reserved != nullptr);
      break;
    default:
      break;
  }
  return TRUE;
}
