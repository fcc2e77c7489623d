#pragma once
// The permission checker: which core and plugin commands a window may call, and within which
// file-system paths and web addresses the scoped plugins may act for it.
//
// Command keys are written "plugin:<module>|<command>" (for example "plugin:fs|write_file").
// The program's own native commands never come here; only plugin and core commands are checked.
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "os/base_folders.h"

namespace shell {

// The entries of a scope, each {"url": pattern} or {"path": pattern}.
struct Scope {
  std::vector<nlohmann::json> allow, deny;
};

struct Grant {
  std::string window_pattern;  // a window label, "*" matching any run of characters
  bool local_only = true;      // only pages served from the embedded assets
  std::optional<int> scope;    // number of a command scope that applies to this grant
};

struct ResolvedCapability {
  std::map<std::string, std::vector<Grant>> allowed;
  std::map<std::string, std::vector<Grant>> denied;
  std::map<int, Scope> command_scopes;
  std::map<std::string, Scope> global_scopes;  // by module name ("fs", "opener")
};

// Reads the capability JSON: {"allowed": {key: [grant...]}, "denied": {...},
// "command_scopes": {"<n>": {"allow": [...], "deny": [...]}}, "global_scopes": {module: scope}},
// a grant being {"window": pattern, "local": bool, "scope": n (optional)}.
Result<ResolvedCapability> parse_capability(std::string_view json);

// For each command key, the permissions of the manifests that allow it ("fs:allow-size",
// "core:window:allow-set-size"); used to tell the developer what a refused call would need.
using CommandPermissions = std::map<std::string, std::vector<std::string>>;
Result<CommandPermissions> parse_permission_manifests(std::string_view json);

// The folders of the path variables ("$APPDATA", ...), from os/base_folders.h.
using os::base_folders_from_env;
using os::BaseFolders;

// The path a scope check sees: an absolute path with "." and ".." removed and every symbolic link
// of its existing part followed, so that neither ".." nor a link can lead out of a scope while the
// text still looks inside it. A plugin should act on this path, not on the one it was given.
// Empty for a relative path, a path with a NUL byte, a link loop, or a link planted in a shared
// folder by another user (os/resolve_path.h, which does the walk).
std::optional<std::string> resolve_scope_path(std::string_view path);

class PermissionChecker {
 public:
  PermissionChecker(ResolvedCapability cap, BaseFolders folders, CommandPermissions permissions = {});

  // Refused unless a grant of the key matches the window label (and, for a local-only grant,
  // the page is a local one) and no denial matches it.
  Result<void> check_command(std::string_view key, std::string_view window_label, bool local_origin) const;

  // For a command granted to the window: allowed if an allow entry of the granting grants'
  // command scopes or of the module's global scope matches, and no deny entry does.
  // In path patterns "*" stays within one path component and "**" crosses components.
  bool path_allowed(std::string_view key, std::string_view window_label, std::string_view path) const;
  // The same match for a path the caller has already resolved, taken as it stands: for commands
  // that act on a link itself rather than on what it points to (lstat, remove, rename).
  bool resolved_path_allowed(std::string_view key, std::string_view window_label, std::string_view resolved) const;
  // In URL patterns "*" and "**" both match any characters; the scheme is compared literally.
  bool url_allowed(std::string_view key, std::string_view window_label, std::string_view url) const;

  // The folders the path variables stand for; the file-system plugin's base directories.
  const BaseFolders& folders() const { return folders_; }

 private:
  std::vector<const Scope*> scopes_for(std::string_view key, std::string_view window_label) const;

  ResolvedCapability cap_;
  BaseFolders folders_;
  // The same folders as the scopes match them: each resolved once (links above it followed), and
  // an application folder that is itself a link left empty, so that it matches nothing.
  BaseFolders scope_folders_;
  CommandPermissions permissions_;
};

}  // namespace shell
