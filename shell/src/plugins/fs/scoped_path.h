#pragma once
// Turning a path from the page into the path the plugin acts on: joined to its base folder,
// made absolute, checked against the file-system scopes, and resolved exactly as checked.
#include <optional>
#include <string>
#include <string_view>

#include "core/permissions.h"
#include "core/result.h"
#include "os/base_folders.h"

namespace shell::plugins::fs {

// The folder of a base directory number (os/base_folders.h); the application's own folders and
// the temporary folder are those of the scopes.
using os::base_directory;

// The path as the page meant it: a relative path joined to its base folder (or, without one, to
// the current folder); an absolute path as it stands, whatever base is named.
Result<std::string> absolute_path(std::string_view path, std::optional<int> base, const BaseFolders& folders);

// How the command treats a link in the last component of its path.
enum class LastLink { follow, keep };

// Checks an absolute path for a command ("plugin:fs|<command>") of a window and gives back the
// path to act on. Following, that is the path with every link resolved (exactly what the scope
// check saw); keeping, it is the path of the entry itself (its folder resolved), which must be in
// scope in its own right. Refused as "forbidden path: <path>".
Result<std::string> checked_path(const PermissionChecker* checker, std::string_view key, std::string_view window,
                                 const std::string& absolute, LastLink last);

std::string forbidden_text(std::string_view path);

}  // namespace shell::plugins::fs
