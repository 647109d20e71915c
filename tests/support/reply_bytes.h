// Test-side reply bodies and the writers that turn a received record back into wire bytes, for
// the tests that compare what a callback received with the datagram it came from.
#pragma once

#include <gtest/gtest.h>

#include "support/wire_bytes.h"
#include "tvmsg/tvmsg.h"

namespace tvmsg_test {

// Test-side writers that turn a received record back into wire bytes, so that a record can be
// compared with the body it came from. They also check that a count of 0 comes with a null
// pointer and any other count with a copy.
template <typename T>
inline void Counted8(Wire& w, uint8_t count, const T* data) {
  EXPECT_EQ(count == 0, data == nullptr) << "count " << int(count);
  w.u8(count);
  if (data != nullptr) w.bytes(reinterpret_cast<const uint8_t*>(data), count);
}
inline void Item(Wire& w, const Item10& i) {
  w.u8(i.size).u32(i.value1).u16(i.value2).u16(i.value3).u8(i.value4);
}

inline Bytes Encode(const Reply42& r) {
  Wire w;
  Counted8(w, r.field1Count, r.field1);
  const Reply42Entry* entries = r.field2;  // a copy: gtest binds references, fields are packed
  EXPECT_NE(entries, nullptr);
  w.u8(r.field2Count);
  for (int i = 0; entries != nullptr && i < r.field2Count; ++i) {
    const Reply42Entry& e = entries[i];
    w.u16(e.field1).u32(e.field2).u8(e.field3).u8(e.field4Count);
    EXPECT_EQ(e.field4Count == 0, e.field4 == nullptr);
    for (int k = 0; e.field4 != nullptr && k < e.field4Count; ++k) Item(w, e.field4[k]);
  }
  return w.bytes(r.tail, 4).data;
}

inline Bytes Encode(const Reply81& r) {
  Wire w;
  w.u32(r.field1).u16(r.field2).u32(r.field3).u16(r.field4Count);
  EXPECT_EQ(r.field4Count == 0, r.field4 == nullptr);
  if (r.field4 != nullptr) w.bytes(reinterpret_cast<const uint8_t*>(r.field4), r.field4Count);
  return w.bytes(r.tail, 8).data;
}

inline Bytes Tail(size_t n) { return Pattern(n, 0xF0); }

inline void Entry42(Wire& w, unsigned seed, size_t items) {
  w.u16(0x4200 + seed).u32(0x42424242u + seed).u8(seed).u8(static_cast<unsigned>(items));
  for (size_t k = 0; k < items; ++k)
    w.u8(k == 0 ? 10 : 0x33).u32(seed * 1000u + k).u16(0x1010).u16(0x2020).u8(0x30);
}

// Replies whose copies and arrays take far more than a decode keeps on its stack; the seed
// is the first byte of the first field (Reply42) or the first field (Reply81).
inline Bytes Large42(unsigned seed, size_t entries, size_t items) {
  Wire w;
  w.counted8(Pattern(20, seed)).u8(static_cast<unsigned>(entries));
  for (size_t i = 0; i < entries; ++i) Entry42(w, static_cast<unsigned>(seed * 32 + i), items);
  return w.bytes(Tail(4)).data;
}
inline Bytes Large81(unsigned seed, size_t textLength) {
  Bytes text = Pattern(textLength, seed);
  text.back() = 0;
  return Wire().u32(seed).u16(0x8181).u32(0x18181818).counted16(text).bytes(Tail(8)).data;
}

}  // namespace tvmsg_test
