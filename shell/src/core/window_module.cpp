#include "core/window_module.h"

#include <functional>
#include <map>

#include "core/app.h"
#include "core/args.h"
#include "core/startup_probe.h"
#include "core/window_system.h"

namespace shell {

namespace {

constexpr const char* close_requested_event = "corvane://close-requested";

Json size_json(PixelSize s) { return Json{{"width", s.width}, {"height", s.height}}; }
Json point_json(PixelPoint p) { return Json{{"x", p.x}, {"y", p.y}}; }

Json monitor_json(const std::optional<MonitorInfo>& m) {
  if (!m) return nullptr;
  return Json{{"name", m->name ? Json(*m->name) : Json(nullptr)},
              {"size", size_json(m->size)},
              {"position", point_json(m->position)},
              {"scaleFactor", m->scale_factor}};
}

// A label of the wrong type is refused, never taken for the caller's own window.
Result<std::string> target_label(const Invocation& inv) {
  auto l = arg_optional_string(inv, "label");
  if (!l) return err(l.error());
  return l.value() ? *l.value() : inv.window_label;
}

class WindowModule final : public Plugin {
 public:
  explicit WindowModule(WindowSystem& windows) : windows_(windows) {}
  std::string_view name() const override { return "window"; }

  bool handle(std::string_view command, Invocation&& inv) override {
    auto it = commands().find(command);
    if (it == commands().end()) {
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
    it->second(*this, *w, inv);
    return true;
  }

 private:
  using Fn = std::function<void(WindowModule&, NativeWindow&, Invocation&)>;

  // Answers with what `read` gives.
  template <class F>
  static Fn reading(F read) {
    return [read](WindowModule&, NativeWindow& w, Invocation& inv) { inv.responder.resolve(read(w)); };
  }

  // Sets a flag from the boolean argument `value`.
  static Fn setting(void (NativeWindow::*set)(bool)) {
    return [set](WindowModule&, NativeWindow& w, Invocation& inv) {
      auto v = arg_as<bool>(inv, "value");
      if (!v) return inv.responder.reject(v.error());
      (w.*set)(v.value());
      inv.responder.resolve(nullptr);
    };
  }

  static const std::map<std::string, Fn, std::less<>>& commands() {
    static const std::map<std::string, Fn, std::less<>> table = {
        {"set_title",
         [](WindowModule&, NativeWindow& w, Invocation& inv) {
           auto v = arg_string(inv, "value");
           if (!v) return inv.responder.reject(v.error());
           w.set_title(v.value());
           inv.responder.resolve(nullptr);
           // The front end sets its own title once the root view is mounted.
           startup_probe_reached("title");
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
         [](WindowModule&, NativeWindow& w, Invocation& inv) {
           if (w.config.resizable && w.config.maximizable) w.set_maximized(!w.is_maximized());
           inv.responder.resolve(nullptr);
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
         [](WindowModule& m, NativeWindow&, Invocation& inv) {
           Json labels = Json::array();
           for (auto& l : m.windows_.window_labels()) labels.push_back(l);
           inv.responder.resolve(labels);
         }},
        {"current_monitor", reading([](NativeWindow& w) { return monitor_json(w.monitor()); })},
        {"primary_monitor", reading([](NativeWindow& w) { return monitor_json(w.monitor()); })},
        {"available_monitors", reading([](NativeWindow& w) { return Json::array({monitor_json(w.monitor())}); })},
        {"cursor_position", reading([](NativeWindow& w) { return point_json(w.cursor_position()); })},
        // close asks like the title bar's button: the page may still prevent it.
        {"close",
         [](WindowModule& m, NativeWindow& w, Invocation& inv) {
           inv.responder.resolve(nullptr);
           request_window_close(*inv.app, m.windows_, w.label);
         }},
        {"destroy",
         [](WindowModule& m, NativeWindow& w, Invocation& inv) {
           inv.responder.resolve(nullptr);
           m.windows_.post_main([&windows = m.windows_, label = w.label] { windows.destroy_window(label); });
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
    if (command != "webview_position" && command != "webview_size" && command != "internal_toggle_devtools")
      return false;
    NativeWindow* w = windows_.window(label.value());
    if (!w) {
      inv.responder.reject("webview not found");
      return true;
    }
    if (command == "webview_position") {
      inv.responder.resolve(point_json({}));
    } else if (command == "webview_size") {
      inv.responder.resolve(size_json(w->inner_size()));
    } else {
      w->toggle_devtools();
      inv.responder.resolve(nullptr);
    }
    return true;
  }

 private:
  WindowSystem& windows_;
};

}  // namespace

PluginPtr make_window_module(WindowSystem& windows) { return std::make_unique<WindowModule>(windows); }

PluginPtr make_webview_module(WindowSystem& windows) { return std::make_unique<WebviewModule>(windows); }

void request_window_close(App& app, WindowSystem& windows, const std::string& label) {
  if (!windows.window(label)) return;
  if (app.events().has_listener(close_requested_event, label)) {
    app.emit_to(label, close_requested_event, nullptr);
    return;
  }
  windows.destroy_window(label);
}

}  // namespace shell
