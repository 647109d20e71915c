// Win32 side of the thread service: _beginthreadex, manual-reset events, SignalObjectAndWait,
// TerminateThread, and module references that a thread outliving an unload releases itself.
#include "platform/thread.h"

#include <windows.h>
// process.h after windows.h, as the SDK documents.
#include <process.h>

#include <algorithm>
#include <vector>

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
  // Set when the detach handler had to leave the thread running: it then holds a reference to
  // this library (and its imports) that it drops as it exits.
  volatile LONG keepsLibrary = 0;
  HMODULE library = nullptr;
};

namespace {

// Plain storage: it is read in an image whose static objects are destroyed.
FinalRelease finalRelease = nullptr;

unsigned __stdcall Trampoline(void* argument) {
  ParkingThread* self = static_cast<ParkingThread*>(argument);
  self->result = self->entry(self->argument);
  // Signal and park in one kernel call: once runEnded is set the detach handler may return and
  // the library be unmapped, so this thread must not execute another instruction of it unless it
  // is released (which only happens outside an unload).
  SignalObjectAndWait(self->runEnded, self->release, INFINITE, FALSE);
  // Released either by a normal shutdown, or because the unload left this thread behind; in the
  // second case the reference keeps the library mapped until this call, which does not return.
  if (InterlockedCompareExchange(&self->keepsLibrary, 0, 0) != 0) {
    if (finalRelease != nullptr) finalRelease();
    FreeLibraryAndExitThread(self->library, self->result);
  }
  return self->result;
}

// Pins every library that `module` imports, and theirs, each once.
void PinImportsOf(HMODULE module, std::vector<HMODULE>& pinned) {
  const BYTE* base = reinterpret_cast<const BYTE*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return;
  for (const auto* entry =
           reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       entry->Name != 0; ++entry) {
    HMODULE imported = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_PIN,
                            reinterpret_cast<LPCSTR>(base + entry->Name), &imported) ||
        imported == nullptr)
      continue;
    if (std::find(pinned.begin(), pinned.end(), imported) != pinned.end()) continue;
    pinned.push_back(imported);
    PinImportsOf(imported, pinned);
  }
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

ParkingThread* StartParkingThread(ThreadEntry entry, void* argument) {
  ParkingThread* record = new ParkingThread;
  record->entry = entry;
  record->argument = argument;
  record->runEnded = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  record->release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (record->runEnded == nullptr || record->release == nullptr) {
    CloseRecord(record);
    return nullptr;
  }
  uintptr_t handle = _beginthreadex(nullptr, 0, &Trampoline, record, 0, nullptr);
  if (handle == 0) {
    CloseRecord(record);
    return nullptr;
  }
  record->thread = reinterpret_cast<HANDLE>(handle);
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

bool KeepLibraryForThread(ParkingThread* thread) {
  if (thread == nullptr) return false;
  HMODULE self = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCSTR>(&Trampoline), &self))
    return false;
  // The unload has already released this library's imports and theirs, and one that only this
  // library used (ws2_32 and what it uses, for instance) would be unmapped under the thread all
  // the same. Those are system libraries: pin them for the rest of the process.
  std::vector<HMODULE> pinned;
  PinImportsOf(self, pinned);
  thread->library = self;
  InterlockedExchange(&thread->keepsLibrary, 1);
  // A thread already parked wakes now; one still running passes its park at once.
  SetEvent(thread->release);
  return true;
}

void SetFinalRelease(FinalRelease release) { finalRelease = release; }

bool StartWaitsForLoaderLock() { return true; }

bool RunBlockingCall(BlockingEntry entry, void* argument) {
  entry(argument);
  return true;
}

bool AbandonBlockingCalls(uint32_t /*ms*/) { return true; }

}  // namespace tvmsg::platform
