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

// Releases a library that LoadLibraryFile returned; nothing for null.
void ReleaseLibrary(LibraryHandle library);

// The file name of a library called `stem` on this platform: "<stem>.dll" on Windows,
// "lib<stem>.so" on POSIX.
std::string LibraryFileNameFor(const std::string& stem);

}  // namespace tvmsg::platform
