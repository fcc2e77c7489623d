#pragma once
// The built application: its context, plugins, command handler, event registry, resource
// table and asynchronous runtime. The platform backend (window, web view) plugs in through
// `Platform`; everything here is portable and runs without a display.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/context.h"
#include "core/events.h"
#include "core/invocation.h"
#include "core/media_server.h"
#include "core/permissions.h"
#include "core/plugin.h"
#include "core/resources.h"
#include "core/result.h"

namespace shell {

// What the portable core needs from the window system.
class Platform {
 public:
  virtual ~Platform() = default;
  virtual void post_main(std::function<void()> fn) = 0;
  virtual bool on_main_thread() const = 0;
  // Runs a script in the page of a window; main thread only. Unknown labels are ignored.
  virtual void eval_script(const std::string& window_label, const std::string& script) = 0;
  virtual std::vector<std::string> window_labels() const = 0;
  virtual void exit(int code) = 0;
};

// Decides whether a window may call a core or plugin command ("plugin:<module>|<command>").
using PermissionCheck = std::function<Result<void>(std::string_view key, std::string_view window, bool local_origin)>;

class Channel;

class App {
 public:
  App(AppContext context, std::vector<PluginPtr> plugins, CommandHandler handler);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const AppContext& context() const { return context_; }
  EventRegistry& events() { return events_; }
  ResourceTable& resources() { return resources_; }
  boost::asio::io_context& runtime() { return runtime_; }
  Platform* platform() const { return platform_; }

  void attach_platform(Platform* platform);
  void set_permission_check(PermissionCheck check) { permission_check_ = std::move(check); }
  // The checker built from the context's capability set; plugins use it for their scopes.
  void set_permissions(std::shared_ptr<const PermissionChecker> checker);
  const PermissionChecker* permissions() const { return permissions_.get(); }
  // The shell's own modules (event, window, app, ...): reached like plugins, not in the plugin list.
  void add_core_module(PluginPtr module);
  // Set up every core module and plugin; called once by the backend after it attached itself.
  void setup_plugins();

  // The registered plugins, in registration order.
  const std::vector<PluginPtr>& plugins() const { return plugins_; }
  Plugin* find_plugin(std::string_view name) const;
  template <class T>
  T* plugin_as(std::string_view name) const {
    return dynamic_cast<T*>(find_plugin(name));
  }

  // Routes one call from a page (main thread): plugin and core commands after the permission
  // check, everything else to the program's handler.
  void handle_ipc(Invocation inv);

  // Application events, delivered in emit order on the main thread. A payload is serialised once.
  void emit(const std::string& event, const Json& payload);
  void emit_to(const std::string& window_label, const std::string& event, const Json& payload);
  // Runs a page callback with data (main thread or not).
  void run_callback(const std::string& window_label, std::uint32_t handler, const Json& data);

  void post_main(std::function<void()> fn);
  // Runs work on the asynchronous runtime's worker pool.
  template <class F>
  void spawn(F&& f) {
    boost::asio::post(runtime_, std::forward<F>(f));
  }

  // Test seams: commands reached as "plugin:automation|<name>", only when automation is on.
  // They are outside the capability set, so they exist in no normal run.
  using AutomationCommand = std::function<void(Invocation&&)>;
  void set_automation(bool on) { automation_ = on; }
  bool automation() const { return automation_; }
  void add_automation_command(std::string name, AutomationCommand command);

  // The asset scope: local files admitted at run time (dropped files), which the page may then
  // load by URL (convertFileSrc). Paths are stored absolute with every link followed, so a file
  // is admitted under whatever name it is later asked for, and a name that leads elsewhere is not.
  void admit_asset_path(const std::string& path);
  bool asset_path_admitted(const std::string& path) const;

  // The loopback server that plays admitted files to media elements; started with the app.
  MediaServer& media_server() { return *media_server_; }
  // Its address prefix ("http://127.0.0.1:PORT/TOKEN/"), empty when it could not start.
  std::string media_base() const { return media_server_->base_url(); }

  // Every script the plugins add to pages, after the line that tells the bridge the media address.
  std::string plugin_init_scripts() const;
  void shutdown();

 private:
  void deliver(const std::string& event, const std::string& serialized, const std::optional<std::string>& window);
  void route_plugin(Invocation&& inv);

  AppContext context_;
  std::vector<PluginPtr> plugins_;
  std::vector<PluginPtr> core_modules_;
  CommandHandler handler_;
  PermissionCheck permission_check_;
  std::shared_ptr<const PermissionChecker> permissions_;
  EventRegistry events_;
  ResourceTable resources_;
  Platform* platform_ = nullptr;
  boost::asio::io_context runtime_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> workers_;
  bool shut_down_ = false;
  bool automation_ = false;
  std::map<std::string, AutomationCommand, std::less<>> automation_commands_;
  mutable std::mutex asset_scope_mutex_;
  std::set<std::string> asset_scope_;
  // After the runtime and its workers, so that it goes before them.
  std::unique_ptr<MediaServer> media_server_;
};

// An ordered stream of messages to one page callback. Copies share the sequence.
class Channel {
 public:
  Channel() = default;
  Channel(App* app, std::string window_label, std::uint32_t id);
  // A channel argument arrives as the text "__CHANNEL__:<id>".
  static Result<Channel> from_arg(const Invocation& inv, std::string_view key);

  void send(const Json& message) const;
  void send_bytes(const Bytes& bytes) const;
  // Tells the page that nothing more follows; its callback is released there.
  void close() const;
  std::uint32_t id() const { return id_; }
  bool valid() const { return app_ != nullptr; }

 private:
  void deliver(Json packet) const;
  App* app_ = nullptr;
  std::string window_label_;
  std::uint32_t id_ = 0;
  std::shared_ptr<std::atomic<std::uint32_t>> next_;
};

// Base64 (standard alphabet, padded), for bytes inside JSON payloads sent to the page.
std::string base64_encode(const std::uint8_t* data, std::size_t size);
Json bytes_to_json(const Bytes& bytes);

// The not-found text for a command name the handler does not know.
std::string command_not_found_text(std::string_view name);

}  // namespace shell
