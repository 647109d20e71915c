// Reply decoding and dispatch: one reader per record, the dispatch table, and release.
#include "codec/reply_dispatch.h"

#include <cstring>

#include "codec/message_buffer.h"
#include "platform/callback.h"

namespace tvmsg {
namespace {

// A copy of the next `count` bytes, or null for a count of 0 or when they are not there. A body
// that has already failed is not delivered, so its bytes are not copied.
uint8_t* CopyBytes(MessageBuffer& in, uint32_t count) {
  if (count == 0) return nullptr;
  const uint8_t* bytes = in.TakeBytes(count);
  if (bytes == nullptr || !in.IsGood()) return nullptr;
  uint8_t* copy = new uint8_t[count];
  CopyFieldBytes(copy, bytes, count);
  return copy;
}

// Counted bytes with a u8 count in [low, high]. The record's fields are packed, so the result is
// handed back by value rather than written through references to them.
struct Counted {
  uint8_t count;
  uint8_t* data;
  bool ok;  // false: the count was out of range, good is cleared and reading stops
};

Counted ReadCounted8(MessageBuffer& in, uint8_t low = 0, uint8_t high = 255) {
  const uint8_t count = in.GetU8();
  if (count < low || count > high) {
    in.SetGood(0);
    return Counted{count, nullptr, false};
  }
  return Counted{count, CopyBytes(in, count), true};
}

template <size_t N>
void ReadFixed(MessageBuffer& in, uint8_t (&out)[N]) {
  if (const uint8_t* bytes = in.TakeBytes(N)) std::memcpy(out, bytes, N);
}

Item10 ReadItem10(MessageBuffer& in) {
  Item10 item;
  item.size = in.GetU8();
  item.value1 = in.GetU32();
  item.value2 = in.GetU16();
  item.value3 = in.GetU16();
  item.value4 = in.GetU8();
  return item;
}

void Read(MessageBuffer& in, Reply02& r) {
  r.field1 = in.GetU32();
  ReadFixed(in, r.tail);
}

void Read(MessageBuffer& in, Reply03& r) {
  r.field1 = in.GetU32();
  ReadFixed(in, r.tail);
}

void Read(MessageBuffer& in, Reply12& r) {
  r.field1 = in.GetU32();
  r.field2 = in.GetU32();
  r.field3 = in.GetU32();
  r.field4 = in.GetU32();
  r.field5 = in.GetU8();
  ReadFixed(in, r.tail);
}

void Read(MessageBuffer& in, Reply22& r) {
  const Counted field1 = ReadCounted8(in, 1, 20);
  r.field1Count = field1.count;
  r.field1 = field1.data;
  if (!field1.ok) return;
  const Counted field2 = ReadCounted8(in, 1, 20);
  r.field2Count = field2.count;
  r.field2 = field2.data;
  if (!field2.ok) return;
  ReadFixed(in, r.tail);
}

void Read(MessageBuffer& in, Reply33& r) {
  r.field1 = in.GetU32();
  const Counted field2 = ReadCounted8(in, 1, 20);
  r.field2Count = field2.count;
  r.field2 = field2.data;
  if (!field2.ok) return;
  r.field3 = in.GetU32();
  r.field4 = in.GetU8();
  r.field5 = in.GetU8();
  ReadFixed(in, r.tail);
}

void Read(MessageBuffer& in, Reply34& r) {
  const Counted field1 = ReadCounted8(in, 1, 20);
  r.field1Count = field1.count;
  r.field1 = field1.data;
  if (!field1.ok) return;
  r.field2 = in.GetU32();
  const Counted field3 = ReadCounted8(in);
  r.field3Count = field3.count;
  r.field3 = field3.data;
  r.field4 = in.GetU32();
  r.field5 = in.GetU16();
  r.field6 = in.GetU8();
  r.field7 = in.GetU16();
  ReadFixed(in, r.tail);
}

void Read(MessageBuffer& in, Reply42& r) {
  const Counted field1 = ReadCounted8(in, 1, 20);
  r.field1Count = field1.count;
  r.field1 = field1.data;
  if (!field1.ok) return;
  const uint8_t entries = in.GetU8();
  r.field2Count = entries;
  if (entries < 1 || entries > 19) {
    in.SetGood(0);
    return;
  }
  r.field2 = new Reply42Entry[entries]();
  for (uint8_t i = 0; i < entries; ++i) {
    Reply42Entry& entry = r.field2[i];
    entry.field1 = in.GetU16();
    entry.field2 = in.GetU32();
    entry.field3 = in.GetU8();
    const uint8_t items = in.GetU8();
    entry.field4Count = items;
    if (items == 0) continue;
    // Owned by the entry from here on, so a later failure releases it with the record.
    entry.field4 = new Item10[items]();
    for (uint8_t k = 0; k < items; ++k) entry.field4[k] = ReadItem10(in);
  }
  ReadFixed(in, r.tail);
}

void Read(MessageBuffer& in, Reply49& r) {
  const Counted field1 = ReadCounted8(in, 1, 20);
  r.field1Count = field1.count;
  r.field1 = field1.data;
  if (!field1.ok) return;
  const Counted field2 = ReadCounted8(in, 1, 20);
  r.field2Count = field2.count;
  r.field2 = field2.data;
  if (!field2.ok) return;
  r.field3 = in.GetU32();
  r.field4 = in.GetU16();
  r.field5 = in.GetU16();
  r.field6 = in.GetU32();
  r.field7 = in.GetU32();
  r.field8 = in.GetU32();
  r.field9 = in.GetU32();
  r.field10 = in.GetU32();
  // Older servers end the body here; a half-present pair is skipped, not read.
  if (in.Remaining() >= 8) {
    r.field11 = in.GetU32();
    r.field12 = in.GetU32();
  } else if (in.Remaining() >= 4) {
    in.TakeBytes(4);
  }
}

void Read(MessageBuffer& in, Reply52& r) {
  r.field1 = in.GetU32();
  r.field2 = in.GetU16();
  ReadFixed(in, r.tail);
}

void Read(MessageBuffer& in, Reply54& r) {
  r.field1 = in.GetU32();
  r.field2 = in.GetU16();
  r.field3 = in.GetU32();
  r.field4 = in.GetU16();
  ReadFixed(in, r.tail);
}

void Read(MessageBuffer& in, Reply58& r) {
  const Counted field1 = ReadCounted8(in, 1, 20);
  r.field1Count = field1.count;
  r.field1 = field1.data;
  if (!field1.ok) return;
  r.field2 = in.GetU32();
  r.field3 = ReadItem10(in);
  ReadFixed(in, r.tail);
}

void Read(MessageBuffer& in, Reply81& r) {
  r.field1 = in.GetU32();
  r.field2 = in.GetU16();
  r.field3 = in.GetU32();
  const uint16_t count = in.GetU16();
  r.field4Count = count;
  uint8_t* text = CopyBytes(in, count);
  r.field4 = reinterpret_cast<char*>(text);
  // The text must end in its terminator.
  if (text != nullptr && text[count - 1] != 0) {
    in.SetGood(0);
    return;
  }
  ReadFixed(in, r.tail);
}

// What each record owns, released with it.
void Release(Reply02&) {}
void Release(Reply03&) {}
void Release(Reply12&) {}
void Release(Reply52&) {}
void Release(Reply54&) {}
void Release(Reply22& r) {
  delete[] r.field1;
  delete[] r.field2;
}
void Release(Reply33& r) { delete[] r.field2; }
void Release(Reply34& r) {
  delete[] r.field1;
  delete[] r.field3;
}
void Release(Reply42& r) {
  delete[] r.field1;
  if (r.field2 != nullptr) {
    for (uint8_t i = 0; i < r.field2Count; ++i) delete[] r.field2[i].field4;
  }
  delete[] r.field2;
}
void Release(Reply49& r) {
  delete[] r.field1;
  delete[] r.field2;
}
void Release(Reply58& r) { delete[] r.field1; }
void Release(Reply81& r) { delete[] r.field4; }

// A zeroed record that releases what it owns on every way out.
template <typename Record>
struct OwnedReply {
  Record record;
  OwnedReply() { std::memset(static_cast<void*>(&record), 0, sizeof record); }
  ~OwnedReply() { Release(record); }
  OwnedReply(const OwnedReply&) = delete;
  OwnedReply& operator=(const OwnedReply&) = delete;
};

template <typename Record>
void Deliver(::MessageBuffer& host, const SenderAddress& from, void* object, unsigned slot) {
  MessageBuffer in(host);
  OwnedReply<Record> reply;
  Read(in, reply.record);
  in.Store(host);
  if (object != nullptr && in.IsGood()) platform::CallSlot(object, slot, &from, &reply.record);
}

}  // namespace

bool DispatchReply(uint32_t address, uint16_t port, uint16_t type, ::MessageBuffer& buffer,
                   void* groupCallback, void* replyCallback) {
  SenderAddress from;
  from.address = address;
  from.port = port;
  // The dispatch table: type codes to record, callback object and slot.
  switch (type) {
    case 0x1502:
    case 0x1602:
    case 0x1702:
      Deliver<Reply02>(buffer, from, replyCallback, 2);
      return true;
    case 0x1203:
    case 0x1503:
      Deliver<Reply03>(buffer, from, replyCallback, 3);
      return true;
    case 0x1212:
    case 0x1512:
      Deliver<Reply12>(buffer, from, replyCallback, 4);
      return true;
    case 0x1281:
    case 0x1381:
    case 0x1481:
    case 0x1581:
    case 0x1681:
    case 0x1781:
      Deliver<Reply81>(buffer, from, groupCallback, 0);
      return true;
    case 0x1452:
    case 0x1752:
      Deliver<Reply52>(buffer, from, groupCallback, 2);
      return true;
    case 0x1742:
      Deliver<Reply42>(buffer, from, groupCallback, 3);
      return true;
    case 0x1422:
    case 0x1722:
      Deliver<Reply22>(buffer, from, groupCallback, 4);
      return true;
    case 0x1454:
    case 0x1754:
      Deliver<Reply54>(buffer, from, groupCallback, 5);
      return true;
    case 0x1458:
    case 0x1758:
      Deliver<Reply58>(buffer, from, groupCallback, 6);
      return true;
    case 0x1734:
      Deliver<Reply34>(buffer, from, groupCallback, 7);
      return true;
    case 0x1749:
      Deliver<Reply49>(buffer, from, groupCallback, 8);
      return true;
    case 0x1433:
    case 0x1733:
      Deliver<Reply33>(buffer, from, groupCallback, 9);
      return true;
    default:
      return false;
  }
}

}  // namespace tvmsg
