// POSIX side of the heap release: glibc's malloc_trim; other C libraries have no such call.
#include "platform/heap.h"

// Defines __GLIBC__ when the C library is glibc.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tvmsg::platform {

void ReleaseFreeHeapMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace tvmsg::platform
