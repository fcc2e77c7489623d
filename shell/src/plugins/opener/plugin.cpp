#include "plugins/opener/link_takeover_script.h"
#include "plugins/plugins.h"

namespace shell::plugins::opener {

namespace {

class Plugin final : public shell::Plugin {
 public:
  explicit Plugin(bool takeover) : takeover_(takeover) {}
  std::string_view name() const override { return "opener"; }
  std::string init_script() const override { return takeover_ ? std::string(link_takeover_script()) : std::string(); }
  bool handle(std::string_view, Invocation&&) override { return false; }

 private:
  bool takeover_;
};

}  // namespace

PluginPtr init(bool open_js_links_on_click) { return std::make_unique<Plugin>(open_js_links_on_click); }

}  // namespace shell::plugins::opener
