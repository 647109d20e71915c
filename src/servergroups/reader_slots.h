// ReaderSlots: how selections announce themselves, so that a change can wait for the selections
// in progress without the selections taking a lock or making a locked write.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/memory_barrier.h"
#include "util/lock.h"

namespace tvmsg {

// One slot per host thread (claimed on its first selection and kept; a thread that ends hands its
// slot to the next thread with its identity, or frees it through ReleaseThisThread). A selection
// marks its slot odd with a plain store and even again when it ends; WaitForReaders makes every
// thread pass a memory barrier and then waits for each odd slot to change. A thread that finds no
// slot selects under one of a few shared locks instead, which WaitForReaders passes too.
class ReaderSlots {
 public:
  static constexpr size_t kSlots = 256;
  // How far from its home slot a thread looks for its own or a free one.
  static constexpr size_t kProbe = 16;
  static constexpr size_t kSharedLocks = 8;

  // Sets up the process-wide barrier once; call before the first selection (tables do).
  static void Prepare();
  // Returns once every selection that was in progress when it was called has ended. Must not be
  // called from inside a selection.
  static void WaitForReaders();
  // Frees the calling thread's slot; for a thread that ends (Win32 thread detach).
  static void ReleaseThisThread();

  // The state of the slot that `token` owns, claiming a free one near its home if it has none;
  // null when there is none to claim.
  static std::atomic<uint32_t>* StateOf(uintptr_t token) {
    const size_t home = HomeOf(token);
    for (size_t k = 0; k < kProbe; ++k) {
      const size_t i = (home + k) & (kSlots - 1);
      if (owners_[i].load(std::memory_order_relaxed) == token) return &states_[i].value;
    }
    return Claim(token);
  }
  // The state of `token`'s home slot when `token` owns it, else null.
  static std::atomic<uint32_t>* HomeStateOf(uintptr_t token) {
    const size_t home = HomeOf(token);
    return owners_[home].load(std::memory_order_relaxed) == token ? &states_[home].value : nullptr;
  }
  // Marks a selection in a slot whose even state was `before`, and its end.
  static void Announce(std::atomic<uint32_t>& state, uint32_t before) {
    if (ReadersFence()) {
      state.exchange(before + 1, std::memory_order_seq_cst);
    } else {
      // The writer's process-wide barrier orders this store before the loads that follow.
      state.store(before + 1, std::memory_order_relaxed);
      std::atomic_signal_fence(std::memory_order_seq_cst);
    }
  }
  static void Conclude(std::atomic<uint32_t>& state, uint32_t before) {
    state.store(before + 2, std::memory_order_release);
  }
  // Announce and Conclude for a scope.
  class Announcement {
   public:
    Announcement(std::atomic<uint32_t>& state, uint32_t before) : state_(state), before_(before) {
      Announce(state, before);
    }
    ~Announcement() { Conclude(state_, before_); }
    Announcement(const Announcement&) = delete;
    Announcement& operator=(const Announcement&) = delete;

   private:
    std::atomic<uint32_t>& state_;
    const uint32_t before_;
  };
  // Gives up the slot that `token` owns, if any; it must not be inside a selection.
  static void Release(uintptr_t token);
  // The shared lock for a thread without a slot.
  static Lock& SharedLock(uintptr_t token);
  // Readers fence their announcement themselves when the platform has no process-wide barrier.
  static bool ReadersFence() { return readersFence_.load(std::memory_order_relaxed); }

 private:
  struct alignas(64) State {
    std::atomic<uint32_t> value;  // zero: static storage
  };
  static size_t HomeOf(uintptr_t token) {
    uint64_t x = token;
    x ^= x >> 29;
    x *= 0x9E3779B97F4A7C15ull;
    static_assert(kSlots == 256, "the home is the top byte of the mix");
    return static_cast<size_t>(x >> 56);
  }
  static std::atomic<uint32_t>* Claim(uintptr_t token);

  // Defined in the source file, not inline: an inline (COMDAT) array is stored as 17 KB of zero
  // bytes in the DLL's image, a plain one takes no file space.
  static std::atomic<uintptr_t> owners_[kSlots];
  static State states_[kSlots];
  static inline std::atomic<bool> readersFence_{true};
  static inline std::atomic<bool> barrier_{false};
};

// Announces one selection of the calling thread for the scope's lifetime, in the thread's slot
// wherever it lies, or under a shared lock. Inside a selection of the same thread (an interrupting
// call), the outer one's announcement covers it.
class SelectionScope {
 public:
  SelectionScope() {
    const uintptr_t token = platform::CurrentThreadToken();
    std::atomic<uint32_t>* state = ReaderSlots::StateOf(token);
    if (state == nullptr) {
      shared_ = &ReaderSlots::SharedLock(token);
      shared_->Enter();
      return;
    }
    const uint32_t before = state->load(std::memory_order_relaxed);
    if ((before & 1) != 0) return;
    state_ = state;
    before_ = before;
    ReaderSlots::Announce(*state, before);
  }
  ~SelectionScope() {
    if (state_ != nullptr) {
      ReaderSlots::Conclude(*state_, before_);
    } else if (shared_ != nullptr) {
      shared_->Leave();
    }
  }
  SelectionScope(const SelectionScope&) = delete;
  SelectionScope& operator=(const SelectionScope&) = delete;

 private:
  std::atomic<uint32_t>* state_ = nullptr;
  uint32_t before_ = 0;
  Lock* shared_ = nullptr;
};

}  // namespace tvmsg
