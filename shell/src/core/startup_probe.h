#pragma once
// Start-up measurement (SHELL_STARTUP_PROBE=<moment>): under the probe every moment of the start
// that is reached puts a line "startup-mark <moment>" on standard error ("window-shown",
// "first-script", "title", and those the page names through its startupProbe message, such as
// "app-mounted" or "editor"); when the named moment is reached, "startup-probe <moment>" follows
// and the process ends. Does nothing in a normal run.
#include <string_view>

namespace shell {

// Whether this run measures its start.
bool startup_probe_enabled();

void startup_probe_reached(std::string_view what);

}  // namespace shell
