// The frame's exports (LSG, IL, GetXML, SHF) and the library's networking object.
#include "frame/network_startup.h"
#include "frame/server_group_manager.h"
#include "tvmsg/tvmsg.h"

namespace {
// Constructed with the library's static data, before the attach handler; destroyed after detach.
tvmsg::NetworkStartup networkStartup;
}  // namespace

using tvmsg::ServerGroupManager;

extern "C" {

uint8_t TVMSG_CALL LSG(TvmsgGroupCallbackArg* groupCallback, TvmsgReplyCallbackArg* replyCallback,
                       uint32_t firstPeriodMs) {
  try {
    ServerGroupManager& manager = ServerGroupManager::Instance();
    if (groupCallback != nullptr) manager.SetGroupCallback(groupCallback);
    if (replyCallback != nullptr) manager.SetReplyCallback(replyCallback);
    if (!manager.Loaded()) manager.StartRefresh(firstPeriodMs);
  } catch (...) {
  }
  try {
    return ServerGroupManager::Instance().Loaded() ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

uint8_t TVMSG_CALL IL(void) {
  try {
    return ServerGroupManager::Instance().Loaded() ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

const char* TVMSG_CALL GetXML(void) {
  try {
    return ServerGroupManager::Instance().DocumentText();
  } catch (...) {
    return nullptr;
  }
}

// Catches everything like the other exports: the first call creates the manager, which can fail
// for want of memory; the value is then not stored.
void TVMSG_CALL SHF(uint32_t value) {
  try {
    ServerGroupManager::Instance().SetHeaderFlag(value);
  } catch (...) {
  }
}

}  // extern "C"
