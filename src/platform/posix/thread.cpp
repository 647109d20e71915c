// POSIX stand-in for the Win32 thread service: pthreads, and events made of a mutex, a condition
// variable and a flag. There is no loader lock here, so a parked thread is always released and
// joined. Keeping the library for a thread has no twin: glibc unmaps an object once its dlclose
// has begun, whatever its destructors do (RTLD_NODELETE taken there is measured to be ignored).
#include "platform/thread.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tvmsg::platform {

struct EventObject {
  std::mutex mutex;
  std::condition_variable changed;
  bool signalled = false;
};

struct ParkingThread {
  pthread_t thread{};
  ThreadEntry entry = nullptr;
  void* argument = nullptr;
  EventObject runEnded;
  EventObject release;
};

namespace {

void Signal(EventObject& event) {
  {
    std::lock_guard<std::mutex> hold(event.mutex);
    event.signalled = true;
  }
  event.changed.notify_all();
}

bool Wait(EventObject& event, uint32_t ms) {
  std::unique_lock<std::mutex> hold(event.mutex);
  if (ms == kWaitForever) {
    event.changed.wait(hold, [&] { return event.signalled; });
    return true;
  }
  return event.changed.wait_for(hold, std::chrono::milliseconds(ms),
                                [&] { return event.signalled; });
}

void* Trampoline(void* argument) {
  ParkingThread* self = static_cast<ParkingThread*>(argument);
  self->entry(self->argument);
  Signal(self->runEnded);
  Wait(self->release, kWaitForever);
  return nullptr;
}

std::atomic<uint32_t> nextThreadId{1};

}  // namespace

EventObject* CreateManualEvent(bool signalled) {
  EventObject* event = new EventObject;
  event->signalled = signalled;
  return event;
}

void CloseManualEvent(EventObject* event) { delete event; }

void SignalManualEvent(EventObject* event) {
  if (event != nullptr) Signal(*event);
}

void ResetManualEvent(EventObject* event) {
  if (event == nullptr) return;
  std::lock_guard<std::mutex> hold(event->mutex);
  event->signalled = false;
}

WaitResult WaitManualEvent(EventObject* event, uint32_t ms) {
  if (event == nullptr) return WaitResult::Failed;
  return Wait(*event, ms) ? WaitResult::Signalled : WaitResult::TimedOut;
}

ParkingThread* StartParkingThread(ThreadEntry entry, void* argument, uint32_t& threadId) {
  ParkingThread* record = new ParkingThread;
  record->entry = entry;
  record->argument = argument;
  if (pthread_create(&record->thread, nullptr, &Trampoline, record) != 0) {
    delete record;
    return nullptr;
  }
  // pthread_t is no number; the id only has to tell runs apart.
  threadId = nextThreadId.fetch_add(1, std::memory_order_relaxed);
  return record;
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

bool KeepLibraryForThread(ParkingThread* /*thread*/) { return false; }


}  // namespace tvmsg::platform
