// Reply decoding and dispatch: one reader per record, and the dispatch table.
#include "codec/reply_dispatch.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "codec/reply_storage.h"
#include "codec/wire_buffer.h"
#include "platform/callback.h"

namespace tvmsg {
namespace {

// The most that the copies and arrays of one record can take: a Reply81 text of 65535 bytes, or a
// Reply42 with 20 bytes and 19 entries of 255 items each (counts that are checked or are a byte),
// whose entries' wire bytes (8-byte heads included) are copied whole beside the entry records.
constexpr uint32_t kMostReplyStorage =
    std::max<uint32_t>(0xFFFF, 20 + 19 * (sizeof(Reply42Entry) + 8 + 255 * sizeof(Item10)));

static_assert(ReplyStorage::kLargeBlockBytes >= kMostReplyStorage,
              "a large block holds any record's copies");

// A copy of the next `count` bytes, or null for a count of 0 or when they are not there. A body
// that has already failed is not delivered, so its bytes are not copied.
[[gnu::always_inline]] inline uint8_t* CopyBytes(WireBuffer& in, ReplyStorage& storage,
                                                 uint32_t count) {
  if (count == 0) return nullptr;
  const uint8_t* bytes = in.TakeBytes(count);
  if (bytes == nullptr || !in.IsGood()) return nullptr;
  uint8_t* copy = storage.Take(count);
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

[[gnu::always_inline]] inline Counted ReadCounted8(WireBuffer& in, ReplyStorage& storage,
                                                   uint8_t low = 0, uint8_t high = 255) {
  const uint8_t count = in.GetU8();
  if (count < low || count > high) {
    in.SetGood(0);
    return Counted{count, nullptr, false};
  }
  return Counted{count, CopyBytes(in, storage, count), true};
}

// A packed record holds its fixed fields in wire order, so on a host of the wire's byte order
// (little-endian) a run of them is one copy of the wire bytes. CopyRun makes that copy into the
// record's bytes [from, to) when the datagram holds the whole run, and answers false, touching
// nothing, when it does not (or on another host): the caller then reads the fields one by one,
// which gives a short body the same fields, cursor and good flag as before.
constexpr bool kWireByteOrderHost = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

template <typename Record>
bool CopyRun(WireBuffer& in, Record& r, size_t from, size_t to) {
  const uint32_t bytes = static_cast<uint32_t>(to - from);
  if (!kWireByteOrderHost || !in.HasRoom(bytes)) return false;
  CopyFieldBytes(reinterpret_cast<uint8_t*>(&r) + from, in.TakeBytes(bytes), bytes);
  return true;
}

template <size_t N>
void ReadFixed(WireBuffer& in, uint8_t (&out)[N]) {
  if (const uint8_t* bytes = in.TakeBytes(N)) std::memcpy(out, bytes, N);
}

Item10 ReadItem10(WireBuffer& in) {
  Item10 item;
  item.size = in.GetU8();
  item.value1 = in.GetU32();
  item.value2 = in.GetU16();
  item.value3 = in.GetU16();
  item.value4 = in.GetU8();
  return item;
}

void Read(WireBuffer& in, Reply02& r, ReplyStorage&) {
  if (CopyRun(in, r, 0, sizeof r)) return;
  r.field1 = in.GetU32();
  ReadFixed(in, r.tail);
}

void Read(WireBuffer& in, Reply03& r, ReplyStorage&) {
  if (CopyRun(in, r, 0, sizeof r)) return;
  r.field1 = in.GetU32();
  ReadFixed(in, r.tail);
}

void Read(WireBuffer& in, Reply12& r, ReplyStorage&) {
  if (CopyRun(in, r, 0, sizeof r)) return;
  r.field1 = in.GetU32();
  r.field2 = in.GetU32();
  r.field3 = in.GetU32();
  r.field4 = in.GetU32();
  r.field5 = in.GetU8();
  ReadFixed(in, r.tail);
}

void Read(WireBuffer& in, Reply22& r, ReplyStorage& storage) {
  const Counted field1 = ReadCounted8(in, storage, 1, 20);
  r.field1Count = field1.count;
  r.field1 = field1.data;
  if (!field1.ok) return;
  const Counted field2 = ReadCounted8(in, storage, 1, 20);
  r.field2Count = field2.count;
  r.field2 = field2.data;
  if (!field2.ok) return;
  ReadFixed(in, r.tail);
}

void Read(WireBuffer& in, Reply33& r, ReplyStorage& storage) {
  r.field1 = in.GetU32();
  const Counted field2 = ReadCounted8(in, storage, 1, 20);
  r.field2Count = field2.count;
  r.field2 = field2.data;
  if (!field2.ok) return;
  if (CopyRun(in, r, offsetof(Reply33, field3), sizeof r)) return;
  r.field3 = in.GetU32();
  r.field4 = in.GetU8();
  r.field5 = in.GetU8();
  ReadFixed(in, r.tail);
}

void Read(WireBuffer& in, Reply34& r, ReplyStorage& storage) {
  const Counted field1 = ReadCounted8(in, storage, 1, 20);
  r.field1Count = field1.count;
  r.field1 = field1.data;
  if (!field1.ok) return;
  r.field2 = in.GetU32();
  const Counted field3 = ReadCounted8(in, storage);
  r.field3Count = field3.count;
  r.field3 = field3.data;
  if (CopyRun(in, r, offsetof(Reply34, field4), sizeof r)) return;
  r.field4 = in.GetU32();
  r.field5 = in.GetU16();
  r.field6 = in.GetU8();
  r.field7 = in.GetU16();
  ReadFixed(in, r.tail);
}

// The entries and tail of a Reply42 whose datagram holds them all, on a host of the wire's byte
// order: one walk over the entries (each count gives the next entry's place) sets the entry
// records and points each one's Item10 array into a copy of the entries' wire bytes (8-byte
// heads and items, Item10 being packed in wire order), which is then made in one run. False,
// with nothing read or kept, when the datagram is short (or on another host); the fields are
// then read one by one.
bool ReadWholeEntries(WireBuffer& in, Reply42& r, ReplyStorage& storage, uint8_t entries) {
  constexpr uint32_t kHead = offsetof(Reply42Entry, field4);
  constexpr uint32_t kTail = sizeof r.tail;
  constexpr uint32_t kMostEntry = kHead + 255 * sizeof(Item10);
  const uint32_t remaining = in.Remaining();
  if (!kWireByteOrderHost || remaining < kTail + kHead) return false;
  const uint8_t* const body = in.TakeBytes(0);
  // Room for the most that the entries can take within the datagram; the sums stay far below
  // 2^32 (19 entries of at most kMostEntry bytes), so they cannot wrap.
  const uint32_t most = std::min<uint32_t>(remaining - kTail, entries * kMostEntry);
  const ReplyStorage::Mark mark = storage.Here();
  Reply42Entry* const entry = storage.TakeArray<Reply42Entry>(entries);
  uint8_t* const copy = storage.Take(most);
  uint32_t length = 0;
  for (uint8_t i = 0; i < entries; ++i) {
    if (length + kHead > most) {
      storage.Return(mark);
      return false;
    }
    const uint8_t items = body[length + kHead - 1];
    std::memcpy(&entry[i], body + length, kHead);
    entry[i].field4 = items != 0 ? reinterpret_cast<Item10*>(copy + length + kHead) : nullptr;
    length += kHead + items * uint32_t{sizeof(Item10)};
  }
  if (length > most) {
    storage.Return(mark);
    return false;
  }
  std::memcpy(copy, body, length);
  in.TakeBytes(length + kTail);
  std::memcpy(r.tail, body + length, kTail);
  r.field2 = entry;
  return true;
}

void Read(WireBuffer& in, Reply42& r, ReplyStorage& storage) {
  const Counted field1 = ReadCounted8(in, storage, 1, 20);
  r.field1Count = field1.count;
  r.field1 = field1.data;
  if (!field1.ok) return;
  const uint8_t entries = in.GetU8();
  r.field2Count = entries;
  if (entries < 1 || entries > 19) {
    in.SetGood(0);
    return;
  }
  if (ReadWholeEntries(in, r, storage, entries)) return;
  // Every field of every element is set below, as zeroed elements would have been read into.
  r.field2 = storage.TakeArray<Reply42Entry>(entries);
  for (uint8_t i = 0; i < entries; ++i) {
    Reply42Entry& entry = r.field2[i];
    if (!CopyRun(in, entry, 0, offsetof(Reply42Entry, field4))) {
      entry.field1 = in.GetU16();
      entry.field2 = in.GetU32();
      entry.field3 = in.GetU8();
      entry.field4Count = in.GetU8();
    }
    const uint8_t items = entry.field4Count;
    entry.field4 = nullptr;
    if (items == 0) continue;
    Item10* item = storage.TakeArray<Item10>(items);
    entry.field4 = item;
    // Item10 is packed in wire order too: the whole array is one run.
    if (CopyRun(in, *item, 0, items * sizeof(Item10))) continue;
    for (uint8_t k = 0; k < items; ++k) item[k] = ReadItem10(in);
  }
  ReadFixed(in, r.tail);
}

void Read(WireBuffer& in, Reply49& r, ReplyStorage& storage) {
  const Counted field1 = ReadCounted8(in, storage, 1, 20);
  r.field1Count = field1.count;
  r.field1 = field1.data;
  if (!field1.ok) return;
  const Counted field2 = ReadCounted8(in, storage, 1, 20);
  r.field2Count = field2.count;
  r.field2 = field2.data;
  if (!field2.ok) return;
  if (!CopyRun(in, r, offsetof(Reply49, field3), offsetof(Reply49, field11))) {
    r.field3 = in.GetU32();
    r.field4 = in.GetU16();
    r.field5 = in.GetU16();
    r.field6 = in.GetU32();
    r.field7 = in.GetU32();
    r.field8 = in.GetU32();
    r.field9 = in.GetU32();
    r.field10 = in.GetU32();
  }
  // Older servers end the body here; a half-present pair is skipped, not read.
  if (in.Remaining() >= 8) {
    r.field11 = in.GetU32();
    r.field12 = in.GetU32();
  } else if (in.Remaining() >= 4) {
    in.TakeBytes(4);
  }
}

void Read(WireBuffer& in, Reply52& r, ReplyStorage&) {
  if (CopyRun(in, r, 0, sizeof r)) return;
  r.field1 = in.GetU32();
  r.field2 = in.GetU16();
  ReadFixed(in, r.tail);
}

void Read(WireBuffer& in, Reply54& r, ReplyStorage&) {
  if (CopyRun(in, r, 0, sizeof r)) return;
  r.field1 = in.GetU32();
  r.field2 = in.GetU16();
  r.field3 = in.GetU32();
  r.field4 = in.GetU16();
  ReadFixed(in, r.tail);
}

void Read(WireBuffer& in, Reply58& r, ReplyStorage& storage) {
  const Counted field1 = ReadCounted8(in, storage, 1, 20);
  r.field1Count = field1.count;
  r.field1 = field1.data;
  if (!field1.ok) return;
  if (CopyRun(in, r, offsetof(Reply58, field2), sizeof r)) return;
  r.field2 = in.GetU32();
  r.field3 = ReadItem10(in);
  ReadFixed(in, r.tail);
}

void Read(WireBuffer& in, Reply81& r, ReplyStorage& storage) {
  if (!CopyRun(in, r, 0, offsetof(Reply81, field4Count))) {
    r.field1 = in.GetU32();
    r.field2 = in.GetU16();
    r.field3 = in.GetU32();
  }
  const uint16_t count = in.GetU16();
  r.field4Count = count;
  uint8_t* text = CopyBytes(in, storage, count);
  r.field4 = reinterpret_cast<char*>(text);
  // The text must end in its terminator.
  if (text != nullptr && text[count - 1] != 0) {
    in.SetGood(0);
    return;
  }
  ReadFixed(in, r.tail);
}

// Out of line, one per record: the dispatch itself then stays a jump and the small records do not
// pay for the stack that the large ones need.
template <typename Record>
[[gnu::noinline]] void Deliver(MessageBuffer& host, const SenderAddress& from, void* object,
                               unsigned slot) {
  WireBuffer in(host);
  Record record;
  std::memset(static_cast<void*>(&record), 0, sizeof record);
  ReplyStorage storage;
  Read(in, record, storage);
  in.Store(host);
  if (object != nullptr && in.IsGood()) platform::CallSlot(object, slot, &from, &record);
}

// True when `type`'s high byte is one of `highBytes` (all between 0x12 and 0x19).
constexpr bool Serves(uint16_t type, std::initializer_list<unsigned> highBytes) {
  unsigned bits = 0;
  for (unsigned high : highBytes) bits |= 1u << (high - 0x12);
  const unsigned high = (type >> 8) - 0x12u;
  return high < 8 && ((bits >> high) & 1) != 0;
}

}  // namespace

bool DispatchReply(uint32_t address, uint16_t port, uint16_t type, MessageBuffer& buffer,
                   void* groupCallback, void* replyCallback) {
  SenderAddress from;
  from.address = address;
  from.port = port;
  // The dispatch table: type codes to record, callback object and slot. The codes of one record
  // share their low byte, so the switch runs on it (one jump) and the high bytes it serves are
  // then one bit test.
  switch (type & 0xFF) {
    case 0x02:
      if (!Serves(type, {0x15, 0x16, 0x17})) return false;
      Deliver<Reply02>(buffer, from, replyCallback, 2);
      return true;
    case 0x03:
      if (!Serves(type, {0x12, 0x15})) return false;
      Deliver<Reply03>(buffer, from, replyCallback, 3);
      return true;
    case 0x12:
      if (!Serves(type, {0x12, 0x15})) return false;
      Deliver<Reply12>(buffer, from, replyCallback, 4);
      return true;
    case 0x81:
      if (!Serves(type, {0x12, 0x13, 0x14, 0x15, 0x16, 0x17})) return false;
      Deliver<Reply81>(buffer, from, groupCallback, 0);
      return true;
    case 0x52:
      if (!Serves(type, {0x14, 0x17})) return false;
      Deliver<Reply52>(buffer, from, groupCallback, 2);
      return true;
    case 0x42:
      if (!Serves(type, {0x17})) return false;
      Deliver<Reply42>(buffer, from, groupCallback, 3);
      return true;
    case 0x22:
      if (!Serves(type, {0x14, 0x17})) return false;
      Deliver<Reply22>(buffer, from, groupCallback, 4);
      return true;
    case 0x54:
      if (!Serves(type, {0x14, 0x17})) return false;
      Deliver<Reply54>(buffer, from, groupCallback, 5);
      return true;
    case 0x58:
      if (!Serves(type, {0x14, 0x17})) return false;
      Deliver<Reply58>(buffer, from, groupCallback, 6);
      return true;
    case 0x34:
      if (!Serves(type, {0x17})) return false;
      Deliver<Reply34>(buffer, from, groupCallback, 7);
      return true;
    case 0x49:
      if (!Serves(type, {0x17})) return false;
      Deliver<Reply49>(buffer, from, groupCallback, 8);
      return true;
    case 0x33:
      if (!Serves(type, {0x14, 0x17})) return false;
      Deliver<Reply33>(buffer, from, groupCallback, 9);
      return true;
    default:
      return false;
  }
}

}  // namespace tvmsg
