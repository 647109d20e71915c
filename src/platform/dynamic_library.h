// Platform service: loading libraries at run time and finding their entry points.
#pragma once

#include <string>

namespace tvmsg::platform {

// A loaded library (Win32 HMODULE; POSIX dlopen handle); null when none.
using LibraryHandle = void*;

// Loads the library at the full file name `path`. Win32: LoadLibraryExA with
// LOAD_WITH_ALTERED_SEARCH_PATH, so that its own imports are found beside it; POSIX: dlopen with
// RTLD_NOW | RTLD_LOCAL. Null when it does not load.
LibraryHandle LoadLibraryFile(const std::string& path);

// The exported entry point `name`, or null when the library does not export it.
void* LibraryEntryPoint(LibraryHandle library, const char* name);

// For a thread that an unload may leave behind (the refresh): LoadLibraryFile's load, made without
// entering the loader from this library's code (docs/lifecycle.md, the loader lock). Win32: the
// same LoadLibraryExA as an abandonable call (CallAbandonable); when an unload abandons it, its
// thread releases the module it loaded as it leaves. POSIX: the same with dlopen, whose library
// the abandoned call's thread releases with dlclose. False when an unload had abandoned the calls
// before this one began, or (POSIX, where the caller is woken) abandoned it while it ran: nothing
// loaded, `library` untouched. Otherwise true with `library` set, null when it did not load.
bool LoadLibraryFileAbandonable(const std::string& path, LibraryHandle& library);

// The exported entry point `name` of a loaded library, found without the loader's lock. Win32:
// read from the module's export directory, every offset checked against the image's size; an
// export forwarded to another library counts as missing. POSIX: dlsym as an abandonable call
// (null when an unload abandoned it).
void* LibraryExportOutsideLoader(LibraryHandle library, const char* name);

// Releases a library that LoadLibraryFile returned; nothing for null.
void ReleaseLibrary(LibraryHandle library);

// The file name of a library called `stem` on this platform: "<stem>.dll" on Windows,
// "lib<stem>.so" on POSIX.
std::string LibraryFileNameFor(const std::string& stem);

}  // namespace tvmsg::platform
