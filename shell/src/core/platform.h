#pragma once
// What the portable core needs from the window system. A backend (GTK today) implements it;
// the desktop services (dialogs, global keys) are reached through `desktop()`, never by a cast.
#include <functional>
#include <string>
#include <vector>

namespace shell {

class Desktop;

class Platform {
 public:
  virtual ~Platform() = default;
  virtual void post_main(std::function<void()> fn) = 0;
  virtual bool on_main_thread() const = 0;
  // Runs a script in the page of a window; main thread only. Unknown labels are ignored.
  virtual void eval_script(const std::string& window_label, const std::string& script) = 0;
  virtual std::vector<std::string> window_labels() const = 0;
  virtual void exit(int code) = 0;
  // Native dialogs and system-wide keys; null where the platform has none (a test platform).
  virtual Desktop* desktop() { return nullptr; }
};

}  // namespace shell
