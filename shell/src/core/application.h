#pragma once
// Puts the application together on a window-system backend: the app with its plugins, the
// permission checker, the shell's own modules, the backend's start, the plugins' set-up and the
// configured windows. The backend (GTK today) only supplies its window system.
#include <functional>
#include <memory>

#include "core/builder.h"
#include "core/result.h"

namespace shell {

class WindowSystem;

class Application {
 public:
  using BackendFactory = std::function<std::unique_ptr<WindowSystem>(App&)>;

  ~Application();
  // Fails with the shell's description when the capability set is invalid or the backend cannot
  // open the display or create a window or web view, or when another copy of the program runs on
  // the same data folder and does not answer. When that copy takes this start's files, nothing
  // more is built (no window, no web engine, nothing written) and the application is handed over.
  static Result<std::unique_ptr<Application>> build(Builder&& builder, AppContext&& context,
                                                    const BackendFactory& make_backend);
  // Runs the event loop until the last window has closed or the page asked to exit; returns the exit status.
  // A start that handed over to the copy already running on its data folder returns 0 at once.
  int run();
  bool handed_over() const { return handed_over_; }
  App& app();

 private:
  Application() = default;
  std::unique_ptr<App> app_;
  std::unique_ptr<WindowSystem> backend_;
  bool handed_over_ = false;
};

}  // namespace shell
