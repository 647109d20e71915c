// The server-group export PSGBF.
#include "frame/server_group_manager.h"
#include "tvmsg/tvmsg.h"

extern "C" {

uint8_t TVMSG_CALL PSGBF(const uint8_t* key, uint32_t kind, const ServerAddress** list,
                         uint16_t* count) {
  // A null pointer from the host would be dereferenced below: answer as for an unsupported kind.
  if (key == nullptr || list == nullptr || count == nullptr) return 254;
  try {
    return tvmsg::ServerGroupManager::Instance().Table().Select(key, kind, list, count);
  } catch (...) {
    return 254;
  }
}

}  // extern "C"
