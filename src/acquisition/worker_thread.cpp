// WorkerThread: start, stop flag, running test and the bounded join.
#include "acquisition/worker_thread.h"

#include "platform/abandonable_call.h"
#include "platform/library_keeping.h"

namespace tvmsg {

WorkerThread::WorkerThread() = default;

WorkerThread::~WorkerThread() {
  ScopedGuard hold(startLock_);
  // A run that has not ended keeps its record and event: the thread still uses them.
  if (handle_ != nullptr && !platform::WaitRunEnded(handle_, 0)) return;
  platform::EndParkingThread(handle_, false);
  handle_ = nullptr;
  magic_ = 0;
}

bool WorkerThread::Start(const char* name) {
  {
    ScopedGuard hold(startLock_);
    if (name != nullptr) name_ = name;
    if (IsRunning()) return false;
    if (handle_ != nullptr) {
      // The previous run has ended and its thread is parked: let it go before starting another.
      platform::EndParkingThread(handle_, false);
      handle_ = nullptr;
    }
    {
      ScopedGuard stop(stopLock_);
      stopRequested_ = false;
    }
    handle_ = platform::StartParkingThread(&WorkerThread::Entry, this);
    if (handle_ == nullptr) return false;
  }
  // Nothing is waited for (the loader lock, rule 1 of docs/lifecycle.md): LSG may run under
  // another library's entry point; an unload before the run withdraws the start (see Join).
  return true;
}

bool WorkerThread::IsRunning() {
  ScopedGuard hold(startLock_);
  return handle_ != nullptr && !platform::WaitRunEnded(handle_, 0);
}

void WorkerThread::RequestStop() {
  ScopedGuard hold(stopLock_);
  stopRequested_ = true;
}

bool WorkerThread::IsStopRequested() {
  ScopedGuard hold(stopLock_);
  return stopRequested_;
}

bool WorkerThread::Join(uint32_t waitMs, bool insideUnload) {
  ScopedGuard hold(startLock_);
  if (handle_ == nullptr) return true;
  // A thread that has not entered its run is told not to (rule 1 of docs/lifecycle.md).
  if (!platform::WithdrawStart(handle_) && !platform::WaitRunEnded(handle_, waitMs)) return false;
  platform::EndParkingThread(handle_, insideUnload);
  handle_ = nullptr;
  return true;
}

bool WorkerThread::KeepLibraryUntilRunEnds() {
  ScopedGuard hold(startLock_);
  return platform::KeepLibraryForThread(handle_);
}

bool WorkerThread::LeftInAbandonedCall() {
  ScopedGuard hold(startLock_);
  return platform::LeftInAbandonedCall(handle_);
}

std::string WorkerThread::Name() {
  ScopedGuard hold(startLock_);
  return name_;
}

uint32_t WorkerThread::Run() { return 0; }

uint32_t WorkerThread::Entry(void* argument) {
  WorkerThread* self = static_cast<WorkerThread*>(argument);
  if (self->magic_ != kMagic) return 0;
  try {
    return self->Run();
  } catch (...) {
    // An exception must not leave a thread: the runtime would end the host process.
    return 0;
  }
}

}  // namespace tvmsg
