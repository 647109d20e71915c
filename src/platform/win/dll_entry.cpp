// The DLL entry point: forwards process attach and detach to the frame.
#include <windows.h>

#include "frame/attach.h"
#include "platform/library_keeping.h"
#include "platform/win/tls_index_release.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      // A refresh thread that an unload leaves the image gives the index back as it leaves.
      tvmsg::platform::SetFinalRelease(&TlsIndexReleaseAll);
      return tvmsg::ProcessAttach(instance) ? TRUE : FALSE;
    case DLL_PROCESS_DETACH:
      // A non-null reserved pointer means the process is ending and its other threads are gone.
      // The runtime's TLS index is given back when nothing of this image runs again.
      if (tvmsg::ProcessDetach(reserved != nullptr) && reserved == nullptr) TlsIndexReleaseAll();
      break;
    case DLL_THREAD_DETACH:
      tvmsg::ThreadDetach();
      break;
    default:
      break;
  }
  return TRUE;
}
