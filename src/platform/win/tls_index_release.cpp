// The TLS indexes that a statically linked winpthreads allocates in a library, and their release
// at unload. The runtime calls TlsAlloc once per load and never TlsFree, so a host that loads and
// unloads a library a thousand times runs out of indexes. Each library that links the runtime
// statically compiles this file (the library and the reference downloader): it takes over that
// library's import of TlsAlloc, so that every index allocated in the library is recorded.
#include "tls_index_release.h"

#include <windows.h>

namespace {

using TlsAllocFn = DWORD(WINAPI*)();

// One recorded index. The nodes come from the process heap, not the C runtime: the import may be
// used before the runtime of the library has started.
struct RecordedIndex {
  DWORD index;
  RecordedIndex* next;
};

// Plain storage, no constructors: the import may be used before any static object exists.
TlsAllocFn realTlsAlloc = nullptr;
RecordedIndex* volatile recorded = nullptr;

DWORD WINAPI RecordedTlsAlloc() {
  if (realTlsAlloc == nullptr) {
    realTlsAlloc = reinterpret_cast<TlsAllocFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "TlsAlloc")));
    if (realTlsAlloc == nullptr) return TLS_OUT_OF_INDEXES;
  }
  DWORD index = realTlsAlloc();
  if (index == TLS_OUT_OF_INDEXES) return index;
  auto* node = static_cast<RecordedIndex*>(HeapAlloc(GetProcessHeap(), 0, sizeof(RecordedIndex)));
  if (node == nullptr) {
    // An index that cannot be recorded could not be given back: refuse it rather than leak it.
    TlsFree(index);
    return TLS_OUT_OF_INDEXES;
  }
  node->index = index;
  // Pushed without a lock: one compare-exchange against other threads' pushes.
  RecordedIndex* head;
  do {
    head = recorded;
    node->next = head;
  } while (InterlockedCompareExchangePointer(reinterpret_cast<PVOID volatile*>(&recorded), node,
                                             head) != head);
  return index;
}

}  // namespace

extern "C" void TlsIndexReleaseAll() {
  auto* node = static_cast<RecordedIndex*>(
      InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&recorded), nullptr));
  while (node != nullptr) {
    RecordedIndex* next = node->next;
    TlsFree(node->index);
    HeapFree(GetProcessHeap(), 0, node);
    node = next;
  }
}

// The library's import slot of TlsAlloc, as the static runtime refers to it: defined here, the
// linker takes it instead of kernel32's import.
extern "C" {
extern void* const recordedTlsAllocImport __asm__("__imp__TlsAlloc@0");
void* const recordedTlsAllocImport = reinterpret_cast<void*>(&RecordedTlsAlloc);
}
