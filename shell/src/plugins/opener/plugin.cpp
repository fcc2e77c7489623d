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
#include "plugins/opener/mail_link.h"
#include "plugins/plugins.h"

namespace shell::plugins::opener {

namespace {

// Appended to the failure text of either command when desktop_of finds no desktop.
constexpr const char* no_desktop = "no desktop to hand it to";
constexpr const char* attaching_mail_text = "a mail link may not name files to attach";

// Until setup stores the App, checker() is null and every open or reveal is refused before app_ is
// used. Under automation, recording_ starts true, and addresses and paths go to opened_ and
// revealed_ instead of the desktop.
class Plugin final : public shell::Plugin {
 public:
  explicit Plugin(bool takeover) : takeover_(takeover) {}
  std::string_view name() const override { return "opener"; }
  // With the takeover on, pages get the script from link_takeover_script; otherwise they get an
  // empty script.
  std::string init_script() const override { return takeover_ ? std::string(link_takeover_script()) : std::string(); }

  void setup(App& app) override {
    app_ = &app;
    // Without automation the test commands are never added, and recording_ stays false.
    if (!app.automation()) return;
    recording_ = true;
    // Each answers the whole list kept since the start or the last opener_reset.
    app.add_automation_command("opened_urls", [this](Invocation&& inv) { inv.responder.resolve(opened_); });
    app.add_automation_command("revealed_items", [this](Invocation&& inv) { inv.responder.resolve(revealed_); });
    // {launch: true} hands addresses to the desktop again, for tests with a handler of their own.
    app.add_automation_command("opener_launch", [this](Invocation&& inv) {
      ArgReader args(inv);
      auto launch = args.get<bool>("launch");
      if (!args) return inv.responder.reject(args.error());
      // launch true turns recording off and false turns it back on. A missing or non-boolean
      // launch rejects and leaves recording as it was.
      recording_ = !*launch;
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
    ArgReader args(inv);
    auto url = args.get<std::string>("url");
    auto with = args.optional<std::string>("with");
    if (!args) return err(args.error());
    // The scope check comes first, then the mail check, so a refused address reaches neither the
    // recorder nor the desktop.
    const PermissionChecker* p = checker();
    if (!p || !p->url_allowed("plugin:opener|open_url", inv.window_label, *url))
      return err("Not allowed to open url " + *url);
    // Applies even to addresses the scope allows: mailto:a@b?attach=%2Fetc%2Fpasswd is refused
    // here.
    if (mail_link_attaches(*url)) return err("Not allowed to open url " + *url + ": " + attaching_mail_text);
    if (recording_) {
      opened_.push_back(*url);
      return nullptr;
    }
    Desktop* desktop = desktop_of(*app_);
    if (!desktop) return err("Failed to open url " + *url + ": " + no_desktop);
    // Copied into the callback because the desktop answers after this method has returned
    // answered().
    Responder responder = inv.responder;
    // An absent `with` is passed on as no value, which leaves the choice to the default handler.
    desktop->open_uri(*url, *with, [responder, url = *url](Result<void> r) {
      if (r)
        responder.resolve(nullptr);
      else
        responder.reject("Failed to open url " + url + ": " + r.error());
    });
    return CommandResult::answered();
  }

  // {paths: [...]}, or {path} as a list of one. A `path` that is not a text counts as absent, and
  // the call is then told about `paths`.
  static Result<std::vector<std::string>> path_list(const Invocation& inv) {
    // Two readers, so that a failure reading `path` does not stick to the reader of `paths`. For
    // example, {path: "a", paths: ["b"]} gives ["b"], and {path: 5} falls through to `paths` and
    // fails there.
    ArgReader single(inv);
    auto one = single.optional<std::string>("path");
    if (single && *one && !(inv.body.args.is_object() && inv.body.args.contains("paths")))
      return std::vector<std::string>{**one};
    ArgReader args(inv);
    auto paths = args.get<std::vector<std::string>>("paths");
    if (!args) return err(args.error());
    return std::move(*paths);
  }

  CommandResult reveal(Invocation& inv) {
    auto paths = path_list(inv);
    if (!paths) return err(paths.error());
    // An empty `paths` list is refused and not treated as a success.
    if (paths.value().empty()) return err("no file to reveal");
    std::vector<std::string> resolved;
    const PermissionChecker* p = checker();
    for (const auto& path : paths.value()) {
      // Both the scope check and the reveal use the resolved path r, not the page's text. One
      // refused path refuses the whole call, and the error names the page's text.
      auto r = resolve_scope_path(path);
      if (!r || !p || !p->path_allowed("plugin:opener|reveal_item_in_dir", inv.window_label, *r))
        return err("Not allowed to open path " + path);
      struct stat st {};
      // Each file must exist, and the errno from stat becomes the failure text.
      if (stat(r->c_str(), &st) != 0) return err("Failed to reveal " + path + ": " + os::os_error_text(errno));
      resolved.push_back(*r);
    }
    // Recorded only after every path has passed, so a failed call records nothing.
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
  // Read by both commands: while true, addresses and paths go to the lists instead of the desktop.
  bool recording_ = false;
  // Kept as JSON arrays so the automation commands can answer them as they stand.
  Json opened_ = Json::array();
  Json revealed_ = Json::array();
};

}  // namespace

// open_js_links_on_click becomes takeover_, which decides the init script.
PluginPtr init(bool open_js_links_on_click) { return std::make_unique<Plugin>(open_js_links_on_click); }

}  // namespace shell::plugins::opener
