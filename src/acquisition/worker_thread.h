// WorkerThread: one OS thread with a name, a stop flag and two locks; a subclass's Run is its body.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/parking_thread.h"
#include "util/lock.h"

namespace tvmsg {

class WorkerThread {
 public:
  WorkerThread();
  // The owner must have seen Join succeed (or never started a thread): a run still going is left
  // to itself rather than destroyed under it.
  virtual ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Stores `name` (kept when null) and, unless a run is going, clears the stop flag and creates a
  // thread that runs Run. True when a thread was created; false when one runs already or the
  // platform refused. Returns at once; the thread enters its run when the platform lets it.
  bool Start(const char* name);
  // True from Start until Run has returned.
  bool IsRunning();
  // Sets the stop flag; Run is expected to look at it and return.
  void RequestStop();
  bool IsStopRequested();
  // Withdraws the start of a thread that has not entered its run, or waits up to `waitMs` for the
  // run to end; then ends its OS thread. True when no run is going any more; false when it still
  // goes, in which case nothing was touched. `insideUnload`: called
  // from the library's detach handler (see platform::EndParkingThread).
  bool Join(uint32_t waitMs, bool insideUnload);

  // Called from the detach handler when Join has timed out: the thread keeps the library mapped
  // until its run ends and then releases it itself. The object must stay alive for good. False
  // when the platform cannot do that.
  bool KeepLibraryUntilRunEnds();
  // True when an unload abandoned a call the run was making (platform::LeftInAbandonedCall): the
  // thread never comes back into the library, and the object must stay alive for good.
  bool LeftInAbandonedCall();

  std::string Name();

  // The thread's body; its result is the thread's exit code. The base does nothing and returns 0.
  virtual uint32_t Run();

 private:
  static uint32_t Entry(void* self);

  static constexpr uint32_t kMagic = 0x12345678;

  std::string name_;
  platform::ParkingThread* handle_ = nullptr;
  bool stopRequested_ = false;
  Lock startLock_;
  Lock stopLock_;
  uint32_t magic_ = kMagic;
};

}  // namespace tvmsg
