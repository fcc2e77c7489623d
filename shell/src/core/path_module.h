#pragma once
// The shell's path module ("plugin:path|..."): the base folders the page names by number
// (os/base_folders.h) and path arithmetic.
#include <optional>
#include <string>

#include "core/plugin.h"
#include "core/result.h"

namespace shell {

PluginPtr make_path_module();
// Granted modules whose commands this shell does not carry out (menus, trays, images): each
// command answers "<module>.<command> is not supported by this shell".
PluginPtr make_unsupported_module(std::string name);

}  // namespace shell
