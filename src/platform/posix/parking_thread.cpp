// POSIX side of the parking thread: pthreads. A new or parked thread needs no loader lock here
// (docs/lifecycle.md), so a parked thread is always released and joined.
#include "platform/parking_thread.h"

#include <pthread.h>

#include <atomic>

#include "event_object.h"

namespace tvmsg::platform {

using posix::Signal;
using posix::Wait;

struct ParkingThread {
  pthread_t thread{};
  // The claim on the start: 0 pending, 1 entered, 2 withdrawn.
  std::atomic<int> start{0};
  ThreadEntry entry = nullptr;
  void* argument = nullptr;
  EventObject runEnded;
  EventObject release;
};

namespace {

void* Trampoline(void* argument) {
  ParkingThread* self = static_cast<ParkingThread*>(argument);
  int pending = 0;
  if (self->start.compare_exchange_strong(pending, 1)) self->entry(self->argument);
  Signal(self->runEnded);
  Wait(self->release, kWaitForever);
  return nullptr;
}

}  // namespace

ParkingThread* StartParkingThread(ThreadEntry entry, void* argument) {
  ParkingThread* record = new ParkingThread;
  record->entry = entry;
  record->argument = argument;
  if (pthread_create(&record->thread, nullptr, &Trampoline, record) != 0) {
    delete record;
    return nullptr;
  }
  return record;
}

bool WithdrawStart(ParkingThread* thread) {
  int pending = 0;
  // A withdrawn thread leaves at once and is joined (docs/lifecycle.md).
  if (thread == nullptr || !thread->start.compare_exchange_strong(pending, 2)) return false;
  Signal(thread->runEnded);
  return true;
}

bool WaitRunEnded(ParkingThread* thread, uint32_t ms) {
  return thread != nullptr && Wait(thread->runEnded, ms);
}

void EndParkingThread(ParkingThread* thread, bool /*insideUnload*/) {
  if (thread == nullptr) return;
  Signal(thread->release);
  pthread_join(thread->thread, nullptr);
  delete thread;
}

void ReleaseParkingThread(ParkingThread* thread) { EndParkingThread(thread, false); }

bool EndReleasedThreads() { return true; }

}  // namespace tvmsg::platform
