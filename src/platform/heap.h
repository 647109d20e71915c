// Platform service: giving the C runtime's free heap memory back to the system.
#pragma once

namespace tvmsg::platform {

// Asks the C runtime to return the free memory of its heap to the system, so that what a large
// piece of work freed stops counting against the process (POSIX: glibc's malloc_trim, nothing
// elsewhere; Win32: the C runtime's _heapmin). Takes time in proportion to the heap; no effect on
// any allocation still held.
void ReleaseFreeHeapMemory();

}  // namespace tvmsg::platform
