// Whether the web view draws on the CPU: decided from the devices a folder like /dev holds and
// from the environment.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "gtk/rendering.h"

namespace fs = std::filesystem;

namespace {

// One rendering scenario: the device names to create, the LIBGL_ALWAYS_SOFTWARE value (or unset),
// and the expected answer.
struct Case {
  const char* what;
  std::vector<std::string> devices;  // files made under the folder, "" for an empty folder
  std::optional<std::string> libgl_always_software;
  bool software;
};

TEST(Rendering, SoftwareOpenGlOnlyWithoutAGpuDeviceOrWhenAskedFor) {
  // The CPU is used when there is no render node and no NVIDIA device, as with card0 alone. It is
  // also used when the variable is "1"; "0", "false" and an empty value do not force it.
  const Case cases[] = {
      {"no dri folder", {}, std::nullopt, true},
      {"a display device without a render node (simple framebuffer)", {"dri/card0"}, std::nullopt, true},
      {"a render node", {"dri/card0", "dri/renderD128"}, std::nullopt, false},
      {"a second render node alone", {"dri/renderD129"}, std::nullopt, false},
      {"an NVIDIA device", {"nvidia0", "nvidiactl"}, std::nullopt, false},
      {"a render node, software asked for", {"dri/renderD128"}, "1", true},
      {"a render node, software switched off", {"dri/renderD128"}, "0", false},
      {"a render node, software set to false", {"dri/renderD128"}, "false", false},
      {"a render node, software set empty", {"dri/renderD128"}, "", false},
  };
  // The variable's original state is saved here and restored after the loop, so later tests see it
  // unchanged.
  const char* saved = getenv("LIBGL_ALWAYS_SOFTWARE");
  std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;
  for (const Case& c : cases) {
    // Each case gets a fresh folder, so devices from one case never appear in the next.
    std::string tmpl = (fs::temp_directory_path() / "shell-dev-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const fs::path dev = tmpl;
    // Each listed name becomes a one-byte regular file. A name such as dri/card0 gets its parent
    // folder created first.
    for (const std::string& name : c.devices) {
      fs::create_directories((dev / name).parent_path());
      std::ofstream(dev / name).put('\0');
    }
    if (c.libgl_always_software)
      setenv("LIBGL_ALWAYS_SOFTWARE", c.libgl_always_software->c_str(), 1);
    else
      unsetenv("LIBGL_ALWAYS_SOFTWARE");
    // The folder path is passed in place of the system's device folder.
    EXPECT_EQ(shell::gtk::software_gl_only(dev.string()), c.software) << c.what;
    fs::remove_all(dev);
  }
  if (restore)
    setenv("LIBGL_ALWAYS_SOFTWARE", restore->c_str(), 1);
  else
    unsetenv("LIBGL_ALWAYS_SOFTWARE");
}

}  // namespace
