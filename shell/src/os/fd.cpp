/*
 * Owns descriptors with UniqueFd, marks descriptors opened elsewhere close-on-exec, and writes
 * whole buffers in a loop.
 */
#include "os/fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "os/error.h"

namespace shell::os {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

void set_cloexec(int fd) {
  if (fd < 0) return;
  int flags = ::fcntl(fd, F_GETFD);
  // The flags are read first so that other descriptor flags survive; a failing fcntl leaves the
  // descriptor as it was.
  if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

bool UniqueFd::close() {
  const int fd = release();
  // release empties the owner before close, so the destructor never closes the number again; an
  // empty owner counts as success.
  return fd < 0 || ::close(fd) == 0;
}

Result<void> write_all(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // Each write asks for at most 1 GiB; a short write advances p and the loop writes the rest.
    const ssize_t n = ::write(fd, p, std::min<std::size_t>(size, std::size_t{1} << 30));
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error();
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return ok();
}

}  // namespace shell::os
