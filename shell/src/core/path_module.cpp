/*
 * Carries out the page's "path" commands with lexical std::filesystem operations, and answers the
 * commands of modules this shell does not carry out. Each PathModule handler reads its named
 * arguments through ArgReader and returns the reader's error before using any of them, then
 * answers with a string or a boolean. Only resolve_directory and resolve look outside their
 * arguments: the first at the base folders, the second at the process's working directory.
 */
#include "core/path_module.h"

#include <filesystem>

#include "core/app.h"
#include "core/args.h"
#include "core/command_table.h"
#include "core/permissions.h"
#include "os/base_folders.h"

namespace shell {

namespace fs = std::filesystem;

namespace {

class PathModule final : public Plugin {
 public:
  std::string_view name() const override { return "path"; }

  bool handle(std::string_view command, Invocation&& inv) override {
    // Built once, on the first call, and shared by every PathModule.
    static const CommandTable<PathModule> commands = {
        {"resolve_directory", &PathModule::resolve_directory},
        {"resolve", &PathModule::resolve},
        {"normalize", &PathModule::normalize},
        {"join", &PathModule::join},
        {"dirname", &PathModule::dirname},
        {"extname", &PathModule::extname},
        {"basename", &PathModule::basename},
        {"is_absolute", &PathModule::is_absolute},
    };
    return commands.dispatch(*this, command, inv);
  }

 private:
  CommandResult resolve_directory(Invocation& inv) {
    ArgReader args(inv);
    auto dir = args.get<int>("directory");
    auto sub = args.optional<std::string>("path");
    if (!args) return err(args.error());
    const auto* checker = inv.app->permissions();
    // With a permission checker, the folders are the checker's own, so this answer matches what
    // the file-system plugin uses; without one, they come from the environment for the configured
    // identifier.
    auto base = os::base_directory(
        *dir, checker ? checker->folders() : os::base_folders_from_env(inv.app->context().config.identifier));
    if (!base) return err(base.error());
    fs::path p(base.value());
    // An absent or empty path leaves the base folder as it is; an absolute one replaces it under
    // std::filesystem's "/=", e.g. base "/data" with "logs/./today" gives "/data/logs/today".
    if (*sub && !(*sub)->empty()) p /= **sub;
    return p.lexically_normal().string();
  }

  CommandResult resolve(Invocation& inv) {
    ArgReader args(inv);
    auto paths = args.get<std::vector<std::string>>("paths");
    if (!args) return err(args.error());
    fs::path p = fs::current_path();
    // For example ["a", "/b", "c"] gives "/b/c", whatever the working directory.
    for (auto& s : *paths) p /= s;  // an absolute part starts over
    return p.lexically_normal().string();
  }

  CommandResult normalize(Invocation& inv) {
    ArgReader args(inv);
    auto path = args.get<std::string>("path");
    if (!args) return err(args.error());
    // lexically_normal of an empty path is empty, so "." is given instead.
    if (path->empty()) return ".";
    return fs::path(*path).lexically_normal().string();
  }

  CommandResult join(Invocation& inv) {
    ArgReader args(inv);
    auto paths = args.get<std::vector<std::string>>("paths");
    if (!args) return err(args.error());
    fs::path p;
    // Empty parts are skipped, and only the first non-empty part keeps its root; later parts drop
    // theirs through relative_path, so ["/a", "/b", "c"] gives "/a/b/c".
    for (auto& s : *paths) p = s.empty() ? p : (p.empty() ? fs::path(s) : p / fs::path(s).relative_path());
    return p.empty() ? std::string(".") : p.lexically_normal().string();
  }

  CommandResult dirname(Invocation& inv) {
    ArgReader args(inv);
    auto path = args.get<std::string>("path");
    if (!args) return err(args.error());
    fs::path p(*path);
    // "file.txt" has no parent; "/" does have one, itself, so it is refused by the root test
    // instead.
    if (!p.has_parent_path() || p == p.root_path()) return err("Could not get parent of the path");
    return p.parent_path().string();
  }

  CommandResult extname(Invocation& inv) {
    ArgReader args(inv);
    auto path = args.get<std::string>("path");
    if (!args) return err(args.error());
    std::string ext = fs::path(*path).extension().string();
    // The extension keeps its dot: "a.txt" gives ".txt" and so "txt", while "a." gives "." and "a"
    // or ".bashrc" give "", and both of those are refused.
    if (ext.size() < 2) return err("Could not get the extension of the path");
    return ext.substr(1);
  }

  CommandResult basename(Invocation& inv) {
    ArgReader args(inv);
    auto path = args.get<std::string>("path");
    auto ext = args.optional<std::string>("ext");
    if (!args) return err(args.error());
    std::string base = fs::path(*path).filename().string();
    // A path ending in "/" such as "/a/b/" has an empty file name.
    if (base.empty()) return err("Could not get the base name of the path");
    // The suffix is removed only when it is shorter than the name, so "a.txt" with ".txt" gives
    // "a" but ".txt" with ".txt" stays ".txt".
    if (*ext && base.size() > (*ext)->size() && base.ends_with(**ext)) base.resize(base.size() - (*ext)->size());
    return base;
  }

  CommandResult is_absolute(Invocation& inv) {
    ArgReader args(inv);
    auto path = args.get<std::string>("path");
    if (!args) return err(args.error());
    return fs::path(*path).is_absolute();
  }
};

class UnsupportedModule final : public Plugin {
 public:
  explicit UnsupportedModule(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  bool handle(std::string_view command, Invocation&& inv) override {
    // Returning true tells the router the call was answered, so it adds no second "not found"
    // rejection.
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
