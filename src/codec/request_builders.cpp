// The request builders: the common frame around one body writer per record.
#include "codec/request_builders.h"

#include <cstddef>
#include <type_traits>

#include "codec/message_buffer.h"
#include "codec/message_header.h"

namespace tvmsg {
namespace {

// Body writers are templates over the writer: MessageBuffer tests every field against the end of
// the buffer, UncheckedWriter is used once the body's largest possible size has been tested. The
// small ones are forced inline: called out of line, the writer's state would live in memory that
// every byte store might alias, and the stores could not be merged.
#define TVMSG_WRITER_INLINE [[gnu::always_inline]] inline

// On a little-endian machine a packed run of integer and float fields holds exactly its wire
// bytes, so the fast writer copies such runs whole. The checked writer still puts them field by
// field: a field that does not fit must be skipped alone.
constexpr bool kMemoryIsWireOrder = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

template <typename W>
constexpr bool kCopiesRuns = kMemoryIsWireOrder&& std::is_same_v<W, UncheckedWriter>;

// The record's bytes from `offset` on.
template <typename Record>
const uint8_t* BytesOf(const Record& record, size_t offset) {
  return reinterpret_cast<const uint8_t*>(&record) + offset;
}
static_assert(offsetof(MrdsmsEntry, field12Count) - offsetof(MrdsmsEntry, field4) == 28);
static_assert(sizeof(MrdsmsEntry) - offsetof(MrdsmsEntry, field16) == 8);

template <typename W>
TVMSG_WRITER_INLINE void PutCounted8(W& out, uint8_t count, const uint8_t* data) {
  out.PutU8(count);
  out.PutBytes(data, count);
}

template <typename W>
TVMSG_WRITER_INLINE void PutCounted16(W& out, uint16_t count, const uint8_t* data) {
  out.PutU16(count);
  out.PutBytes(data, count);
}

// The value fields of the sized records, after their size byte.
template <typename W>
TVMSG_WRITER_INLINE void PutItemValues(W& out, const Item8A& item) {
  out.PutU32(item.value1);
  out.PutU16(item.value2);
  out.PutU8(item.value3);
}

template <typename W>
TVMSG_WRITER_INLINE void PutItemValues(W& out, const Item8B& item) {
  out.PutU32(item.value1);
  out.PutU8(item.value2);
  out.PutU8(item.value3);
  out.PutU8(item.value4);
}

template <typename W>
TVMSG_WRITER_INLINE void PutItemValues(W& out, const Item10& item) {
  out.PutU32(item.value1);
  out.PutU16(item.value2);
  out.PutU16(item.value3);
  out.PutU8(item.value4);
}

template <typename W>
TVMSG_WRITER_INLINE void PutItemValues(W& out, const Item20& item) {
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

// A sized record: its size byte is the record's own packed size (8, 8, 10, 20), which goes out
// in place of whatever the record holds there.
template <typename W, typename Item>
TVMSG_WRITER_INLINE void PutItem(W& out, const Item& item) {
  constexpr uint8_t kSize = sizeof(Item);
  if constexpr (kCopiesRuns<W>) {
    out.template PutSizedRun<sizeof(Item)>(&item, kSize);
  } else {
    out.PutU8(kSize);
    PutItemValues(out, item);
  }
}
static_assert(sizeof(Item8A) == 8 && sizeof(Item8B) == 8 && sizeof(Item10) == 10 &&
              sizeof(Item20) == 20);

template <typename W, typename Item>
TVMSG_WRITER_INLINE void PutItemArray(W& out, uint8_t count, const Item* items) {
  out.PutU8(count);
  if (count != 0 && items == nullptr) {
    out.SetGood(0);
    return;
  }
  for (uint8_t i = 0; i < count; ++i) PutItem(out, items[i]);
}

// The content bytes of an entry (fields 2 to 17), from its counts alone.
uint32_t MrdsmsContentLength(const MrdsmsEntry& e) {
  return 43u + e.field2Count + e.field3Count + e.field12Count + e.field13Count + e.field14Count +
         e.field15Count;
}

// Whether an entry goes out at all: fields 2 and 3 carry 1 to 20 bytes, every counted field with
// bytes has a pointer, and the content fits the 1,536-byte block (an entry too large for it
// would go out cut short). The conditions are combined rather than tested one after another:
// sound entries are the rule, and they pass all of them.
TVMSG_WRITER_INLINE bool MrdsmsEntryIsSound(const MrdsmsEntry& e, uint32_t content) {
  // Not 0 when a field with bytes has no pointer (fields 2 and 3 always have bytes here).
  const uint32_t missing =
      (e.field2 != nullptr ? 0u : 1u) | (e.field3 != nullptr ? 0u : 1u) |
      (e.field12 != nullptr ? 0u : e.field12Count) | (e.field13 != nullptr ? 0u : e.field13Count) |
      (e.field14 != nullptr ? 0u : e.field14Count) | (e.field15 != nullptr ? 0u : e.field15Count);
  const bool bad = (static_cast<uint8_t>(e.field2Count - 1) >= 20) |
                   (static_cast<uint8_t>(e.field3Count - 1) >= 20) | (missing != 0) |
                   (content > kMaxMrdsmsEntryContent);
  return !bad;
}

// A counted field of an entry that has passed MrdsmsEntryIsSound: its pointer is null only
// with a count of 0, so the fast writer copies it without testing either.
template <typename W, typename Count>
TVMSG_WRITER_INLINE void PutSoundCounted(W& out, Count count, const uint8_t* data) {
  if constexpr (sizeof(Count) == 1) {
    out.PutU8(count);
  } else {
    out.PutU16(count);
  }
  if constexpr (std::is_same_v<W, UncheckedWriter>) {
    out.PutKnownBytes(data, count);
  } else {
    out.PutBytes(data, count);
  }
}

// An entry goes out as u16 (content + 2) and the content. The content length follows from the
// counts, so the content is written straight into the host's buffer as one unit (all of it or
// none of it) instead of through a scratch copy. The entry has passed MrdsmsEntryIsSound, and
// the fast writer has tested the room for it.
template <typename W>
TVMSG_WRITER_INLINE void PutSoundMrdsmsEntry(W& out, const MrdsmsEntry& entry, uint32_t content) {
  out.PutU16(static_cast<uint16_t>(content + 2));
  if constexpr (!std::is_same_v<W, UncheckedWriter>) {
    if (!out.HasRoom(content)) {
      out.SetGood(0);
      return;
    }
  }
  PutSoundCounted(out, entry.field2Count, entry.field2);
  PutSoundCounted(out, entry.field3Count, entry.field3);
  if constexpr (kCopiesRuns<W>) {
    out.template PutRun<28>(BytesOf(entry, offsetof(MrdsmsEntry, field4)));
  } else {
    out.PutU32(entry.field4);
    out.PutU16(entry.field5);
    out.PutU16(entry.field6);
    out.PutU32(entry.field7);
    out.PutU32(entry.field8);
    out.PutU32(entry.field9);
    out.PutU32(entry.field10);
    out.PutU32(entry.field11);
  }
  PutSoundCounted(out, entry.field12Count, entry.field12);
  PutSoundCounted(out, entry.field13Count, entry.field13);
  PutSoundCounted(out, entry.field14Count, entry.field14);
  PutSoundCounted(out, entry.field15Count, entry.field15);
  if constexpr (kCopiesRuns<W>) {
    out.template PutRun<8>(BytesOf(entry, offsetof(MrdsmsEntry, field16)));
  } else {
    out.PutU32(entry.field16);
    out.PutU32(entry.field17);
  }
}

// The entries from `first` on and the tail, every field tested.
void PutMrdsmsRest(MessageBuffer& out, const MrdsmsRequest& r, uint32_t first) {
  for (uint32_t i = first; i < r.field4Count; ++i) {
    const MrdsmsEntry& entry = r.field4[i];
    const uint32_t content = MrdsmsContentLength(entry);
    if (MrdsmsEntryIsSound(entry, content)) {
      PutSoundMrdsmsEntry(out, entry, content);
    } else {
      out.SetGood(0);
    }
  }
  out.PutArray(r.tail);
}

// The entries and the tail. Unchecked, each sound entry is first tested against the room left
// for it and the tail; from the first one that might not fit on, the buffer tests every field.
template <typename W>
TVMSG_WRITER_INLINE void PutMrdsmsEntriesAndTail(W& out, const MrdsmsRequest& r) {
  if constexpr (std::is_same_v<W, UncheckedWriter>) {
    // The count and the array are read once: every store into the buffer might alias them.
    const MrdsmsEntry* const entries = r.field4;
    const uint32_t count = r.field4Count;
    for (uint32_t i = 0; i < count; ++i) {
      const MrdsmsEntry& entry = entries[i];
      const uint32_t content = MrdsmsContentLength(entry);
      if (!MrdsmsEntryIsSound(entry, content)) {
        out.SetGood(0);
        continue;
      }
      if (2 + content + sizeof r.tail > out.Room()) {
        MessageBuffer tested = out.HandOver();
        PutMrdsmsRest(tested, r, i);
        out.TakeBack(tested);
        return;
      }
      PutSoundMrdsmsEntry(out, entry, content);
    }
    out.PutArray(r.tail);
  } else {
    PutMrdsmsRest(out, r, 0);
  }
}

// The frame with every field tested: the buffer is short, or the host's record is odd. Kept out
// of line, so that the fast way has the registers to itself.
template <typename Body>
[[gnu::noinline]] uint16_t BuildTested(::MessageBuffer& record, uint16_t type, uint32_t headerFlag,
                                       const Body& body) {
  MessageHeader header = BeginMessage(headerFlag);
  SetHeader(header, type);
  MessageBuffer out(record);
  out.Limit(kMaxMessageLength);
  WriteHeader(header, out);
  body(out);
  const uint16_t length = FinishMessage(out);
  out.Store(record);
  return length;
}

// The frame: header, body, length. `largest` is the most bytes the message can take (header
// included); when that much room is left, the body goes out without a bound test per field, and
// otherwise every field is tested so that the skip-and-continue rule holds exactly. A body may
// also take only its fixed part into `largest` and test the rest as it goes (HandOver). The
// length field is 16 bits wide, so the buffer is treated as ending at 65,535 bytes; a longer
// message fails like one that overruns the buffer.
template <typename Body>
uint16_t Build(::MessageBuffer& record, uint16_t type, uint32_t headerFlag, uint64_t largest,
               const Body& body) {
  MessageHeader header = BeginMessage(headerFlag);
  SetHeader(header, type);
  // The common case, taken apart here by the same rules as MessageBuffer's: a base, a cursor in
  // the buffer, and room for the largest message (so also for the length at base).
  uint8_t* const base = record.base;
  const uintptr_t from = reinterpret_cast<uintptr_t>(base);
  const uintptr_t cursor = reinterpret_cast<uintptr_t>(record.cursor);
  const uint32_t capacity =
      record.capacity < kMaxMessageLength ? record.capacity : kMaxMessageLength;
  if (base != nullptr && capacity <= UINTPTR_MAX - from && cursor >= from &&
      cursor - from <= capacity && largest <= capacity - (cursor - from)) {
    UncheckedWriter fast(base, capacity, record.cursor, record.good);
    WriteHeader(header, fast);
    body(fast);
    const uint16_t length = static_cast<uint16_t>(fast.Used());
    base[0] = static_cast<uint8_t>(length);
    base[1] = static_cast<uint8_t>(length >> 8);
    record.good = fast.IsGood();
    record.cursor = base + 2;
    return length;
  }
  return BuildTested(record, type, headerFlag, body);
}

constexpr uint64_t kHeader = 7;

}  // namespace

uint16_t BuildMqfburlms(const MqfburlmsRequest& r, ::MessageBuffer& buffer, uint32_t headerFlag) {
  const uint64_t largest = kHeader + 1 + r.field1Count + 4;
  return Build(buffer, kMqfburlmsType, headerFlag, largest, [&r](auto& out) {
    PutCounted8(out, r.field1Count, r.field1);
    out.PutArray(r.tail);
  });
}

uint16_t BuildMrfbms(const MrfbmsRequest& r, ::MessageBuffer& buffer, uint32_t headerFlag) {
  const uint64_t largest =
      kHeader + 4 + 1 + r.field2Count + 1 + 1 + 4 + 1 + r.field6Count + 20 + 1 + 3;
  return Build(buffer, kMrfbmsType, headerFlag, largest, [&r](auto& out) {
    out.PutU32(r.field1);
    PutCounted8(out, r.field2Count, r.field2);
    out.PutU8(r.field3);
    out.PutU8(r.field4);
    out.PutU32(r.field5);
    PutCounted8(out, r.field6Count, r.field6);
    PutItem(out, r.field7);
    out.PutU8(r.field8);
    out.PutArray(r.tail);
  });
}

uint16_t BuildMrfbms2(const Mrfbms2Request& r, ::MessageBuffer& buffer, uint32_t headerFlag) {
  const uint64_t largest =
      kHeader + 4 + 1 + r.field2Count + 1 + 1 + 4 + 1 + r.field6Count + 2 + 1 + 1 + 2;
  return Build(buffer, kMrfbms2Type, headerFlag, largest, [&r](auto& out) {
    out.PutU32(r.field1);
    PutCounted8(out, r.field2Count, r.field2);
    out.PutU8(r.field3);
    out.PutU8(r.field4);
    out.PutU32(r.field5);
    PutCounted8(out, r.field6Count, r.field6);
    out.PutU16(r.field7);
    out.PutU8(r.field8);
    out.PutU8(r.field9);
    out.PutArray(r.tail);
  });
}

uint16_t BuildMnrms(const MnrmsRequest& r, ::MessageBuffer& buffer, uint32_t headerFlag) {
  const uint64_t largest = kHeader + 1 + r.field1Count + 2 + r.field2Count + 1 + 1 + r.field4Count +
                           1 + r.field5Count + 2 + r.field6Count + 1 + 2 + 2 + 2 + 1 +
                           8u * r.field11Count + 4;
  return Build(buffer, kMnrmsType, headerFlag, largest, [&r](auto& out) {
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
    out.PutArray(r.tail);
  });
}

uint16_t BuildMgbims(const MgbimsRequest& r, ::MessageBuffer& buffer, uint32_t headerFlag) {
  const uint64_t largest =
      kHeader + 1 + r.field1Count + 1 + r.field2Count + 1 + r.field3Count + 2 + r.field4Count + 4;
  return Build(buffer, kMgbimsType, headerFlag, largest, [&r](auto& out) {
    PutCounted8(out, r.field1Count, r.field1);
    PutCounted8(out, r.field2Count, r.field2);
    PutCounted8(out, r.field3Count, r.field3);
    PutCounted16(out, r.field4Count, r.field4);
    out.PutArray(r.tail);
  });
}

uint16_t BuildMrcms(const MrcmsRequest& r, ::MessageBuffer& buffer, uint32_t headerFlag) {
  const uint64_t largest = kHeader + 14 + r.field5Count;
  return Build(buffer, kMrcmsType, headerFlag, largest, [&r](auto& out) {
    // The first byte is the body's own size: 1 + 4 + 2 + 1 + 1 + N + 5, kept to 8 bits.
    out.PutU8(static_cast<uint8_t>(14 + r.field5Count));
    out.PutU32(r.field2);
    out.PutU16(r.field3);
    out.PutU8(r.field4);
    PutCounted8(out, r.field5Count, r.field5);
    out.PutArray(r.tail);
  });
}

uint16_t BuildMptms(const MptmsRequest& r, ::MessageBuffer& buffer, uint32_t headerFlag) {
  const uint64_t largest = kHeader + 4 + 2 + 1 + 8u * r.field3Count + 7;
  return Build(buffer, kMptmsType, headerFlag, largest, [&r](auto& out) {
    out.PutU32(r.field1);
    out.PutU16(r.field2);
    PutItemArray(out, r.field3Count, r.field3);
    out.PutArray(r.tail);
  });
}

uint16_t BuildMp2prms(const Mp2prmsRequest& r, ::MessageBuffer& buffer, uint32_t headerFlag) {
  const uint64_t largest = kHeader + 1 + r.field1Count + 4 + 1 + 10u * r.field3Count + 6;
  return Build(buffer, kMp2prmsType, headerFlag, largest, [&r](auto& out) {
    PutCounted8(out, r.field1Count, r.field1);
    out.PutU32(r.field2);
    PutItemArray(out, r.field3Count, r.field3);
    out.PutArray(r.tail);
  });
}

uint16_t BuildMenms(const MenmsRequest& r, ::MessageBuffer& buffer, uint32_t headerFlag) {
  const uint64_t largest = kHeader + 1 + 1 + r.field2Count + 8;
  return Build(buffer, kMenmsType, headerFlag, largest, [&r](auto& out) {
    out.PutU8(r.field1);
    PutCounted8(out, r.field2Count, r.field2);
    out.PutArray(r.tail);
  });
}

uint16_t BuildMrdsms(const MrdsmsRequest& r, ::MessageBuffer& buffer, uint32_t headerFlag) {
  // The fixed fields only: the entries are sized one by one as they are written.
  const uint64_t largest = kHeader + 4 + 1 + 1 + 8u * r.field3Count + 1 + sizeof r.tail;
  return Build(buffer, kMrdsmsType, headerFlag, largest, [&r](auto& out) {
    out.PutU32(r.field1);
    out.PutU8(r.field2);
    PutItemArray(out, r.field3Count, r.field3);
    out.PutU8(r.field4Count);
    if (r.field4Count != 0 && r.field4 == nullptr) {
      out.SetGood(0);
      out.PutArray(r.tail);
    } else {
      PutMrdsmsEntriesAndTail(out, r);
    }
  });
}

uint16_t BuildMrurlidms(const MrurlidmsRequest& r, ::MessageBuffer& buffer, uint32_t headerFlag) {
  const uint64_t largest = kHeader + 4 + 1 + r.field2Count + 1 + r.field3Count + 4;
  return Build(buffer, kMrurlidmsType, headerFlag, largest, [&r](auto& out) {
    out.PutU32(r.field1);
    PutCounted8(out, r.field2Count, r.field2);
    PutCounted8(out, r.field3Count, r.field3);
    out.PutArray(r.tail);
  });
}

uint16_t BuildMdskams(const MdskamsRequest& r, ::MessageBuffer& buffer, uint32_t headerFlag) {
  return Build(buffer, kMdskamsType, headerFlag, kHeader + 24 + 4, [&r](auto& out) {
    out.PutU32(r.field1);
    out.PutU32(r.field2);
    out.PutU32(r.field3);
    out.PutU32(r.field4);
    out.PutU32(r.field5);
    out.PutU32(r.field6);
    out.PutArray(r.tail);
  });
}

}  // namespace tvmsg
