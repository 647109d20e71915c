// The twelve request builders: a request record into a complete message in the host's buffer.
#pragma once

#include <cstdint>

#include "tvmsg/tvmsg.h"

namespace tvmsg {

// Type codes of the requests.
enum RequestType : uint16_t {
  kMqfburlmsType = 0x7121,
  kMrfbmsType = 0x7131,
  kMrfbms2Type = 0x7132,
  kMnrmsType = 0x7141,
  kMgbimsType = 0x7148,
  kMrcmsType = 0x7151,
  kMptmsType = 0x7153,
  kMp2prmsType = 0x7157,
  kMenmsType = 0x7171,
  kMrdsmsType = 0x5101,
  kMrurlidmsType = 0x5103,
  kMdskamsType = 0x5111,
};

// The longest message whose length the header can carry.
inline constexpr uint32_t kMaxMessageLength = 65535;
// The most content bytes one MrdsmsEntry may carry.
inline constexpr uint32_t kMaxMrdsmsEntryContent = 1536;

// Each writes the header (flags 0x80 when headerFlag is 1) and the record's body at the record's
// cursor, patches the length at base and returns it; the cursor is left at base + 2. A field that
// does not fit the buffer, or would take the message past 65,535 bytes, or has a count but a null
// pointer, is skipped and clears good; the length then counts only what was written. Never throws.
uint16_t BuildMqfburlms(const MqfburlmsRequest& request, MessageBuffer& buffer,
                        uint32_t headerFlag);
uint16_t BuildMrfbms(const MrfbmsRequest& request, MessageBuffer& buffer, uint32_t headerFlag);
uint16_t BuildMrfbms2(const Mrfbms2Request& request, MessageBuffer& buffer, uint32_t headerFlag);
uint16_t BuildMnrms(const MnrmsRequest& request, MessageBuffer& buffer, uint32_t headerFlag);
uint16_t BuildMgbims(const MgbimsRequest& request, MessageBuffer& buffer, uint32_t headerFlag);
uint16_t BuildMrcms(const MrcmsRequest& request, MessageBuffer& buffer, uint32_t headerFlag);
uint16_t BuildMptms(const MptmsRequest& request, MessageBuffer& buffer, uint32_t headerFlag);
uint16_t BuildMp2prms(const Mp2prmsRequest& request, MessageBuffer& buffer, uint32_t headerFlag);
uint16_t BuildMenms(const MenmsRequest& request, MessageBuffer& buffer, uint32_t headerFlag);
// Also rejects (skips, clearing good) each entry whose first two counts lie outside 1..20, whose
// content would exceed 1,536 bytes or that has a count with a null pointer.
uint16_t BuildMrdsms(const MrdsmsRequest& request, MessageBuffer& buffer, uint32_t headerFlag);
uint16_t BuildMrurlidms(const MrurlidmsRequest& request, MessageBuffer& buffer,
                        uint32_t headerFlag);
uint16_t BuildMdskams(const MdskamsRequest& request, MessageBuffer& buffer, uint32_t headerFlag);

}  // namespace tvmsg
