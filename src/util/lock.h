// Lock and ScopedGuard: the library's one re-entrant lock type and its scope-bound holder.
#pragma once

#include <mutex>

namespace tvmsg {

// A re-entrant lock: the thread that holds it may take it again (it must release it as often).
class Lock {
 public:
  Lock() = default;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  void Enter() { mutex_.lock(); }
  void Leave() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

// Holds the given lock (or none, for a null pointer) from construction to destruction.
class ScopedGuard {
 public:
  explicit ScopedGuard(Lock* lock) : lock_(lock) {
    if (lock_ != nullptr) lock_->Enter();
  }
  explicit ScopedGuard(Lock& lock) : ScopedGuard(&lock) {}
  ~ScopedGuard() {
    if (lock_ != nullptr) lock_->Leave();
  }
  ScopedGuard(const ScopedGuard&) = delete;
  ScopedGuard& operator=(const ScopedGuard&) = delete;

 private:
  Lock* lock_;
};

}  // namespace tvmsg
