#include "core/app.h"

#include "core/desktop.h"
#include "core/media_server.h"
#include "core/permissions.h"
#include "core/platform.h"

namespace shell {

App::App(AppContext context, std::vector<PluginPtr> plugins, CommandHandler handler)
    : context_(std::move(context)),
      registry_(std::move(plugins)),
      router_(registry_, automation_, std::move(handler)),
      workers_(std::make_unique<WorkerPool>()) {
  // Started now: the pages' start-up script carries its address, and that script is put
  // together before any plugin is set up. Without it dropped files simply do not play.
  media_server_ = std::make_unique<MediaServer>(
      workers_->io(), [this](const std::string& resolved) { return asset_scope_.admitted_resolved(resolved); });
  (void)media_server_->start();
}

App::~App() { shutdown(); }

void App::shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  // A start from now on waits for this copy to end instead of handing its files to it.
  if (instance_) instance_->stop();
  media_server_->stop();
  registry_.shutdown_all();
  resources_.clear();
  workers_->stop();
}

void App::handle_ipc(Invocation inv) {
  inv.app = this;
  router_.route(std::move(inv));
}

void App::page_closed(const std::string& window_label) {
  messages_.new_page(window_label);
  events_.forget_window(window_label);
  registry_.page_closed_all(window_label);
  resources_.clear();
}

Desktop* desktop_of(const App& app) { return app.platform() ? app.platform()->desktop() : nullptr; }

std::string App::plugin_init_scripts() const {
  std::string all;
  if (std::string base = media_server_->base_url(); !base.empty())
    all = "window.__SHELL_INTERNALS__&&(window.__SHELL_INTERNALS__.mediaBase=" + to_script_json(Json(base)) + ");\n";
  return all + registry_.init_scripts();
}

}  // namespace shell
