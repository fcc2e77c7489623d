#include "core/startup_probe.h"

#include <cstdio>
#include <cstdlib>

namespace shell {

void startup_probe_reached(std::string_view what) {
  const char* probe = std::getenv("SHELL_STARTUP_PROBE");
  if (!probe || std::string_view(probe) != what) return;
  std::fprintf(stderr, "startup-probe %s\n", probe);
  std::fflush(stderr);
  std::_Exit(0);
}

}  // namespace shell
