// POSIX side of keeping the library for a thread: it has no twin. glibc unmaps an object once its
// dlclose has begun, whatever its destructors do (RTLD_NODELETE taken there is measured to be
// ignored); instead, calls that may block outside the library are abandonable calls whose
// threads never need the image (abandonable_call.cpp), and the unload waits for the rest
// (unload_budget.h).
#include "platform/library_keeping.h"

namespace tvmsg::platform {

bool KeepLibraryForThread(ParkingThread* /*thread*/) { return false; }

void SetFinalRelease(FinalRelease /*release*/) {}

}  // namespace tvmsg::platform
