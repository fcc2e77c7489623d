#pragma once
// File descriptors: an owner that closes, and writing a whole buffer.
#include <cstddef>
#include <utility>

#include "core/result.h"

namespace shell::os {

// Closes its descriptor when it goes out of scope, unless it was released or closed by hand.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);
  // Closes now and reports close's own failure (errno set), which can carry a deferred write error.
  bool close();

 private:
  int fd_ = -1;
};

// Marks a descriptor made elsewhere (Asio opens its own sockets) close-on-exec, so that no
// program the process starts (the web engine's helpers among them) inherits it.
void set_cloexec(int fd);

// Writes all of `size` bytes, retrying after interruptions; the error is the system's text.
Result<void> write_all(int fd, const void* data, std::size_t size);

}  // namespace shell::os
