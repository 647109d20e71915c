// Win32 side of the parking thread: CreateThread through a start gate outside the image,
// SignalObjectAndWait to park, TerminateThread inside an unload.
#include "platform/parking_thread.h"

#include <windows.h>

#include <cstddef>
#include <cstring>

#include "platform/unload_budget.h"
#include "thread_records.h"

namespace tvmsg::platform {

using win::CallLockGuard;
using win::Kernel;

// The start gate (rule 1 of docs/lifecycle.md): a start routine inside the image could only run
// after the unmapping, so the routine is a few bytes in a page of its own. It claims the start
// with one locked exchange (pending -> entered) and jumps into the image, or, when the detach
// handler has withdrawn the start first (pending -> withdrawn), frees its own page and exits the
// thread without touching the image: VirtualFree returns straight into ExitThread, whose
// arguments lie ready on the stack.
struct StartGate {
  unsigned char code[64];
  volatile LONG state;    // at 0x40
  ParkingThread* record;  // 0x44
  void* trampoline;       // 0x48
  void* virtualFree;      // 0x4C
  void* exitThread;       // 0x50
};
static_assert(offsetof(StartGate, state) == 0x40 && offsetof(StartGate, exitThread) == 0x50,
              "the gate's code addresses these fields by offset");

namespace win {

volatile LONG callLock = 0;
ParkingThread* threads = nullptr;
ParkingThread* released = nullptr;
FinalRelease finalRelease = nullptr;

namespace {
KernelEntries kernelEntries = {};
volatile LONG kernelEntriesState = 0;  // 0 not looked up, 1 being looked up, 2 done
}  // namespace

const KernelEntries& Kernel() {
  if (kernelEntriesState == 2) return kernelEntries;
  if (InterlockedCompareExchange(&kernelEntriesState, 1, 0) == 0) {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (kernel != nullptr) {
      kernelEntries.virtualFree = GetProcAddress(kernel, "VirtualFree");
      kernelEntries.exitThread = GetProcAddress(kernel, "ExitThread");
      kernelEntries.freeLibraryAndExitThread = GetProcAddress(kernel, "FreeLibraryAndExitThread");
      kernelEntries.loadLibraryEx = GetProcAddress(kernel, "LoadLibraryExA");
    }
    InterlockedExchange(&kernelEntriesState, 2);
  }
  while (kernelEntriesState != 2) Sleep(0);
  return kernelEntries;
}

}  // namespace win

namespace {

enum : LONG { kGatePending = 0, kGateEntered = 1, kGateWithdrawn = 2 };

// The gate's code, called as DWORD WINAPI (LPVOID gate).
const unsigned char kGateCode[] = {
    0x8B, 0x54, 0x24, 0x04,        // mov edx, [esp+4]          the gate
    0x31, 0xC0,                    // xor eax, eax              expect pending
    0xB9, 0x01, 0x00, 0x00, 0x00,  // mov ecx, 1                entered
    0xF0, 0x0F, 0xB1, 0x4A, 0x40,  // lock cmpxchg [edx+40h], ecx
    0x75, 0x0A,                    // jne withdrawn
    0x8B, 0x42, 0x44,              // mov eax, [edx+44h]        the record
    0x89, 0x44, 0x24, 0x04,        // mov [esp+4], eax          becomes the argument
    0xFF, 0x62, 0x48,              // jmp [edx+48h]             Trampoline(record)
    0x59,                          // withdrawn: pop ecx        return address
    0x59,                          // pop ecx                   argument
    0x6A, 0x00,                    // push 0                    ExitThread's code
    0x6A, 0x00,                    // push 0                    its return address
    0x68, 0x00, 0x80, 0x00, 0x00,  // push MEM_RELEASE
    0x6A, 0x00,                    // push 0
    0x52,                          // push edx                  the gate's page
    0xFF, 0x72, 0x50,              // push [edx+50h]            VirtualFree returns there
    0xFF, 0x62, 0x4C,              // jmp [edx+4Ch]             VirtualFree
};
static_assert(sizeof(kGateCode) <= sizeof(StartGate::code), "the gate's code fits");

DWORD WINAPI Trampoline(void* argument) {
  ParkingThread* self = static_cast<ParkingThread*>(argument);
  self->result = self->entry(self->argument);
  // Signal and park in one kernel call: once runEnded is set the detach handler may return and
  // the library be unmapped, so this thread must not execute another instruction of it unless it
  // is released (which only happens outside an unload).
  SignalObjectAndWait(self->runEnded, self->release, INFINITE, FALSE);
  // Released either by a normal shutdown, or because the unload left this thread behind; in the
  // second case the reference keeps the library mapped until this call, which does not return.
  if (InterlockedCompareExchange(&self->keepsLibrary, 0, 0) != 0) {
    // Threads this one released may still be on their way out of the image.
    EndReleasedThreads();
    if (win::finalRelease != nullptr) win::finalRelease();
    FreeLibraryAndExitThread(self->library, self->result);
  }
  const uint32_t result = self->result;
  // Released by ReleaseParkingThread, nobody waits for this thread's exit (which needs the loader
  // lock): from here on it uses nothing of the record.
  InterlockedExchange(&self->leftRecord, 1);
  return result;
}

StartGate* CreateGate(ParkingThread* record) {
  FARPROC virtualFree = Kernel().virtualFree;
  FARPROC exitThread = Kernel().exitThread;
  if (virtualFree == nullptr || exitThread == nullptr) return nullptr;
  void* page =
      VirtualAlloc(nullptr, sizeof(StartGate), MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE);
  if (page == nullptr) return nullptr;
  StartGate* gate = static_cast<StartGate*>(page);
  std::memcpy(gate->code, kGateCode, sizeof kGateCode);
  gate->state = kGatePending;
  gate->record = record;
  gate->trampoline = reinterpret_cast<void*>(&Trampoline);
  gate->virtualFree = reinterpret_cast<void*>(virtualFree);
  gate->exitThread = reinterpret_cast<void*>(exitThread);
  FlushInstructionCache(GetCurrentProcess(), gate, sizeof(StartGate));
  return gate;
}

void CloseRecord(ParkingThread* record) {
  {
    CallLockGuard hold;
    win::Unlink(win::threads, record);
  }
  // A withdrawn thread owns its gate; any other has passed it or never started.
  if (record->gate != nullptr && !record->withdrawn) VirtualFree(record->gate, 0, MEM_RELEASE);
  if (record->thread != nullptr) CloseHandle(record->thread);
  if (record->runEnded != nullptr) CloseHandle(record->runEnded);
  if (record->release != nullptr) CloseHandle(record->release);
  delete record;
}

// Frees the records of released threads that have left them; with `waitMs`, waits that long for
// the others first, then ends those that still have not (they run only the few instructions
// between their release and their leaving, and hold nothing). True when none was ended.
bool FreeReleased(uint32_t waitMs) {
  ParkingThread* all;
  {
    CallLockGuard hold;
    all = win::released;
    win::released = nullptr;
  }
  const DWORD deadline = GetTickCount() + waitMs;
  bool noneEnded = true;
  ParkingThread* keep = nullptr;
  while (all != nullptr) {
    ParkingThread* record = all;
    all = record->nextReleased;
    if (waitMs != 0) {
      while (InterlockedCompareExchange(&record->leftRecord, 0, 0) == 0 &&
             static_cast<LONG>(deadline - GetTickCount()) > 0)
        Sleep(1);
      if (InterlockedCompareExchange(&record->leftRecord, 0, 0) == 0) {
        TerminateThread(record->thread, 0);
        WaitForSingleObject(record->thread, unload_budget::kTerminatedThreadMs);
        noneEnded = false;
        InterlockedExchange(&record->leftRecord, 1);
      }
    }
    if (InterlockedCompareExchange(&record->leftRecord, 0, 0) != 0) {
      CloseRecord(record);
    } else {
      record->nextReleased = keep;
      keep = record;
    }
  }
  CallLockGuard hold;
  while (keep != nullptr) {
    ParkingThread* record = keep;
    keep = record->nextReleased;
    record->nextReleased = win::released;
    win::released = record;
  }
  return noneEnded;
}

}  // namespace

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
  record->gate = CreateGate(record);
  if (record->gate == nullptr) {
    CloseRecord(record);
    return nullptr;
  }
  // CreateThread, not _beginthreadex: the C runtime's start routine would lie between the gate
  // and the loader. The runtime (msvcrt.dll) sets up its per-thread data when first used.
  record->thread = CreateThread(nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(record->gate),
                                record->gate, 0, &record->threadId);
  if (record->thread == nullptr) {
    CloseRecord(record);
    return nullptr;
  }
  CallLockGuard hold;
  record->next = win::threads;
  win::threads = record;
  return record;
}

bool WithdrawStart(ParkingThread* thread) {
  if (thread == nullptr || thread->gate == nullptr) return false;
  if (InterlockedCompareExchange(&thread->gate->state, kGateWithdrawn, kGatePending) !=
      kGatePending)
    return false;
  // From here on the gate belongs to the thread, which leaves through it.
  thread->withdrawn = true;
  SetEvent(thread->runEnded);
  return true;
}

bool WaitRunEnded(ParkingThread* thread, uint32_t ms) {
  return thread != nullptr && WaitForSingleObject(thread->runEnded, ms) == WAIT_OBJECT_0;
}

void EndParkingThread(ParkingThread* thread, bool insideUnload) {
  if (thread == nullptr) return;
  if (thread->withdrawn || thread->leftInCall) {
    // It ends by itself in code outside the image; nothing of the record is used by it.
  } else if (insideUnload) {
    // The thread waits in the kernel and holds nothing of ours. Its handle is signalled once the
    // termination is done; the wait is bounded because nothing of the library runs on it anyway.
    TerminateThread(thread->thread, thread->result);
    WaitForSingleObject(thread->thread, unload_budget::kTerminatedThreadMs);
  } else {
    SetEvent(thread->release);
    WaitForSingleObject(thread->thread, INFINITE);
  }
  CloseRecord(thread);
}

void ReleaseParkingThread(ParkingThread* thread) {
  FreeReleased(0);
  if (thread == nullptr) return;
  if (thread->withdrawn || thread->leftInCall) {
    CloseRecord(thread);
    return;
  }
  SetEvent(thread->release);
  CallLockGuard hold;
  thread->nextReleased = win::released;
  win::released = thread;
}

bool EndReleasedThreads() { return FreeReleased(unload_budget::kTerminatedThreadMs); }

}  // namespace tvmsg::platform
