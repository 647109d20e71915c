// Win32 side of the process-wide barrier: FlushProcessWriteBuffers where kernel32 has it (Vista
// on; looked up, as the library also loads on XP), and a protection change of a touched page of
// our own, which does the same on XP and under Wine, whose FlushProcessWriteBuffers (Wine 8) does
// nothing.
#include "platform/memory_barrier.h"

#include <windows.h>

namespace tvmsg::platform {
namespace {

// Taking a page's access away while its entry is in use makes the kernel flush that entry on
// every processor that runs a thread of the process, and each of them stops for it. The page is
// written first so that the entry is present and the change cannot be skipped. It lives as long
// as the library is loaded.
class BarrierPage {
 public:
  BarrierPage() {
    InitializeCriticalSection(&lock_);
    if (HMODULE kernel = GetModuleHandleA("kernel32.dll")) {
      flush_ = reinterpret_cast<void(WINAPI*)()>(
          reinterpret_cast<void*>(GetProcAddress(kernel, "FlushProcessWriteBuffers")));
    }
    page_ = static_cast<volatile LONG*>(
        VirtualAlloc(nullptr, 1, MEM_COMMIT | MEM_RESERVE, PAGE_NOACCESS));
  }
  ~BarrierPage() {
    if (page_ != nullptr) VirtualFree(const_cast<LONG*>(page_), 0, MEM_RELEASE);
    DeleteCriticalSection(&lock_);
  }
  BarrierPage(const BarrierPage&) = delete;
  BarrierPage& operator=(const BarrierPage&) = delete;

  void Pass() {
    if (flush_ != nullptr) flush_();
    if (page_ == nullptr) return;
    EnterCriticalSection(&lock_);
    DWORD previous;
    if (VirtualProtect(const_cast<LONG*>(page_), 1, PAGE_READWRITE, &previous)) {
      InterlockedIncrement(page_);
      VirtualProtect(const_cast<LONG*>(page_), 1, PAGE_NOACCESS, &previous);
    }
    LeaveCriticalSection(&lock_);
  }

 private:
  CRITICAL_SECTION lock_;
  void(WINAPI* flush_)() = nullptr;
  volatile LONG* page_ = nullptr;
};

BarrierPage barrierPage;

}  // namespace

bool EnableProcessWideBarrier() { return true; }

void ProcessWideBarrier() { barrierPage.Pass(); }

uintptr_t CurrentThreadToken() { return GetCurrentThreadId(); }

}  // namespace tvmsg::platform
