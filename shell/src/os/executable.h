#pragma once
// Where the running program's file is.
#include <string>
#include <string_view>

#include "core/result.h"

namespace shell::os {

struct ExecutableLink {
  std::string path;       // what the link names, without the " (deleted)" mark
  bool replaced = false;  // the file was deleted or replaced while the process ran
};

// Reads a process's executable link ("/proc/self/exe"). Once the file has been replaced (an
// installed update), the link names the old inode with " (deleted)" appended; the path without
// it is still the program's place. Fails with the system's text.
Result<ExecutableLink> read_executable_link(std::string_view link = "/proc/self/exe");

}  // namespace shell::os
