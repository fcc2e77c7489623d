#pragma once
// Starting the program again: the same executable file, the same environment, no arguments.
#include <sys/types.h>

#include <string>
#include <string_view>

#include "core/result.h"

namespace shell::plugins::process {

// The file to start, read from a process's executable link ("/proc/self/exe"). When the file
// was replaced while the process ran (an installed update), the link names the old, deleted
// file; the new file at the same path is the one to start.
Result<std::string> relaunch_target(std::string_view exe_link = "/proc/self/exe");

// Starts `path` with this process's environment and no arguments; returns the new process id.
Result<pid_t> start_program(const std::string& path);

}  // namespace shell::plugins::process
