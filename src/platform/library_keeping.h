// Platform service: keeping the library mapped for a thread that outlives an unload.
#pragma once

#include "platform/parking_thread.h"

namespace tvmsg::platform {

// For a thread whose run has not ended when the detach handler must return: keeps this library
// and the libraries it imports mapped, and lets the thread release them itself once its run ends
// (FreeLibraryAndExitThread), so that the library is unmapped only then. The record must not be
// ended or freed afterwards. False when the platform cannot: the POSIX stand-in (glibc unmaps an
// object once its dlclose has begun, whatever its destructors do: a dlopen with RTLD_NODELETE
// from a destructor is measured to be ignored on glibc 2.36).
bool KeepLibraryForThread(ParkingThread* thread);

// What a thread that takes the library with it (see KeepLibraryForThread) calls last before it
// releases the library: the entry point's release of what the runtime holds for the image (its
// TLS index). Set at attach; null does nothing.
using FinalRelease = void (*)();
void SetFinalRelease(FinalRelease release);

}  // namespace tvmsg::platform
