#pragma once
// Installing a verified package on Linux: the package is the new executable itself, and it
// replaces the running one in a single rename so that a crash or power loss leaves either the
// old or the new program, never a half-written one.
#include <cstdint>
#include <filesystem>
#include <span>

#include "core/result.h"

namespace shell::plugins::updater {

// The file the running process was started from (the target of /proc/self/exe), also after an
// earlier install in this run has replaced it.
Result<std::filesystem::path> running_executable();

// Writes `package` beside `target`, gives it the target's permission bits, flushes it to disk
// and renames it over `target`; on failure `target` is left as it was.
Result<void> replace_executable(std::span<const std::uint8_t> package, const std::filesystem::path& target);

}  // namespace shell::plugins::updater
