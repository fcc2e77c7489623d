// A folder that stops answering, as a network share does: every file opened in it (read,
// written or created) waits until a line arrives on standard input (or it closes); then the
// waiting opens go through, the folder answers again and the helper ends. Prints "ready" once
// the folder is watched and "held" for each open it holds back. Needs the right to vet file
// access (fanotify permission events, root); without it, prints why and ends with 2.
#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

void allow(int group, int fd) {
  struct fanotify_response response = {};
  response.fd = fd;
  response.response = FAN_ALLOW;
  if (::write(group, &response, sizeof response) != sizeof response) std::perror("stalled_folder: answer");
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: stalled_folder FOLDER\n");
    return 64;
  }
  const int group = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_CLOEXEC);
  if (group < 0) {
    std::fprintf(stderr, "stalled_folder: cannot vet file access: %s\n", std::strerror(errno));
    return 2;
  }
  if (::fanotify_mark(group, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD, argv[1]) != 0) {
    std::fprintf(stderr, "stalled_folder: cannot watch %s: %s\n", argv[1], std::strerror(errno));
    return 2;
  }
  std::printf("ready\n");
  std::fflush(stdout);

  std::vector<int> held;
  bool released = false;
  while (!released) {
    struct pollfd fds[2] = {{group, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents & POLLIN) {
      alignas(struct fanotify_event_metadata) char buffer[4096];
      const ssize_t length = ::read(group, buffer, sizeof buffer);
      auto* event = reinterpret_cast<struct fanotify_event_metadata*>(buffer);
      for (ssize_t left = length; left > 0 && FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
        if (event->fd < 0) continue;
        held.push_back(event->fd);
        std::printf("held\n");
        std::fflush(stdout);
      }
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) released = true;
  }
  for (int fd : held) allow(group, fd);
  ::close(group);
  return 0;
}
