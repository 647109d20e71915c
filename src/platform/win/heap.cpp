// Win32 side of the heap service: the C runtime's _heapmin over the heap that malloc uses; pages
// are backed as they are first written.
#include "platform/heap.h"

#include <malloc.h>

namespace tvmsg::platform {

void ReleaseFreeHeapMemory() { _heapmin(); }

void PrepareForWriting(void*, std::size_t) {}

}  // namespace tvmsg::platform
