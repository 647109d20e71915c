// WireBuffer: bounded little-endian writes and reads over a buffer that belongs to the host.
#pragma once

#include <cstdint>
#include <cstring>

#include "tvmsg/tvmsg.h"

namespace tvmsg {

// Copies `count` bytes in 16-, 8-, 4-byte moves whose last one overlaps the one before. Fields
// are short, and a compiler that knows a bound on `count` turns a plain memcpy into a string
// instruction whose start-up costs more than such a field takes to copy. Long runs (a text of
// kilobytes) go to the runtime's memcpy, whose wider moves win once the run is long.
inline void CopyFieldBytes(uint8_t* to, const uint8_t* from, uint32_t count) {
  if (count > 1024) {
    std::memcpy(to, from, count);
  } else if (count > 64) {
    uint32_t done = 0;
    for (; done + 16 < count; done += 16) std::memcpy(to + done, from + done, 16);
    std::memcpy(to + count - 16, from + count - 16, 16);
  } else if (count > 32) {
    std::memcpy(to, from, 16);
    std::memcpy(to + 16, from + 16, 16);
    std::memcpy(to + count - 32, from + count - 32, 16);
    std::memcpy(to + count - 16, from + count - 16, 16);
  } else if (count >= 16) {
    std::memcpy(to, from, 16);
    std::memcpy(to + count - 16, from + count - 16, 16);
  } else if (count >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + count - 8, from + count - 8, 8);
  } else if (count >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + count - 4, from + count - 4, 4);
  } else if (count > 0) {
    to[0] = from[0];
    to[count / 2] = from[count / 2];
    to[count - 1] = from[count - 1];
  }
}

// A working copy of the host's MessageBuffer record, entirely inline: while a build or a decode
// keeps it in registers, the compiler can see that the buffer's bytes do not alias its fields.
// Every field operation tests its width against the end of the buffer once; one that does not fit
// clears the good flag and changes nothing else. Nothing is ever read or written outside [base,
// base + capacity).
class WireBuffer {
 public:
  WireBuffer() = default;

  // Takes over the host's record. A null base counts as an empty buffer; a cursor outside the
  // buffer is lost: every field fails until Rewind, and Store leaves the host's cursor alone.
  explicit WireBuffer(const MessageBuffer& record) { Load(record); }
  // A buffer already known to be sound: base not null, offset at most capacity.
  WireBuffer(uint8_t* base, uint32_t capacity, uint32_t offset, uint8_t good)
      : good_(good), base_(base), capacity_(capacity), limit_(capacity), offset_(offset) {}
  void Load(const MessageBuffer& record) {
    Attach(record.base, record.capacity);
    good_ = record.good;
    // Addresses are compared as integers: pointer arithmetic on a host's stray cursor could
    // overflow, and comparing pointers into different objects is undefined.
    const uintptr_t base = reinterpret_cast<uintptr_t>(base_);
    const uintptr_t cursor = reinterpret_cast<uintptr_t>(record.cursor);
    if (base_ == nullptr) {
      lost_ = cursor != 0;
    } else {
      // A capacity that runs past the top of the address space is cut to what exists.
      const uintptr_t room = UINTPTR_MAX - base;
      if (room < capacity_) capacity_ = static_cast<uint32_t>(room);
      lost_ = cursor < base || cursor - base > capacity_;
    }
    limit_ = lost_ ? 0 : capacity_;
    offset_ = lost_ ? 0 : static_cast<uint32_t>(cursor - base);
  }
  // Writes the good flag and the cursor back into the host's record.
  void Store(MessageBuffer& record) const {
    record.good = good_;
    if (!lost_) record.cursor = base_ + offset_;
  }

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
    CopyFieldBytes(base_ + offset_, static_cast<const uint8_t*>(data), count);
    offset_ += count;
  }
  // Copies a whole array (never null).
  template <size_t N>
  void PutArray(const uint8_t (&data)[N]) {
    if (!Fits(N)) return;
    std::memcpy(base_ + offset_, data, N);
    offset_ += N;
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
  bool HasRoom(uint32_t count) const { return count <= Remaining(); }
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

// The same puts as WireBuffer without the bound tests, for a body (or the part of a body)
// whose largest possible size has been tested against the room left, up front. A body that sizes
// its later part as it goes can hand the rest over to a WireBuffer that tests every field
// (HandOver) and then take its state back (TakeBack).
class UncheckedWriter {
 public:
  // Writes from `at` on, in the buffer [base, base + capacity); `at` lies in it.
  UncheckedWriter(uint8_t* base, uint32_t capacity, uint8_t* at, uint8_t good)
      : base_(base), end_(base + capacity), at_(at), good_(good) {}

  // Each put works on a local copy of the position, so its byte stores can be merged even where
  // the writer itself lives in memory.
  void PutU8(uint8_t value) {
    uint8_t* at = at_;
    at[0] = value;
    at_ = at + 1;
  }
  void PutU16(uint16_t value) {
    uint8_t* at = at_;
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
    at_ = at + 2;
  }
  void PutU32(uint32_t value) {
    uint8_t* at = at_;
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
    at[2] = static_cast<uint8_t>(value >> 16);
    at[3] = static_cast<uint8_t>(value >> 24);
    at_ = at + 4;
  }
  void PutF32(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    PutU32(bits);
  }
  void PutBytes(const void* data, uint32_t count) {
    if (count == 0) return;
    if (data == nullptr) {
      good_ = 0;
      return;
    }
    PutKnownBytes(static_cast<const uint8_t*>(data), count);
  }
  // Copies `count` bytes from a source already known to hold them (any source when 0).
  void PutKnownBytes(const uint8_t* data, uint32_t count) {
    CopyFieldBytes(at_, data, count);
    at_ += count;
  }
  // Copies exactly N bytes (a run of fields whose memory already holds their wire form).
  template <size_t N>
  void PutRun(const void* data) {
    std::memcpy(at_, data, N);
    at_ += N;
  }
  template <size_t N>
  void PutArray(const uint8_t (&data)[N]) {
    PutRun<N>(data);
  }
  // Copies an N-byte record (N at least 8) that starts with its size byte, with `size` in place
  // of that byte; on a little-endian machine, where the first 8 bytes go out as one move.
  template <size_t N>
  void PutSizedRun(const void* record, uint8_t size) {
    static_assert(N >= 8);
    const uint8_t* from = static_cast<const uint8_t*>(record);
    uint64_t head;
    std::memcpy(&head, from, 8);
    head = (head & ~uint64_t{0xFF}) | size;
    std::memcpy(at_, &head, 8);
    if constexpr (N > 8) std::memcpy(at_ + 8, from + 8, N - 8);
    at_ += N;
  }
  void SetGood(uint8_t value) { good_ = value; }

  // The bytes between the position and the end of the buffer.
  uint32_t Room() const { return static_cast<uint32_t>(end_ - at_); }
  // Bytes from base to the position.
  uint32_t Used() const { return static_cast<uint32_t>(at_ - base_); }
  uint8_t IsGood() const { return good_; }

  // A tested buffer at the same position with the same good flag.
  WireBuffer HandOver() const {
    return WireBuffer(base_, static_cast<uint32_t>(end_ - base_), Used(), good_);
  }
  // Continues where a handed-over buffer stopped.
  void TakeBack(const WireBuffer& buffer) {
    at_ = base_ + buffer.Used();
    good_ = buffer.IsGood();
  }

 private:
  uint8_t* base_;
  uint8_t* end_;
  uint8_t* at_;
  uint8_t good_;
};

}  // namespace tvmsg
