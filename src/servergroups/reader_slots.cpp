// ReaderSlots: claiming and freeing slots, the shared locks, and the wait for readers.
#include "servergroups/reader_slots.h"

#include <thread>

namespace tvmsg {
namespace {

struct alignas(64) SharedLockSlot {
  Lock lock;
};
SharedLockSlot sharedLocks[ReaderSlots::kSharedLocks];

// The writer's half of the fenced protocol: a sequentially consistent write of its own between
// the changes it published and its reads of the slots.
std::atomic<uint32_t> writerTick{0};

}  // namespace

std::atomic<uintptr_t> ReaderSlots::owners_[kSlots] = {};
ReaderSlots::State ReaderSlots::states_[kSlots];

void ReaderSlots::Prepare() {
  static const bool prepared = [] {
    if (platform::EnableProcessWideBarrier()) {
      barrier_.store(true, std::memory_order_seq_cst);
      readersFence_.store(false, std::memory_order_seq_cst);
    }
    return true;
  }();
  (void)prepared;
}

std::atomic<uint32_t>* ReaderSlots::Claim(uintptr_t token) {
  const size_t home = HomeOf(token);
  for (size_t k = 0; k < kProbe; ++k) {
    const size_t i = (home + k) & (kSlots - 1);
    uintptr_t expected = 0;
    if (owners_[i].load(std::memory_order_relaxed) == 0 &&
        owners_[i].compare_exchange_strong(expected, token, std::memory_order_acq_rel)) {
      return &states_[i].value;
    }
  }
  return nullptr;
}

void ReaderSlots::Release(uintptr_t token) {
  const size_t home = HomeOf(token);
  for (size_t k = 0; k < kProbe; ++k) {
    const size_t i = (home + k) & (kSlots - 1);
    if (owners_[i].load(std::memory_order_relaxed) == token) {
      owners_[i].store(0, std::memory_order_release);
    }
  }
}

void ReaderSlots::ReleaseThisThread() { Release(platform::CurrentThreadToken()); }

Lock& ReaderSlots::SharedLock(uintptr_t token) {
  return sharedLocks[HomeOf(token) % kSharedLocks].lock;
}

void ReaderSlots::WaitForReaders() {
  writerTick.fetch_add(1, std::memory_order_seq_cst);
  if (barrier_.load(std::memory_order_relaxed)) platform::ProcessWideBarrier();
  for (State& state : states_) {
    const uint32_t seen = state.value.load(std::memory_order_seq_cst);
    if ((seen & 1) == 0) continue;
    while (state.value.load(std::memory_order_acquire) == seen) std::this_thread::yield();
  }
  for (SharedLockSlot& slot : sharedLocks) {
    slot.lock.Enter();
    slot.lock.Leave();
  }
}

}  // namespace tvmsg
