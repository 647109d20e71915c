// Win32 side of the process-wide barrier: none is offered. FlushProcessWriteBuffers is missing on
// XP and does nothing under Wine 8, and the protection change of a page of our own that does the
// same job waits for the loader lock (rule 2 of docs/lifecycle.md), so readers fence their own
// announcements here instead.
#include "platform/memory_barrier.h"

#include <windows.h>

namespace tvmsg::platform {

bool EnableProcessWideBarrier() { return false; }

void ProcessWideBarrier() {}

uintptr_t CurrentThreadToken() { return GetCurrentThreadId(); }

}  // namespace tvmsg::platform
