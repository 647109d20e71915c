// Win32 side of the heap release: the C runtime's _heapmin over the heap that malloc uses.
#include "platform/heap.h"

#include <malloc.h>

namespace tvmsg::platform {

void ReleaseFreeHeapMemory() { _heapmin(); }

}  // namespace tvmsg::platform
