// Win32 side of keeping the library for a thread: a module reference that the thread drops as it
// exits (FreeLibraryAndExitThread), with this library's imports pinned.
#include "platform/library_keeping.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "thread_records.h"

namespace tvmsg::platform {
namespace {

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

}  // namespace

bool KeepLibraryForThread(ParkingThread* thread) {
  if (thread == nullptr) return false;
  HMODULE self = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCSTR>(&KeepLibraryForThread), &self))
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

void SetFinalRelease(FinalRelease release) { win::finalRelease = release; }

}  // namespace tvmsg::platform
