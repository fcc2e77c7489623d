#pragma once
// Turning a path from the page into the path the plugin acts on: joined to its base folder,
// made absolute, checked against the file-system scopes, and resolved exactly as checked.
#include <optional>
#include <string>
#include <string_view>

#include "core/permissions.h"
#include "core/result.h"

namespace shell::plugins::fs {

// The base folders a relative path may be given against; the numbers are the page module's.
enum class BaseDirectory : int {
  audio = 1,
  cache = 2,
  config = 3,
  data = 4,
  local_data = 5,
  document = 6,
  download = 7,
  picture = 8,
  public_share = 9,
  video = 10,
  resource = 11,
  temp = 12,
  app_config = 13,
  app_data = 14,
  app_local_data = 15,
  app_cache = 16,
  app_log = 17,
  desktop = 18,
  executable = 19,
  font = 20,
  home = 21,
  runtime = 22,
  template_dir = 23,
};

// The folder of a base directory number; the application's own folders and the temporary
// folder are those of the scopes. Fails for an unknown number or a folder this system lacks.
Result<std::string> base_directory(int number, const BaseFolders& folders);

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
