#pragma once
// The IPC router: where one call from a page goes. "plugin:<module>|<command>" goes to a plugin
// or core module after the permission check ("plugin:automation|..." to the test seams, when
// on); every other name goes to the program's handler.
#include <memory>
#include <string>
#include <string_view>

#include "core/invocation.h"

namespace shell {

class AutomationCommands;
class PermissionChecker;
class PluginRegistry;

class IpcRouter {
 public:
  IpcRouter(PluginRegistry& plugins, const AutomationCommands& automation, CommandHandler handler)
      : plugins_(plugins), automation_(automation), handler_(std::move(handler)) {}
  // The checker of the capability set. The shell always sets one; a bare core in a test runs unchecked.
  void set_permissions(std::shared_ptr<const PermissionChecker> checker) { permissions_ = std::move(checker); }
  const PermissionChecker* permissions() const { return permissions_.get(); }
  void route(Invocation&& inv);

 private:
  void route_plugin(Invocation&& inv);
  PluginRegistry& plugins_;
  const AutomationCommands& automation_;
  CommandHandler handler_;
  std::shared_ptr<const PermissionChecker> permissions_;
};

}  // namespace shell
