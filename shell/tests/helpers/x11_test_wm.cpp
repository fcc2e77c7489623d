// A window manager just large enough for the end-to-end tests under Xvfb, where no desktop
// runs: it maps and places windows where they ask, and carries out the _NET_WM_STATE requests
// for full screen and keep-above the way a desktop's window manager does, so that a test can
// see such a request take effect on the real window. Prints "ready" once it manages the screen.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// Set by on_startup_error when selecting SubstructureRedirectMask on the root fails with
// BadAccess, which the server reports when another client already holds that redirect; main reads
// it only after the XSync that waits for the reply.
bool other_manager = false;

// Installed only around the startup select and sync; returning 0 lets Xlib carry on instead of
// ending the program on the error.
int on_startup_error(Display*, XErrorEvent* e) {
  if (e->error_code == BadAccess) other_manager = true;
  return 0;
}

int on_error(Display*, XErrorEvent*) { return 0; }  // windows may go away at any moment

// The interned atoms; main fills them with one brace list in this field order, so adding a field
// means adding its XInternAtom at the same place there.
struct Atoms {
  Atom state, fullscreen, above, supported, check, name, utf8, active;
};

// A window's geometry just before it went full screen, put back when full screen is removed.
struct Saved {
  int x, y;
  unsigned width, height;
};

// Reads up to 64 entries (the length is in 32-bit units) of the window's _NET_WM_STATE; a window
// without the property, or a failed request, gives an empty list.
std::vector<Atom> read_state(Display* d, Window w, const Atoms& a) {
  std::vector<Atom> out;
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, a.state, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) == Success &&
      data) {
    auto* list = reinterpret_cast<Atom*>(data);
    out.assign(list, list + count);
    XFree(data);
  }
  return out;
}

// Replaces the whole property, so removing the last atom leaves the property present with zero
// atoms rather than deleting it.
void write_state(Display* d, Window w, const Atoms& a, const std::vector<Atom>& atoms) {
  XChangeProperty(d, w, a.state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(atoms.data()),
                  static_cast<int>(atoms.size()));
}

}  // namespace

int main() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  Window root = DefaultRootWindow(d);
  // The handler has to be in place before the select, and the XSync after it forces the round trip
  // so any BadAccess has arrived before other_manager is read.
  XSetErrorHandler(on_startup_error);
  XSelectInput(d, root, SubstructureRedirectMask | SubstructureNotifyMask);
  XSync(d, False);
  if (other_manager) {
    std::fprintf(stderr, "another window manager runs on this display\n");
    return 2;
  }
  // From here on every error is ignored, since a window may be destroyed between an event and the
  // request made about it.
  XSetErrorHandler(on_error);

  Atoms a{XInternAtom(d, "_NET_WM_STATE", False),
          XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False),
          XInternAtom(d, "_NET_WM_STATE_ABOVE", False),
          XInternAtom(d, "_NET_SUPPORTED", False),
          XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False),
          XInternAtom(d, "_NET_WM_NAME", False),
          XInternAtom(d, "UTF8_STRING", False),
          XInternAtom(d, "_NET_ACTIVE_WINDOW", False)};
  // The supporting check window: 1x1, off screen and never mapped; the root and the window itself
  // both name it, and it carries the manager's name, which is how clients tell that a conforming
  // manager runs.
  Window check = XCreateSimpleWindow(d, root, -10, -10, 1, 1, 0, 0, 0);
  XChangeProperty(d, root, a.check, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&check), 1);
  XChangeProperty(d, check, a.check, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&check), 1);
  const char name[] = "shell-test-wm";
  // sizeof(name) - 1 leaves out the terminating NUL.
  XChangeProperty(d, check, a.name, a.utf8, 8, PropModeReplace, reinterpret_cast<const unsigned char*>(name),
                  sizeof(name) - 1);
  Atom supported[] = {a.state, a.fullscreen, a.above, a.active};
  XChangeProperty(d, root, a.supported, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(supported), 4);
  XSync(d, False);
  // Printed only after the sync, so the redirect and the root properties are in place by the time
  // a test reads "ready".
  std::printf("ready\n");
  std::fflush(stdout);

  // Keyed by client window; an entry exists only while this manager holds that window full screen.
  std::map<Window, Saved> before_fullscreen;
  // Read once at startup; a later change of the screen size is not seen.
  int screen_w = DisplayWidth(d, DefaultScreen(d)), screen_h = DisplayHeight(d, DefaultScreen(d));
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    switch (e.type) {
      case MapRequest:
        // Windows are mapped without a frame and without reparenting, at the position they asked
        // for, and get the focus.
        XMapWindow(d, e.xmaprequest.window);
        XSetInputFocus(d, e.xmaprequest.window, RevertToPointerRoot, CurrentTime);
        break;
      case ConfigureRequest: {
        // The request is passed on unchanged; value_mask picks which of these fields take effect,
        // so the others are ignored.
        XWindowChanges c{e.xconfigurerequest.x,
                         e.xconfigurerequest.y,
                         e.xconfigurerequest.width,
                         e.xconfigurerequest.height,
                         e.xconfigurerequest.border_width,
                         e.xconfigurerequest.above,
                         e.xconfigurerequest.detail};
        XConfigureWindow(d, e.xconfigurerequest.window, static_cast<unsigned>(e.xconfigurerequest.value_mask), &c);
        break;
      }
      case ClientMessage: {
        Window w = e.xclient.window;
        if (e.xclient.message_type == a.active) {
          XRaiseWindow(d, w);
          XSetInputFocus(d, w, RevertToPointerRoot, CurrentTime);
          break;
        }
        if (e.xclient.message_type != a.state) break;
        long action = e.xclient.data.l[0];  // 0 remove, 1 add, 2 toggle
        std::vector<Atom> state = read_state(d, w, a);
        // data.l[1] and data.l[2] are the two properties one message may change; atoms other than
        // full screen and keep-above are skipped and stay in the state as they were.
        for (int i = 1; i <= 2; ++i) {
          Atom which = static_cast<Atom>(e.xclient.data.l[i]);
          if (which != a.fullscreen && which != a.above) continue;
          bool has = false;
          for (Atom s : state) has |= s == which;
          // Any action other than 1 or 2 acts as a remove. Example: a toggle (2) with the atom
          // present gives want false and removes it; an add (1) with it already present gives want
          // == has, so nothing changes.
          bool want = action == 2 ? !has : action == 1;
          if (want == has) continue;
          if (want)
            state.push_back(which);
          else
            std::erase(state, which);
          if (which == a.fullscreen) {
            if (want) {
              Window r;
              Saved s{};
              unsigned border, depth;
              // With no reparenting the parent is the root, so this position is in screen
              // coordinates and can be restored as it is.
              XGetGeometry(d, w, &r, &s.x, &s.y, &s.width, &s.height, &border, &depth);
              before_fullscreen[w] = s;
              XMoveResizeWindow(d, w, 0, 0, static_cast<unsigned>(screen_w), static_cast<unsigned>(screen_h));
            } else if (auto it = before_fullscreen.find(w); it != before_fullscreen.end()) {
              XMoveResizeWindow(d, w, it->second.x, it->second.y, it->second.width, it->second.height);
              before_fullscreen.erase(it);
            }
          }
          // Raised once when the atom is added; nothing later keeps it on top, so a window mapped
          // or restacked afterwards can cover it.
          if (which == a.above && want) XRaiseWindow(d, w);
        }
        // Written back even when no atom changed.
        write_state(d, w, a, state);
        break;
      }
      default: break;
    }
  }
}
