#include "gtk/process_guard.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace shell::gtk {

namespace {

constexpr int sample_ms = 250;
constexpr int grace_ms = 3000;

struct Child {
  pid_t pid;
  unsigned long long start;  // start time in clock ticks: tells a reused pid apart
  bool web;                  // a web content process
};

std::string read_text(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return text;
}

// The start time and the parent of a process, from /proc/<pid>/stat; false when it is gone.
bool stat_of(pid_t pid, unsigned long long& start, pid_t& parent, std::string& name) {
  std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  auto open_paren = stat.find('(');
  auto close_paren = stat.rfind(')');
  if (open_paren == std::string::npos || close_paren == std::string::npos) return false;
  name = stat.substr(open_paren + 1, close_paren - open_paren - 1);
  // After the name: state ppid pgrp session tty_nr tpgid flags minflt cminflt majflt cmajflt
  // utime stime cutime cstime priority nice num_threads itrealvalue starttime ...
  std::vector<std::string> fields;
  std::size_t at = close_paren + 2;
  while (at < stat.size() && fields.size() < 20) {
    auto space = stat.find(' ', at);
    if (space == std::string::npos) space = stat.size();
    fields.push_back(stat.substr(at, space - at));
    at = space + 1;
  }
  if (fields.size() < 20) return false;
  parent = static_cast<pid_t>(std::strtol(fields[1].c_str(), nullptr, 10));
  start = std::strtoull(fields[19].c_str(), nullptr, 10);
  return true;
}

// The engine's children of the program, from each of its threads' lists of children.
void note_children(pid_t program, std::vector<Child>& known) {
  std::string tasks = "/proc/" + std::to_string(program) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::string list = read_text(tasks + "/" + entry->d_name + "/children");
    for (char* p = list.data(); *p;) {
      char* end = nullptr;
      long pid = std::strtol(p, &end, 10);
      if (end == p) break;
      p = end;
      while (*p == ' ') ++p;
      bool seen = false;
      for (const auto& c : known) seen = seen || c.pid == pid;
      unsigned long long start = 0;
      pid_t parent = 0;
      std::string name;
      if (seen || pid == getpid() || !stat_of(static_cast<pid_t>(pid), start, parent, name) || parent != program)
        continue;
      // Only the engine's own processes: an application the program launched (a browser for
      // a link) is the user's and stays.
      if (name.rfind("WebKit", 0) != 0) continue;
      known.push_back({static_cast<pid_t>(pid), start, name.rfind("WebKitWebProces", 0) == 0});
    }
  }
  closedir(dir);
}

// Still the same process. Asked only once the program has ended: its children may not have
// been handed on to their new parent yet (the kernel closes an ending program's files before
// it does that), so the parent is no sign of anything here.
bool lingering(const Child& c) {
  unsigned long long start = 0;
  pid_t parent = 0;
  std::string name;
  return stat_of(c.pid, start, parent, name) && start == c.start;
}

void sleep_ms(int ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

[[noreturn]] void guard(pid_t program, int alive, int keep) {
  // The guard holds nothing of the program's but the claim on its data folder: no display, no
  // sockets, no other files, not even its standard streams (whoever reads the program's output
  // must see it end with the program).
  int null = open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3 && null >= 0; ++fd) dup2(null, fd);
  for (int fd = 3; fd < 4096; ++fd)
    if (fd != alive && fd != keep) close(fd);
  signal(SIGINT, SIG_IGN);
  signal(SIGHUP, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  std::vector<Child> known;
  for (;;) {
    pollfd p{alive, POLLIN, 0};
    int ready = poll(&p, 1, sample_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready > 0) break;  // the program's end of the pipe is closed: it has ended
    if (getppid() != program) break;
    note_children(program, known);
  }
  for (const auto& c : known)
    if (c.web && lingering(c)) kill(c.pid, SIGKILL);
  for (int waited = 0; waited < grace_ms; waited += sample_ms) {
    bool any = false;
    for (const auto& c : known) any = any || lingering(c);
    if (!any) _exit(0);
    sleep_ms(sample_ms);
  }
  for (const auto& c : known)
    if (lingering(c)) kill(c.pid, SIGKILL);
  _exit(0);
}

}  // namespace

bool start_process_guard(int keep_fd) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  pid_t program = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid == 0) {
    close(fds[1]);
    guard(program, fds[0], keep_fd);
  }
  // The program keeps the writing end open for its whole life; the kernel closes it at the end.
  close(fds[0]);
  return true;
}

}  // namespace shell::gtk
