// Platform service: file names of the host executable and of loaded modules.
#pragma once

#include <string>

namespace tvmsg::platform {

// The separator of directory names in paths: '\\' on Windows, '/' on POSIX.
char PathSeparator();

// Full file name of the process's executable; empty when it cannot be read (or would not fit the
// platform's 260-byte path buffer on Windows).
std::string ExecutableFileName();

// Full file name of the module that holds the given handle (Win32 HMODULE; on POSIX any address
// inside the shared object); empty on failure.
std::string ModuleFileName(const void* moduleHandle);

// An address inside the module that is running this code (the library itself, or the test runner
// that links the core): what the attach entry records as this library's module handle on POSIX.
const void* CurrentModuleHandle();

}  // namespace tvmsg::platform
