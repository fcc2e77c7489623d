#include "core/app.h"

#include <algorithm>
#include <filesystem>

namespace shell {

namespace {

std::size_t worker_count() {
  unsigned n = std::thread::hardware_concurrency();
  return std::clamp<unsigned>(n, 2, 4);
}

// Page scripts carry JSON as a JavaScript expression; invalid UTF-8 in a text is replaced
// rather than failing the whole delivery.
std::string to_script_json(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

std::string command_not_found_text(std::string_view name) {
  std::string s = "Command ";
  s.append(name).append(" not found");
  return s;
}

App::App(AppContext context, std::vector<PluginPtr> plugins, CommandHandler handler)
    : context_(std::move(context)),
      plugins_(std::move(plugins)),
      handler_(std::move(handler)),
      work_(boost::asio::make_work_guard(runtime_)) {
  for (std::size_t i = 0; i < worker_count(); ++i) workers_.emplace_back([this] { runtime_.run(); });
  // Started now: the pages' start-up script carries its address, and that script is put
  // together before any plugin is set up. Without it dropped files simply do not play.
  media_server_ = std::make_unique<MediaServer>(runtime_, [this](const std::string& resolved) {
    std::lock_guard lock(asset_scope_mutex_);
    return asset_scope_.count(resolved) > 0;
  });
  (void)media_server_->start();
}

App::~App() { shutdown(); }

void App::shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  media_server_->stop();
  for (auto& p : plugins_) p->shutdown();
  for (auto& m : core_modules_) m->shutdown();
  resources_.clear();
  work_.reset();
  runtime_.stop();
  for (auto& t : workers_)
    if (t.joinable()) t.join();
}

void App::attach_platform(Platform* platform) { platform_ = platform; }

void App::set_permissions(std::shared_ptr<const PermissionChecker> checker) {
  permissions_ = checker;
  permission_check_ = [checker](std::string_view key, std::string_view window, bool local) {
    return checker->check_command(key, window, local);
  };
}

void App::add_automation_command(std::string name, AutomationCommand command) {
  automation_commands_[std::move(name)] = std::move(command);
}

void App::add_core_module(PluginPtr module) { core_modules_.push_back(std::move(module)); }

void App::setup_plugins() {
  for (auto& m : core_modules_) m->setup(*this);
  for (auto& p : plugins_) p->setup(*this);
}

Plugin* App::find_plugin(std::string_view name) const {
  for (auto& m : core_modules_)
    if (m->name() == name) return m.get();
  for (auto& p : plugins_)
    if (p->name() == name) return p.get();
  return nullptr;
}

namespace {
std::optional<std::string> resolved_absolute(const std::string& path) {
  if (path.empty()) return std::nullopt;
  std::error_code ec;
  std::filesystem::path p(path);
  if (p.is_relative()) p = std::filesystem::current_path(ec) / p;
  if (ec) return std::nullopt;
  return resolve_scope_path(p.string());
}
}  // namespace

void App::admit_asset_path(const std::string& path) {
  auto resolved = resolved_absolute(path);
  if (!resolved) return;
  std::lock_guard lock(asset_scope_mutex_);
  asset_scope_.insert(*resolved);
}

bool App::asset_path_admitted(const std::string& path) const {
  auto resolved = resolved_absolute(path);
  if (!resolved) return false;
  std::lock_guard lock(asset_scope_mutex_);
  return asset_scope_.count(*resolved) > 0;
}

std::string App::plugin_init_scripts() const {
  std::string all;
  if (std::string base = media_base(); !base.empty())
    all = "window.__SHELL_INTERNALS__&&(window.__SHELL_INTERNALS__.mediaBase=" + to_script_json(Json(base)) + ");\n";
  for (auto& p : plugins_) {
    auto s = p->init_script();
    if (!s.empty()) all.append(s).append("\n");
  }
  return all;
}

void App::handle_ipc(Invocation inv) {
  inv.app = this;
  if (inv.cmd.rfind("plugin:", 0) == 0) {
    route_plugin(std::move(inv));
    return;
  }
  Responder responder = inv.responder;
  std::string name = inv.cmd;
  if (!handler_ || !handler_(std::move(inv))) responder.reject(command_not_found_text(name));
}

void App::route_plugin(Invocation&& inv) {
  std::string_view rest = std::string_view(inv.cmd).substr(7);
  auto bar = rest.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) {
    inv.responder.reject(command_not_found_text(inv.cmd));
    return;
  }
  std::string module(rest.substr(0, bar));
  std::string command(rest.substr(bar + 1));
  if (module == "automation") {
    auto it = automation_commands_.find(command);
    if (!automation_ || it == automation_commands_.end()) {
      inv.responder.reject(command_not_found_text(inv.cmd));
      return;
    }
    it->second(std::move(inv));
    return;
  }
  if (permission_check_) {
    auto allowed = permission_check_(inv.cmd, inv.window_label, inv.local_origin);
    if (!allowed) {
      inv.responder.reject(allowed.error());
      return;
    }
  }
  Plugin* plugin = find_plugin(module);
  if (!plugin) {
    inv.responder.reject("plugin " + module + " not found");
    return;
  }
  Responder responder = inv.responder;
  std::string full = inv.cmd;
  if (!plugin->handle(command, std::move(inv))) responder.reject(command_not_found_text(full));
}

void App::post_main(std::function<void()> fn) {
  if (platform_)
    platform_->post_main(std::move(fn));
  else
    fn();
}

void App::emit(const std::string& event, const Json& payload) {
  std::string serialized = to_script_json(payload);
  if (platform_ && platform_->on_main_thread()) {
    deliver(event, serialized, std::nullopt);
    return;
  }
  post_main([this, event, serialized = std::move(serialized)] { deliver(event, serialized, std::nullopt); });
}

void App::emit_to(const std::string& window_label, const std::string& event, const Json& payload) {
  std::string serialized = to_script_json(payload);
  if (platform_ && platform_->on_main_thread()) {
    deliver(event, serialized, window_label);
    return;
  }
  post_main(
      [this, event, window_label, serialized = std::move(serialized)] { deliver(event, serialized, window_label); });
}

void App::deliver(const std::string& event, const std::string& serialized, const std::optional<std::string>& window) {
  if (!platform_) return;
  std::string event_literal = to_script_json(Json(event));
  for (const auto& l : events_.listeners(event, window)) {
    std::string script = "window.__SHELL_INTERNALS__&&window.__SHELL_INTERNALS__.runCallback(" +
                         std::to_string(l.handler) + ",{event:" + event_literal + ",id:" + std::to_string(l.id) +
                         ",payload:" + serialized + "})";
    platform_->eval_script(l.window_label, script);
  }
}

void App::run_callback(const std::string& window_label, std::uint32_t handler, const Json& data) {
  std::string script = "window.__SHELL_INTERNALS__&&window.__SHELL_INTERNALS__.runCallback(" + std::to_string(handler) +
                       "," + to_script_json(data) + ")";
  auto run = [this, window_label, script = std::move(script)] {
    if (platform_) platform_->eval_script(window_label, script);
  };
  if (platform_ && platform_->on_main_thread())
    run();
  else
    post_main(std::move(run));
}

Channel::Channel(App* app, std::string window_label, std::uint32_t id)
    : app_(app),
      window_label_(std::move(window_label)),
      id_(id),
      next_(std::make_shared<std::atomic<std::uint32_t>>(0)) {}

Result<Channel> Channel::from_arg(const Invocation& inv, std::string_view key) {
  static constexpr std::string_view prefix = "__CHANNEL__:";
  const Json& args = inv.body.args;
  auto it = inv.body.is_bytes || !args.is_object() ? args.end() : args.find(std::string(key));
  if (it == args.end() || !it->is_string())
    return err("invalid args `" + std::string(key) + "` for command `" + inv.cmd + "`: expected a channel");
  std::string s = it->get<std::string>();
  if (s.rfind(prefix, 0) != 0)
    return err("invalid args `" + std::string(key) + "` for command `" + inv.cmd + "`: expected a channel");
  try {
    return Channel(inv.app, inv.window_label, static_cast<std::uint32_t>(std::stoul(s.substr(prefix.size()))));
  } catch (...) {
    return err("invalid args `" + std::string(key) + "` for command `" + inv.cmd + "`: expected a channel");
  }
}

void Channel::deliver(Json packet) const {
  if (!app_) return;
  packet["index"] = next_->fetch_add(1);
  app_->run_callback(window_label_, id_, packet);
}

void Channel::send(const Json& message) const { deliver(Json{{"message", message}}); }

void Channel::send_bytes(const Bytes& bytes) const { deliver(Json{{"message", bytes_to_json(bytes)}}); }

void Channel::close() const { deliver(Json{{"end", true}}); }

std::string base64_encode(const std::uint8_t* data, std::size_t size) {
  static constexpr char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < size; i += 3) {
    std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += table[v & 63];
  }
  if (i + 1 == size) {
    std::uint32_t v = data[i] << 16;
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == size) {
    std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8);
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

Json bytes_to_json(const Bytes& bytes) { return Json{{"__bytes", base64_encode(bytes.data(), bytes.size())}}; }

}  // namespace shell
