#include "plugins/process/relaunch.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

extern char** environ;

namespace shell::plugins::process {

Result<std::string> relaunch_target(std::string_view exe_link) {
  std::string link(exe_link);
  std::vector<char> buf(4096);
  ssize_t n = readlink(link.c_str(), buf.data(), buf.size() - 1);
  if (n < 0) return err("cannot find the running executable: " + std::string(std::strerror(errno)));
  std::string target(buf.data(), static_cast<std::size_t>(n));
  constexpr std::string_view deleted = " (deleted)";
  struct stat st {};
  if (target.size() > deleted.size() && target.ends_with(deleted)) {
    std::string replaced = target.substr(0, target.size() - deleted.size());
    if (stat(replaced.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return replaced;
    // Nothing took its place: the old file is still reachable through the link itself.
    return link;
  }
  return target;
}

Result<pid_t> start_program(const std::string& path) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The new process starts with no signal blocked and the default dispositions, whatever this
  // one had set up for its own threads.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> argv{const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return err("failed to start " + path + ": " + std::strerror(rc));
  return pid;
}

}  // namespace shell::plugins::process
