#pragma once
// The application context: the one record the shell is built from. Produced once at start-up
// from compiled-in constants, moved into the shell, and never changed afterwards.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell {

class AssetTable;

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
  std::string to_string() const;
  // Semantic-version precedence: -1, 0 or 1.
  int compare(const SemVer& other) const;
};

// Parses "MAJOR.MINOR.PATCH[-pre][+build]"; nullopt when it is not a semantic version.
std::optional<SemVer> parse_semver(std::string_view text);

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> x, y;
  bool create = true, drag_drop_enabled = true, resizable = true, maximizable = true, minimizable = true,
       closable = true, focus = true, focusable = true, visible = true, decorations = true, shadow = true,
       allow_link_preview = true;
  bool center = false, fullscreen = false, transparent = false, maximized = false, always_on_bottom = false,
       always_on_top = false, visible_on_all_workspaces = false, content_protected = false, skip_taskbar = false,
       hidden_title = false, accept_first_mouse = false, incognito = false, zoom_hotkeys_enabled = false,
       browser_extensions_enabled = false, use_https_scheme = false, javascript_disabled = false,
       disable_input_accessory_view = false;
};

struct SecurityConfig {
  std::optional<std::string> csp;      // none configured
  std::optional<std::string> dev_csp;  // none configured
  bool asset_protocol_enabled = true;
  std::vector<std::string> asset_protocol_scope;  // empty: files enter it at run time
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  nlohmann::ordered_json plugins = nlohmann::ordered_json::object();  // per-plugin settings, by plugin name
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string program_name;
};

struct AppContext {
  AppConfig config;
  PackageInfo package;
  const AssetTable* assets = nullptr;
  std::span<const std::uint8_t> default_window_icon;  // 32 x 32 RGBA
  std::string_view capability_json;                   // the resolved capability set
  std::string_view permission_manifests_json;         // what every module defines
  std::string page_script;                            // run at document start, before the page's own scripts
};

}  // namespace shell
