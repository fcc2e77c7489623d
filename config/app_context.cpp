/*
 * Builds the shell's application context from compile-time values only: product name, identifier,
 * version, icons, the one main window, and the settings handed to the updater and tls plugins. The
 * package section reuses the name and the version, which is parsed here, so a malformed
 * compiled-in version throws at start-up instead of reaching the shell. The embedded front end,
 * the default icon and the capability and permission JSON come from the generated asset and
 * capability code. context_thread_body only forwards to build_app_context.
 */
#include "config/app_context.h"

#include <stdexcept>

#include "config/capabilities/capabilities.h"
#include "config/embed/embedded_assets.h"
#include "config/settings.h"

namespace app {

namespace {

constexpr const char* product_name = "Velmora录音整理";
constexpr const char* identifier = "com.vlm.rec";

// The label "main" is the window name that the compiled-in capability data describes. The minimum
// width equals the default width of 1460, so the window can grow but never narrow, while its
// height may shrink from 850 to 800.
shell::WindowConfig main_window() {
  shell::WindowConfig w;
  w.label = "main";
  w.url = "index.html";
  w.title = product_name;
  w.width = 1460;
  w.height = 850;
  w.min_width = 1460;
  w.min_height = 800;
  return w;
}

// The updater's settings, with the keys in the order the updater reads them.
nlohmann::ordered_json updater_settings() {
  // ordered_json keeps insertion order, so the keys come out exactly in the order assigned below.
  nlohmann::ordered_json u = nlohmann::ordered_json::object();
  u["dangerousInsecureTransportProtocol"] = false;
  u["endpoints"] = {settings::updater_endpoint_1, settings::updater_endpoint_2};
  u["pubkey"] = settings::updater_pubkey;
  u["windows"] = {{"installMode", "passive"}};
  return u;
}

}  // namespace

shell::AppContext build_app_context() {
  shell::AppContext ctx;
  auto& c = ctx.config;
  c.product_name = product_name;
  c.version = settings::version;
  c.identifier = identifier;
  c.dev_url = "http://localhost:5173/";
  c.frontend_dist = "../dist";
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};
  c.windows = {main_window()};
  c.plugins["updater"] = updater_settings();
  c.plugins["tls"] = {{"extra_ca_file", settings::extra_ca_file}};

  // The version is checked once here, and the parsed value goes into the package while the raw
  // string stays in the config.
  auto version = shell::parse_semver(settings::version);
  if (!version) throw std::runtime_error("the compiled-in version is not a semantic version");
  ctx.package.name = product_name;
  ctx.package.version = *version;
  ctx.package.authors = settings::authors;
  ctx.package.description = "VLM Recording and Organizing Software";
  ctx.package.program_name = "vlm_rec";

  // Stores the address of the table asset_table returns, not a copy of it.
  ctx.assets = &asset_table();
  ctx.default_window_icon = default_window_icon();
  ctx.capability_json = capability_json();
  ctx.permission_manifests_json = permission_manifests_json();
  return ctx;
}

shell::AppContext context_thread_body() { return build_app_context(); }

}  // namespace app
