#include "core/path_module.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "core/app.h"
#include "core/args.h"

namespace shell {

namespace fs = std::filesystem;

namespace {

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v && fs::path(v).is_absolute() ? std::string(v) : fallback;
}

std::string home() { return env_or("HOME", "/"); }

// XDG user folders (~/Music and friends) as user-dirs.dirs would name them by default.
std::string user_dir(const char* env, const char* name) { return env_or(env, (fs::path(home()) / name).string()); }

}  // namespace

Result<std::string> resolve_base_directory(int directory, const std::string& identifier) {
  const std::string config = env_or("XDG_CONFIG_HOME", (fs::path(home()) / ".config").string());
  const std::string data = env_or("XDG_DATA_HOME", (fs::path(home()) / ".local/share").string());
  const std::string cache = env_or("XDG_CACHE_HOME", (fs::path(home()) / ".cache").string());
  auto app = [&](const std::string& base) { return (fs::path(base) / identifier).string(); };
  switch (static_cast<BaseDirectory>(directory)) {
    case BaseDirectory::audio: return user_dir("XDG_MUSIC_DIR", "Music");
    case BaseDirectory::cache: return cache;
    case BaseDirectory::config: return config;
    case BaseDirectory::data:
    case BaseDirectory::local_data: return data;
    case BaseDirectory::document: return user_dir("XDG_DOCUMENTS_DIR", "Documents");
    case BaseDirectory::download: return user_dir("XDG_DOWNLOAD_DIR", "Downloads");
    case BaseDirectory::picture: return user_dir("XDG_PICTURES_DIR", "Pictures");
    case BaseDirectory::public_: return user_dir("XDG_PUBLICSHARE_DIR", "Public");
    case BaseDirectory::video: return user_dir("XDG_VIDEOS_DIR", "Videos");
    case BaseDirectory::resource: {
      std::error_code ec;
      auto exe = fs::read_symlink("/proc/self/exe", ec);
      if (ec) return err("unknown path");
      return exe.parent_path().string();
    }
    case BaseDirectory::temp: return env_or("TMPDIR", "/tmp");
    case BaseDirectory::app_config: return app(config);
    case BaseDirectory::app_data:
    case BaseDirectory::app_local_data: return app(data);
    case BaseDirectory::app_cache: return app(cache);
    case BaseDirectory::app_log: return (fs::path(app(data)) / "logs").string();
    case BaseDirectory::desktop: return user_dir("XDG_DESKTOP_DIR", "Desktop");
    case BaseDirectory::executable: return (fs::path(data).parent_path() / "bin").string();
    case BaseDirectory::font: return (fs::path(data) / "fonts").string();
    case BaseDirectory::home: return home();
    case BaseDirectory::runtime: {
      const char* v = std::getenv("XDG_RUNTIME_DIR");
      if (!v || !*v) return err("unknown path");
      return std::string(v);
    }
    case BaseDirectory::template_: return user_dir("XDG_TEMPLATES_DIR", "Templates");
  }
  return err("unknown base directory " + std::to_string(directory));
}

namespace {

class PathModule final : public Plugin {
 public:
  std::string_view name() const override { return "path"; }

  bool handle(std::string_view command, Invocation&& inv) override {
    auto answer = [&](Result<Json> r) {
      if (r)
        inv.responder.resolve(std::move(r.value()));
      else
        inv.responder.reject(r.error());
    };
    if (command == "resolve_directory") {
      auto dir = arg_as<int>(inv, "directory");
      if (!dir) return reject(inv, dir.error());
      auto sub = arg_optional_string(inv, "path");
      if (!sub) return reject(inv, sub.error());
      auto base = resolve_base_directory(dir.value(), inv.app->context().config.identifier);
      if (!base) return reject(inv, base.error());
      fs::path p(base.value());
      if (sub.value() && !sub.value()->empty()) p /= *sub.value();
      answer(Json(p.lexically_normal().string()));
    } else if (command == "resolve") {
      auto paths = arg_as<std::vector<std::string>>(inv, "paths");
      if (!paths) return reject(inv, paths.error());
      fs::path p = fs::current_path();
      for (auto& s : paths.value()) p /= s;  // an absolute part starts over
      answer(Json(p.lexically_normal().string()));
    } else if (command == "normalize") {
      auto path = arg_string(inv, "path");
      if (!path) return reject(inv, path.error());
      if (path.value().empty()) return answer(Json(".")), true;
      std::string out = fs::path(path.value()).lexically_normal().string();
      answer(Json(out));
    } else if (command == "join") {
      auto paths = arg_as<std::vector<std::string>>(inv, "paths");
      if (!paths) return reject(inv, paths.error());
      fs::path p;
      for (auto& s : paths.value()) p = s.empty() ? p : (p.empty() ? fs::path(s) : p / fs::path(s).relative_path());
      answer(Json(p.empty() ? std::string(".") : p.lexically_normal().string()));
    } else if (command == "dirname") {
      auto path = arg_string(inv, "path");
      if (!path) return reject(inv, path.error());
      fs::path p(path.value());
      if (!p.has_parent_path() || p == p.root_path()) return reject(inv, "Could not get parent of the path");
      answer(Json(p.parent_path().string()));
    } else if (command == "extname") {
      auto path = arg_string(inv, "path");
      if (!path) return reject(inv, path.error());
      std::string ext = fs::path(path.value()).extension().string();
      if (ext.size() < 2) return reject(inv, "Could not get the extension of the path");
      answer(Json(ext.substr(1)));
    } else if (command == "basename") {
      auto path = arg_string(inv, "path");
      if (!path) return reject(inv, path.error());
      auto ext = arg_optional_string(inv, "ext");
      if (!ext) return reject(inv, ext.error());
      std::string base = fs::path(path.value()).filename().string();
      if (base.empty()) return reject(inv, "Could not get the base name of the path");
      if (ext.value() && base.size() > ext.value()->size() && base.ends_with(*ext.value()))
        base.resize(base.size() - ext.value()->size());
      answer(Json(base));
    } else if (command == "is_absolute") {
      auto path = arg_string(inv, "path");
      if (!path) return reject(inv, path.error());
      answer(Json(fs::path(path.value()).is_absolute()));
    } else {
      return false;
    }
    return true;
  }

 private:
  static bool reject(Invocation& inv, const std::string& text) {
    inv.responder.reject(text);
    return true;
  }
};

class UnsupportedModule final : public Plugin {
 public:
  explicit UnsupportedModule(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  bool handle(std::string_view command, Invocation&& inv) override {
    inv.responder.reject(name_ + "." + std::string(command) + " is not supported by this shell");
    return true;
  }

 private:
  std::string name_;
};

}  // namespace

PluginPtr make_path_module() { return std::make_unique<PathModule>(); }
PluginPtr make_unsupported_module(std::string name) { return std::make_unique<UnsupportedModule>(std::move(name)); }

}  // namespace shell
