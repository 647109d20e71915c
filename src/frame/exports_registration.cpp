// The self-registration exports (DllRegisterServer, DllUnregisterServer) and IsNeedUpdate.
#include "frame/attach.h"
#include "platform/module.h"
#include "servergroups/registration.h"
#include "tvmsg/tvmsg.h"

extern "C" {

// Both registration exports catch everything: an exception must not reach regsvr32 or a host.
int32_t TVMSG_CALL DllRegisterServer(void) {
  try {
    tvmsg::RegisterLibrary(tvmsg::platform::ModuleFileName(tvmsg::ModuleHandle()));
  } catch (...) {
  }
  return 0;
}

int32_t TVMSG_CALL DllUnregisterServer(void) {
  try {
    tvmsg::UnregisterLibrary();
  } catch (...) {
  }
  return 0;
}

uint32_t TVMSG_CALL IsNeedUpdate(const std::string* candidate, const std::string* installed) {
  if (candidate == nullptr || installed == nullptr) return 0;
  return tvmsg::IsNeedUpdate(*candidate, *installed);
}

}  // extern "C"
