// Win32: what the parking threads, the library keeping and the abandonable calls share: a
// thread's record, the list of threads and its lock, and the kernel32 entries they leave through.
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/dynamic_library.h"
#include "platform/library_keeping.h"
#include "platform/parking_thread.h"

namespace tvmsg::platform {

struct StartGate;

struct ParkingThread {
  HANDLE thread = nullptr;
  // The thread's start routine; freed here once the thread has passed it, by the thread itself
  // when its start was withdrawn.
  StartGate* gate = nullptr;
  DWORD threadId = 0;
  // Its start was withdrawn, or an unload abandoned a call it made: either way it leaves in code
  // outside the image, using nothing of this record.
  bool withdrawn = false;
  bool leftInCall = false;
  ParkingThread* next = nullptr;  // in `threads`, under `callLock`
  HANDLE runEnded = nullptr;
  HANDLE release = nullptr;
  ThreadEntry entry = nullptr;
  void* argument = nullptr;
  uint32_t result = 0;
  // Set when the detach handler had to leave the thread running: it then holds a reference to
  // this library (and its imports) that it drops as it exits.
  volatile LONG keepsLibrary = 0;
  HMODULE library = nullptr;
  // Released by ReleaseParkingThread: in `released`, under `callLock`; set to 1 by the thread
  // once it uses nothing of the record and has only its return left in the image.
  ParkingThread* nextReleased = nullptr;
  volatile LONG leftRecord = 0;
};

namespace win {

// The threads started here, under the call lock. The lock is a plain word (held for a few
// instructions only), so that it needs neither construction nor destruction; the abandonable
// calls' list is under it too.
extern volatile LONG callLock;
extern ParkingThread* threads;
extern ParkingThread* released;

class CallLockGuard {
 public:
  CallLockGuard() {
    while (InterlockedExchange(&callLock, 1) != 0) Sleep(0);
  }
  ~CallLockGuard() { InterlockedExchange(&callLock, 0); }
  CallLockGuard(const CallLockGuard&) = delete;
  CallLockGuard& operator=(const CallLockGuard&) = delete;
};

template <typename T>
void Unlink(T*& head, T* item) {
  for (T** link = &head; *link != nullptr; link = &(*link)->next) {
    if (*link == item) {
      *link = item->next;
      return;
    }
  }
}

// The kernel32 functions the gates and calls leave through, looked up once when the first thread
// is started, never on the refresh thread (rule 2 of docs/lifecycle.md).
struct KernelEntries {
  FARPROC virtualFree;
  FARPROC exitThread;
  FARPROC freeLibraryAndExitThread;
  FARPROC loadLibraryEx;  // LoadLibraryExA, for the refresh thread's library search
};
const KernelEntries& Kernel();

// An abandonable call (platform::CallAbandonable) of function(text, number, third), cdecl or
// stdcall (`stdcall` matters only when no page of its own can be had). `owner`: the module the
// function belongs to, which an abandoned call's thread releases as it leaves; with
// `releaseResult` it releases the module the call returned instead (a call that loads one).
struct OutsideCall {
  void* function = nullptr;
  const char* text = nullptr;
  uintptr_t number = 0;
  uintptr_t third = 0;
  LibraryHandle owner = nullptr;
  bool releaseResult = false;
  bool stdcall = false;
};
bool CallOutside(const OutsideCall& call, uintptr_t& result);

// What a thread that takes the library with it calls last (SetFinalRelease). Plain storage: it is
// read in an image whose static objects are destroyed.
extern FinalRelease finalRelease;

}  // namespace win
}  // namespace tvmsg::platform
