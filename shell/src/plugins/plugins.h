#pragma once
// Constructors of the shell's plugins, one folder each under plugins/.
#include <string>
#include <vector>

#include "core/plugin.h"

namespace shell::plugins {

namespace websocket {
PluginPtr init();
}
namespace http {
PluginPtr init();
}
namespace fs {
PluginPtr init();
}
namespace dialog {
PluginPtr init();
}
namespace global_shortcut {
// Built with the shortcuts to register at start and no native handler: pressed shortcuts
// are reported to the page only.
PluginPtr init(std::vector<std::string> shortcuts);
}  // namespace global_shortcut
namespace process {
PluginPtr init();
}
namespace updater {
PluginPtr init();
}
namespace opener {
// With the page-link takeover on, links that open a new window to another origin go to the
// system's default handler.
PluginPtr init(bool open_js_links_on_click);
}  // namespace opener

}  // namespace shell::plugins
