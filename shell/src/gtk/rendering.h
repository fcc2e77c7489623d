#pragma once
// How the web view draws. The web engine draws its pages on the GPU through OpenGL; on a machine
// with no GPU that OpenGL is Mesa's software rasteriser, which emulates the GPU on the CPU and
// compiles every shader the engine uses with LLVM first (seconds of CPU before the first frame,
// and one and a half cores for a page that redraws a few times a second). There the page is
// drawn on the CPU directly, as a browser without a GPU does.
#include <string>

namespace shell::gtk {

// Whether OpenGL on this machine can only be the software rasteriser: no GPU render node
// (`dev`/dri/renderD*) nor NVIDIA device (`dev`/nvidia0) exists, or the environment asks for
// software OpenGL (LIBGL_ALWAYS_SOFTWARE set to anything but "0" or "false").
bool software_gl_only(const std::string& dev = "/dev");

}  // namespace shell::gtk
