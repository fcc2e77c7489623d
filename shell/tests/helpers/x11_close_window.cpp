// Asks the windows of one process to close, as a window manager's close button does: a
// WM_DELETE_WINDOW message to each top-level window of the given process (_NET_WM_PID) that takes it.
// Prints how many windows were asked; ends with 1 when there were none.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

namespace {

long pid_of(Display* d, Window w, Atom net_wm_pid) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  long pid = -1;
  if (XGetWindowProperty(d, w, net_wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
          Success &&
      data) {
    if (count == 1 && format == 32) pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    XFree(data);
  }
  return pid;
}

// A window that takes the close request (others of the process, as its group leader, do not).
bool takes_delete(Display* d, Window w, Atom delete_window) {
  Atom* list = nullptr;
  int count = 0;
  bool takes = false;
  if (XGetWMProtocols(d, w, &list, &count)) {
    for (int i = 0; i < count; ++i) takes = takes || list[i] == delete_window;
    XFree(list);
  }
  return takes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: x11_close_window PID\n");
    return 2;
  }
  const long pid = std::strtol(argv[1], nullptr, 10);
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "cannot open the display\n");
    return 2;
  }
  Atom net_wm_pid = XInternAtom(d, "_NET_WM_PID", False);
  Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
  Atom delete_window = XInternAtom(d, "WM_DELETE_WINDOW", False);
  int asked = 0;
  // The top-level windows, and one level below them for a window manager that reparents.
  auto visit = [&](auto& self, Window w, int depth) -> void {
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count)) return;
    for (unsigned i = 0; i < count; ++i) {
      if (pid_of(d, children[i], net_wm_pid) != pid || !takes_delete(d, children[i], delete_window)) {
        if (depth < 2) self(self, children[i], depth + 1);
        continue;
      }
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = children[i];
      e.xclient.message_type = protocols;
      e.xclient.format = 32;
      e.xclient.data.l[0] = static_cast<long>(delete_window);
      e.xclient.data.l[1] = CurrentTime;
      XSendEvent(d, children[i], False, NoEventMask, &e);
      ++asked;
    }
    if (children) XFree(children);
  };
  visit(visit, DefaultRootWindow(d), 1);
  XSync(d, False);
  XCloseDisplay(d);
  std::printf("%d\n", asked);
  return asked > 0 ? 0 : 1;
}
