// Opens addresses with the system's default handler and shows files in the file manager, only
// within the opener's scope. Under automation nothing is launched: the addresses and files are
// recorded for the tests to read.
#include <sys/stat.h>

#include <cerrno>

#include "core/app.h"
#include "core/args.h"
#include "core/command_table.h"
#include "core/desktop.h"
#include "core/permissions.h"
#include "os/error.h"
#include "plugins/opener/link_takeover_script.h"
#include "plugins/plugins.h"

namespace shell::plugins::opener {

namespace {

constexpr const char* no_desktop = "no desktop to hand it to";

class Plugin final : public shell::Plugin {
 public:
  explicit Plugin(bool takeover) : takeover_(takeover) {}
  std::string_view name() const override { return "opener"; }
  std::string init_script() const override { return takeover_ ? std::string(link_takeover_script()) : std::string(); }

  void setup(App& app) override {
    app_ = &app;
    if (!app.automation()) return;
    recording_ = true;
    app.add_automation_command("opened_urls", [this](Invocation&& inv) { inv.responder.resolve(opened_); });
    app.add_automation_command("revealed_items", [this](Invocation&& inv) { inv.responder.resolve(revealed_); });
    // {launch: true} hands addresses to the desktop again, for tests with a handler of their own.
    app.add_automation_command("opener_launch", [this](Invocation&& inv) {
      auto launch = arg_as<bool>(inv, "launch");
      if (!launch) return inv.responder.reject(launch.error());
      recording_ = !launch.value();
      inv.responder.resolve(nullptr);
    });
    app.add_automation_command("opener_reset", [this](Invocation&& inv) {
      opened_ = Json::array();
      revealed_ = Json::array();
      inv.responder.resolve(nullptr);
    });
  }

  bool handle(std::string_view command, Invocation&& inv) override {
    static const CommandTable<Plugin> commands = {
        {"open_url", &Plugin::open_url},
        {"reveal_item_in_dir", &Plugin::reveal},
    };
    return commands.dispatch(*this, command, inv);
  }

 private:
  const PermissionChecker* checker() const { return app_ ? app_->permissions() : nullptr; }

  CommandResult open_url(Invocation& inv) {
    auto url = arg_string(inv, "url");
    if (!url) return err(url.error());
    auto with = arg_optional_string(inv, "with");
    if (!with) return err(with.error());
    const PermissionChecker* p = checker();
    if (!p || !p->url_allowed("plugin:opener|open_url", inv.window_label, url.value()))
      return err("Not allowed to open url " + url.value());
    if (recording_) {
      opened_.push_back(url.value());
      return nullptr;
    }
    Desktop* desktop = desktop_of(*app_);
    if (!desktop) return err("Failed to open url " + url.value() + ": " + no_desktop);
    Responder responder = inv.responder;
    desktop->open_uri(url.value(), with.value(), [responder, url = url.value()](Result<void> r) {
      if (r)
        responder.resolve(nullptr);
      else
        responder.reject("Failed to open url " + url + ": " + r.error());
    });
    return CommandResult::answered();
  }

  // {paths: [...]}, or {path} as a list of one.
  static Result<std::vector<std::string>> path_list(const Invocation& inv) {
    auto one = arg_optional_string(inv, "path");
    if (one && one.value() && !(inv.body.args.is_object() && inv.body.args.contains("paths")))
      return std::vector<std::string>{*one.value()};
    return arg_as<std::vector<std::string>>(inv, "paths");
  }

  CommandResult reveal(Invocation& inv) {
    auto paths = path_list(inv);
    if (!paths) return err(paths.error());
    if (paths.value().empty()) return err("no file to reveal");
    std::vector<std::string> resolved;
    const PermissionChecker* p = checker();
    for (const auto& path : paths.value()) {
      auto r = resolve_scope_path(path);
      if (!r || !p || !p->path_allowed("plugin:opener|reveal_item_in_dir", inv.window_label, *r))
        return err("Not allowed to open path " + path);
      struct stat st {};
      if (stat(r->c_str(), &st) != 0) return err("Failed to reveal " + path + ": " + os::os_error_text(errno));
      resolved.push_back(*r);
    }
    if (recording_) {
      for (auto& r : resolved) revealed_.push_back(r);
      return nullptr;
    }
    Desktop* desktop = desktop_of(*app_);
    if (!desktop) return err(std::string("Failed to reveal the files: ") + no_desktop);
    Responder responder = inv.responder;
    desktop->reveal_files(resolved, [responder](Result<void> r) {
      if (r)
        responder.resolve(nullptr);
      else
        responder.reject("Failed to reveal the files: " + r.error());
    });
    return CommandResult::answered();
  }

  bool takeover_;
  App* app_ = nullptr;
  bool recording_ = false;
  Json opened_ = Json::array();
  Json revealed_ = Json::array();
};

}  // namespace

PluginPtr init(bool open_js_links_on_click) { return std::make_unique<Plugin>(open_js_links_on_click); }

}  // namespace shell::plugins::opener
