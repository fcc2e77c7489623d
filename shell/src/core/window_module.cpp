/*
 * Builds the two plugins behind the page's window and webview commands. Each resolves its target
 * from an optional "label" argument, which defaults to the calling window, looks the command up in
 * a static CommandTable and runs its handler on that NativeWindow. Most window handlers come from
 * two helpers: reading for getters and setting for boolean setters. A handler's return value is
 * the answer, except where it resolves first and returns CommandResult::answered(). handle returns
 * false for a command it does not carry.
 */
#include "core/window_module.h"

#include "core/app.h"
#include "core/args.h"
#include "core/command_table.h"
#include "core/startup_probe.h"
#include "core/window_system.h"

namespace shell {

namespace {

// Event sent to a window whose page listens for close requests, instead of closing that window.
constexpr const char* close_requested_event = "corvane://close-requested";

Json size_json(PixelSize s) { return Json{{"width", s.width}, {"height", s.height}}; }
Json point_json(PixelPoint p) { return Json{{"x", p.x}, {"y", p.y}}; }

// Null when the window has no monitor; a missing monitor name becomes JSON null rather than being
// left out.
Json monitor_json(const std::optional<MonitorInfo>& m) {
  if (!m) return nullptr;
  return Json{{"name", m->name ? Json(*m->name) : Json(nullptr)},
              {"size", size_json(m->size)},
              {"position", point_json(m->position)},
              {"scaleFactor", m->scale_factor}};
}

// A label of the wrong type is refused, never taken for the caller's own window.
Result<std::string> target_label(const Invocation& inv) {
  // An absent label falls back to the calling window; a present label of another type makes args
  // fail, and the call is refused.
  ArgReader args(inv);
  auto l = args.optional<std::string>("label");
  if (!args) return err(args.error());
  return l->value_or(inv.window_label);
}

class WindowModule final : public Plugin {
 public:
  explicit WindowModule(WindowSystem& windows) : windows_(windows) {}
  std::string_view name() const override { return "window"; }

  // An unknown command is declined before the label is read. A known command with a bad label or
  // no such window is answered with a rejection and still counts as handled.
  bool handle(std::string_view command, Invocation&& inv) override {
    if (!commands().has(command)) {
      if (known_elsewhere(command)) {
        inv.responder.reject("window." + std::string(command) + " is not supported by this shell");
        return true;
      }
      return false;
    }
    auto label = target_label(inv);
    if (!label) {
      inv.responder.reject(label.error());
      return true;
    }
    NativeWindow* w = windows_.window(label.value());
    if (!w) {
      inv.responder.reject("window not found");
      return true;
    }
    // Target carries the module too, for handlers that need the whole window system rather than
    // one window.
    Target target{*this, *w};
    return commands().dispatch(target, command, inv);
  }

 private:
  // A window command runs on the window the call names.
  struct Target {
    WindowModule& module;
    NativeWindow& window;
  };
  using Handler = CommandTable<Target>::Handler;

  // Answers with what `read` gives.
  template <class F>
  static Handler reading(F read) {
    // The getter's bool, string or Json result becomes the CommandResult, so all getters share
    // this one wrapper.
    return [read](Target& t, Invocation&) -> CommandResult { return read(t.window); };
  }

  // Sets a flag from the boolean argument `value`.
  static Handler setting(void (NativeWindow::*set)(bool)) {
    // A missing or non-boolean "value" rejects the call before the window is touched; success
    // answers null.
    return [set](Target& t, Invocation& inv) -> CommandResult {
      ArgReader args(inv);
      auto v = args.get<bool>("value");
      if (!args) return err(args.error());
      (t.window.*set)(*v);
      return nullptr;
    };
  }

  static const CommandTable<Target>& commands() {
    // A function-local static, built on first use and shared by every window.
    static const CommandTable<Target> table = {
        {"set_title",
         [](Target& t, Invocation& inv) -> CommandResult {
           ArgReader args(inv);
           auto v = args.get<std::string>("value");
           if (!args) return err(args.error());
           t.window.set_title(*v);
           // The front end sets its own title once the root view is mounted; the answer goes first.
           inv.responder.resolve(nullptr);
           startup_probe_reached("title");
           // The responder has already answered above, so no value is returned.
           return CommandResult::answered();
         }},
        {"title", reading([](NativeWindow& w) { return w.title(); })},
        {"set_fullscreen", setting(&NativeWindow::set_fullscreen)},
        {"is_fullscreen", reading([](NativeWindow& w) { return w.is_fullscreen(); })},
        {"set_always_on_top", setting(&NativeWindow::set_always_on_top)},
        {"is_always_on_top", reading([](NativeWindow& w) { return w.is_always_on_top(); })},
        {"inner_size", reading([](NativeWindow& w) { return size_json(w.inner_size()); })},
        {"outer_size", reading([](NativeWindow& w) { return size_json(w.outer_size()); })},
        {"inner_position", reading([](NativeWindow& w) { return point_json(w.position()); })},
        {"outer_position", reading([](NativeWindow& w) { return point_json(w.position()); })},
        {"scale_factor", reading([](NativeWindow& w) { return w.scale_factor(); })},
        {"theme", reading([](NativeWindow& w) { return w.prefers_dark_theme() ? "dark" : "light"; })},
        {"is_maximized", reading([](NativeWindow& w) { return w.is_maximized(); })},
        {"internal_toggle_maximize",
         [](Target& t, Invocation&) -> CommandResult {
           NativeWindow& w = t.window;
           // On a window made non-resizable or non-maximizable this does nothing, yet still
           // answers null.
           if (w.config.resizable && w.config.maximizable) w.set_maximized(!w.is_maximized());
           return nullptr;
         }},
        {"is_minimized", reading([](NativeWindow& w) { return w.is_minimized(); })},
        {"is_focused", reading([](NativeWindow& w) { return w.is_focused(); })},
        {"is_visible", reading([](NativeWindow& w) { return w.is_visible(); })},
        {"is_decorated", reading([](NativeWindow& w) { return w.is_decorated(); })},
        {"is_resizable", reading([](NativeWindow& w) { return w.is_resizable(); })},
        {"is_maximizable", reading([](NativeWindow& w) { return w.config.maximizable && w.config.resizable; })},
        {"is_minimizable", reading([](NativeWindow& w) { return w.config.minimizable; })},
        {"is_closable", reading([](NativeWindow& w) { return w.config.closable; })},
        {"is_enabled", reading([](NativeWindow& w) { return w.is_enabled(); })},
        {"get_all_windows",
         [](Target& t, Invocation&) -> CommandResult {
           Json labels = Json::array();
           // Lists every open window's label, not only the target's.
           for (auto& l : t.module.windows_.window_labels()) labels.push_back(l);
           return labels;
         }},
        {"current_monitor", reading([](NativeWindow& w) { return monitor_json(w.monitor()); })},
        {"primary_monitor", reading([](NativeWindow& w) { return monitor_json(w.monitor()); })},
        {"available_monitors", reading([](NativeWindow& w) { return Json::array({monitor_json(w.monitor())}); })},
        {"cursor_position", reading([](NativeWindow& w) { return point_json(w.cursor_position()); })},
        // close asks like the title bar's button: the page may still prevent it.
        {"close",
         [](Target& t, Invocation& inv) -> CommandResult {
           // Answered before the close is asked, since without a listening page the window and its
           // page go at once.
           inv.responder.resolve(nullptr);
           request_window_close(*inv.app, t.module.windows_, t.window.label);
           return CommandResult::answered();
         }},
        {"destroy",
         [](Target& t, Invocation& inv) -> CommandResult {
           inv.responder.resolve(nullptr);
           WindowSystem& windows = t.module.windows_;
           // Deferred through post_main with a copy of the label, so no reference to the window
           // outlives this handler.
           windows.post_main([&windows, label = t.window.label] { windows.destroy_window(label); });
           return CommandResult::answered();
         }},
    };
    return table;
  }

  // Granted window commands this shell does not carry out on this platform.
  static bool known_elsewhere(std::string_view command) { return command == "monitor_from_point"; }

  WindowSystem& windows_;
};

class WebviewModule final : public Plugin {
 public:
  explicit WebviewModule(WindowSystem& windows) : windows_(windows) {}
  std::string_view name() const override { return "webview"; }

  bool handle(std::string_view command, Invocation&& inv) override {
    // Answered before any label is read; each window's one web view shares its label.
    if (command == "get_all_webviews") {
      Json all = Json::array();
      for (auto& l : windows_.window_labels()) all.push_back({{"label", l}, {"windowLabel", l}});
      inv.responder.resolve(all);
      return true;
    }
    auto label = target_label(inv);
    if (!label) {
      inv.responder.reject(label.error());
      return true;
    }
    // Unlike the window module, the label is read first here, so a bad label is rejected even for
    // a command this module does not carry.
    static const CommandTable<NativeWindow> commands = {
        {"webview_position", [](NativeWindow&, Invocation&) -> CommandResult { return point_json({}); }},
        {"webview_size", [](NativeWindow& w, Invocation&) -> CommandResult { return size_json(w.inner_size()); }},
        {"internal_toggle_devtools",
         [](NativeWindow& w, Invocation&) -> CommandResult {
           w.toggle_devtools();
           return nullptr;
         }},
    };
    // An unknown command with a valid label is declined.
    if (!commands.has(command)) return false;
    NativeWindow* w = windows_.window(label.value());
    if (!w) {
      inv.responder.reject("webview not found");
      return true;
    }
    return commands.dispatch(*w, command, inv);
  }

 private:
  WindowSystem& windows_;
};

}  // namespace

PluginPtr make_window_module(WindowSystem& windows) { return std::make_unique<WindowModule>(windows); }

PluginPtr make_webview_module(WindowSystem& windows) { return std::make_unique<WebviewModule>(windows); }

// Nothing happens for a label with no open window. When the page listens for the event, it decides
// and the window stays until it acts; otherwise the window is destroyed at once.
void request_window_close(App& app, WindowSystem& windows, const std::string& label) {
  if (!windows.window(label)) return;
  if (app.events().has_listener(close_requested_event, label)) {
    app.emit_to(label, close_requested_event, nullptr);
    return;
  }
  windows.destroy_window(label);
}

}  // namespace shell
