// The host extensions beyond the 21 exports: the library's version and the refresh's status.
#include "acquisition/refresh_status.h"
#include "frame/server_group_manager.h"
#include "tvmsg/tvmsg.h"

// The fourth number of this build's version: the header's, except in the later build that the
// update test puts in the library's place (whose version record says the same).
#if !defined(TVMSG_BUILD_TWEAK)
#define TVMSG_BUILD_TWEAK TVMSG_VERSION_TWEAK
#endif

extern "C" {

void TVMSG_CALL TvmsgGetVersion(uint32_t* major, uint32_t* minor, uint32_t* patch,
                                uint32_t* tweak) {
  if (major != nullptr) *major = TVMSG_VERSION_MAJOR;
  if (minor != nullptr) *minor = TVMSG_VERSION_MINOR;
  if (patch != nullptr) *patch = TVMSG_VERSION_PATCH;
  if (tweak != nullptr) *tweak = TVMSG_BUILD_TWEAK;
}

// Reads the manager that exists and creates none: before any other export the refresh has
// done nothing, which is what a fresh record says.
uint32_t TVMSG_CALL TvmsgGetStatus(TvmsgStatus* status, uint32_t size) {
  const tvmsg::ServerGroupManager* manager = tvmsg::ServerGroupManager::Existing();
  TvmsgStatus snapshot{};
  snapshot.size = sizeof(TvmsgStatus);
  if (manager != nullptr) snapshot = manager->Status().Read();
  return tvmsg::CopyStatusOut(snapshot, status, size);
}

}  // extern "C"
