// Fuzzes reply dispatch: the first two bytes are the type code (low byte first), the rest is the
// body. The callbacks walk every field of what they receive and check the count ranges.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/reply_dispatch.h"

namespace {

// Volatile, so the compiler must keep the stores and with them the reads that feed them.
volatile uint8_t sink;

// Sums the bytes so that each one is really read, which lets a memory checker notice a bad pointer
// or a short copy.
void Touch(const void* data, size_t n) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  uint8_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  sink = sum;
}

void Require(bool condition) {
  if (!condition) std::abort();
}

// Checks a count against its inclusive range and requires a null pointer exactly when the count is
// 0. It then reads count bytes, which covers the whole field only where elements are one byte
// wide.
void Counted(uint32_t count, const void* data, uint32_t low, uint32_t high) {
  Require(count >= low && count <= high);
  Require((count == 0) == (data == nullptr));
  if (data != nullptr) Touch(data, count);
}

// Checks the records while the dispatch call is still running, since they are released once the
// callback returns.
class Groups : public GroupCallback {
 public:
  void OnReply81(const SenderAddress*, const Reply81* r) override {
    Counted(r->field4Count, r->field4, 0, 65535);
    // A non-empty text must carry its terminator inside the count, so the last counted byte is 0.
    Require(r->field4Count == 0 || r->field4[r->field4Count - 1] == 0);
    Touch(r, sizeof *r);
  }
  void OnGroupsUpdated(uint32_t, uint32_t) override {}
  void OnReply52(const SenderAddress*, const Reply52* r) override { Touch(r, sizeof *r); }
  void OnReply42(const SenderAddress*, const Reply42* r) override {
    Counted(r->field1Count, r->field1, 1, 20);
    // Counted does not fit here, as this count is in entries, not bytes. Both ends of 1..19
    // matter, and the pointer may not be null.
    Require(r->field2Count >= 1 && r->field2Count <= 19 && r->field2 != nullptr);
    for (int i = 0; i < r->field2Count; ++i) {
      const Reply42Entry& e = r->field2[i];
      Counted(e.field4Count, e.field4, 0, 255);
      // Counted has read only field4Count bytes; this covers the full array. Three items are 3
      // bytes there and 30 here.
      if (e.field4 != nullptr) Touch(e.field4, e.field4Count * sizeof(Item10));
    }
  }
  void OnReply22(const SenderAddress*, const Reply22* r) override {
    Counted(r->field1Count, r->field1, 1, 20);
    Counted(r->field2Count, r->field2, 1, 20);
  }
  void OnReply54(const SenderAddress*, const Reply54* r) override { Touch(r, sizeof *r); }
  void OnReply58(const SenderAddress*, const Reply58* r) override {
    Counted(r->field1Count, r->field1, 1, 20);
  }
  void OnReply34(const SenderAddress*, const Reply34* r) override {
    Counted(r->field1Count, r->field1, 1, 20);
    Counted(r->field3Count, r->field3, 0, 255);
  }
  void OnReply49(const SenderAddress*, const Reply49* r) override {
    Counted(r->field1Count, r->field1, 1, 20);
    Counted(r->field2Count, r->field2, 1, 20);
  }
  void OnReply33(const SenderAddress*, const Reply33* r) override {
    Counted(r->field2Count, r->field2, 1, 20);
  }
};

// The first two slots abort because decoding a reply must never reach them; a call there means a
// wrong slot was chosen.
class Replies : public ReplyCallback {
 public:
  void Unused() override { std::abort(); }
  void OnGroupsUpdated(uint32_t, uint32_t) override { std::abort(); }
  void OnReply02(const SenderAddress*, const Reply02* r) override { Touch(r, sizeof *r); }
  void OnReply03(const SenderAddress*, const Reply03* r) override { Touch(r, sizeof *r); }
  void OnReply12(const SenderAddress*, const Reply12* r) override { Touch(r, sizeof *r); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The bytes 0x58 0x17 give 0x1758. Shorter inputs hold no type code and are dropped above.
  const uint16_t type = static_cast<uint16_t>(data[0] | data[1] << 8);
  // An exactly sized copy, so that any read past the datagram's end is caught.
  std::vector<uint8_t> body(data + 2, data + size);
  // The type code is already stripped, so the cursor starts at the base. A two-byte input gives an
  // empty body with capacity 0.
  MessageBuffer record = {1, body.data(), body.data(), static_cast<uint32_t>(body.size())};
  Groups groups;
  Replies replies;
  // The sender is a fixed dummy, since no callback here looks at it. Both objects are passed so
  // that codes of either interface can be delivered.
  tvmsg::DispatchReply(0x7F000001, 1, type, record, &groups, &replies);
  // Holds for unknown codes and bad bodies as well; standing exactly at the end is allowed.
  Require(record.cursor >= record.base && record.cursor <= record.base + record.capacity);
  return 0;
}
