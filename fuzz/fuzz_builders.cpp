// Fuzzes the MRDSMS record walker: input bytes shape a request (capacity, entries and their
// counts, null pointers) and the build must stay inside an exactly sized buffer, carry its own
// length, and be complete exactly when every entry is acceptable and the message fits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/request_builders.h"

namespace {

// Turns the fuzz input into request values. Reads past the end give 0, so even an empty input
// shapes a full request.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t U8() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(U8() | U8() << 8); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Sized for the largest u16 count and the largest u8 count, so a non-null pointer always has
  // enough readable data behind it.
  static const std::vector<uint8_t> source(65535, 0x5A);
  static const std::vector<Item8A> items(255, Item8A{0, 1, 2, 3});
  Input in(data, size);
  // The extra 65536 lets some messages over the 65,535-byte limit still fit the buffer, so that
  // limit is tested apart from the capacity.
  const uint32_t capacity = in.U16() + (in.U8() & 1 ? 65536u : 0u);
  const uint32_t headerFlag = in.U8() & 3;
  MrdsmsRequest request = {};
  request.field3Count = in.U8();
  request.field3 = items.data();
  request.field4Count = in.U8();
  std::vector<MrdsmsEntry> entries(request.field4Count);
  request.field4 = entries.data();

  // Header, field1, field2, field3Count, the 8-byte items, field4Count and tail: 22 bytes when
  // both arrays are empty.
  uint64_t expected = 7 + 4 + 1 + 1 + 8u * request.field3Count + 1 + 8;
  bool acceptable = true;
  for (MrdsmsEntry& e : entries) {
    const uint8_t nulls = in.U8();
    auto bytes = [&](int bit) { return nulls & (1 << bit) ? nullptr : source.data(); };
    e.field2Count = in.U8();
    e.field2 = bytes(0);
    e.field3Count = in.U8();
    e.field3 = bytes(1);
    e.field12Count = in.U8();
    e.field12 = bytes(2);
    e.field13Count = in.U8();
    e.field13 = bytes(3);
    e.field14Count = in.U16();
    e.field14 = bytes(4);
    e.field15Count = in.U8();
    e.field15 = bytes(5);
    // 43 is the entry's fixed part: 36 bytes of plain numbers and 7 of counts. With field2Count
    // and field3Count 1 and the rest 0, content is 45 and the entry adds 47.
    const uint32_t content = 43u + e.field2Count + e.field3Count + e.field12Count + e.field13Count +
                             e.field14Count + e.field15Count;
    bool ok = e.field2Count >= 1 && e.field2Count <= 20 && e.field3Count >= 1 &&
              e.field3Count <= 20 && content <= 1536;
    const uint32_t counts[] = {e.field2Count,  e.field3Count,  e.field12Count,
                               e.field13Count, e.field14Count, e.field15Count};
    // The order of counts must match the bits given to bytes(): a null pointer spoils an entry
    // only when its count is not 0.
    for (int bit = 0; bit < 6; ++bit) ok = ok && (counts[bit] == 0 || !(nulls & (1 << bit)));
    // The 2 is the block's length prefix. A refused entry adds nothing, because the builder skips
    // it whole.
    if (ok) expected += 2 + content;
    acceptable = acceptable && ok;
  }

  std::vector<uint8_t> buffer(capacity);
  MessageBuffer record = {1, buffer.data(), buffer.data(), capacity};
  const uint16_t length = tvmsg::BuildMrdsms(request, record, headerFlag);
  Require(length <= capacity && length <= 65535);
  // The length prefix is checked for incomplete messages too, but it needs two bytes of room.
  if (capacity >= 2) {
    Require(record.cursor == record.base + 2);
    Require((buffer[0] | buffer[1] << 8) == length);
  }
  const bool complete = acceptable && expected <= capacity && expected <= 65535;
  // Checked both ways: good must not survive a skipped field, nor be cleared without cause.
  Require((record.good == 1) == complete);
  if (complete) Require(length == expected);
  return 0;
}
