// A GTK window with its web view, as the core's window commands see it.
#include "gtk/backend.h"

namespace shell::gtk {

namespace {

// Turns GTK's logical units into device pixels, dropping any fraction: 800x600 at scale 2 gives
// 1600x1200.
PixelSize scaled(int width, int height, double scale) {
  return {static_cast<int>(width * scale), static_cast<int>(height * scale)};
}

}  // namespace

GtkWindow* Window::gtk() const { return GTK_WINDOW(widget); }

void Window::set_title(const std::string& title) { gtk_window_set_title(gtk(), title.c_str()); }

std::string Window::title() const {
  const char* t = gtk_window_get_title(gtk());
  return t ? t : "";
}

void Window::set_fullscreen(bool on) {
  if (on)
    gtk_window_fullscreen(gtk());
  else
    gtk_window_unfullscreen(gtk());
  // The field records the request at once; the window manager may apply it later.
  fullscreen = on;
}

void Window::set_always_on_top(bool on) {
  gtk_window_set_keep_above(gtk(), on);
  always_on_top = on;
}

void Window::set_maximized(bool on) {
  if (on)
    gtk_window_maximize(gtk());
  else
    gtk_window_unmaximize(gtk());
}

bool Window::is_minimized() const {
  GdkWindow* g = gtk_widget_get_window(widget);
  // Before the widget is realized there is no GdkWindow, so the window counts as not minimized.
  return g && (gdk_window_get_state(g) & GDK_WINDOW_STATE_ICONIFIED);
}

bool Window::is_focused() const { return gtk_window_is_active(gtk()) != FALSE; }
bool Window::is_visible() const { return gtk_widget_is_visible(widget) != FALSE; }
bool Window::is_decorated() const { return gtk_window_get_decorated(gtk()) != FALSE; }
bool Window::is_resizable() const { return gtk_window_get_resizable(gtk()) != FALSE; }
bool Window::is_enabled() const { return gtk_widget_is_sensitive(widget) != FALSE; }

// Measures the web view's allocation, not the window's, so title bar and borders are left out.
PixelSize Window::inner_size() const {
  GtkAllocation a;
  gtk_widget_get_allocation(GTK_WIDGET(view), &a);
  return scaled(a.width, a.height, scale_factor());
}

PixelSize Window::outer_size() const {
  int width = 0, height = 0;
  gtk_window_get_size(gtk(), &width, &height);
  return scaled(width, height, scale_factor());
}

PixelPoint Window::position() const {
  int x = 0, y = 0;
  gtk_window_get_position(gtk(), &x, &y);
  double s = scale_factor();
  return {static_cast<int>(x * s), static_cast<int>(y * s)};
}

// GTK scale factors are whole numbers, given as double for the pixel conversions.
double Window::scale_factor() const { return gtk_widget_get_scale_factor(widget); }

bool Window::prefers_dark_theme() const {
  gboolean dark = FALSE;
  g_object_get(gtk_widget_get_settings(widget), "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark;
}

std::optional<MonitorInfo> Window::monitor() const {
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkWindow* gw = gtk_widget_get_window(widget);
  // An unrealized window has no GdkWindow yet, so the primary monitor stands in. Either may be
  // null, which gives no result.
  GdkMonitor* mon = gw ? gdk_display_get_monitor_at_window(display, gw) : gdk_display_get_primary_monitor(display);
  if (!mon) return std::nullopt;
  GdkRectangle r;
  gdk_monitor_get_geometry(mon, &r);
  int s = gdk_monitor_get_scale_factor(mon);
  const char* model = gdk_monitor_get_model(mon);
  MonitorInfo info;
  if (model) info.name = model;
  // Logical geometry times the monitor's own scale: 1920x1080 at scale 2 reports 3840x2160.
  info.size = {r.width * s, r.height * s};
  info.position = {r.x * s, r.y * s};
  info.scale_factor = s;
  return info;
}

PixelPoint Window::cursor_position() const {
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  int x = 0, y = 0;
  // Without a seat the position stays 0,0. The pointer's coordinates are passed on as GDK reports
  // them, with no scaling.
  if (seat) gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
  return {x, y};
}

void Window::toggle_devtools() {
  // The inspector exists only where developer extras are on (automation runs).
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
  if (!webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view))) return;
  // An inspector that is attached or has its own window counts as open and is closed; otherwise it
  // is shown.
  if (webkit_web_inspector_is_attached(inspector) || webkit_web_inspector_get_web_view(inspector))
    webkit_web_inspector_close(inspector);
  else
    webkit_web_inspector_show(inspector);
}

}  // namespace shell::gtk
