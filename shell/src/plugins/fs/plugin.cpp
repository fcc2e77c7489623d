#include "plugins/plugins.h"

namespace shell::plugins::fs {

namespace {

class Plugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "fs"; }
  bool handle(std::string_view, Invocation&&) override { return false; }
};

}  // namespace

PluginPtr init() { return std::make_unique<Plugin>(); }

}  // namespace shell::plugins::fs
