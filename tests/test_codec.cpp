// WireBuffer: bound tests, failure values, little-endian layout, a host's stray cursor and
// the field copies.
#include <gtest/gtest.h>

#include <vector>

#include "codec/wire_buffer.h"

namespace {

using tvmsg::WireBuffer;

TEST(Codec, puts_are_little_endian_and_a_field_that_does_not_fit_is_skipped) {
  std::vector<uint8_t> bytes(10, 0xCC);
  WireBuffer out;
  out.Attach(bytes.data(), 8);
  out.PutU16(0x0102);
  out.PutU32(0x03040506);
  out.PutU32(0x0708090A);  // 2 bytes left: skipped
  EXPECT_EQ(out.IsGood(), 0);
  EXPECT_EQ(out.Used(), 6u);
  out.PutU8(0x0B);  // still fits at the unchanged cursor
  out.PutBytes(nullptr, 0);
  out.PutU8(0x0C);       // the last byte of the buffer
  out.PutBytes("x", 0);  // 0 bytes at the very end
  out.PutU8(0x0D);
  EXPECT_EQ(out.Used(), 8u);
  EXPECT_EQ(out.Remaining(), 0u);
  EXPECT_EQ(bytes,
            (std::vector<uint8_t>{0x02, 0x01, 0x06, 0x05, 0x04, 0x03, 0x0B, 0x0C, 0xCC, 0xCC}));
}

TEST(Codec, gets_past_the_end_give_their_failure_values_and_do_not_move) {
  std::vector<uint8_t> bytes = {0x11, 0x22, 0x33};
  WireBuffer in;
  in.Attach(bytes.data(), 3);
  EXPECT_EQ(in.GetU32(), 0u);
  EXPECT_EQ(in.IsGood(), 0);
  EXPECT_EQ(in.TakeBytes(4), nullptr);
  EXPECT_EQ(in.Used(), 0u);
  EXPECT_EQ(in.GetU16(), 0x2211);  // a later field that fits reads from the unchanged cursor
  EXPECT_EQ(in.GetU16(), 0xFFFF);
  EXPECT_EQ(in.GetU8(), 0x33);
  EXPECT_EQ(in.GetU8(), 0xFF);
  EXPECT_EQ(in.TakeBytes(0), bytes.data() + 3);  // 0 bytes at the very end
  EXPECT_EQ(in.IsGood(), 0);
}

TEST(Codec, a_host_record_with_a_stray_cursor_reads_and_writes_nothing) {
  std::vector<uint8_t> bytes(8, 0xCC);
  uint8_t* const base = bytes.data();
  const MessageBuffer stray[] = {
      {1, base, base + 9, 8},    // past the end
      {1, base + 1, base, 7},    // before base
      {1, base, nullptr, 8},     // no cursor
      {1, nullptr, nullptr, 8},  // no buffer behind the capacity
      {1, nullptr, base, 8},
  };
  for (const MessageBuffer& given : stray) {
    MessageBuffer record = given;
    WireBuffer buffer(record);
    buffer.PutU8(0x55);
    EXPECT_EQ(buffer.GetU8(), 0xFF);
    EXPECT_EQ(buffer.TakeBytes(1), nullptr);
    EXPECT_EQ(buffer.Remaining(), 0u);
    buffer.Store(record);
    EXPECT_EQ(record.good, 0);
    EXPECT_EQ(record.cursor, given.cursor) << "a lost cursor is left as it was";
  }
  EXPECT_EQ(bytes, std::vector<uint8_t>(8, 0xCC));

  // A cursor inside, or right at the end, is taken as it is.
  MessageBuffer inside = {1, base, base + 6, 8};
  WireBuffer buffer(inside);
  buffer.PutU16(0x0201);
  buffer.PutU8(3);
  buffer.Store(inside);
  EXPECT_EQ(inside.cursor, base + 8);
  EXPECT_EQ(inside.good, 0);
  EXPECT_EQ(bytes[6], 1);
  EXPECT_EQ(bytes[7], 2);
}

TEST(Codec, limit_below_a_cursor_loses_it_until_rewind) {
  std::vector<uint8_t> bytes(16, 0);
  MessageBuffer record = {1, bytes.data(), bytes.data() + 12, 16};
  WireBuffer buffer(record);
  buffer.Limit(10);
  buffer.PutU8(1);
  EXPECT_EQ(buffer.IsGood(), 0);
  EXPECT_EQ(buffer.Used(), 0u);
  buffer.Rewind();
  EXPECT_EQ(buffer.Remaining(), 10u);
  buffer.PutU16(0x0201);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[12], 0);
}

// Field copies use overlapping moves chosen by length; every length up to well past the longest
// straight-line case copies exactly its bytes. The source is its own allocation of exactly that
// size, so a read past it shows under the address sanitizer.
TEST(Codec, field_copies_write_exactly_their_bytes_for_every_length) {
  for (uint32_t count = 0; count <= 300; ++count) {
    std::vector<uint8_t> from(count);
    for (uint32_t i = 0; i < count; ++i) from[i] = static_cast<uint8_t>(i * 7 + 1);
    std::vector<uint8_t> to(count + 32, 0xEE);
    tvmsg::CopyFieldBytes(to.data() + 16, from.data(), count);
    for (uint32_t i = 0; i < to.size(); ++i) {
      const bool inside = i >= 16 && i < 16 + count;
      ASSERT_EQ(to[i], inside ? from[i - 16] : 0xEE) << "count " << count << ", byte " << i;
    }
  }
}

}  // namespace
