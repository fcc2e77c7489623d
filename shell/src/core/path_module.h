#pragma once
// The shell's path module ("plugin:path|...") and the base folders the page may name by number.
#include <optional>
#include <string>

#include "core/plugin.h"
#include "core/result.h"

namespace shell {

enum class BaseDirectory {
  audio = 1,
  cache,
  config,
  data,
  local_data,
  document,
  download,
  picture,
  public_,
  video,
  resource,
  temp,
  app_config,
  app_data,
  app_local_data,
  app_cache,
  app_log,
  desktop,
  executable,
  font,
  home,
  runtime,
  template_
};

// The folder a base-directory number stands for, for the application `identifier`.
Result<std::string> resolve_base_directory(int directory, const std::string& identifier);

PluginPtr make_path_module();
// Granted modules whose commands this shell does not carry out (menus, trays, images): each
// command answers "<module>.<command> is not supported by this shell".
PluginPtr make_unsupported_module(std::string name);

}  // namespace shell
