// POSIX side of the shared append service: O_APPEND makes each write one atomic append.
#include "platform/append_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tvmsg::platform {

// The file is opened and closed on each call. The write is repeated only when a signal interrupted
// it before any byte went out. A short write returns false but its bytes stay in the file; a
// second write for the rest could land behind another writer's data.
bool AppendToFile(const char* path, const char* data, std::size_t size) {
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ssize_t n;
  do {
    n = write(fd, data, size);
  } while (n < 0 && errno == EINTR);
  close(fd);
  return n >= 0 && static_cast<std::size_t>(n) == size;
}

struct AppendHandle {
  int fd;
};

// The caller owns the result and must give it to CloseAppendHandle, which closes the descriptor.
AppendHandle* OpenForAppend(const char* path) {
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  return fd < 0 ? nullptr : new AppendHandle{fd};
}

bool AppendToHandle(AppendHandle* handle, const char* data, std::size_t size) {
  if (handle == nullptr) return false;
  ssize_t n;
  do {
    n = write(handle->fd, data, size);
  } while (n < 0 && errno == EINTR);
  return n >= 0 && static_cast<std::size_t>(n) == size;
}

void CloseAppendHandle(AppendHandle* handle) {
  if (handle == nullptr) return;
  close(handle->fd);
  delete handle;
}

}  // namespace tvmsg::platform
