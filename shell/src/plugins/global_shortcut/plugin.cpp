#include "plugins/plugins.h"

namespace shell::plugins::global_shortcut {

namespace {

class Plugin final : public shell::Plugin {
 public:
  explicit Plugin(std::vector<std::string> shortcuts) : initial_(std::move(shortcuts)) {}
  std::string_view name() const override { return "global-shortcut"; }
  bool handle(std::string_view, Invocation&&) override { return false; }

 private:
  std::vector<std::string> initial_;
};

}  // namespace

PluginPtr init(std::vector<std::string> shortcuts) { return std::make_unique<Plugin>(std::move(shortcuts)); }

}  // namespace shell::plugins::global_shortcut
