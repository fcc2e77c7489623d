#pragma once
// The compiled-in permission data of the window "main": the capability set (which shell commands
// the page may call, and within which path and URL scopes) and the permission manifests of the
// shell's core modules and plugins. Both are JSON texts; the shell parses them at start-up.
#include <string_view>

namespace app {

// The resolved capability: {"allowed", "denied", "command_scopes", "global_scopes"}.
std::string_view capability_json();

// Per module ("core:window", "fs", ...): its commands, its allow-/deny- permissions and its
// default permission set.
std::string_view permission_manifests_json();

}  // namespace app
