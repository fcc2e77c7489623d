/*
 * Reads a symbolic link, such as the process's executable link, into a path, and strips the
 * kernel's " (deleted)" mark from its end, noting that the file was replaced.
 */
#include "os/executable.h"

#include <unistd.h>

#include <vector>

#include "os/error.h"

namespace shell::os {

Result<ExecutableLink> read_executable_link(std::string_view link) {
  std::string name(link);
  std::vector<char> buffer(4096);
  // readlink writes no terminating NUL; the count n alone bounds the string built below.
  const ssize_t n = ::readlink(name.c_str(), buffer.data(), buffer.size() - 1);
  if (n < 0) return os_error();
  ExecutableLink out{std::string(buffer.data(), static_cast<std::size_t>(n)), false};
  constexpr std::string_view deleted = " (deleted)";
  // The size test keeps a link that is nothing but the mark from becoming an empty path.
  if (out.path.size() > deleted.size() && out.path.ends_with(deleted)) {
    out.path.resize(out.path.size() - deleted.size());
    out.replaced = true;
  }
  return out;
}

}  // namespace shell::os
