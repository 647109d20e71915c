// MessageBuffer: bounded little-endian writes and reads over a buffer that belongs to the host.
#pragma once

#include <cstdint>
#include <cstring>

#include "tvmsg/tvmsg.h"

namespace tvmsg {

// A working copy of the host's MessageBuffer record. Every field operation tests its width
// against the end of the buffer once; one that does not fit clears the good flag and changes
// nothing else. Nothing is ever read or written outside [base, base + capacity).
class MessageBuffer {
 public:
  MessageBuffer() = default;

  // Takes over the host's record. A null base counts as an empty buffer; a cursor outside the
  // buffer is lost: every field fails until Rewind, and Store leaves the host's cursor alone.
  explicit MessageBuffer(const ::MessageBuffer& record) { Load(record); }
  void Load(const ::MessageBuffer& record);
  // Writes the good flag and the cursor back into the host's record.
  void Store(::MessageBuffer& record) const;

  // good = 1, base = data, cursor = base, capacity as given.
  void Attach(uint8_t* data, uint32_t capacity) {
    good_ = 1;
    base_ = data;
    capacity_ = data != nullptr ? capacity : 0;
    limit_ = capacity_;
    offset_ = 0;
    lost_ = false;
  }
  // Lowers the end of the buffer to `limit` bytes from base, if it lies further.
  // A cursor already past the new end is lost.
  void Limit(uint32_t limit) {
    if (limit >= capacity_) return;
    capacity_ = limit;
    if (offset_ > capacity_) {
      lost_ = true;
      offset_ = 0;
      limit_ = 0;
    } else if (!lost_) {
      limit_ = capacity_;
    }
  }

  void PutU8(uint8_t value) {
    if (Fits(1)) base_[offset_++] = value;
  }
  void PutU16(uint16_t value) {
    if (!Fits(2)) return;
    uint8_t* at = base_ + offset_;
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
    offset_ += 2;
  }
  void PutU32(uint32_t value) {
    if (!Fits(4)) return;
    uint8_t* at = base_ + offset_;
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
    at[2] = static_cast<uint8_t>(value >> 16);
    at[3] = static_cast<uint8_t>(value >> 24);
    offset_ += 4;
  }
  void PutF32(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    PutU32(bits);
  }
  // Copies `count` bytes; a count of 0 always succeeds. A null source with a count clears good.
  void PutBytes(const void* data, uint32_t count) {
    if (count == 0) return;
    if (data == nullptr) {
      good_ = 0;
      return;
    }
    if (!Fits(count)) return;
    std::memcpy(base_ + offset_, data, count);
    offset_ += count;
  }

  // 0xFF, 0xFFFF and 0 when the field does not fit.
  uint8_t GetU8() { return Fits(1) ? base_[offset_++] : 0xFF; }
  uint16_t GetU16() {
    if (!Fits(2)) return 0xFFFF;
    const uint8_t* at = base_ + offset_;
    offset_ += 2;
    return static_cast<uint16_t>(at[0] | at[1] << 8);
  }
  uint32_t GetU32() {
    if (!Fits(4)) return 0;
    const uint8_t* at = base_ + offset_;
    offset_ += 4;
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
           static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
  }
  // The `count` bytes at the cursor, in place, or null when they do not fit. Valid as long as the
  // host's buffer.
  const uint8_t* TakeBytes(uint32_t count) {
    if (!Fits(count)) return nullptr;
    const uint8_t* at = base_ + offset_;
    offset_ += count;
    return at;
  }

  void SetGood(uint8_t value) { good_ = value; }
  uint8_t IsGood() const { return good_; }
  // Bytes from base to the cursor; 0 while the cursor is lost.
  uint32_t Used() const { return offset_; }
  uint32_t Remaining() const { return limit_ - offset_; }
  void Rewind() {
    offset_ = 0;
    limit_ = capacity_;
    lost_ = false;
  }

 private:
  // One comparison; the subtraction cannot wrap because offset_ never passes limit_.
  bool Fits(uint32_t width) {
    if (width <= limit_ - offset_) return true;
    good_ = 0;
    return false;
  }

  uint8_t good_ = 0;
  bool lost_ = false;
  uint8_t* base_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t limit_ = 0;  // capacity_, or 0 while the cursor is lost
  uint32_t offset_ = 0;
};

}  // namespace tvmsg
