#pragma once
// The plugins and the shell's own modules (event, window, app, ...), found by name. Core
// modules are reached like plugins but are not in the plugin list.
#include <string>
#include <string_view>
#include <vector>

#include "core/plugin.h"

namespace shell {

class App;

class PluginRegistry {
 public:
  explicit PluginRegistry(std::vector<PluginPtr> plugins) : plugins_(std::move(plugins)) {}
  void add_core_module(PluginPtr module) { core_modules_.push_back(std::move(module)); }
  // The registered plugins, in registration order.
  const std::vector<PluginPtr>& plugins() const { return plugins_; }
  Plugin* find(std::string_view name) const;
  // Core modules first, then the plugins, each in the order added.
  void setup_all(App& app);
  void shutdown_all();
  // Tells every plugin, then every core module, that a window's document has gone.
  void page_closed_all(const std::string& window_label);
  // Every script the plugins add to pages, one per line.
  std::string init_scripts() const;

 private:
  std::vector<PluginPtr> plugins_;
  std::vector<PluginPtr> core_modules_;
};

}  // namespace shell
