/*
 * Opens paths that resolve_path produced while refusing a link at every component: first through
 * openat2 with RESOLVE_NO_SYMLINKS, and where that call is missing or forbidden, by walking folder
 * by folder from "/" with O_NOFOLLOW. open_resolved_parent splits off the last name and opens its
 * folder the same way, for the *at calls. remove_tree_at deletes a tree through descriptors alone.
 * Every path given must be absolute and free of NUL, "." and "..".
 */
#include "os/open_resolved.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "os/error.h"

namespace shell::os {

namespace {

int retry_openat(int dir, const char* name, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::openat(dir, name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The kernel's own walk that refuses every link (Linux 5.6 and later).
int open_no_links(const std::string& path, int flags, mode_t mode) {
#ifdef SYS_openat2
  struct open_how how {};
  how.flags = static_cast<std::uint64_t>(flags);
  // openat2 refuses a nonzero mode unless the flags create a file, so the mode is passed only with
  // O_CREAT or O_TMPFILE.
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  // RESOLVE_NO_MAGICLINKS also refuses /proc descriptor links, which RESOLVE_NO_SYMLINKS alone
  // would not name separately.
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  return static_cast<int>(fd);
#else
  errno = ENOSYS;
  return -1;
#endif
}

std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string::npos) end = path.size();
    // Empty pieces from repeated or trailing slashes are skipped: "/a//b/" gives {"a", "b"}.
    if (end > i) out.push_back(path.substr(i, end - i));
    i = end + 1;
  }
  return out;
}

// The same walk by hand where the kernel lacks it (or a sandbox forbids it): one folder at a
// time, each opened without following a link.
Result<UniqueFd> walk_to_folder(const std::vector<std::string>& parts, std::size_t count) {
  UniqueFd dir(retry_openat(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
  if (!dir.valid()) return os_error();
  for (std::size_t i = 0; i < count; ++i) {
    // Dot components count as ELOOP, the same answer open_resolved gives for them.
    if (parts[i] == "." || parts[i] == "..") return os_error(ELOOP);
    int next = retry_openat(dir.get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (next < 0) {
      // A link opened with O_PATH | O_NOFOLLOW | O_DIRECTORY fails as "not a folder".
      int e = errno;
      struct stat st;
      // A refused link reports ELOOP, as openat2 does, so both paths give the same error for a
      // swapped-in link.
      if (e == ENOTDIR && ::fstatat(dir.get(), parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        e = ELOOP;
      return os_error(e);
    }
    dir.reset(next);
  }
  return dir;
}

// ENOSYS: the kernel has no openat2; EPERM: a sandbox forbids it; E2BIG: the kernel does not take
// this size of open_how.
bool no_such_call(int e) { return e == ENOSYS || e == EPERM || e == E2BIG; }

bool has_dot_component(const std::string& path) {
  for (const auto& p : components(path))
    if (p == "." || p == "..") return true;
  return false;
}

}  // namespace

Result<UniqueFd> open_resolved(const std::string& resolved, int flags, mode_t mode) {
  if (resolved.empty() || resolved[0] != '/' || resolved.find('\0') != std::string::npos) return os_error(EINVAL);
  // ".." would climb out of what was checked; a resolved path never holds one.
  if (has_dot_component(resolved)) return os_error(ELOOP);
  // O_NOFOLLOW also covers the last component in the hand walk, which walk_to_folder does not
  // open.
  flags |= O_CLOEXEC | O_NOFOLLOW;
  int fd = open_no_links(resolved, flags, mode);
  if (fd >= 0) return UniqueFd(fd);
  // Any other failure, such as ELOOP or ENOENT, is final; falling back would undo the kernel's
  // refusal.
  if (!no_such_call(errno)) return os_error();

  auto parts = components(resolved);
  // Only a path made of slashes has no components; the root is opened directly from "/".
  if (parts.empty()) {
    UniqueFd root(retry_openat(AT_FDCWD, "/", flags & ~O_NOFOLLOW, mode));
    if (!root.valid()) return os_error();
    return root;
  }
  // Every component but the last must be a folder reached without a link; the last is opened in it
  // with the caller's flags.
  auto folder = walk_to_folder(parts, parts.size() - 1);
  if (!folder) return err(folder.error());
  UniqueFd file(retry_openat(folder.value().get(), parts.back().c_str(), flags, mode));
  if (!file.valid()) return os_error();
  return file;
}

Result<ResolvedEntry> open_resolved_parent(const std::string& resolved) {
  if (resolved.empty() || resolved[0] != '/' || resolved.find('\0') != std::string::npos) return os_error(EINVAL);
  if (has_dot_component(resolved)) return os_error(ELOOP);
  // Trailing slashes are ignored: "/a/b/" gives folder "/a" and name "b", "/a" gives folder "/"
  // and name "a", and a path of slashes gives the root with name "".
  auto slash = resolved.find_last_not_of('/');
  if (slash == std::string::npos) {
    auto root = open_resolved("/", O_PATH | O_DIRECTORY);
    if (!root) return err(root.error());
    return ResolvedEntry{std::move(root).value(), ""};
  }
  std::string trimmed = resolved.substr(0, slash + 1);
  auto cut = trimmed.rfind('/');
  std::string folder = cut == 0 ? "/" : trimmed.substr(0, cut);
  auto dir = open_resolved(folder, O_PATH | O_DIRECTORY);
  if (!dir) return err(dir.error());
  return ResolvedEntry{std::move(dir).value(), trimmed.substr(cut + 1)};
}

Result<void> remove_tree_at(int folder, const std::string& name) {
  struct stat st;
  // With AT_SYMLINK_NOFOLLOW a link is looked at itself, so below it is unlinked as an entry and
  // never followed.
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return os_error();
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(folder, name.c_str(), 0) != 0) return os_error();
    return ok();
  }
  // If the folder was swapped for a link after fstatat, O_NOFOLLOW makes this open fail instead of
  // emptying the link's target.
  UniqueFd dir(retry_openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
  if (!dir.valid()) return os_error();
  // Emptied by name through the folder's own descriptor; the listing is read whole first, so
  // that removing entries does not disturb it.
  std::vector<std::string> names;
  {
    // fdopendir takes over the descriptor it is given and closedir closes it, so a copy is handed
    // over and dir stays open for the removals.
    int listing_fd = ::dup(dir.get());
    if (listing_fd < 0) return os_error();
    DIR* listing = ::fdopendir(listing_fd);
    if (!listing) {
      int e = errno;
      ::close(listing_fd);
      return os_error(e);
    }
    // errno is cleared before each readdir, because its end and its failure both return null and
    // only errno tells them apart.
    errno = 0;
    while (dirent* d = ::readdir(listing)) {
      std::string_view n = d->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
      errno = 0;
    }
    int e = errno;
    ::closedir(listing);
    if (e != 0) return os_error(e);
  }
  // Each entry is removed through this folder's descriptor; the first failure stops the removal
  // and leaves the rest in place.
  for (const auto& n : names)
    if (auto r = remove_tree_at(dir.get(), n); !r) return r;
  // The emptied folder goes by name from its parent; anything added to it in the meantime makes
  // this fail.
  if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0) return os_error();
  return ok();
}

}  // namespace shell::os
