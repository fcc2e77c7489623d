#pragma once
// The page's commands on its windows ("plugin:window|...") and their web views
// ("plugin:webview|..."): arguments, answers and texts here, the windows' primitives in the
// window-system backend.
#include <string>

#include "core/plugin.h"

namespace shell {

class App;
class WindowSystem;

PluginPtr make_window_module(WindowSystem& windows);
PluginPtr make_webview_module(WindowSystem& windows);

// A close asked by the user or the page: a page that listens decides, otherwise the window goes.
void request_window_close(App& app, WindowSystem& windows, const std::string& label);

}  // namespace shell
