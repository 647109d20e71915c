// Win32 side of the abandonable call: each call runs through a page of its own that also holds
// its arguments and result, and that an abandoned call's thread frees as it leaves.
#include "platform/abandonable_call.h"

#include <windows.h>

#include <cstddef>
#include <cstring>

#include "thread_records.h"

namespace tvmsg::platform {

using win::CallLockGuard;
using win::Kernel;

namespace {

// One abandonable call, in a page of its own: its code, its arguments (the text copied after the
// fields) and its result. The code calls the function; back from it, it claims the return with a
// locked exchange (calling -> returned) and returns into the image, or, when the unload has
// abandoned the call first (calling -> abandoned), frees its page and leaves the thread,
// VirtualFree returning straight into FreeLibraryAndExitThread(*release, 0), or ExitThread(0)
// when there is nothing to release.
struct CallPage {
  unsigned char code[80];
  volatile LONG state;  // 0x50
  void* function;       // 0x54
  const char* text;     // 0x58
  uintptr_t number;     // 0x5C
  uintptr_t third;      // 0x60
  uintptr_t result;     // 0x64
  void* owner;          // 0x68
  // What an abandoned call's thread releases as it leaves: &owner, or &result for a call that
  // loads a library (the module it loaded, null when it loaded none).
  void* release;       // 0x6C
  void* virtualFree;   // 0x70
  void* exitFunction;  // 0x74
  DWORD threadId;
  CallPage* next;  // in `calls`, under `callLock`
  char textCopy[1];
};
static_assert(offsetof(CallPage, state) == 0x50 && offsetof(CallPage, third) == 0x60 &&
                  offsetof(CallPage, release) == 0x6C && offsetof(CallPage, exitFunction) == 0x74,
              "the call's code addresses these fields by offset");

enum : LONG { kCallGoing = 0, kCallReturned = 1, kCallAbandoned = 2 };

// The call's code, called as void __cdecl (CallPage*). The function may be cdecl or stdcall, of
// up to three arguments (a function of fewer ignores the others): the stack pointer is kept in
// esi, which both preserve, so that the callee's own cleanup does not matter.
const unsigned char kCallCode[] = {
    0x53,                          // push ebx
    0x56,                          // push esi
    0x8B, 0x5C, 0x24, 0x0C,        // mov ebx, [esp+0Ch]        the page
    0x89, 0xE6,                    // mov esi, esp
    0xFF, 0x73, 0x60,              // push [ebx+60h]            third
    0xFF, 0x73, 0x5C,              // push [ebx+5Ch]            number
    0xFF, 0x73, 0x58,              // push [ebx+58h]            text
    0xFF, 0x53, 0x54,              // call [ebx+54h]            function
    0x89, 0xF4,                    // mov esp, esi
    0x89, 0x43, 0x64,              // mov [ebx+64h], eax        result
    0x31, 0xC0,                    // xor eax, eax              expect going
    0xB9, 0x01, 0x00, 0x00, 0x00,  // mov ecx, 1                returned
    0xF0, 0x0F, 0xB1, 0x4B, 0x50,  // lock cmpxchg [ebx+50h], ecx
    0x75, 0x03,                    // jne abandoned
    0x5E,                          // pop esi
    0x5B,                          // pop ebx
    0xC3,                          // ret
    0x6A, 0x00,                    // abandoned: push 0         exit code
    0x8B, 0x43, 0x6C,              // mov eax, [ebx+6Ch]        what to release
    0xFF, 0x30,                    // push [eax]                the module
    0x6A, 0x00,                    // push 0                    return address
    0x68, 0x00, 0x80, 0x00, 0x00,  // push MEM_RELEASE
    0x6A, 0x00,                    // push 0
    0x53,                          // push ebx                  the page
    0xFF, 0x73, 0x74,              // push [ebx+74h]            VirtualFree returns there
    0xFF, 0x63, 0x70,              // jmp [ebx+70h]             VirtualFree
};
static_assert(sizeof(kCallCode) <= sizeof(CallPage::code), "the call's code fits");

// The calls in progress (under the call lock), and whether an unload has abandoned them.
CallPage* calls = nullptr;
bool callsAbandoned = false;

}  // namespace

bool win::CallOutside(const win::OutsideCall& call, uintptr_t& result) {
  {
    CallLockGuard hold;
    if (callsAbandoned) return false;
  }
  const char* text = call.text;
  const size_t length = text != nullptr ? std::strlen(text) : 0;
  FARPROC virtualFree = Kernel().virtualFree;
  FARPROC exitFunction = call.owner != nullptr || call.releaseResult
                             ? Kernel().freeLibraryAndExitThread
                             : Kernel().exitThread;
  void* memory = virtualFree != nullptr && exitFunction != nullptr
                     ? VirtualAlloc(nullptr, sizeof(CallPage) + length, MEM_COMMIT | MEM_RESERVE,
                                    PAGE_EXECUTE_READWRITE)
                     : nullptr;
  if (memory == nullptr) {
    // Without a page of its own the call cannot be abandoned; it is made all the same.
    using Three = uintptr_t(__cdecl*)(const char*, uintptr_t, uintptr_t);
    using StdThree = uintptr_t(__stdcall*)(const char*, uintptr_t, uintptr_t);
    result = call.stdcall ? reinterpret_cast<StdThree>(call.function)(text, call.number, call.third)
                          : reinterpret_cast<Three>(call.function)(text, call.number, call.third);
    return true;
  }
  CallPage* page = static_cast<CallPage*>(memory);
  std::memcpy(page->code, kCallCode, sizeof kCallCode);
  page->state = kCallGoing;
  page->function = call.function;
  if (text != nullptr) std::memcpy(page->textCopy, text, length + 1);
  page->text = text != nullptr ? page->textCopy : nullptr;
  page->number = call.number;
  page->third = call.third;
  page->result = 0;
  page->owner = call.owner;
  page->release = call.releaseResult ? static_cast<void*>(&page->result) : &page->owner;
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
    win::Unlink(calls, page);
  }
  result = page->result;
  VirtualFree(page, 0, MEM_RELEASE);
  return true;
}

bool CallAbandonable(OutsideFunction function, const char* text, uintptr_t number,
                     LibraryHandle owner, uintptr_t& result) {
  win::OutsideCall call;
  call.function = reinterpret_cast<void*>(function);
  call.text = text;
  call.number = number;
  call.owner = owner;
  return win::CallOutside(call, result);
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
    for (ParkingThread* thread = win::threads; thread != nullptr; thread = thread->next)
      if (thread->threadId == threadId) thread->leftInCall = true;
  }
  return noneBack;
}

bool LeftInAbandonedCall(ParkingThread* thread) {
  CallLockGuard hold;
  return thread != nullptr && thread->leftInCall;
}

}  // namespace tvmsg::platform
