// MessageHeader: the frame of a request.
#include "codec/message_header.h"

namespace tvmsg {

MessageHeader BeginMessage(uint32_t headerFlag) {
  MessageHeader header;
  if (headerFlag == 1) header.flags = 0x80;
  return header;
}

void SetHeader(MessageHeader& header, uint16_t type) {
  header.length = 0;
  header.tag = 0x43;
  header.type = type;
  header.extension = 0xFF;
}

// Offset 0 u16 length (patched by FinishMessage), 2 u8 tag 'C', 3 u16 type, 5 u8 extension,
// 6 u8 flags when the extension is above 128.
void WriteHeader(const MessageHeader& header, MessageBuffer& buffer) {
  buffer.PutU16(header.length);
  buffer.PutU8(header.tag);
  buffer.PutU16(header.type);
  buffer.PutU8(header.extension);
  if (header.extension > 128) buffer.PutU8(header.flags);
}

uint16_t FinishMessage(MessageBuffer& buffer) {
  const uint16_t length = static_cast<uint16_t>(buffer.Used());
  buffer.Rewind();
  buffer.PutU16(length);
  return length;
}

}  // namespace tvmsg
