// ReplyStorage's large blocks: one per slot, process-wide, and the heap when all are held.
#include "codec/reply_storage.h"

#include <atomic>
#include <cstddef>
#include <initializer_list>

#include "platform/memory_barrier.h"

namespace tvmsg {
namespace {

constexpr uint32_t kBlockSlots = ReplyStorage::kBlockSlots;
constexpr uint32_t kLargeBlockBytes = ReplyStorage::kLargeBlockBytes;

// A decode holds a slot for as long as it runs. It looks first for the slot its thread held last,
// near the thread's home (a mix of the thread's token, so no TLS index is needed), then for one
// that no thread has held yet, then for any free one; a decode nested in a callback finds its
// thread's slot held and takes another. So a thread keeps to one block, whose lines stay in its
// CPU's cache, kBlockSlots decodes of large replies run at once without the heap, and only when
// every slot is held does a decode take a block from the heap.
//
// What the threads share is laid out so that a thread in its own slot writes no line that another
// reads: each held flag has two cache lines to itself (processors fetch lines in pairs), written
// only by the decode that holds it, and the owners, which every search reads, are written only
// when a slot changes hands.
constexpr size_t kCacheLine = 64;
// How far from its home a thread looks for the slot it held last.
constexpr uint32_t kOwnProbe = 8;

struct alignas(2 * kCacheLine) HeldFlag {
  std::atomic<uint32_t> held{0};  // 1 while a decode holds the slot's block
};
HeldFlag slotHeld[kBlockSlots];
// The token of the thread that held each slot last, 0 for none.
alignas(kCacheLine) std::atomic<uintptr_t> slotOwners[kBlockSlots];
alignas(kCacheLine) uint8_t slotBlocks[kBlockSlots][kLargeBlockBytes];

uint32_t HomeSlot(uintptr_t token) {
  uint64_t x = token;
  x ^= x >> 29;
  x *= 0x9E3779B97F4A7C15ull;
  static_assert(kBlockSlots == 64, "the home is the top six bits of the mix");
  return static_cast<uint32_t>(x >> 58);
}

}  // namespace

void ReplyStorage::AcquireLarge() {
  const uintptr_t token = platform::CurrentThreadToken();
  const uint32_t home = HomeSlot(token);
  for (uint32_t k = 0; k < kOwnProbe; ++k) {
    const uint32_t index = (home + k) % kBlockSlots;
    if (slotOwners[index].load(std::memory_order_relaxed) == token && Hold(index)) return;
  }
  for (const bool fresh : {true, false}) {
    for (uint32_t k = 0; k < kBlockSlots; ++k) {
      const uint32_t index = (home + k) % kBlockSlots;
      std::atomic<uintptr_t>& owner = slotOwners[index];
      if (fresh && owner.load(std::memory_order_relaxed) != 0) continue;
      if (Hold(index)) {
        if (owner.load(std::memory_order_relaxed) != token) {
          owner.store(token, std::memory_order_relaxed);
        }
        return;
      }
    }
  }
  heap_ = new uint8_t[kLargeBlockBytes];
  large_ = heap_;
}

bool ReplyStorage::Hold(uint32_t index) {
  std::atomic<uint32_t>& held = slotHeld[index].held;
  uint32_t free = 0;
  if (held.load(std::memory_order_relaxed) != 0 ||
      !held.compare_exchange_strong(free, 1, std::memory_order_acquire,
                                    std::memory_order_relaxed)) {
    return false;
  }
  slot_ = index;
  large_ = slotBlocks[index];
  return true;
}

void ReplyStorage::ReleaseLarge() {
  if (slot_ != kNoSlot) {
    slotHeld[slot_].held.store(0, std::memory_order_release);
  } else {
    delete[] heap_;
  }
}

}  // namespace tvmsg
