#include "plugins/updater/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace shell::plugins::updater {

namespace {

std::string os_error_text(const std::string& what, int code) {
  return what + ": " + std::strerror(code) + " (os error " + std::to_string(code) + ")";
}

}  // namespace

Result<std::filesystem::path> running_executable() {
  std::vector<char> buffer(4096);
  ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n < 0) return err(os_error_text("the running program could not be located", errno));
  std::string path(buffer.data(), static_cast<std::size_t>(n));
  // Once the file has been replaced, the link names the old inode with this suffix; the
  // program's path is still the place to install to.
  constexpr std::string_view deleted = " (deleted)";
  if (path.size() > deleted.size() && path.ends_with(deleted)) path.resize(path.size() - deleted.size());
  return std::filesystem::path(path);
}

Result<void> replace_executable(std::span<const std::uint8_t> package, const std::filesystem::path& target) {
  if (package.empty()) return err("the update package is empty");
  struct stat st {};
  if (stat(target.c_str(), &st) != 0) return err(os_error_text("failed to install the update", errno));
  if (!S_ISREG(st.st_mode)) return err("failed to install the update: " + target.string() + " is not a regular file");

  std::string temp = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
  int fd = mkstemp(temp.data());
  if (fd < 0) return err(os_error_text("failed to install the update", errno));
  auto fail = [&](int code) {
    close(fd);
    unlink(temp.c_str());
    return err(os_error_text("failed to install the update", code));
  };

  for (std::size_t written = 0; written < package.size();) {
    ssize_t n = write(fd, package.data() + written, package.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  if (fchmod(fd, st.st_mode & 07777) != 0) return fail(errno);
  if (fsync(fd) != 0) return fail(errno);
  if (close(fd) != 0) {
    int code = errno;
    unlink(temp.c_str());
    return err(os_error_text("failed to install the update", code));
  }
  if (rename(temp.c_str(), target.c_str()) != 0) {
    int code = errno;
    unlink(temp.c_str());
    return err(os_error_text("failed to install the update", code));
  }
  // The rename itself is durable only once the folder is flushed.
  std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return ok();
}

}  // namespace shell::plugins::updater
