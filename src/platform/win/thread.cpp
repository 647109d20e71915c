// Win32 side of the thread service: CreateThread through a start gate outside the image, manual-
// reset events, SignalObjectAndWait, TerminateThread, and module references that a thread
// outliving an unload releases itself.
#include "platform/thread.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/unload_budget.h"

namespace tvmsg::platform {

struct EventObject {
  HANDLE handle;
};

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
};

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

// Plain storage: it is read in an image whose static objects are destroyed.
FinalRelease finalRelease = nullptr;

// One abandonable call, in a page of its own: its code, its arguments (the text copied after the
// fields) and its result. The code calls the function; back from it, it claims the return with a
// locked exchange (calling -> returned) and returns into the image, or, when the unload has
// abandoned the call first (calling -> abandoned), frees its page and leaves the thread,
// VirtualFree returning straight into FreeLibraryAndExitThread(owner, 0), or ExitThread(0) without
// an owner.
struct CallPage {
  unsigned char code[96];
  volatile LONG state;  // 0x60
  void* function;       // 0x64
  const char* text;     // 0x68
  uintptr_t number;     // 0x6C
  uintptr_t result;     // 0x70
  void* owner;          // 0x74
  void* virtualFree;    // 0x78
  void* exitFunction;   // 0x7C
  DWORD threadId;
  CallPage* next;  // in `calls`, under `callLock`
  char textCopy[1];
};
static_assert(offsetof(CallPage, state) == 0x60 && offsetof(CallPage, exitFunction) == 0x7C,
              "the call's code addresses these fields by offset");

enum : LONG { kCallGoing = 0, kCallReturned = 1, kCallAbandoned = 2 };

// The call's code, called as void __cdecl (CallPage*). The function may be cdecl or stdcall: the
// stack pointer is kept in esi, which both preserve.
const unsigned char kCallCode[] = {
    0x53,                          // push ebx
    0x56,                          // push esi
    0x8B, 0x5C, 0x24, 0x0C,        // mov ebx, [esp+0Ch]        the page
    0x89, 0xE6,                    // mov esi, esp
    0xFF, 0x73, 0x6C,              // push [ebx+6Ch]            number
    0xFF, 0x73, 0x68,              // push [ebx+68h]            text
    0xFF, 0x53, 0x64,              // call [ebx+64h]            function
    0x89, 0xF4,                    // mov esp, esi
    0x89, 0x43, 0x70,              // mov [ebx+70h], eax        result
    0x31, 0xC0,                    // xor eax, eax              expect going
    0xB9, 0x01, 0x00, 0x00, 0x00,  // mov ecx, 1                returned
    0xF0, 0x0F, 0xB1, 0x4B, 0x60,  // lock cmpxchg [ebx+60h], ecx
    0x75, 0x03,                    // jne abandoned
    0x5E,                          // pop esi
    0x5B,                          // pop ebx
    0xC3,                          // ret
    0x6A, 0x00,                    // abandoned: push 0         exit code
    0xFF, 0x73, 0x74,              // push [ebx+74h]            owner
    0x6A, 0x00,                    // push 0                    return address
    0x68, 0x00, 0x80, 0x00, 0x00,  // push MEM_RELEASE
    0x6A, 0x00,                    // push 0
    0x53,                          // push ebx                  the page
    0xFF, 0x73, 0x7C,              // push [ebx+7Ch]            VirtualFree returns there
    0xFF, 0x63, 0x78,              // jmp [ebx+78h]             VirtualFree
};
static_assert(sizeof(kCallCode) <= sizeof(CallPage::code), "the call's code fits");

// The calls in progress and the threads started here, and whether an unload has abandoned the
// calls. The lock is a plain word (held for a few instructions only), so that it needs neither
// construction nor destruction.
volatile LONG callLock = 0;
CallPage* calls = nullptr;
ParkingThread* threads = nullptr;
bool callsAbandoned = false;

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
};
KernelEntries kernelEntries = {};
volatile LONG kernelEntriesState = 0;  // 0 not looked up, 1 being looked up, 2 done

const KernelEntries& Kernel() {
  if (kernelEntriesState == 2) return kernelEntries;
  if (InterlockedCompareExchange(&kernelEntriesState, 1, 0) == 0) {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (kernel != nullptr) {
      kernelEntries.virtualFree = GetProcAddress(kernel, "VirtualFree");
      kernelEntries.exitThread = GetProcAddress(kernel, "ExitThread");
      kernelEntries.freeLibraryAndExitThread = GetProcAddress(kernel, "FreeLibraryAndExitThread");
    }
    InterlockedExchange(&kernelEntriesState, 2);
  }
  while (kernelEntriesState != 2) Sleep(0);
  return kernelEntries;
}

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
    Unlink(threads, record);
  }
  // A withdrawn thread owns its gate; any other has passed it or never started.
  if (record->gate != nullptr && !record->withdrawn) VirtualFree(record->gate, 0, MEM_RELEASE);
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
  record->next = threads;
  threads = record;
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

bool CallAbandonable(OutsideFunction function, const char* text, uintptr_t number,
                     LibraryHandle owner, uintptr_t& result) {
  {
    CallLockGuard hold;
    if (callsAbandoned) return false;
  }
  const size_t length = text != nullptr ? std::strlen(text) : 0;
  FARPROC virtualFree = Kernel().virtualFree;
  FARPROC exitFunction = owner != nullptr ? Kernel().freeLibraryAndExitThread : Kernel().exitThread;
  void* memory = virtualFree != nullptr && exitFunction != nullptr
                     ? VirtualAlloc(nullptr, sizeof(CallPage) + length, MEM_COMMIT | MEM_RESERVE,
                                    PAGE_EXECUTE_READWRITE)
                     : nullptr;
  if (memory == nullptr) {
    // Without a page of its own the call cannot be abandoned; it is made all the same.
    result = function(text, number);
    return true;
  }
  CallPage* page = static_cast<CallPage*>(memory);
  std::memcpy(page->code, kCallCode, sizeof kCallCode);
  page->state = kCallGoing;
  page->function = reinterpret_cast<void*>(function);
  if (text != nullptr) std::memcpy(page->textCopy, text, length + 1);
  page->text = text != nullptr ? page->textCopy : nullptr;
  page->number = number;
  page->result = 0;
  page->owner = owner;
  page->virtualFree = reinterpret_cast<void*>(virtualFree);
  page->exitFunction = reinterpret_cast<void*>(exitFunction);
  page->threadId = GetCurrentThreadId();
  FlushInstructionCache(GetCurrentProcess(), page, sizeof(CallPage));
  {
    CallLockGuard hold;
    if (callsAbandoned) {
      VirtualFree(page, 0, MEM_RELEASE);
      return false;
    }
    page->next = calls;
    calls = page;
  }
  // Returns only when the call returned before an unload abandoned it.
  reinterpret_cast<void(__cdecl*)(CallPage*)>(static_cast<void*>(page->code))(page);
  {
    CallLockGuard hold;
    Unlink(calls, page);
  }
  result = page->result;
  VirtualFree(page, 0, MEM_RELEASE);
  return true;
}

bool AbandonBlockingCalls() {
  CallLockGuard hold;
  callsAbandoned = true;
  bool noneBack = true;
  while (calls != nullptr) {
    CallPage* page = calls;
    calls = page->next;
    // From a successful exchange on, the page belongs to the call's thread, which frees it.
    const DWORD threadId = page->threadId;
    if (InterlockedCompareExchange(&page->state, kCallAbandoned, kCallGoing) != kCallGoing) {
      noneBack = false;  // returned just now: back in the image, it unlinks nothing any more
      continue;
    }
    for (ParkingThread* thread = threads; thread != nullptr; thread = thread->next)
      if (thread->threadId == threadId) thread->leftInCall = true;
  }
  return noneBack;
}

bool LeftInAbandonedCall(ParkingThread* thread) {
  CallLockGuard hold;
  return thread != nullptr && thread->leftInCall;
}

}  // namespace tvmsg::platform
