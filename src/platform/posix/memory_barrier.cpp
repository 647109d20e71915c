// POSIX (Linux) side of the process-wide barrier: membarrier's private expedited command, which
// interrupts every processor that runs a thread of this process.
#include "platform/memory_barrier.h"

#include <linux/membarrier.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tvmsg::platform {

bool EnableProcessWideBarrier() {
  const long commands = syscall(__NR_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
  if (commands < 0 || (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return false;
  return syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}

void ProcessWideBarrier() {
  // It cannot fail once registered; a failure would leave the callers without their barrier.
  while (syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) != 0) {
  }
}

uintptr_t CurrentThreadToken() { return static_cast<uintptr_t>(pthread_self()); }

}  // namespace tvmsg::platform
