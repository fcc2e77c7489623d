/*
 * Takes key chords for the whole X11 display, even while another program has the focus, and
 * reports each press and release to one listener by id. grab turns a web-style key code such as
 * "KeyA" or "F5" into an X keysym and keycode. It grabs that key on the root window together with
 * every Caps Lock and Num Lock combination. The first grab installs a GDK filter that catches key
 * events on the root window. The backend creates a single GlobalKeys on first use and forwards to
 * it.
 */
#include "gtk/global_keys.h"

#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "gtk/backend.h"

namespace shell::gtk {

namespace {

// Accepts "KeyA" to "KeyZ", "Digit0" to "Digit9", "Numpad0" to "Numpad9", "F1" to "F24" and the
// named keys in the table; anything else gives nullopt. Letters map to lowercase keysyms: "KeyC"
// gives XK_a + 2, which is XK_c.
std::optional<KeySym> keysym_for(std::string_view code) {
  // The number after the prefix, only when at least one digit follows and nothing but digits:
  // "F13" gives 13, while "NumpadAdd" gives nullopt and is then found in the table.
  auto tail_number = [&](std::string_view prefix) -> std::optional<int> {
    if (code.size() <= prefix.size() || code.substr(0, prefix.size()) != prefix) return std::nullopt;
    int n = 0;
    for (char c : code.substr(prefix.size())) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    return n;
  };
  if (code.size() == 4 && code.substr(0, 3) == "Key" && code[3] >= 'A' && code[3] <= 'Z') return XK_a + (code[3] - 'A');
  if (auto n = tail_number("Digit"); n && *n <= 9) return XK_0 + *n;
  if (auto n = tail_number("Numpad"); n && *n <= 9) return XK_KP_0 + *n;
  if (auto n = tail_number("F"); n && *n >= 1 && *n <= 24) return XK_F1 + (*n - 1);
  static const std::vector<std::pair<std::string_view, KeySym>> table{
      {"Space", XK_space},
      {"Enter", XK_Return},
      {"Tab", XK_Tab},
      {"Escape", XK_Escape},
      {"Backspace", XK_BackSpace},
      {"Delete", XK_Delete},
      {"Insert", XK_Insert},
      {"Home", XK_Home},
      {"End", XK_End},
      {"PageUp", XK_Prior},
      {"PageDown", XK_Next},
      {"ArrowUp", XK_Up},
      {"ArrowDown", XK_Down},
      {"ArrowLeft", XK_Left},
      {"ArrowRight", XK_Right},
      {"CapsLock", XK_Caps_Lock},
      {"NumLock", XK_Num_Lock},
      {"ScrollLock", XK_Scroll_Lock},
      {"PrintScreen", XK_Print},
      {"Pause", XK_Pause},
      {"ContextMenu", XK_Menu},
      {"Minus", XK_minus},
      {"Equal", XK_equal},
      {"BracketLeft", XK_bracketleft},
      {"BracketRight", XK_bracketright},
      {"Backslash", XK_backslash},
      {"Semicolon", XK_semicolon},
      {"Quote", XK_apostrophe},
      {"Backquote", XK_grave},
      {"Comma", XK_comma},
      {"Period", XK_period},
      {"Slash", XK_slash},
      {"NumpadAdd", XK_KP_Add},
      {"NumpadSubtract", XK_KP_Subtract},
      {"NumpadMultiply", XK_KP_Multiply},
      {"NumpadDivide", XK_KP_Divide},
      {"NumpadDecimal", XK_KP_Decimal},
      {"NumpadEnter", XK_KP_Enter},
      {"NumpadEqual", XK_KP_Equal},
      {"AudioVolumeUp", XF86XK_AudioRaiseVolume},
      {"AudioVolumeDown", XF86XK_AudioLowerVolume},
      {"AudioVolumeMute", XF86XK_AudioMute},
      {"MediaPlayPause", XF86XK_AudioPlay},
      {"MediaStop", XF86XK_AudioStop},
      {"MediaTrackNext", XF86XK_AudioNext},
      {"MediaTrackPrevious", XF86XK_AudioPrev},
  };
  for (const auto& [name, sym] : table)
    if (name == code) return sym;
  return std::nullopt;
}

// Alt maps to Mod1 and Super to Mod4.
unsigned x_modifiers(unsigned modifiers) {
  unsigned m = 0;
  if (modifiers & mod_shift) m |= ShiftMask;
  if (modifiers & mod_control) m |= ControlMask;
  if (modifiers & mod_alt) m |= Mod1Mask;
  if (modifiers & mod_super) m |= Mod4Mask;
  return m;
}

// Masks the event state in handle_key so lock keys and pointer buttons do not affect matching.
constexpr unsigned relevant_modifiers = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
// Caps Lock and Num Lock must not stop a shortcut: the chord is grabbed with each of them too.
constexpr std::array<unsigned, 4> lock_variants{0, LockMask, Mod2Mask, LockMask | Mod2Mask};

// Null when there is no display or the display is not X11, as under Wayland.
GdkDisplay* x11_display() {
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_X11_DISPLAY(display) ? display : nullptr;
}

void ungrab(GdkDisplay* display, unsigned keycode, unsigned modifiers) {
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  ::Window root = DefaultRootWindow(x);
  // Errors from ungrabbing a variant that was never grabbed are ignored.
  gdk_x11_display_error_trap_push(display);
  for (unsigned lock : lock_variants) XUngrabKey(x, static_cast<int>(keycode), modifiers | lock, root);
  gdk_x11_display_error_trap_pop_ignored(display);
}

}  // namespace

// Ungrabs every held chord and removes the filter if one was installed.
GlobalKeys::~GlobalKeys() {
  GdkDisplay* display = x11_display();
  if (display)
    for (auto& [_, g] : grabs_) ungrab(display, g.keycode, g.modifiers);
  if (filtering_) gdk_window_remove_filter(nullptr, &GlobalKeys::filter, this);
}

// Fails and holds nothing in any of these cases: there is no X11 display, the code is unknown, the
// key has no keycode on this keyboard, another id already holds the same keycode and modifiers, or
// the X server refuses. On success the id is recorded and the filter is installed once.
Result<void> GlobalKeys::grab(std::uint32_t id, const KeyChord& chord) {
  GdkDisplay* display = x11_display();
  if (!display)
    return err(
        "global shortcuts need an X11 display; this display server does not let a program take keys "
        "while another window has the focus");
  auto sym = keysym_for(chord.code);
  if (!sym) return err("the key " + chord.code + " cannot be grabbed");
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  KeyCode keycode = XKeysymToKeycode(x, *sym);
  if (keycode == 0) return err("the key " + chord.code + " is not on this keyboard");
  unsigned modifiers = x_modifiers(chord.modifiers);
  for (const auto& [other, g] : grabs_)
    if (g.keycode == keycode && g.modifiers == modifiers) return err("this program already holds these keys");

  ::Window root = DefaultRootWindow(x);
  gdk_x11_display_error_trap_push(display);
  for (unsigned lock : lock_variants) XGrabKey(x, keycode, modifiers | lock, root, False, GrabModeAsync, GrabModeAsync);
  // Popping the trap waits for the server's reply, so a refusal of any of the four grabs shows up
  // here; the ones that succeeded are undone.
  if (gdk_x11_display_error_trap_pop(display) != 0) {
    ungrab(display, keycode, modifiers);
    return err("another program holds these keys");
  }
  grabs_[id] = Grab{keycode, modifiers, false};
  if (!filtering_) {
    gdk_window_add_filter(nullptr, &GlobalKeys::filter, this);
    filtering_ = true;
  }
  return ok();
}

void GlobalKeys::release(std::uint32_t id) {
  auto it = grabs_.find(id);
  if (it == grabs_.end()) return;
  if (GdkDisplay* display = x11_display()) ungrab(display, it->second.keycode, it->second.modifiers);
  grabs_.erase(it);
}

// Static entry point; self is the GlobalKeys that installed the filter. Removed events never reach
// GTK's own handling.
GdkFilterReturn GlobalKeys::filter(GdkXEvent* xevent, GdkEvent*, gpointer self) {
  auto* e = static_cast<XEvent*>(xevent);
  if (e->type != KeyPress && e->type != KeyRelease) return GDK_FILTER_CONTINUE;
  // A grab reports its keys on the root window; keys typed into our own windows pass on.
  if (e->xkey.window != e->xkey.root) return GDK_FILTER_CONTINUE;
  bool taken = static_cast<GlobalKeys*>(self)->handle_key(e->type == KeyPress, e->xkey.keycode, e->xkey.state);
  return taken ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
}

// Grabs with this keycode are checked in turn. A press needs exactly the grabbed modifiers once
// lock keys are masked out. With Ctrl+Shift+K grabbed, Ctrl+K with Caps Lock on has state
// Control|Lock, which masks to Control, so it is not taken. A release goes to a grab whose press
// was taken, and clears its down flag.
bool GlobalKeys::handle_key(bool press, unsigned keycode, unsigned state) {
  unsigned modifiers = state & relevant_modifiers;
  for (auto& [id, g] : grabs_) {
    if (g.keycode != keycode) continue;
    // A release counts whatever modifiers are still held: they may have been let go first.
    if (press ? g.modifiers != modifiers : !g.down) continue;
    g.down = press;
    if (listener_) listener_(id, press);
    return true;
  }
  return false;
}

}  // namespace shell::gtk

// The backend's half of the desktop interface: one set of grabs for the whole program.

namespace shell::gtk {

// The GlobalKeys is created on first use, so a listener may be set before any grab.
Result<void> Backend::grab_global_key(std::uint32_t id, const KeyChord& chord) {
  if (!global_keys_) global_keys_ = std::make_unique<GlobalKeys>();
  return global_keys_->grab(id, chord);
}

// Without a GlobalKeys nothing is held, so there is nothing to release.
void Backend::release_global_key(std::uint32_t id) {
  if (global_keys_) global_keys_->release(id);
}

void Backend::set_global_key_listener(std::function<void(std::uint32_t, bool)> listener) {
  if (!global_keys_) global_keys_ = std::make_unique<GlobalKeys>();
  global_keys_->set_listener(std::move(listener));
}

}  // namespace shell::gtk
