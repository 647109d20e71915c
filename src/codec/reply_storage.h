// ReplyStorage: where one reply decode keeps the copies and arrays that its record points to.
#pragma once

#include <cstdint>
#include <new>

namespace tvmsg {

// Storage that belongs to one decoding call: its first kStackBytes on the call's stack, the rest
// in one large block of kLargeBlockBytes, taken on first need and held until the storage goes.
// The large block is one of kBlockSlots process-wide blocks (the one that the calling thread held
// last when it is free, found without a TLS index), or one from the heap when every slot is held.
// A decode nested in a callback has a ReplyStorage of its own, and so a block of its own. Records
// and their elements are packed, so nothing that it hands out is aligned.
class ReplyStorage {
 public:
  static constexpr uint32_t kStackBytes = 1024;
  static constexpr uint32_t kLargeBlockBytes = 0x10000;
  static constexpr uint32_t kBlockSlots = 64;

  ReplyStorage() = default;
  ~ReplyStorage() {
    if (large_ != nullptr) ReleaseLarge();
  }
  ReplyStorage(const ReplyStorage&) = delete;
  ReplyStorage& operator=(const ReplyStorage&) = delete;

  // `bytes` (above 0) of uninitialised storage. Throws std::bad_alloc when the large block is
  // needed, every slot is held and the heap has none, or when more than a large block is asked.
  uint8_t* Take(uint32_t bytes) {
    if (bytes <= kStackBytes - stackUsed_) {
      uint8_t* at = stack_ + stackUsed_;
      stackUsed_ += bytes;
      return at;
    }
    return TakeLarge(bytes);
  }
  // Room for `count` (above 0) elements, which the caller sets field by field.
  template <typename T>
  T* TakeArray(uint32_t count) {
    return reinterpret_cast<T*>(Take(static_cast<uint32_t>(count * sizeof(T))));
  }
  // How much has been taken, and giving back all that was taken since (a block once held stays
  // held until the storage goes).
  struct Mark {
    uint32_t stackUsed;
    uint32_t largeUsed;
  };
  Mark Here() const { return Mark{stackUsed_, largeUsed_}; }
  void Return(Mark mark) {
    stackUsed_ = mark.stackUsed;
    largeUsed_ = mark.largeUsed;
  }

 private:
  uint8_t* TakeLarge(uint32_t bytes) {
    if (large_ == nullptr) AcquireLarge();
    if (bytes > kLargeBlockBytes - largeUsed_) throw std::bad_alloc();
    uint8_t* at = large_ + largeUsed_;
    largeUsed_ += bytes;
    return at;
  }
  // Sets large_ (and slot_ or heap_); std::bad_alloc when it can have no block.
  void AcquireLarge();
  // Gives back the block that large_ is.
  void ReleaseLarge();
  bool Hold(uint32_t index);

  static constexpr uint32_t kNoSlot = UINT32_MAX;

  uint32_t stackUsed_ = 0;
  uint32_t largeUsed_ = 0;
  uint8_t* large_ = nullptr;
  uint32_t slot_ = kNoSlot;  // the slot whose block large_ is, or kNoSlot
  uint8_t* heap_ = nullptr;  // large_ when it came from the heap
  uint8_t stack_[kStackBytes];
};

}  // namespace tvmsg
