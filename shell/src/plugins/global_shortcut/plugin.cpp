// System-wide shortcuts the page registers: each holds a key chord for this program whichever
// window has the focus, and reports its presses and releases to the page's handler channel.
#include <algorithm>
#include <map>

#include "core/app.h"
#include "core/args.h"
#include "core/channel.h"
#include "core/command_table.h"
#include "core/desktop.h"
#include "plugins/global_shortcut/accelerator.h"
#include "plugins/plugins.h"

namespace shell::plugins::global_shortcut {

namespace {

constexpr const char* no_desktop = "Global shortcuts are not available on this platform";

struct Registration {
  std::string text;  // as the page wrote it; reported back in every event
  KeyChord chord;
  Channel handler;  // invalid for the shortcuts the program registered itself
  bool down = false;
};

class Plugin final : public shell::Plugin {
 public:
  explicit Plugin(std::vector<std::string> shortcuts) : initial_(std::move(shortcuts)) {}
  std::string_view name() const override { return "global-shortcut"; }

  void setup(App& app) override {
    app_ = &app;
    if (Desktop* d = desktop_of(app))
      d->set_global_key_listener([this](std::uint32_t id, bool pressed) { on_key(id, pressed); });
    // Shortcuts the program was built with have no page handler: their presses go nowhere.
    if (!initial_.empty()) (void)add(initial_, Channel());
  }

  void shutdown() override {
    if (Desktop* d = desktop()) {
      for (auto& [id, _] : registered_) d->release_global_key(id);
      d->set_global_key_listener(nullptr);
    }
    registered_.clear();
  }

  // The shortcuts the page registered go with it; the program's own stay.
  void page_closed(const std::string&) override {
    std::vector<std::uint32_t> ids;
    for (const auto& [id, reg] : registered_)
      if (reg.handler.valid()) ids.push_back(id);
    for (auto id : ids) remove(id);
  }

  bool handle(std::string_view command, Invocation&& inv) override {
    static const CommandTable<Plugin> commands = {
        {"register", &Plugin::register_shortcuts},
        {"unregister", &Plugin::unregister_shortcuts},
        {"is_registered", &Plugin::is_registered},
        {"unregister_all", &Plugin::unregister_all},
    };
    return commands.dispatch(*this, command, inv);
  }

 private:
  CommandResult register_shortcuts(Invocation& inv) {
    auto shortcuts = shortcut_list(inv);
    if (!shortcuts) return err(shortcuts.error());
    ArgReader args(inv);
    auto handler = args.get<Channel>("handler");
    if (!args) return err(args.error());
    auto added = add(shortcuts.value(), *handler);
    if (!added) return err(added.error());
    return nullptr;
  }

  CommandResult unregister_shortcuts(Invocation& inv) {
    auto shortcuts = shortcut_list(inv);
    if (!shortcuts) return err(shortcuts.error());
    std::vector<std::uint32_t> ids;
    for (const auto& text : shortcuts.value()) {
      auto chord = parse_accelerator(text);
      if (!chord) return err(chord.error());
      ids.push_back(chord_id(chord.value()));
    }
    for (auto id : ids) remove(id);
    return nullptr;
  }

  CommandResult is_registered(Invocation& inv) {
    ArgReader args(inv);
    auto text = args.get<std::string>("shortcut");
    if (!args) return err(args.error());
    auto chord = parse_accelerator(*text);
    if (!chord) return err(chord.error());
    return registered_.count(chord_id(chord.value())) > 0;
  }

  CommandResult unregister_all(Invocation&) {
    while (!registered_.empty()) remove(registered_.begin()->first);
    return nullptr;
  }

  Desktop* desktop() const { return app_ ? desktop_of(*app_) : nullptr; }

  // "shortcuts" is a list of texts; a single text is taken as a list of one.
  static Result<std::vector<std::string>> shortcut_list(const Invocation& inv) {
    ArgReader args(inv);
    auto v = args.get<Json>("shortcuts");
    if (!args) return err(args.error());
    if (v->is_string()) return std::vector<std::string>{v->get<std::string>()};
    ArgReader list(inv);
    auto texts = list.get<std::vector<std::string>>("shortcuts");
    if (!list) return err(list.error());
    return std::move(*texts);
  }

  // All or nothing: a shortcut that cannot be parsed or grabbed leaves none of the call's
  // shortcuts registered.
  Result<void> add(const std::vector<std::string>& texts, const Channel& handler) {
    Desktop* d = desktop();
    if (!d) return err(no_desktop);
    std::vector<std::pair<std::uint32_t, Registration>> fresh;
    for (const auto& text : texts) {
      auto chord = parse_accelerator(text);
      if (!chord) return err(chord.error());
      std::uint32_t id = chord_id(chord.value());
      bool twice = std::any_of(fresh.begin(), fresh.end(), [&](const auto& f) { return f.first == id; });
      if (registered_.count(id) || twice) return err("The shortcut \"" + text + "\" is already registered");
      fresh.emplace_back(id, Registration{text, chord.value(), handler});
    }
    std::vector<std::uint32_t> grabbed;
    for (const auto& [id, reg] : fresh) {
      auto r = d->grab_global_key(id, reg.chord);
      if (!r) {
        for (auto g : grabbed) d->release_global_key(g);
        return err("Failed to register the shortcut \"" + reg.text + "\": " + r.error());
      }
      grabbed.push_back(id);
    }
    for (auto& [id, reg] : fresh) registered_[id] = std::move(reg);
    return ok();
  }

  void remove(std::uint32_t id) {
    auto it = registered_.find(id);
    if (it == registered_.end()) return;
    if (Desktop* d = desktop()) d->release_global_key(id);
    registered_.erase(it);
  }

  void on_key(std::uint32_t id, bool pressed) {
    auto it = registered_.find(id);
    if (it == registered_.end()) return;
    Registration& reg = it->second;
    // A held key repeats its press; the page hears one press and one release.
    if (pressed == reg.down) return;
    reg.down = pressed;
    if (!reg.handler.valid()) return;
    reg.handler.send(Json{{"shortcut", reg.text}, {"id", id}, {"state", pressed ? "Pressed" : "Released"}});
  }

  App* app_ = nullptr;
  std::vector<std::string> initial_;
  std::map<std::uint32_t, Registration> registered_;
};

}  // namespace

PluginPtr init(std::vector<std::string> shortcuts) { return std::make_unique<Plugin>(std::move(shortcuts)); }

}  // namespace shell::plugins::global_shortcut
