#include "os/resolve_path.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "os/error.h"

namespace shell::os {

namespace {

constexpr int max_links = 40;  // as many as the kernel follows in one lookup

std::string parent_of(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The components of `text`, pushed so that the first is walked next.
void push_components(std::vector<std::string>& pending, std::string_view text) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i <= text.size()) {
    std::size_t end = text.find('/', i);
    if (end == std::string_view::npos) end = text.size();
    if (end > i) parts.emplace_back(text.substr(i, end - i));
    i = end + 1;
  }
  pending.insert(pending.end(), parts.rbegin(), parts.rend());
}

Result<std::string> read_link(const std::string& path, const struct stat& st) {
  std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0) + 256, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return os_error();
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    // The link grew since it was looked at.
    if (target.size() >= PATH_MAX) return os_error(ENAMETOOLONG);
    target.resize(target.size() * 2);
  }
}

}  // namespace

bool may_follow_link(const struct stat& link, const struct stat& folder, uid_t follower) {
  if (link.st_uid == follower) return true;
  if ((folder.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
  return folder.st_uid == link.st_uid;
}

Result<std::string> resolve_path(std::string_view path) {
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string_view::npos) return os_error(EINVAL);
  // Longer than any path the system takes: nothing to walk (each step would copy what came before).
  if (path.size() >= PATH_MAX) return os_error(ENAMETOOLONG);

  std::vector<std::string> pending;  // the components still to walk, the next one last
  push_components(pending, path);
  std::string resolved;  // "" is the root; holds no link
  int links = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.back());
    pending.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      resolved = parent_of(resolved);
      continue;
    }
    std::string candidate = resolved + "/" + part;
    // Links spliced in can lengthen the path past what the system would look up.
    if (candidate.size() >= PATH_MAX) return os_error(ENAMETOOLONG);
    struct stat st;
    if (::lstat(candidate.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      resolved = std::move(candidate);
      continue;
    }
    if (++links > max_links) return os_error(ELOOP);
    struct stat folder;
    if (::stat(resolved.empty() ? "/" : resolved.c_str(), &folder) != 0) return os_error();
    if (!may_follow_link(st, folder, ::geteuid())) return os_error(EACCES);
    auto target = read_link(candidate, st);
    if (!target) return err(target.error());
    if (target.value().empty()) return os_error(ENOENT);
    if (target.value()[0] == '/') resolved.clear();
    push_components(pending, target.value());
  }
  return resolved.empty() ? std::string("/") : resolved;
}

}  // namespace shell::os
