#pragma once
// The shell's own portable modules: application events, resources and application information.
#include "core/plugin.h"

namespace shell {

PluginPtr make_event_module();
PluginPtr make_resources_module();
PluginPtr make_app_module();

// The shell's own version, reported by "plugin:app|corvane_version".
inline constexpr const char* shell_version = "2.0.0";

}  // namespace shell
