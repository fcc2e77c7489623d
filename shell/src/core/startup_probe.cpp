/*
 * Both functions read SHELL_STARTUP_PROBE on each call; when it is set, each reached moment is
 * printed and the matching one ends the process with status 0.
 */
#include "core/startup_probe.h"

#include <cstdio>
#include <cstdlib>

namespace shell {

bool startup_probe_enabled() { return std::getenv("SHELL_STARTUP_PROBE") != nullptr; }

void startup_probe_reached(std::string_view what) {
  const char* probe = std::getenv("SHELL_STARTUP_PROBE");
  if (!probe) return;
  std::fprintf(stderr, "startup-mark %.*s\n", static_cast<int>(what.size()), what.data());
  if (std::string_view(probe) == what) {
    std::fprintf(stderr, "startup-probe %s\n", probe);
    std::fflush(stderr);
    // _Exit runs no exit handlers, so standard error is flushed by hand first.
    std::_Exit(0);
  }
  std::fflush(stderr);
}

}  // namespace shell
