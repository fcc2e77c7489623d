#pragma once
// System-wide key grabs on the X11 root window. Other display servers give a program no way to
// take keys while another one has the focus; there every grab fails with a clear text.
#include <gdk/gdk.h>

#include <cstdint>
#include <functional>
#include <map>

#include "core/desktop.h"

namespace shell::gtk {

class GlobalKeys {
 public:
  GlobalKeys() = default;
  ~GlobalKeys();
  GlobalKeys(const GlobalKeys&) = delete;
  GlobalKeys& operator=(const GlobalKeys&) = delete;

  Result<void> grab(std::uint32_t id, const KeyChord& chord);
  void release(std::uint32_t id);
  void set_listener(std::function<void(std::uint32_t, bool)> listener) { listener_ = std::move(listener); }

 private:
  struct Grab {
    unsigned keycode = 0;
    unsigned modifiers = 0;  // X modifier mask
    bool down = false;
  };
  static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer self);
  bool handle_key(bool press, unsigned keycode, unsigned state);

  std::map<std::uint32_t, Grab> grabs_;
  std::function<void(std::uint32_t, bool)> listener_;
  bool filtering_ = false;
};

}  // namespace shell::gtk
