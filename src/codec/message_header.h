// MessageHeader and the frame operations that every request build runs.
#pragma once

#include <cstdint>

#include "codec/message_buffer.h"

namespace tvmsg {

// The header that starts every tracker message: length, tag, type, extension and, when the
// extension is above 128, the flags byte (7 bytes then, else 6).
struct MessageHeader {
  uint16_t length = 0;
  uint8_t tag = 0;
  uint16_t type = 0;
  uint8_t extension = 0;
  uint8_t flags = 0;
};

// A zeroed header whose flags are 0x80 when the host's header-flag value is exactly 1.
MessageHeader BeginMessage(uint32_t headerFlag);
// length 0, tag 0x43, the type code, extension 0xFF; flags stay as they were.
void SetHeader(MessageHeader& header, uint16_t type);
// Puts the header's fields at the cursor (the flags byte only when the extension is above 128).
void WriteHeader(const MessageHeader& header, MessageBuffer& buffer);
// Rewinds and writes the bytes used so far as the message length at base; returns that length.
// With under 2 bytes of capacity the length cannot be written and good is cleared.
uint16_t FinishMessage(MessageBuffer& buffer);

}  // namespace tvmsg
