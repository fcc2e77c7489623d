/*
 * Holds two lists of modules and finds or notifies them by name. Lookup searches core modules
 * before plugins, so a plugin sharing a core module's name is never found. Setup runs core modules
 * first, while page_closed_all and shutdown_all reach plugins first.
 */
#include "core/plugin_registry.h"

namespace shell {

Plugin* PluginRegistry::find(std::string_view name) const {
  for (auto& m : core_modules_)
    if (m->name() == name) return m.get();
  for (auto& p : plugins_)
    if (p->name() == name) return p.get();
  return nullptr;
}

void PluginRegistry::setup_all(App& app) {
  for (auto& m : core_modules_) m->setup(app);
  for (auto& p : plugins_) p->setup(app);
}

void PluginRegistry::page_closed_all(const std::string& window_label) {
  for (auto& p : plugins_) p->page_closed(window_label);
  for (auto& m : core_modules_) m->page_closed(window_label);
}

void PluginRegistry::shutdown_all() {
  for (auto& p : plugins_) p->shutdown();
  for (auto& m : core_modules_) m->shutdown();
}

std::string PluginRegistry::init_scripts() const {
  std::string all;
  // Only plugins contribute scripts; core modules' init_script is never called here.
  for (auto& p : plugins_) {
    auto s = p->init_script();
    if (!s.empty()) all.append(s).append("\n");
  }
  return all;
}

}  // namespace shell
