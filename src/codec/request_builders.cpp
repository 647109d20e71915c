// The request builders: the common frame around one body writer per record.
#include "codec/request_builders.h"

#include <cstddef>
#include <type_traits>

#include "codec/message_header.h"
#include "codec/wire_buffer.h"

namespace tvmsg {
namespace {

// Body writers are templates over the writer: WireBuffer tests every field against the end of
// the buffer, UncheckedWriter is used once the body's largest possible size has been tested. The
// small ones are forced inline: called out of line, the writer's state would live in memory that
// every byte store might alias, and the stores could not be merged.
#define TVMSG_WRITER_INLINE [[gnu::always_inline]] inline

// On a little-endian machine a packed run of integer and float fields holds exactly its wire
// bytes, so the fast writer copies such runs whole. The checked writer still puts them field by
// field: a field that does not fit must be skipped alone.
constexpr bool kMemoryIsWireOrder = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// Counts the bytes that the fast writer puts, writing nothing: each put adds its width, a counted
// field its count whether or not its pointer is null. A body run over it gives the largest size
// of its message from the very puts that write it, so the bound cannot fall behind the body.
// Inline, the pass folds into the sum of the record's counts and a constant.
class SizeCounter {
 public:
  void PutU8(uint8_t) { size_ += 1; }
  void PutU16(uint16_t) { size_ += 2; }
  void PutU32(uint32_t) { size_ += 4; }
  void PutF32(float) { size_ += 4; }
  void PutBytes(const void*, uint32_t count) { size_ += count; }
  void PutKnownBytes(const uint8_t*, uint32_t count) { size_ += count; }
  template <size_t N>
  void PutRun(const void*) {
    size_ += N;
  }
  template <size_t N>
  void PutArray(const uint8_t (&)[N]) {
    size_ += N;
  }
  template <size_t N>
  void PutSizedRun(const void*, uint8_t) {
    size_ += N;
  }
  void SetGood(uint8_t) {}
  // Counts `count` bytes more (a run of like items).
  void Add(uint32_t count) { size_ += count; }

  uint32_t Size() const { return size_; }

 private:
  // A record holds a few dozen counts of at most 16 bits, so no body comes near 2^32 bytes.
  uint32_t size_ = 0;
};

// The three writers: WireBuffer tests every field, UncheckedWriter tests none, SizeCounter
// counts what UncheckedWriter would write (so it takes the same branches).
template <typename W>
constexpr bool kTestsFields = std::is_same_v<W, WireBuffer>;
template <typename W>
constexpr bool kCounts = std::is_same_v<W, SizeCounter>;
template <typename W>
constexpr bool kCopiesRuns = kMemoryIsWireOrder && !kTestsFields<W>;

// The bytes that `put(writer)` writes at most.
template <typename Put>
TVMSG_WRITER_INLINE uint32_t SizeOf(const Put& put) {
  SizeCounter counter;
  put(counter);
  return counter.Size();
}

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
  if constexpr (kCounts<W>) {
    // One item counted and multiplied, as though every item were there: the items' values do
    // not change their size, and the bound then needs neither the array nor a loop.
    out.Add(count * SizeOf([](auto& c) { PutItem(c, Item{}); }));
    return;
  }
  if (count != 0 && items == nullptr) {
    out.SetGood(0);
    return;
  }
  for (uint8_t i = 0; i < count; ++i) PutItem(out, items[i]);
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
  if constexpr (kTestsFields<W>) {
    out.PutBytes(data, count);
  } else {
    out.PutKnownBytes(data, count);
  }
}

// An entry's content (fields 2 to 17; field 1 is not written, its length goes in its place).
template <typename W>
TVMSG_WRITER_INLINE void PutMrdsmsContent(W& out, const MrdsmsEntry& entry) {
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

// The content bytes of an entry, from its counts alone.
TVMSG_WRITER_INLINE uint32_t MrdsmsContentLength(const MrdsmsEntry& entry) {
  return SizeOf([&entry](auto& c) { PutMrdsmsContent(c, entry); });
}

// An entry goes out as u16 (content + 2) and the content. The content length follows from the
// counts, so the content is written straight into the host's buffer as one unit (all of it or
// none of it) instead of through a scratch copy. The entry has passed MrdsmsEntryIsSound, and
// the fast writer has tested the room for it. `content` is MrdsmsContentLength(entry), which the
// counting pass takes as it is rather than count the content again.
template <typename W>
TVMSG_WRITER_INLINE void PutSoundMrdsmsEntry(W& out, const MrdsmsEntry& entry, uint32_t content) {
  out.PutU16(static_cast<uint16_t>(content + 2));
  if constexpr (kCounts<W>) {
    out.Add(content);
    return;
  }
  if constexpr (kTestsFields<W>) {
    if (!out.HasRoom(content)) {
      out.SetGood(0);
      return;
    }
  }
  PutMrdsmsContent(out, entry);
}

template <typename W>
TVMSG_WRITER_INLINE void PutMrdsmsTail(W& out, const MrdsmsRequest& r) {
  out.PutArray(r.tail);
}

// The entries from `first` on and the tail, every field tested.
void PutMrdsmsRest(WireBuffer& out, const MrdsmsRequest& r, uint32_t first) {
  for (uint32_t i = first; i < r.field4Count; ++i) {
    const MrdsmsEntry& entry = r.field4[i];
    const uint32_t content = MrdsmsContentLength(entry);
    if (MrdsmsEntryIsSound(entry, content)) {
      PutSoundMrdsmsEntry(out, entry, content);
    } else {
      out.SetGood(0);
    }
  }
  PutMrdsmsTail(out, r);
}

// The entries and the tail. Unchecked, each sound entry is first tested against the room left
// for it and the tail; from the first one that might not fit on, the buffer tests every field.
// So ahead of the entries the fast writer needs room for the tail alone, which is what the
// counting pass counts.
template <typename W>
TVMSG_WRITER_INLINE void PutMrdsmsEntriesAndTail(W& out, const MrdsmsRequest& r) {
  if constexpr (kCounts<W>) {
    PutMrdsmsTail(out, r);
  } else if constexpr (!kTestsFields<W>) {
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
      const uint32_t need = SizeOf([&](auto& c) {
        PutSoundMrdsmsEntry(c, entry, content);
        PutMrdsmsTail(c, r);
      });
      if (need > out.Room()) {
        WireBuffer tested = out.HandOver();
        PutMrdsmsRest(tested, r, i);
        out.TakeBack(tested);
        return;
      }
      PutSoundMrdsmsEntry(out, entry, content);
    }
    PutMrdsmsTail(out, r);
  } else {
    PutMrdsmsRest(out, r, 0);
  }
}

// MRCMS's body, which starts with its own size.
template <typename W>
TVMSG_WRITER_INLINE void PutMrcmsBody(W& out, const MrcmsRequest& r, uint8_t size) {
  out.PutU8(size);
  out.PutU32(r.field2);
  out.PutU16(r.field3);
  out.PutU8(r.field4);
  PutCounted8(out, r.field5Count, r.field5);
  out.PutArray(r.tail);
}

// The frame with every field tested: the buffer is short, or the host's record is odd. Kept out
// of line, so that the fast way has the registers to itself.
template <typename Body>
[[gnu::noinline]] uint16_t BuildTested(MessageBuffer& record, uint16_t type, uint32_t headerFlag,
                                       const Body& body) {
  MessageHeader header = BeginMessage(headerFlag);
  SetHeader(header, type);
  WireBuffer out(record);
  out.Limit(kMaxMessageLength);
  WriteHeader(header, out);
  body(out);
  const uint16_t length = FinishMessage(out);
  out.Store(record);
  return length;
}

// The frame: header, body, length. The body, run over a SizeCounter first, gives the most bytes
// the message can take (header included); when that much room is left, the body goes out
// without a bound test per field, and otherwise every field is tested so that the
// skip-and-continue rule holds exactly. A part of a body that tests its own room as it goes
// (HandOver) counts only what it writes untested. The length field is 16 bits wide, so the
// buffer is treated as ending at 65,535 bytes; a longer message fails like one that overruns the
// buffer.
template <typename Body>
uint16_t Build(MessageBuffer& record, uint16_t type, uint32_t headerFlag, const Body& body) {
  MessageHeader header = BeginMessage(headerFlag);
  SetHeader(header, type);
  const uint32_t largest = SizeOf([&](SizeCounter& counter) {
    WriteHeader(header, counter);
    body(counter);
  });
  // The common case, taken apart here by the same rules as WireBuffer's: a base, a cursor in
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

}  // namespace

uint16_t BuildMqfburlms(const MqfburlmsRequest& r, MessageBuffer& buffer, uint32_t headerFlag) {
  return Build(buffer, kMqfburlmsType, headerFlag, [&r](auto& out) {
    PutCounted8(out, r.field1Count, r.field1);
    out.PutArray(r.tail);
  });
}

uint16_t BuildMrfbms(const MrfbmsRequest& r, MessageBuffer& buffer, uint32_t headerFlag) {
  return Build(buffer, kMrfbmsType, headerFlag, [&r](auto& out) {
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

uint16_t BuildMrfbms2(const Mrfbms2Request& r, MessageBuffer& buffer, uint32_t headerFlag) {
  return Build(buffer, kMrfbms2Type, headerFlag, [&r](auto& out) {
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

uint16_t BuildMnrms(const MnrmsRequest& r, MessageBuffer& buffer, uint32_t headerFlag) {
  return Build(buffer, kMnrmsType, headerFlag, [&r](auto& out) {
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

uint16_t BuildMgbims(const MgbimsRequest& r, MessageBuffer& buffer, uint32_t headerFlag) {
  return Build(buffer, kMgbimsType, headerFlag, [&r](auto& out) {
    PutCounted8(out, r.field1Count, r.field1);
    PutCounted8(out, r.field2Count, r.field2);
    PutCounted8(out, r.field3Count, r.field3);
    PutCounted16(out, r.field4Count, r.field4);
    out.PutArray(r.tail);
  });
}

uint16_t BuildMrcms(const MrcmsRequest& r, MessageBuffer& buffer, uint32_t headerFlag) {
  return Build(buffer, kMrcmsType, headerFlag, [&r](auto& out) {
    // The first byte is the body's own size, kept to 8 bits.
    const auto size = static_cast<uint8_t>(SizeOf([&r](auto& c) { PutMrcmsBody(c, r, 0); }));
    PutMrcmsBody(out, r, size);
  });
}

uint16_t BuildMptms(const MptmsRequest& r, MessageBuffer& buffer, uint32_t headerFlag) {
  return Build(buffer, kMptmsType, headerFlag, [&r](auto& out) {
    out.PutU32(r.field1);
    out.PutU16(r.field2);
    PutItemArray(out, r.field3Count, r.field3);
    out.PutArray(r.tail);
  });
}

uint16_t BuildMp2prms(const Mp2prmsRequest& r, MessageBuffer& buffer, uint32_t headerFlag) {
  return Build(buffer, kMp2prmsType, headerFlag, [&r](auto& out) {
    PutCounted8(out, r.field1Count, r.field1);
    out.PutU32(r.field2);
    PutItemArray(out, r.field3Count, r.field3);
    out.PutArray(r.tail);
  });
}

uint16_t BuildMenms(const MenmsRequest& r, MessageBuffer& buffer, uint32_t headerFlag) {
  return Build(buffer, kMenmsType, headerFlag, [&r](auto& out) {
    out.PutU8(r.field1);
    PutCounted8(out, r.field2Count, r.field2);
    out.PutArray(r.tail);
  });
}

uint16_t BuildMrdsms(const MrdsmsRequest& r, MessageBuffer& buffer, uint32_t headerFlag) {
  return Build(buffer, kMrdsmsType, headerFlag, [&r](auto& out) {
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

uint16_t BuildMrurlidms(const MrurlidmsRequest& r, MessageBuffer& buffer, uint32_t headerFlag) {
  return Build(buffer, kMrurlidmsType, headerFlag, [&r](auto& out) {
    out.PutU32(r.field1);
    PutCounted8(out, r.field2Count, r.field2);
    PutCounted8(out, r.field3Count, r.field3);
    out.PutArray(r.tail);
  });
}

uint16_t BuildMdskams(const MdskamsRequest& r, MessageBuffer& buffer, uint32_t headerFlag) {
  return Build(buffer, kMdskamsType, headerFlag, [&r](auto& out) {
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
