// The codec's exports: the twelve request builders and the reply dispatcher OUDPMR.
#include "codec/reply_dispatch.h"
#include "codec/request_builders.h"
#include "frame/server_group_manager.h"
#include "tvmsg/tvmsg.h"
#include "util/log_writer.h"

using tvmsg::ServerGroupManager;

namespace {

// Runs one build with the header flag of the manager; 0 for a null argument or any exception.
template <typename Request>
uint16_t RunBuild(uint16_t (*build)(const Request&, MessageBuffer&, uint32_t),
                  const Request* request, MessageBuffer* buffer) {
  if (request == nullptr || buffer == nullptr) return 0;
  try {
    return build(*request, *buffer, ServerGroupManager::Instance().HeaderFlag());
  } catch (...) {
    return 0;
  }
}

void LogLine(const char* line) {
  try {
    tvmsg::WriteLog("sg", "%s", line);
  } catch (...) {
  }
}

}  // namespace

extern "C" {

uint16_t TVMSG_CALL MQFBURLMS(const MqfburlmsRequest* request, MessageBuffer* buffer) {
  return RunBuild(tvmsg::BuildMqfburlms, request, buffer);
}

uint16_t TVMSG_CALL MRFBMS(const MrfbmsRequest* request, MessageBuffer* buffer) {
  return RunBuild(tvmsg::BuildMrfbms, request, buffer);
}

uint16_t TVMSG_CALL MRFBMS2(const Mrfbms2Request* request, MessageBuffer* buffer) {
  return RunBuild(tvmsg::BuildMrfbms2, request, buffer);
}

uint16_t TVMSG_CALL MNRMS(const MnrmsRequest* request, MessageBuffer* buffer) {
  return RunBuild(tvmsg::BuildMnrms, request, buffer);
}

uint16_t TVMSG_CALL MGBIMS(const MgbimsRequest* request, MessageBuffer* buffer) {
  LogLine("MGBIMS1");
  const uint16_t length = RunBuild(tvmsg::BuildMgbims, request, buffer);
  LogLine("MGBIMS2");
  return length;
}

uint16_t TVMSG_CALL MRCMS(const MrcmsRequest* request, MessageBuffer* buffer) {
  return RunBuild(tvmsg::BuildMrcms, request, buffer);
}

uint16_t TVMSG_CALL MPTMS(const MptmsRequest* request, MessageBuffer* buffer) {
  return RunBuild(tvmsg::BuildMptms, request, buffer);
}

uint16_t TVMSG_CALL MP2PRMS(const Mp2prmsRequest* request, MessageBuffer* buffer) {
  return RunBuild(tvmsg::BuildMp2prms, request, buffer);
}

uint16_t TVMSG_CALL MENMS(const MenmsRequest* request, MessageBuffer* buffer) {
  return RunBuild(tvmsg::BuildMenms, request, buffer);
}

uint16_t TVMSG_CALL MRDSMS(const MrdsmsRequest* request, MessageBuffer* buffer) {
  return RunBuild(tvmsg::BuildMrdsms, request, buffer);
}

uint16_t TVMSG_CALL MRURLIDMS(const MrurlidmsRequest* request, MessageBuffer* buffer) {
  return RunBuild(tvmsg::BuildMrurlidms, request, buffer);
}

uint16_t TVMSG_CALL MDSKAMS(const MdskamsRequest* request, MessageBuffer* buffer) {
  return RunBuild(tvmsg::BuildMdskams, request, buffer);
}

uint8_t TVMSG_CALL OUDPMR(uint32_t address, uint16_t port, uint16_t type, MessageBuffer* buffer) {
  if (buffer == nullptr) return 0;
  try {
    ServerGroupManager& manager = ServerGroupManager::Instance();
    tvmsg::DispatchReply(address, port, type, *buffer, manager.GroupCallback(),
                         manager.ReplyCallback());
    return 1;
  } catch (...) {
    // Natively this also catches what a callback threw; on Windows a host's exception cannot
    // reach here through the library's frames, which is why callbacks must not throw.
    return 0;
  }
}

}  // extern "C"
