#include "plugins/plugins.h"

namespace shell::plugins::dialog {

namespace {

class Plugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "dialog"; }
  bool handle(std::string_view, Invocation&&) override { return false; }
};

}  // namespace

PluginPtr init() { return std::make_unique<Plugin>(); }

}  // namespace shell::plugins::dialog
