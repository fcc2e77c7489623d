#pragma once
// A shell plugin: a named set of commands reached from the page as "plugin:<name>|<command>".
#include <memory>
#include <string>
#include <string_view>

#include "core/invocation.h"

namespace shell {

class App;

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Called once when the application is built, on the main thread.
  virtual void setup(App&) {}
  // Script added to every page at document start (after the bridge); empty for none.
  virtual std::string init_script() const { return {}; }
  // Takes the call and answers it; returns false for a command the plugin does not have.
  virtual bool handle(std::string_view command, Invocation&& inv) = 0;
  // Called on the main thread when the document of a window has gone (a reload, a navigation,
  // the web process ended): what the old page opened through the plugin is closed.
  virtual void page_closed(const std::string& /*window_label*/) {}
  // Called on the main thread when the application is about to exit.
  virtual void shutdown() {}
};

using PluginPtr = std::unique_ptr<Plugin>;

}  // namespace shell
