#pragma once
// The folders the program names by role: the XDG folders and the application's own folders
// under them. One set of rules for the page's path commands, the file-system plugin's base
// directories and the "$APPDATA"-style variables of the path scopes, so that all three name the
// same folder in every environment (HOME unset, relative XDG values, trailing slashes).
#include <string>
#include <string_view>

#include "core/result.h"

namespace shell::os {

// The base directories by the numbers the page's modules use.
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

// The folders that "$TEMP", "$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE" and "$APPLOG"
// stand for in path scopes. An empty folder (no home directory to be found) matches nothing.
struct BaseFolders {
  std::string temp, app_config, app_data, app_local_data, app_cache, app_log;
};

// From XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_CACHE_HOME (falling back to ~/.config,
// ~/.local/share and ~/.cache), each followed by the identifier; the local data folder is the data
// folder, the log folder is "logs" inside it; temp is TMPDIR or /tmp. Relative XDG values are
// ignored like unset ones; the home folder is HOME, or the account's when HOME is unset.
BaseFolders base_folders_from_env(std::string_view identifier);

// The folder a base-directory number stands for; the application's own folders and the temporary
// folder are taken from `folders` (resolved once at start-up). Fails with "unknown base directory
// N" for a number not listed, and with "the base directory N is not available" where this system
// has no such folder.
Result<std::string> base_directory(int number, const BaseFolders& folders);

}  // namespace shell::os
