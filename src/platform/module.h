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

// Tells a detach at process exit from one at unload where the platform does not (POSIX; on Windows
// the entry point is told and these do nothing). Arm it once the host's program runs, before this
// library loads other libraries or starts threads; from then on ProcessExitBegun() turns true as
// soon as the process's exit starts destroying static objects, before any library's destructor
// functions run, and stays false through an unload.
void ArmProcessExitDetection();
bool ProcessExitBegun();

}  // namespace tvmsg::platform
