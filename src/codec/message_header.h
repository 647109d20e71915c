// MessageHeader and the frame operations that every request build runs (inline, like the buffer).
#pragma once

#include <cstdint>

#include "codec/wire_buffer.h"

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
inline MessageHeader BeginMessage(uint32_t headerFlag) {
  MessageHeader header;
  if (headerFlag == 1) header.flags = 0x80;
  return header;
}

// length 0, tag 0x43, the type code, extension 0xFF; flags stay as they were.
inline void SetHeader(MessageHeader& header, uint16_t type) {
  header.length = 0;
  header.tag = 0x43;
  header.type = type;
  header.extension = 0xFF;
}

// Puts the header's fields at the cursor (the flags byte only when the extension is above 128):
// offset 0 u16 length (patched by FinishMessage), 2 u8 tag 'C', 3 u16 type, 5 u8 extension,
// 6 u8 flags.
template <typename Writer>
void WriteHeader(const MessageHeader& header, Writer& buffer) {
  buffer.PutU16(header.length);
  buffer.PutU8(header.tag);
  buffer.PutU16(header.type);
  buffer.PutU8(header.extension);
  if (header.extension > 128) buffer.PutU8(header.flags);
}

// Rewinds and writes the bytes used so far as the message length at base; returns that length.
// With under 2 bytes of capacity the length cannot be written and good is cleared.
inline uint16_t FinishMessage(WireBuffer& buffer) {
  const uint16_t length = static_cast<uint16_t>(buffer.Used());
  buffer.Rewind();
  buffer.PutU16(length);
  return length;
}

}  // namespace tvmsg
