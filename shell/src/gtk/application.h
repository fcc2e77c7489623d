#pragma once
// The GTK + WebKitGTK backend: builds the windows and web views of the context, serves the
// embedded page over the "corvane" scheme, carries the bridge, and runs the main loop.
#include <memory>
#include <string_view>
#include <thread>

#include "core/builder.h"
#include "core/result.h"

namespace shell::gtk {

// What switches the backend's test seams on (WebDriver, scripted dialogs): SHELL_AUTOMATION=1.
bool automation_enabled();

// Start-up measurement (SHELL_STARTUP_PROBE=first-script|title, or a moment the page names through
// its startupProbe message, such as "editor"): when the named moment is reached, a line goes to
// standard error and the process ends. Does nothing in a normal run.
void startup_probe_reached(std::string_view what);

class Backend;

class Application {
 public:
  ~Application();
  // Builds the application: the shell's own modules, the windows of the context and their pages.
  // Fails with the shell's description when the display, window or web view cannot be created.
  static Result<std::unique_ptr<Application>> build(Builder&& builder, AppContext&& context);
  // Runs the event loop until the last window has closed or the page asked to exit; returns the exit status.
  int run();
  App& app();

 private:
  Application() = default;
  std::unique_ptr<App> app_;
  std::unique_ptr<Backend> backend_;
};

}  // namespace shell::gtk
