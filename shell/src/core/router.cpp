/*
 * Routes each call from the page: route sends "plugin:" commands to route_plugin and everything
 * else to the installed handler, turning anything thrown into the call's rejection. route_plugin
 * splits the module from the command, passes automation calls to their seams, checks the rest with
 * the permission checker when one is set, then hands the call to the named plugin or core module.
 */
#include "core/router.h"

#include <exception>

#include "core/automation.h"
#include "core/permissions.h"
#include "core/plugin_registry.h"

namespace shell {

namespace {

// The not-found text for a command name nobody knows.
std::string command_not_found_text(std::string_view name) {
  std::string s = "Command ";
  s.append(name).append(" not found");
  return s;
}

// The rejection of a command that failed unexpectedly (threw).
std::string failed_text(std::string_view command, std::string_view what) {
  std::string s = "command ";
  s.append(command).append(" failed: ").append(what);
  return s;
}

}  // namespace

void IpcRouter::route(Invocation&& inv) {
  // Nothing a command throws may reach the main loop: it becomes the call's rejection.
  Responder responder = inv.responder;
  std::string name = inv.cmd;
  try {
    // rfind from position 0 tests for the prefix only.
    if (name.rfind("plugin:", 0) == 0) return route_plugin(std::move(inv));
    // No handler, or one that declines the call, gives "Command <name> not found".
    if (!handler_ || !handler_(std::move(inv))) responder.reject(command_not_found_text(name));
  } catch (const std::exception& e) {
    responder.reject(failed_text(name, e.what()));
  } catch (...) {
    responder.reject(failed_text(name, "unknown error"));
  }
}

void IpcRouter::route_plugin(Invocation&& inv) {
  // route has already confirmed the "plugin:" prefix, so seven characters can be skipped.
  std::string_view rest = std::string_view(inv.cmd).substr(7);
  auto bar = rest.find('|');
  // Same shape rule as is_command_key: a "|" with text on both sides.
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size())
    return inv.responder.reject(command_not_found_text(inv.cmd));
  std::string module(rest.substr(0, bar));
  std::string command(rest.substr(bar + 1));
  // Automation calls are answered before the permission check below.
  if (module == "automation") {
    const auto* seam = automation_.find(command);
    if (!seam) return inv.responder.reject(command_not_found_text(inv.cmd));
    return (*seam)(std::move(inv));
  }
  // Without a checker every plugin command goes on to its module.
  if (permissions_)
    if (auto allowed = permissions_->check_command(inv.cmd, inv.window_label, inv.local_origin); !allowed)
      return inv.responder.reject(allowed.error());
  Plugin* plugin = plugins_.find(module);
  if (!plugin) return inv.responder.reject("plugin " + module + " not found");
  Responder responder = inv.responder;
  std::string full = inv.cmd;
  // A module that returns false gets the not-found text with the whole key, copied before the
  // move.
  if (!plugin->handle(command, std::move(inv))) responder.reject(command_not_found_text(full));
}

}  // namespace shell
