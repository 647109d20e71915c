// Platform service: the C runtime's heap and the system's pages under it.
#pragma once

#include <cstddef>

namespace tvmsg::platform {

// Asks the C runtime to return the free memory of its heap to the system, so that what a large
// piece of work freed stops counting against the process (POSIX: glibc's malloc_trim, nothing
// elsewhere; Win32: the C runtime's _heapmin). Takes time in proportion to the heap; no effect on
// any allocation still held.
void ReleaseFreeHeapMemory();

// Has the system back the whole pages within [memory, memory + bytes) of a writable allocation
// now, in one call, ahead of filling them: a large buffer then takes no page fault per page
// (Linux: MADV_POPULATE_WRITE, about half the cost of faulting the pages one by one; nothing on
// older kernels, other systems and Win32). Changes no byte; a failure is ignored.
void PrepareForWriting(void* memory, std::size_t bytes);

}  // namespace tvmsg::platform
