/*
 * Keeps a mutex-guarded set of admitted paths. Each path is made absolute against the current
 * directory and passed through resolve_scope_path before it is stored or looked up, so admit and
 * admitted always compare the same form.
 */
#include "core/asset_scope.h"

#include <filesystem>
#include <optional>

#include "core/permissions.h"

namespace shell {

namespace {

// Gives nullopt for an empty path or an unreadable current directory; admit then stores nothing
// and admitted answers false.
std::optional<std::string> resolved_absolute(const std::string& path) {
  if (path.empty()) return std::nullopt;
  std::error_code ec;
  std::filesystem::path p(path);
  if (p.is_relative()) p = std::filesystem::current_path(ec) / p;
  if (ec) return std::nullopt;
  return resolve_scope_path(p.string());
}

}  // namespace

void AssetScope::admit(const std::string& path) {
  auto resolved = resolved_absolute(path);
  if (!resolved) return;
  std::lock_guard lock(mutex_);
  paths_.insert(*resolved);
}

bool AssetScope::admitted(const std::string& path) const {
  auto resolved = resolved_absolute(path);
  return resolved && admitted_resolved(*resolved);
}

bool AssetScope::admitted_resolved(const std::string& resolved) const {
  std::lock_guard lock(mutex_);
  return paths_.count(resolved) > 0;
}

}  // namespace shell
