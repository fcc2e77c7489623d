/*
 * Finds the file the running process was started from and swaps a downloaded package in for it.
 * replace_executable refuses an empty package, or a target that stat cannot reach or that is not a
 * regular file, then leaves the write and the swap to os::replace_file_atomically.
 */
#include "plugins/updater/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "os/atomic_replace.h"
#include "os/error.h"
#include "os/executable.h"

namespace shell::plugins::updater {

namespace {

// Joins what failed with the system's text for the error code.
std::string os_error_text(const std::string& what, int code) { return what + ": " + os::os_error_text(code); }

}  // namespace

Result<std::filesystem::path> running_executable() {
  auto exe = os::read_executable_link();
  if (!exe) return err("the running program could not be located: " + exe.error());
  return std::filesystem::path(exe.value().path);
}

Result<void> replace_executable(std::span<const std::uint8_t> package, const std::filesystem::path& target) {
  if (package.empty()) return err("the update package is empty");
  struct stat st {};
  if (stat(target.c_str(), &st) != 0) return err(os_error_text("failed to install the update", errno));
  // stat follows symbolic links, so a link that ends at a regular file passes this check.
  if (!S_ISREG(st.st_mode)) return err("failed to install the update: " + target.string() + " is not a regular file");

  auto replaced = os::replace_file_atomically(target.string(), package.data(), package.size(), &st);
  if (!replaced) return err("failed to install the update: " + replaced.error());
  return ok();
}

}  // namespace shell::plugins::updater
