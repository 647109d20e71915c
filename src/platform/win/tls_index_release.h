// The TLS indexes that a statically linked winpthreads allocates in a library, and their release
// at unload. The runtime calls TlsAlloc once per load and never TlsFree, so a host that loads and
// unloads the library a thousand times runs out of indexes. Included by exactly one source of
// each library (its entry point): it takes over that library's import of TlsAlloc, so that every
// index allocated in the library is recorded.
#pragma once

#include <windows.h>

namespace tls_index_release {
namespace {

using TlsAllocFn = DWORD(WINAPI*)();

// Plain storage, no constructors: the import may be used before any static object exists.
TlsAllocFn realTlsAlloc = nullptr;
constexpr LONG kMostIndexes = 8;
DWORD indexes[kMostIndexes];
volatile LONG indexCount = 0;

DWORD WINAPI RecordedTlsAlloc() {
  if (realTlsAlloc == nullptr) {
    realTlsAlloc = reinterpret_cast<TlsAllocFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "TlsAlloc")));
    if (realTlsAlloc == nullptr) return TLS_OUT_OF_INDEXES;
  }
  DWORD index = realTlsAlloc();
  if (index != TLS_OUT_OF_INDEXES) {
    LONG slot = InterlockedIncrement(&indexCount) - 1;
    if (slot < kMostIndexes) indexes[slot] = index;
  }
  return index;
}

}  // namespace

// Frees every recorded index. Only at an unload after which nothing of the library runs again.
inline void ReleaseRecordedIndexes() {
  LONG count = InterlockedExchange(&indexCount, 0);
  for (LONG i = 0; i < count && i < kMostIndexes; ++i) TlsFree(indexes[i]);
}

}  // namespace tls_index_release

// The library's import slot of TlsAlloc, as the static runtime refers to it: defined here, the
// linker takes it instead of kernel32's import.
extern "C" {
extern void* const recordedTlsAllocImport __asm__("__imp__TlsAlloc@0");
void* const recordedTlsAllocImport = reinterpret_cast<void*>(&tls_index_release::RecordedTlsAlloc);
}
