// The window commands the page may call on its own window.
#include <functional>
#include <map>

#include "core/args.h"
#include "gtk/application.h"
#include "gtk/backend.h"

namespace shell::gtk {

namespace {

// Answers the "window" plugin's commands. handle looks the command up in the static table and
// picks the target window: the caller's own, or the one named by a string "label" argument. It
// then runs the table entry with that window. Each entry answers through inv.responder, either
// with resolve or, when its "value" argument fails to read, with reject. Commands missing from the
// table go unanswered and handle returns false, except those listed by known_elsewhere, which are
// rejected.
class WindowModule final : public Plugin {
 public:
  explicit WindowModule(Backend& backend) : backend_(backend) {}
  std::string_view name() const override { return "window"; }

  // Returns true whenever the invocation has been answered here, by resolve or reject, and false
  // only for a command it neither knows nor lists. For example, "monitor_from_point" is rejected
  // with "window.monitor_from_point is not supported by this shell", while an unlisted name
  // returns false with no answer.
  bool handle(std::string_view command, Invocation&& inv) override {
    auto it = commands().find(std::string(command));
    if (it == commands().end()) {
      if (known_elsewhere(command)) {
        inv.responder.reject("window." + std::string(command) + " is not supported by this shell");
        return true;
      }
      return false;
    }
    // A label of the wrong type is refused, never taken for the caller's own window.
    std::string label = inv.window_label;
    auto l = arg_optional_string(inv, "label");
    if (!l) {
      inv.responder.reject(l.error());
      return true;
    }
    // Only a label that is present replaces the caller's own; an absent one keeps
    // inv.window_label.
    if (l.value()) label = *l.value();
    // The window is looked up before dispatch, so every table entry gets an existing Window, even
    // entries such as get_all_windows that ignore it.
    Window* w = backend_.window(label);
    if (!w) {
      inv.responder.reject("window not found");
      return true;
    }
    // The entry gets the module itself, so the static table's lambdas can reach backend_, position
    // and monitor_of.
    it->second(*this, *w, inv);
    return true;
  }

 private:
  using Fn = std::function<void(WindowModule&, Window&, Invocation&)>;

  // On failure the invocation has already been rejected and `out` is left as it was, so callers
  // only return.
  static bool bool_arg(Invocation& inv, bool& out) {
    auto v = arg_as<bool>(inv, "value");
    if (!v) {
      inv.responder.reject(v.error());
      return false;
    }
    out = v.value();
    return true;
  }

  static GtkWindow* gtk(Window& w) { return GTK_WINDOW(w.widget); }

  static Json size_json(int width, int height) { return Json{{"width", width}, {"height", height}}; }

  // GTK's integer scale factor, used as a double to turn logical sizes into device pixels. An 800
  // by 600 allocation at scale 2 gives 1600 by 1200. Products are truncated toward zero by the int
  // casts.
  static double scale(Window& w) { return gtk_widget_get_scale_factor(w.widget); }

  // Built once, on the first call, and shared by every WindowModule; lookups match the command
  // name exactly.
  static const std::map<std::string, Fn>& commands() {
    static const std::map<std::string, Fn> table = {
        {"set_title",
         [](WindowModule&, Window& w, Invocation& inv) {
           auto v = arg_string(inv, "value");
           if (!v) return inv.responder.reject(v.error());
           gtk_window_set_title(gtk(w), v.value().c_str());
           inv.responder.resolve(nullptr);
           // The front end sets its own title once the root view is mounted.
           startup_probe_reached("title");
         }},
        {"title",
         [](WindowModule&, Window& w, Invocation& inv) {
           const char* t = gtk_window_get_title(gtk(w));
           // A window with no title resolves to the empty string, not null.
           inv.responder.resolve(t ? t : "");
         }},
        {"set_fullscreen",
         [](WindowModule&, Window& w, Invocation& inv) {
           bool on = false;
           if (!bool_arg(inv, on)) return;
           if (on)
             gtk_window_fullscreen(gtk(w));
           else
             gtk_window_unfullscreen(gtk(w));
           // is_fullscreen reports this stored flag, not a fresh query of GTK, so it shows the
           // last requested state.
           w.fullscreen = on;
           inv.responder.resolve(nullptr);
         }},
        {"is_fullscreen", [](WindowModule&, Window& w, Invocation& inv) { inv.responder.resolve(w.fullscreen); }},
        {"set_always_on_top",
         [](WindowModule&, Window& w, Invocation& inv) {
           bool on = false;
           if (!bool_arg(inv, on)) return;
           gtk_window_set_keep_above(gtk(w), on);
           // As with fullscreen, is_always_on_top answers from this flag.
           w.always_on_top = on;
           inv.responder.resolve(nullptr);
         }},
        {"is_always_on_top", [](WindowModule&, Window& w, Invocation& inv) { inv.responder.resolve(w.always_on_top); }},
        {"inner_size",
         [](WindowModule&, Window& w, Invocation& inv) {
           GtkAllocation a;
           // The inner size is the web view's allocation, while outer_size uses
           // gtk_window_get_size. Both are scaled by the window widget's factor.
           gtk_widget_get_allocation(GTK_WIDGET(w.view), &a);
           double s = scale(w);
           inv.responder.resolve(size_json(static_cast<int>(a.width * s), static_cast<int>(a.height * s)));
         }},
        {"outer_size",
         [](WindowModule&, Window& w, Invocation& inv) {
           int width = 0, height = 0;
           gtk_window_get_size(gtk(w), &width, &height);
           double s = scale(w);
           inv.responder.resolve(size_json(static_cast<int>(width * s), static_cast<int>(height * s)));
         }},
        {"inner_position", [](WindowModule& m, Window& w, Invocation& inv) { m.position(w, inv); }},
        {"outer_position", [](WindowModule& m, Window& w, Invocation& inv) { m.position(w, inv); }},
        {"scale_factor", [](WindowModule&, Window& w, Invocation& inv) { inv.responder.resolve(scale(w)); }},
        {"theme",
         [](WindowModule&, Window& w, Invocation& inv) {
           gboolean dark = FALSE;
           g_object_get(gtk_widget_get_settings(w.widget), "gtk-application-prefer-dark-theme", &dark, nullptr);
           inv.responder.resolve(dark ? "dark" : "light");
         }},
        {"is_maximized", [](WindowModule&, Window& w, Invocation& inv) { inv.responder.resolve(w.maximized); }},
        {"internal_toggle_maximize",
         [](WindowModule&, Window& w, Invocation& inv) {
           // The toggle acts only when the window is both resizable and maximizable, choosing the
           // direction from the stored maximized flag. Otherwise nothing changes, but the call
           // still resolves null.
           if (w.config.resizable && w.config.maximizable) {
             if (w.maximized)
               gtk_window_unmaximize(gtk(w));
             else
               gtk_window_maximize(gtk(w));
           }
           inv.responder.resolve(nullptr);
         }},
        {"is_minimized",
         [](WindowModule&, Window& w, Invocation& inv) {
           // The GdkWindow is null until the widget is realized; then the answer is false.
           GdkWindow* g = gtk_widget_get_window(w.widget);
           inv.responder.resolve(g && (gdk_window_get_state(g) & GDK_WINDOW_STATE_ICONIFIED));
         }},
        {"is_focused", [](WindowModule&, Window& w,
                          Invocation& inv) { inv.responder.resolve(gtk_window_is_active(gtk(w)) != FALSE); }},
        {"is_visible", [](WindowModule&, Window& w,
                          Invocation& inv) { inv.responder.resolve(gtk_widget_is_visible(w.widget) != FALSE); }},
        {"is_decorated", [](WindowModule&, Window& w,
                            Invocation& inv) { inv.responder.resolve(gtk_window_get_decorated(gtk(w)) != FALSE); }},
        {"is_resizable", [](WindowModule&, Window& w,
                            Invocation& inv) { inv.responder.resolve(gtk_window_get_resizable(gtk(w)) != FALSE); }},
        {"is_maximizable", [](WindowModule&, Window& w,
                              Invocation& inv) { inv.responder.resolve(w.config.maximizable && w.config.resizable); }},
        {"is_minimizable",
         [](WindowModule&, Window& w, Invocation& inv) { inv.responder.resolve(w.config.minimizable); }},
        {"is_closable", [](WindowModule&, Window& w, Invocation& inv) { inv.responder.resolve(w.config.closable); }},
        {"is_enabled", [](WindowModule&, Window& w,
                          Invocation& inv) { inv.responder.resolve(gtk_widget_is_sensitive(w.widget) != FALSE); }},
        {"get_all_windows",
         [](WindowModule& m, Window&, Invocation& inv) {
           // The window argument is unused here, though a bad label would still have been rejected
           // before this point.
           Json labels = Json::array();
           for (auto& l : m.backend_.window_labels()) labels.push_back(l);
           inv.responder.resolve(labels);
         }},
        {"current_monitor",
         [](WindowModule& m, Window& w, Invocation& inv) { inv.responder.resolve(m.monitor_of(w)); }},
        {"primary_monitor",
         [](WindowModule& m, Window& w, Invocation& inv) { inv.responder.resolve(m.monitor_of(w)); }},
        {"available_monitors",
         [](WindowModule& m, Window& w, Invocation& inv) { inv.responder.resolve(Json::array({m.monitor_of(w)})); }},
        {"cursor_position",
         [](WindowModule&, Window& w, Invocation& inv) {
           // Without a default seat the position stays at 0, 0.
           GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w.widget));
           int x = 0, y = 0;
           if (seat) gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
           inv.responder.resolve(Json{{"x", x}, {"y", y}});
         }},
        // close asks like the title bar's button: the page may still prevent it.
        {"close",
         [](WindowModule& m, Window& w, Invocation& inv) {
           // The reply goes out before the close request, so the answer does not wait on whether
           // the page lets the window close.
           inv.responder.resolve(nullptr);
           m.backend_.request_close(w.label);
         }},
        {"destroy",
         [](WindowModule& m, Window& w, Invocation& inv) {
           inv.responder.resolve(nullptr);
           // The label is copied into the posted task, so the task keeps no reference to the
           // Window; destroy_window is handed the label when the task runs.
           std::string label = w.label;
           m.backend_.post_main([&b = m.backend_, label] { b.destroy_window(label); });
         }},
    };
    return table;
  }

  // Both inner_position and outer_position come here, so they always give the same point: the
  // window's position times the scale factor.
  void position(Window& w, Invocation& inv) {
    int x = 0, y = 0;
    gtk_window_get_position(gtk(w), &x, &y);
    double s = scale(w);
    inv.responder.resolve(Json{{"x", static_cast<int>(x * s)}, {"y", static_cast<int>(y * s)}});
  }

  // Picks the monitor showing the window, or the primary monitor when the window is not yet
  // realized, and gives null when there is none. Geometry is multiplied by that monitor's own
  // factor: a 1920 by 1080 monitor at scale 2 reports 3840 by 2160. current_monitor,
  // primary_monitor and available_monitors (a one-element list) all use this.
  Json monitor_of(Window& w) {
    GdkDisplay* display = gtk_widget_get_display(w.widget);
    GdkWindow* gw = gtk_widget_get_window(w.widget);
    GdkMonitor* mon = gw ? gdk_display_get_monitor_at_window(display, gw) : gdk_display_get_primary_monitor(display);
    if (!mon) return nullptr;
    GdkRectangle r;
    gdk_monitor_get_geometry(mon, &r);
    int s = gdk_monitor_get_scale_factor(mon);
    const char* model = gdk_monitor_get_model(mon);
    return Json{{"name", model ? Json(model) : Json(nullptr)},
                {"size", size_json(r.width * s, r.height * s)},
                {"position", Json{{"x", r.x * s}, {"y", r.y * s}}},
                {"scaleFactor", s}};
  }

  // Granted window commands this shell does not carry out on this platform.
  static bool known_elsewhere(std::string_view command) { return command == "monitor_from_point"; }

  // Held by reference, so the backend must outlive the module.
  Backend& backend_;
};

// Answers the "webview" plugin's commands, treating each window as one webview with the same
// label. get_all_webviews needs no label. The other three commands need the window named by
// "label", or the caller's own.
class WebviewModule final : public Plugin {
 public:
  explicit WebviewModule(Backend& backend) : backend_(backend) {}
  std::string_view name() const override { return "webview"; }

  bool handle(std::string_view command, Invocation&& inv) override {
    if (command == "get_all_webviews") {
      Json all = Json::array();
      for (auto& l : backend_.window_labels()) all.push_back({{"label", l}, {"windowLabel", l}});
      inv.responder.resolve(all);
      return true;
    }
    // A label of the wrong type is refused, never taken for the caller's own window.
    std::string label = inv.window_label;
    auto l = arg_optional_string(inv, "label");
    if (!l) {
      inv.responder.reject(l.error());
      return true;
    }
    if (l.value()) label = *l.value();
    Window* w = backend_.window(label);
    // The label is read and looked up before the command is checked, so a malformed label is
    // rejected even for a command this module then declines.
    if (command != "webview_position" && command != "webview_size" && command != "internal_toggle_devtools")
      return false;
    if (!w) {
      inv.responder.reject("webview not found");
      return true;
    }
    if (command == "webview_position") {
      inv.responder.resolve(Json{{"x", 0}, {"y", 0}});
    } else if (command == "webview_size") {
      GtkAllocation a;
      gtk_widget_get_allocation(GTK_WIDGET(w->view), &a);
      // Computed as in window inner_size: the view's allocation times the window widget's scale
      // factor.
      double s = gtk_widget_get_scale_factor(w->widget);
      inv.responder.resolve(Json{{"width", static_cast<int>(a.width * s)}, {"height", static_cast<int>(a.height * s)}});
    } else {
      // The inspector exists only where developer extras are on (automation runs).
      WebKitWebInspector* inspector = webkit_web_view_get_inspector(w->view);
      // With developer extras off nothing happens, but the call still resolves null. An inspector
      // that is attached, or that has its own web view, counts as open and is closed; otherwise it
      // is shown.
      if (webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(w->view))) {
        if (webkit_web_inspector_is_attached(inspector) || webkit_web_inspector_get_web_view(inspector))
          webkit_web_inspector_close(inspector);
        else
          webkit_web_inspector_show(inspector);
      }
      inv.responder.resolve(nullptr);
    }
    return true;
  }

 private:
  Backend& backend_;
};

}  // namespace

// Each factory returns an owned plugin bound to `backend`.
PluginPtr make_webview_module(Backend& backend) { return std::make_unique<WebviewModule>(backend); }

PluginPtr make_window_module(Backend& backend) { return std::make_unique<WindowModule>(backend); }

}  // namespace shell::gtk
