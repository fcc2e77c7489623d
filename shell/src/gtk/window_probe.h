#pragma once
// "plugin:automation|window_state" {label?}: what the X server holds for a window, read back
// from it rather than from the shell's own flags: its title (_NET_WM_NAME), its _NET_WM_STATE
// atoms, whether GDK sees it in full screen, and its size.
namespace shell::gtk {

class Backend;

void add_window_probe_seam(Backend& backend);

}  // namespace shell::gtk
