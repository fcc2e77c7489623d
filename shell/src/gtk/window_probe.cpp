/*
 * Registers the automation command "window_state". Its handler resolves the window label, falling
 * back to the caller's own window, and answers with x11_state. x11_state reads the window's X
 * properties and geometry under a GDK error trap, then adds GDK's own fullscreen flag. A window
 * without an X11 GdkWindow yields an empty object.
 */
#include "gtk/window_probe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include "core/args.h"
#include "gtk/backend.h"

namespace shell::gtk {

namespace {

// X errors between the trap's push and pop are ignored, so a failed read only leaves its key out.
// netWmState is always set here, as an empty array when the property is missing.
Json x11_state(GtkWidget* widget) {
  Json out = Json::object();
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window)) return out;
  GdkDisplay* display = gdk_window_get_display(gdk_window);
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  ::Window xid = GDK_WINDOW_XID(gdk_window);

  gdk_x11_display_error_trap_push(display);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Json atoms = Json::array();
  // Reads at most 64 atoms; any beyond that are not listed.
  if (XGetWindowProperty(x, xid, XInternAtom(x, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type, &format, &count,
                         &after, &data) == Success &&
      data) {
    auto* list = reinterpret_cast<Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      // Each atom becomes its name, copied into the array before the X string is freed.
      char* name = XGetAtomName(x, list[i]);
      if (name) {
        atoms.push_back(name);
        XFree(name);
      }
    }
    XFree(data);
  }
  out["netWmState"] = atoms;

  data = nullptr;
  if (XGetWindowProperty(x, xid, XInternAtom(x, "_NET_WM_NAME", False), 0, 4096, False,
                         XInternAtom(x, "UTF8_STRING", False), &type, &format, &count, &after, &data) == Success &&
      data) {
    // The name is taken by its length, count, rather than read up to a NUL.
    out["netWmName"] = std::string(reinterpret_cast<char*>(data), count);
    XFree(data);
  }

  ::Window root = 0;
  int gx = 0, gy = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  // Only width and height are reported; the position, border and depth are discarded.
  if (XGetGeometry(x, xid, &root, &gx, &gy, &width, &height, &border, &depth))
    out["geometry"] = Json{{"width", width}, {"height", height}};
  gdk_x11_display_error_trap_pop_ignored(display);

  // Taken from GDK's view of the window, outside the error trap, unlike the X properties above.
  GdkWindowState state = gdk_window_get_state(gdk_window);
  out["fullscreen"] = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return out;
}

}  // namespace

void add_window_probe_seam(Backend& backend) {
  backend.app().add_automation_command("window_state", [&backend](Invocation&& inv) {
    std::string label = inv.window_label;
    // A label that cannot be read leaves the caller's own window.
    ArgReader args(inv);
    // The label is used only when the reader saw no error and a value is present.
    if (auto l = args.optional<std::string>("label"); args && *l) label = **l;
    Window* w = backend.window(label);
    if (!w) return inv.responder.reject("window not found");
    inv.responder.resolve(x11_state(w->widget));
  });
}

}  // namespace shell::gtk
