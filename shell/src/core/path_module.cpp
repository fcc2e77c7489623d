#include "core/path_module.h"

#include <filesystem>

#include "core/app.h"
#include "core/args.h"
#include "core/permissions.h"
#include "os/base_folders.h"

namespace shell {

namespace fs = std::filesystem;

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
      const auto* checker = inv.app->permissions();
      auto base = os::base_directory(
          dir.value(), checker ? checker->folders() : os::base_folders_from_env(inv.app->context().config.identifier));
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
