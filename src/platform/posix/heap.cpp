// POSIX side of the heap service: glibc's malloc_trim (other C libraries have no such call) and
// Linux's MADV_POPULATE_WRITE.
#include "platform/heap.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
// Defines __GLIBC__ when the C library is glibc.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tvmsg::platform {
namespace {
// Linux 5.14's value; older headers lack the name, older kernels refuse it with EINVAL.
constexpr int kPopulateWrite = 23;
}  // namespace

void ReleaseFreeHeapMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

void PrepareForWriting(void* memory, std::size_t bytes) {
#if defined(__linux__)
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t first = reinterpret_cast<uintptr_t>(memory);
  const uintptr_t begin = (first + page - 1) & ~(page - 1);
  const uintptr_t end = (first + bytes) & ~(page - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, kPopulateWrite);
#else
  (void)memory;
  (void)bytes;
#endif
}

}  // namespace tvmsg::platform
