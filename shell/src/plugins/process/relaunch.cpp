#include "plugins/process/relaunch.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "os/error.h"
#include "os/executable.h"

extern char** environ;

namespace shell::plugins::process {

Result<std::string> relaunch_target(std::string_view exe_link) {
  auto exe = os::read_executable_link(exe_link);
  if (!exe) return err("cannot find the running executable: " + exe.error());
  if (!exe.value().replaced) return exe.value().path;
  struct stat st {};
  if (stat(exe.value().path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return exe.value().path;
  // Nothing took its place: the old file is still reachable through the link itself.
  return std::string(exe_link);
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
  if (rc != 0) return err("failed to start " + path + ": " + os::os_error_text(rc));
  return pid;
}

}  // namespace shell::plugins::process
