// Win32 side of the thread service: _beginthreadex, manual-reset events, SignalObjectAndWait,
// TerminateThread and module pinning.
#include "platform/thread.h"

#include <windows.h>
#include <process.h>

namespace tvmsg::platform {

struct EventObject {
  HANDLE handle;
};

struct ParkingThread {
  HANDLE thread = nullptr;
  HANDLE runEnded = nullptr;
  HANDLE release = nullptr;
  ThreadEntry entry = nullptr;
  void* argument = nullptr;
  uint32_t result = 0;
};

namespace {

unsigned __stdcall Trampoline(void* argument) {
  ParkingThread* self = static_cast<ParkingThread*>(argument);
  self->result = self->entry(self->argument);
  // Signal and park in one kernel call: once runEnded is set the detach handler may return and
  // the library be unmapped, so this thread must not execute another instruction of it unless it
  // is released (which only happens outside an unload).
  SignalObjectAndWait(self->runEnded, self->release, INFINITE, FALSE);
  return self->result;
}

void CloseRecord(ParkingThread* record) {
  if (record->thread != nullptr) CloseHandle(record->thread);
  if (record->runEnded != nullptr) CloseHandle(record->runEnded);
  if (record->release != nullptr) CloseHandle(record->release);
  delete record;
}

}  // namespace

EventObject* CreateManualEvent(bool signalled) {
  HANDLE handle = CreateEventA(nullptr, TRUE, signalled ? TRUE : FALSE, nullptr);
  if (handle == nullptr) return nullptr;
  return new EventObject{handle};
}

void CloseManualEvent(EventObject* event) {
  if (event == nullptr) return;
  CloseHandle(event->handle);
  delete event;
}

void SignalManualEvent(EventObject* event) {
  if (event != nullptr) SetEvent(event->handle);
}

void ResetManualEvent(EventObject* event) {
  if (event != nullptr) ResetEvent(event->handle);
}

WaitResult WaitManualEvent(EventObject* event, uint32_t ms) {
  if (event == nullptr) return WaitResult::Failed;
  switch (WaitForSingleObject(event->handle, ms)) {
    case WAIT_OBJECT_0:
      return WaitResult::Signalled;
    case WAIT_TIMEOUT:
      return WaitResult::TimedOut;
    default:
      return WaitResult::Failed;
  }
}

ParkingThread* StartParkingThread(ThreadEntry entry, void* argument, uint32_t& threadId) {
  ParkingThread* record = new ParkingThread;
  record->entry = entry;
  record->argument = argument;
  record->runEnded = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  record->release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (record->runEnded == nullptr || record->release == nullptr) {
    CloseRecord(record);
    return nullptr;
  }
  unsigned id = 0;
  uintptr_t handle = _beginthreadex(nullptr, 0, &Trampoline, record, 0, &id);
  if (handle == 0) {
    CloseRecord(record);
    return nullptr;
  }
  record->thread = reinterpret_cast<HANDLE>(handle);
  threadId = id;
  return record;
}

bool WaitRunEnded(ParkingThread* thread, uint32_t ms) {
  return thread != nullptr && WaitForSingleObject(thread->runEnded, ms) == WAIT_OBJECT_0;
}

void EndParkingThread(ParkingThread* thread, bool insideUnload) {
  if (thread == nullptr) return;
  if (insideUnload) {
    // The thread waits in the kernel and holds nothing of ours. Its handle is signalled once the
    // termination is done; the wait is bounded because nothing of the library runs on it anyway.
    TerminateThread(thread->thread, thread->result);
    WaitForSingleObject(thread->thread, 1000);
  } else {
    SetEvent(thread->release);
    WaitForSingleObject(thread->thread, INFINITE);
  }
  CloseRecord(thread);
}

bool PinThisLibrary() {
  HMODULE module = nullptr;
  return GetModuleHandleExA(
             GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
             reinterpret_cast<LPCSTR>(&PinThisLibrary), &module) != 0;
}

}  // namespace tvmsg::platform
