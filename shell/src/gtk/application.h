#pragma once
// The GTK + WebKitGTK backend: builds the windows and web views of the context, serves the
// embedded page over the "corvane" scheme, carries the bridge, and runs the main loop. The
// application is put together by the core (core/application.h) on this window system.
#include <memory>

#include "core/window_system.h"

namespace shell {
class App;
}  // namespace shell

namespace shell::gtk {

std::unique_ptr<WindowSystem> make_window_system(App& app);

}  // namespace shell::gtk
