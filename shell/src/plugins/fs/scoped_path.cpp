#include "plugins/fs/scoped_path.h"

#include <climits>
#include <filesystem>

#include "os/error.h"

namespace shell::plugins::fs {

std::string forbidden_text(std::string_view path) { return "forbidden path: " + std::string(path); }

Result<std::string> absolute_path(std::string_view path, std::optional<int> base, const BaseFolders& folders) {
  // No call of the system takes a path this long, so none is worth resolving: the walk through a
  // path of hundreds of thousands of components cost seconds before the system refused it.
  auto too_long = [](std::size_t size) { return size >= PATH_MAX; };
  if (too_long(path.size())) return os::os_error(ENAMETOOLONG);
  if (!path.empty() && path[0] == '/') return std::string(path);
  std::string dir;
  if (base) {
    auto b = base_directory(*base, folders);
    if (!b) return err(b.error());
    dir = std::move(b).value();
  } else {
    std::error_code ec;
    dir = std::filesystem::current_path(ec).string();
    if (ec || dir.empty()) return err(forbidden_text(path));
  }
  if (path.empty()) return dir;
  if (dir.back() != '/') dir += '/';
  if (too_long(dir.size() + path.size())) return os::os_error(ENAMETOOLONG);
  dir.append(path);
  return dir;
}

Result<std::string> checked_path(const PermissionChecker* checker, std::string_view key, std::string_view window,
                                 const std::string& absolute, LastLink last) {
  if (!checker || absolute.empty() || absolute[0] != '/' || absolute.find('\0') != std::string::npos)
    return err(forbidden_text(absolute));

  if (last == LastLink::keep) {
    // A trailing "/" asks for what a link points to, and "." or ".." name no entry of their own.
    auto slash = absolute.rfind('/');
    std::string_view name = std::string_view(absolute).substr(slash + 1);
    if (!name.empty() && name != "." && name != "..") {
      auto folder = resolve_scope_path(slash == 0 ? "/" : std::string_view(absolute).substr(0, slash));
      if (!folder) return err(forbidden_text(absolute));
      std::string entry = *folder == "/" ? "/" + std::string(name) : *folder + "/" + std::string(name);
      if (!checker->resolved_path_allowed(key, window, entry)) return err(forbidden_text(absolute));
      return entry;
    }
  }

  // Resolved once: the path checked is the path handed back, never a second reading of it.
  auto resolved = resolve_scope_path(absolute);
  if (!resolved || !checker->resolved_path_allowed(key, window, *resolved)) return err(forbidden_text(absolute));
  return std::move(resolved).value();
}

}  // namespace shell::plugins::fs
