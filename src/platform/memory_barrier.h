// Platform service: a memory barrier that every thread of the process passes, and the calling
// thread's identity, for readers that announce themselves with plain stores.
#pragma once

#include <cstdint>

namespace tvmsg::platform {

// Makes ProcessWideBarrier available to this process (Linux: registers it for membarrier). True
// when it is; false when the platform refuses, and then readers must fence their own stores.
// May be called more than once.
bool EnableProcessWideBarrier();

// Returns only once every thread of this process has passed a full memory barrier since the call
// began: a store that another thread made before that point is then visible here, and a load it
// makes after it sees what this thread stored before the call (Win32 FlushProcessWriteBuffers;
// Linux membarrier). Only after EnableProcessWideBarrier answered true.
void ProcessWideBarrier();

// A number that no other live thread of the process has, never 0; a thread that starts after
// another has ended may receive that one's number (Win32 thread id; POSIX pthread_self).
uintptr_t CurrentThreadToken();

}  // namespace tvmsg::platform
