// The request builders: the common frame around one body writer per record.
#include "codec/request_builders.h"

#include "codec/message_buffer.h"
#include "codec/message_header.h"

namespace tvmsg {
namespace {

void PutCounted8(MessageBuffer& out, uint8_t count, const uint8_t* data) {
  out.PutU8(count);
  out.PutBytes(data, count);
}

void PutCounted16(MessageBuffer& out, uint16_t count, const uint8_t* data) {
  out.PutU16(count);
  out.PutBytes(data, count);
}

// Sized records: the constant size byte goes out in place of whatever the record holds.
void PutItem(MessageBuffer& out, const Item8A& item) {
  out.PutU8(8);
  out.PutU32(item.value1);
  out.PutU16(item.value2);
  out.PutU8(item.value3);
}

void PutItem(MessageBuffer& out, const Item8B& item) {
  out.PutU8(8);
  out.PutU32(item.value1);
  out.PutU8(item.value2);
  out.PutU8(item.value3);
  out.PutU8(item.value4);
}

void PutItem(MessageBuffer& out, const Item10& item) {
  out.PutU8(10);
  out.PutU32(item.value1);
  out.PutU16(item.value2);
  out.PutU16(item.value3);
  out.PutU8(item.value4);
}

void PutItem(MessageBuffer& out, const Item20& item) {
  out.PutU8(20);
  out.PutU16(item.value1);
  out.PutU16(item.value2);
  out.PutU16(item.value3);
  out.PutF32(item.value4);
  out.PutF32(item.value5);
  out.PutU8(item.value6);
  out.PutU8(item.value7);
  out.PutU8(item.value8);
  out.PutU8(item.value9);
  out.PutU8(item.value10);
}

template <typename Item>
void PutItemArray(MessageBuffer& out, uint8_t count, const Item* items) {
  out.PutU8(count);
  if (count != 0 && items == nullptr) {
    out.SetGood(0);
    return;
  }
  for (uint8_t i = 0; i < count; ++i) PutItem(out, items[i]);
}

bool CountedOk(uint32_t count, const uint8_t* data) { return count == 0 || data != nullptr; }

// An entry goes out as u16 (content + 2) and the content: fields 2 to 17 of the record. The
// content length follows from the counts alone, so it is written straight into the host's buffer
// as one unit (all of it or none of it) instead of through a scratch copy.
void PutMrdsmsEntry(MessageBuffer& out, const MrdsmsEntry& entry) {
  const bool countsOk = entry.field2Count >= 1 && entry.field2Count <= 20 &&
                        entry.field3Count >= 1 && entry.field3Count <= 20;
  const bool pointersOk =
      CountedOk(entry.field2Count, entry.field2) && CountedOk(entry.field3Count, entry.field3) &&
      CountedOk(entry.field12Count, entry.field12) &&
      CountedOk(entry.field13Count, entry.field13) &&
      CountedOk(entry.field14Count, entry.field14) && CountedOk(entry.field15Count, entry.field15);
  const uint32_t content = 1u + entry.field2Count + 1u + entry.field3Count + 28u + 1u +
                           entry.field12Count + 1u + entry.field13Count + 2u +
                           entry.field14Count + 1u + entry.field15Count + 8u;
  // An entry too large for the 1,536-byte block would go out cut short; it is refused instead.
  if (!countsOk || !pointersOk || content > kMaxMrdsmsEntryContent) {
    out.SetGood(0);
    return;
  }
  out.PutU16(static_cast<uint16_t>(content + 2));
  if (out.Remaining() < content) {
    out.SetGood(0);
    return;
  }
  PutCounted8(out, entry.field2Count, entry.field2);
  PutCounted8(out, entry.field3Count, entry.field3);
  out.PutU32(entry.field4);
  out.PutU16(entry.field5);
  out.PutU16(entry.field6);
  out.PutU32(entry.field7);
  out.PutU32(entry.field8);
  out.PutU32(entry.field9);
  out.PutU32(entry.field10);
  out.PutU32(entry.field11);
  PutCounted8(out, entry.field12Count, entry.field12);
  PutCounted8(out, entry.field13Count, entry.field13);
  PutCounted16(out, entry.field14Count, entry.field14);
  PutCounted8(out, entry.field15Count, entry.field15);
  out.PutU32(entry.field16);
  out.PutU32(entry.field17);
}

// The frame: header, body, length. The length field is 16 bits wide, so the buffer is treated as
// ending at 65,535 bytes; a longer message fails like one that overruns the buffer.
template <typename Body>
uint16_t Build(::MessageBuffer& record, uint16_t type, uint32_t headerFlag, const Body& body) {
  MessageBuffer out(record);
  out.Limit(kMaxMessageLength);
  MessageHeader header = BeginMessage(headerFlag);
  SetHeader(header, type);
  WriteHeader(header, out);
  body(out);
  const uint16_t length = FinishMessage(out);
  out.Store(record);
  return length;
}

}  // namespace

uint16_t BuildMqfburlms(const MqfburlmsRequest& r, ::MessageBuffer& buffer, uint32_t headerFlag) {
  return Build(buffer, kMqfburlmsType, headerFlag, [&r](MessageBuffer& out) {
    PutCounted8(out, r.field1Count, r.field1);
    out.PutBytes(r.tail, sizeof r.tail);
  });
}

uint16_t BuildMrfbms(const MrfbmsRequest& r, ::MessageBuffer& buffer, uint32_t headerFlag) {
  return Build(buffer, kMrfbmsType, headerFlag, [&r](MessageBuffer& out) {
    out.PutU32(r.field1);
    PutCounted8(out, r.field2Count, r.field2);
    out.PutU8(r.field3);
    out.PutU8(r.field4);
    out.PutU32(r.field5);
    PutCounted8(out, r.field6Count, r.field6);
    const Item20 item = r.field7;
    PutItem(out, item);
    out.PutU8(r.field8);
    out.PutBytes(r.tail, sizeof r.tail);
  });
}

uint16_t BuildMrfbms2(const Mrfbms2Request& r, ::MessageBuffer& buffer, uint32_t headerFlag) {
  return Build(buffer, kMrfbms2Type, headerFlag, [&r](MessageBuffer& out) {
    out.PutU32(r.field1);
    PutCounted8(out, r.field2Count, r.field2);
    out.PutU8(r.field3);
    out.PutU8(r.field4);
    out.PutU32(r.field5);
    PutCounted8(out, r.field6Count, r.field6);
    out.PutU16(r.field7);
    out.PutU8(r.field8);
    out.PutU8(r.field9);
    out.PutBytes(r.tail, sizeof r.tail);
  });
}

uint16_t BuildMnrms(const MnrmsRequest& r, ::MessageBuffer& buffer, uint32_t headerFlag) {
  return Build(buffer, kMnrmsType, headerFlag, [&r](MessageBuffer& out) {
    PutCounted8(out, r.field1Count, r.field1);
    PutCounted16(out, r.field2Count, r.field2);
    out.PutU8(r.field3);
    PutCounted8(out, r.field4Count, r.field4);
    PutCounted8(out, r.field5Count, r.field5);
    PutCounted16(out, r.field6Count, r.field6);
    out.PutU8(r.field7);
    out.PutU16(r.field8);
    out.PutU16(r.field9);
    out.PutU16(r.field10);
    PutItemArray(out, r.field11Count, r.field11);
    out.PutBytes(r.tail, sizeof r.tail);
  });
}

uint16_t BuildMgbims(const MgbimsRequest& r, ::MessageBuffer& buffer, uint32_t headerFlag) {
  return Build(buffer, kMgbimsType, headerFlag, [&r](MessageBuffer& out) {
    PutCounted8(out, r.field1Count, r.field1);
    PutCounted8(out, r.field2Count, r.field2);
    PutCounted8(out, r.field3Count, r.field3);
    PutCounted16(out, r.field4Count, r.field4);
    out.PutBytes(r.tail, sizeof r.tail);
  });
}

uint16_t BuildMrcms(const MrcmsRequest& r, ::MessageBuffer& buffer, uint32_t headerFlag) {
  return Build(buffer, kMrcmsType, headerFlag, [&r](MessageBuffer& out) {
    // The first byte is the body's own size: 1 + 4 + 2 + 1 + 1 + N + 5, kept to 8 bits.
    out.PutU8(static_cast<uint8_t>(14 + r.field5Count));
    out.PutU32(r.field2);
    out.PutU16(r.field3);
    out.PutU8(r.field4);
    PutCounted8(out, r.field5Count, r.field5);
    out.PutBytes(r.tail, sizeof r.tail);
  });
}

uint16_t BuildMptms(const MptmsRequest& r, ::MessageBuffer& buffer, uint32_t headerFlag) {
  return Build(buffer, kMptmsType, headerFlag, [&r](MessageBuffer& out) {
    out.PutU32(r.field1);
    out.PutU16(r.field2);
    PutItemArray(out, r.field3Count, r.field3);
    out.PutBytes(r.tail, sizeof r.tail);
  });
}

uint16_t BuildMp2prms(const Mp2prmsRequest& r, ::MessageBuffer& buffer, uint32_t headerFlag) {
  return Build(buffer, kMp2prmsType, headerFlag, [&r](MessageBuffer& out) {
    PutCounted8(out, r.field1Count, r.field1);
    out.PutU32(r.field2);
    PutItemArray(out, r.field3Count, r.field3);
    out.PutBytes(r.tail, sizeof r.tail);
  });
}

uint16_t BuildMenms(const MenmsRequest& r, ::MessageBuffer& buffer, uint32_t headerFlag) {
  return Build(buffer, kMenmsType, headerFlag, [&r](MessageBuffer& out) {
    out.PutU8(r.field1);
    PutCounted8(out, r.field2Count, r.field2);
    out.PutBytes(r.tail, sizeof r.tail);
  });
}

uint16_t BuildMrdsms(const MrdsmsRequest& r, ::MessageBuffer& buffer, uint32_t headerFlag) {
  return Build(buffer, kMrdsmsType, headerFlag, [&r](MessageBuffer& out) {
    out.PutU32(r.field1);
    out.PutU8(r.field2);
    PutItemArray(out, r.field3Count, r.field3);
    out.PutU8(r.field4Count);
    if (r.field4Count != 0 && r.field4 == nullptr) {
      out.SetGood(0);
    } else {
      for (uint8_t i = 0; i < r.field4Count; ++i) PutMrdsmsEntry(out, r.field4[i]);
    }
    out.PutBytes(r.tail, sizeof r.tail);
  });
}

uint16_t BuildMrurlidms(const MrurlidmsRequest& r, ::MessageBuffer& buffer, uint32_t headerFlag) {
  return Build(buffer, kMrurlidmsType, headerFlag, [&r](MessageBuffer& out) {
    out.PutU32(r.field1);
    PutCounted8(out, r.field2Count, r.field2);
    PutCounted8(out, r.field3Count, r.field3);
    out.PutBytes(r.tail, sizeof r.tail);
  });
}

uint16_t BuildMdskams(const MdskamsRequest& r, ::MessageBuffer& buffer, uint32_t headerFlag) {
  return Build(buffer, kMdskamsType, headerFlag, [&r](MessageBuffer& out) {
    out.PutU32(r.field1);
    out.PutU32(r.field2);
    out.PutU32(r.field3);
    out.PutU32(r.field4);
    out.PutU32(r.field5);
    out.PutU32(r.field6);
    out.PutBytes(r.tail, sizeof r.tail);
  });
}

}  // namespace tvmsg
