// Win32 side of run-time library loading.
#include "platform/dynamic_library.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

#include "thread_records.h"

namespace tvmsg::platform {

LibraryHandle LoadLibraryFile(const std::string& path) {
  // The altered search path finds the library's own imports beside it; it needs backslashes.
  return LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

void* LibraryEntryPoint(LibraryHandle library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

bool LoadLibraryFileAbandonable(const std::string& path, LibraryHandle& library) {
  win::OutsideCall call;
  call.function = reinterpret_cast<void*>(win::Kernel().loadLibraryEx);
  if (call.function == nullptr) {
    library = LoadLibraryFile(path);
    return true;
  }
  call.text = path.c_str();
  call.number = 0;  // no file handle
  call.third = LOAD_WITH_ALTERED_SEARCH_PATH;
  call.releaseResult = true;
  call.stdcall = true;
  uintptr_t module = 0;
  if (!win::CallOutside(call, module)) return false;
  library = reinterpret_cast<LibraryHandle>(module);
  return true;
}

namespace {

// The `count` elements of `size` bytes at `rva` lie within an image of `imageSize` bytes.
bool Within(uint32_t imageSize, uint32_t rva, uint64_t count, uint32_t size) {
  return rva <= imageSize && count * size <= imageSize - rva;
}

}  // namespace

void* LibraryExportOutsideLoader(LibraryHandle library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  const auto* base = static_cast<const unsigned char*>(library);
  // A loaded module's headers lie in its first page.
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew < 0 ||
      static_cast<uint32_t>(dos->e_lfanew) > 4096 - sizeof(IMAGE_NT_HEADERS32))
    return nullptr;
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE ||
      nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC ||
      nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_EXPORT)
    return nullptr;
  const uint32_t imageSize = nt->OptionalHeader.SizeOfImage;
  const IMAGE_DATA_DIRECTORY& directory =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (directory.VirtualAddress == 0 ||
      !Within(imageSize, directory.VirtualAddress, 1, sizeof(IMAGE_EXPORT_DIRECTORY)))
    return nullptr;
  const auto* exports =
      reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
  if (!Within(imageSize, exports->AddressOfNames, exports->NumberOfNames, 4) ||
      !Within(imageSize, exports->AddressOfNameOrdinals, exports->NumberOfNames, 2) ||
      !Within(imageSize, exports->AddressOfFunctions, exports->NumberOfFunctions, 4))
    return nullptr;
  const auto* names = reinterpret_cast<const uint32_t*>(base + exports->AddressOfNames);
  const auto* ordinals = reinterpret_cast<const uint16_t*>(base + exports->AddressOfNameOrdinals);
  const auto* functions = reinterpret_cast<const uint32_t*>(base + exports->AddressOfFunctions);
  const size_t length = std::strlen(name);
  for (uint32_t i = 0; i < exports->NumberOfNames; ++i) {
    // The name and its NUL within the image.
    if (!Within(imageSize, names[i], length + 1, 1) ||
        std::memcmp(base + names[i], name, length + 1) != 0)
      continue;
    if (ordinals[i] >= exports->NumberOfFunctions) return nullptr;
    const uint32_t rva = functions[ordinals[i]];
    // An address inside the export directory is the text of a forward ("other.Name").
    const bool forwarded =
        rva >= directory.VirtualAddress && rva - directory.VirtualAddress < directory.Size;
    if (rva == 0 || rva >= imageSize || forwarded) return nullptr;
    return const_cast<unsigned char*>(base + rva);
  }
  return nullptr;
}

void ReleaseLibrary(LibraryHandle library) {
  if (library != nullptr) FreeLibrary(static_cast<HMODULE>(library));
}

std::string LibraryFileNameFor(const std::string& stem) { return stem + ".dll"; }

}  // namespace tvmsg::platform
