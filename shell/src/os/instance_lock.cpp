/*
 * Gives the single running copy its system calls: an exclusive flock on a lock file, a listening
 * or connecting Unix stream socket, the peer's user id and this process's arguments read from
 * /proc. Socket paths too long for sun_path go through address_of, which opens the path's folder
 * and names the socket through that descriptor. listen_unix expects its caller to hold the lock
 * already, because it removes whatever socket file lies at the path.
 */
#include "os/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "os/error.h"

namespace shell::os {

namespace {

// The address of `path`. One too long for sun_path is named through "/proc/self/fd/N/", N being
// `folder` opened on the path's folder, which must stay open while the address is used.
Result<sockaddr_un> address_of(const std::string& path, UniqueFd& folder) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string name = path;
  // The test is >= because the NUL must fit too; "/long/folder/sock" then becomes
  // "/proc/self/fd/7/sock" with 7 the folder's descriptor.
  if (name.size() >= sizeof address.sun_path) {
    const std::size_t slash = path.rfind('/');
    // A slash at index 0 means the folder is the root, so "/" is kept rather than an empty string.
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    folder.reset(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return os_error();
    name = "/proc/self/fd/" + std::to_string(folder.get()) + "/" + path.substr(slash + 1);
    // Even the short form fails when the file name alone is too long.
    if (name.size() >= sizeof address.sun_path) return os_error(ENAMETOOLONG);
  }
  std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
  return address;
}

}  // namespace

Result<std::optional<UniqueFd>> try_lock_file(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return os_error();
  // EWOULDBLOCK means another process holds the lock, which is an empty answer rather than an
  // error; an interrupted flock is tried again.
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::optional<UniqueFd>();
    return os_error();
  }
  return std::optional<UniqueFd>(std::move(fd));
}

Result<UniqueFd> listen_unix(const std::string& path) {
  UniqueFd folder;
  auto address = address_of(path, folder);
  if (!address) return err(address.error());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return os_error();
  // Only the holder of the lock listens, so a socket file found here is an ended copy's.
  ::unlink(address.value().sun_path);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address.value()), sizeof(sockaddr_un)) != 0)
    return os_error();
  if (::listen(fd.get(), 8) != 0) return os_error();
  return fd;
}

Result<UniqueFd> connect_unix(const std::string& path) {
  UniqueFd folder;
  auto address = address_of(path, folder);
  if (!address) return err(address.error());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return os_error();
  while (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address.value()), sizeof(sockaddr_un)) != 0)
    if (errno != EINTR) return os_error();
  return fd;
}

std::optional<unsigned> peer_uid(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
  return static_cast<unsigned>(credentials.uid);
}

std::vector<std::string> command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  // /proc/self/cmdline ends each argument with a NUL; "a\0\0b\0" splits into "a", "" and "b", and
  // the final NUL ends the loop without adding an empty argument.
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  for (std::size_t at = 0; at < all.size();) {
    std::size_t end = all.find('\0', at);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  return args;
}

}  // namespace shell::os
