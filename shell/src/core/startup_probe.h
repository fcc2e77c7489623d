#pragma once
// Start-up measurement (SHELL_STARTUP_PROBE=first-script|title, or a moment the page names through
// its startupProbe message, such as "editor"): when the named moment is reached, a line goes to
// standard error and the process ends. Does nothing in a normal run.
#include <string_view>

namespace shell {

void startup_probe_reached(std::string_view what);

}  // namespace shell
