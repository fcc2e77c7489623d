#pragma once
// The built application: it owns one of each part and hands them out. Each part has its own
// home: the plugins (plugin_registry.h), the IPC router (router.h), application events and page
// callbacks (page_messages.h, events.h), the worker pool (worker_pool.h), the test seams
// (automation.h), the asset scope (asset_scope.h), the media server (media_server.h) and the
// resources the page holds (resources.h). The platform backend plugs in through `Platform`;
// everything here is portable and runs without a display.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/asset_scope.h"
#include "core/automation.h"
#include "core/context.h"
#include "core/events.h"
#include "core/invocation.h"
#include "core/page_messages.h"
#include "core/plugin.h"
#include "core/plugin_registry.h"
#include "core/resources.h"
#include "core/router.h"
#include "core/single_instance.h"
#include "core/worker_pool.h"

namespace shell {

class MediaServer;
class PermissionChecker;
class Platform;

class App {
 public:
  App(AppContext context, std::vector<PluginPtr> plugins, CommandHandler handler);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const AppContext& context() const { return context_; }
  EventRegistry& events() { return events_; }
  ResourceTable& resources() { return resources_; }
  PageMessages& messages() { return messages_; }
  WorkerPool& workers() { return *workers_; }
  boost::asio::io_context& runtime() { return workers_->io(); }
  AssetScope& asset_scope() { return asset_scope_; }
  PluginRegistry& registry() { return registry_; }
  Platform* platform() const { return messages_.platform(); }

  void attach_platform(Platform* platform) { messages_.attach_platform(platform); }
  // The checker built from the context's capability set: the router's command check and the
  // plugins' scopes.
  void set_permissions(std::shared_ptr<const PermissionChecker> checker) {
    router_.set_permissions(std::move(checker));
  }
  const PermissionChecker* permissions() const { return router_.permissions(); }
  void add_core_module(PluginPtr module) { registry_.add_core_module(std::move(module)); }
  // Set up every core module and plugin; called once by the backend after it attached itself.
  void setup_plugins() { registry_.setup_all(*this); }
  const std::vector<PluginPtr>& plugins() const { return registry_.plugins(); }

  // Routes one call from a page (main thread).
  void handle_ipc(Invocation inv);
  // The window's document has gone (main thread): its listeners, the objects it held by number,
  // its channels and what the plugins opened for it (connections, transfers, shortcuts) go with
  // it. The program has one window, whose page holds every resource in the table.
  void page_closed(const std::string& window_label);

  // False when the payload nests too deeply to be sent (PageMessages::emit).
  bool emit(const std::string& event, const Json& payload) { return messages_.emit(event, payload); }
  bool emit_to(const std::string& window_label, const std::string& event, const Json& payload) {
    return messages_.emit_to(window_label, event, payload);
  }
  void run_callback(const std::string& window_label, std::uint32_t handler, const Json& data) {
    messages_.run_callback(window_label, handler, data);
  }
  void post_main(std::function<void()> fn) { messages_.post_main(std::move(fn)); }
  // Runs work on the worker pool.
  template <class F>
  void spawn(F&& f) {
    workers_->spawn(std::forward<F>(f));
  }

  // This copy's claim on its data folder, kept for the app's life; none where the folder is unknown.
  void set_instance(std::unique_ptr<SingleInstance> instance) { instance_ = std::move(instance); }
  SingleInstance* instance() const { return instance_.get(); }

  void set_automation(bool on) { automation_.set_enabled(on); }
  bool automation() const { return automation_.enabled(); }
  void add_automation_command(std::string name, AutomationCommands::Command command) {
    automation_.add(std::move(name), std::move(command));
  }

  void admit_asset_path(const std::string& path) { asset_scope_.admit(path); }
  bool asset_path_admitted(const std::string& path) const { return asset_scope_.admitted(path); }

  // The loopback server that plays admitted files to media elements; started with the app.
  MediaServer& media_server() { return *media_server_; }

  // The script the shell adds to every page after the bridge: the line that tells the bridge the
  // media address, then every plugin's script.
  std::string plugin_init_scripts() const;
  void shutdown();

 private:
  AppContext context_;
  EventRegistry events_;
  PageMessages messages_{events_};
  ResourceTable resources_;
  PluginRegistry registry_;
  AutomationCommands automation_;
  AssetScope asset_scope_;
  IpcRouter router_;
  std::unique_ptr<WorkerPool> workers_;
  std::unique_ptr<SingleInstance> instance_;
  // After the workers, so that it goes before them.
  std::unique_ptr<MediaServer> media_server_;
  bool shut_down_ = false;
};

}  // namespace shell
