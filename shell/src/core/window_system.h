#pragma once
// What a window-system backend (GTK + WebKitGTK today) writes: its windows with their one web
// view each, as primitives. Everything portable about them (building the application, the page's
// window and web view commands with their arguments and answers, when a close is asked and when it
// goes through) lives in the core and reaches the backend only through these interfaces.
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/platform.h"
#include "core/result.h"

namespace shell {

// Sizes and places in physical pixels.
struct PixelSize {
  int width = 0, height = 0;
};

struct PixelPoint {
  int x = 0, y = 0;
};

struct MonitorInfo {
  std::optional<std::string> name;
  PixelSize size;
  PixelPoint position;
  int scale_factor = 1;
};

// One window and its web view. Main thread only.
class NativeWindow {
 public:
  NativeWindow(std::string label, WindowConfig config) : label(std::move(label)), config(std::move(config)) {}
  virtual ~NativeWindow() = default;

  const std::string label;
  const WindowConfig config;  // as the window was made

  virtual void set_title(const std::string& title) = 0;
  virtual std::string title() const = 0;
  virtual void set_fullscreen(bool on) = 0;
  virtual bool is_fullscreen() const = 0;
  virtual void set_always_on_top(bool on) = 0;
  virtual bool is_always_on_top() const = 0;
  virtual void set_maximized(bool on) = 0;
  virtual bool is_maximized() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_focused() const = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_decorated() const = 0;
  virtual bool is_resizable() const = 0;
  virtual bool is_enabled() const = 0;
  // The web view's size, which is the window's inner size.
  virtual PixelSize inner_size() const = 0;
  virtual PixelSize outer_size() const = 0;
  virtual PixelPoint position() const = 0;
  virtual double scale_factor() const = 0;
  virtual bool prefers_dark_theme() const = 0;
  // The monitor the window is on, or the primary one before it is shown; none without monitors.
  virtual std::optional<MonitorInfo> monitor() const = 0;
  virtual PixelPoint cursor_position() const = 0;
  // Opens the web inspector, or closes it when open; nothing where developer extras are off.
  virtual void toggle_devtools() = 0;
};

class WindowSystem : public Platform {
 public:
  // Opens the display and prepares what every page gets (scheme, bridge, start-up scripts);
  // called once, after the core modules are in and before the plugins are set up.
  virtual Result<void> init() = 0;
  virtual Result<void> create_window(const WindowConfig& config) = 0;
  // The open window of that label; null when there is none.
  virtual NativeWindow* window(const std::string& label) = 0;
  // Takes the window down at once (no question to the page); the last one ends the event loop.
  virtual void destroy_window(const std::string& label) = 0;
  // Runs the event loop until the last window has closed or the page asked to exit; returns the exit status.
  virtual int run() = 0;
  // A later start of the program handed over to this one: its window comes to the front and the
  // page receives `paths` (none or more) as files dropped on it. False when no window can take
  // them now (the program is closing). Main thread.
  virtual bool take_hand_over(const std::vector<std::string>& paths) = 0;
};

}  // namespace shell
