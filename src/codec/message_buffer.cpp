// MessageBuffer: taking over and handing back the host's record.
#include "codec/message_buffer.h"

namespace tvmsg {

void MessageBuffer::Load(const ::MessageBuffer& record) {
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

void MessageBuffer::Store(::MessageBuffer& record) const {
  record.good = good_;
  if (!lost_) record.cursor = base_ + offset_;
}

}  // namespace tvmsg
