/*
 * Decides whether OpenGL here can only be the software rasteriser. An environment override wins;
 * otherwise any NVIDIA device or DRI render node counts as a GPU.
 */
#include "gtk/rendering.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace shell::gtk {

bool software_gl_only(const std::string& dev) {
  if (const char* software = std::getenv("LIBGL_ALWAYS_SOFTWARE")) {
    std::string_view v = software;
    if (!v.empty() && v != "0" && v != "false") return true;
  }
  namespace fs = std::filesystem;
  // A missing or unreadable folder sets ec, which makes exists false or ends the loop, so it
  // counts as no GPU.
  std::error_code ec;
  if (fs::exists(fs::path(dev) / "nvidia0", ec)) return false;
  for (fs::directory_iterator it(fs::path(dev) / "dri", ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with("renderD")) return false;
  return true;
}

}  // namespace shell::gtk
