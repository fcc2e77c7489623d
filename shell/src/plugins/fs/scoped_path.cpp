#include "plugins/fs/scoped_path.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace shell::plugins::fs {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v && v[0] == '/' ? std::string(v) : std::string();
}

std::string home_folder() {
  std::string home = env("HOME");
  if (home.empty())
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') home = pw->pw_dir;
  return home;
}

// An XDG variable, or a folder under the home folder when it is unset.
std::string xdg(const char* var, const char* under_home) {
  std::string v = env(var);
  if (!v.empty()) return v;
  std::string home = home_folder();
  return home.empty() ? std::string() : home + "/" + under_home;
}

std::string executable_folder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}

}  // namespace

std::string forbidden_text(std::string_view path) { return "forbidden path: " + std::string(path); }

Result<std::string> base_directory(int number, const BaseFolders& f) {
  std::string folder;
  switch (static_cast<BaseDirectory>(number)) {
    case BaseDirectory::audio: folder = xdg("XDG_MUSIC_DIR", "Music"); break;
    case BaseDirectory::cache: folder = xdg("XDG_CACHE_HOME", ".cache"); break;
    case BaseDirectory::config: folder = xdg("XDG_CONFIG_HOME", ".config"); break;
    case BaseDirectory::data:
    case BaseDirectory::local_data: folder = xdg("XDG_DATA_HOME", ".local/share"); break;
    case BaseDirectory::document: folder = xdg("XDG_DOCUMENTS_DIR", "Documents"); break;
    case BaseDirectory::download: folder = xdg("XDG_DOWNLOAD_DIR", "Downloads"); break;
    case BaseDirectory::picture: folder = xdg("XDG_PICTURES_DIR", "Pictures"); break;
    case BaseDirectory::public_share: folder = xdg("XDG_PUBLICSHARE_DIR", "Public"); break;
    case BaseDirectory::video: folder = xdg("XDG_VIDEOS_DIR", "Videos"); break;
    case BaseDirectory::resource: folder = executable_folder(); break;
    case BaseDirectory::temp: folder = f.temp; break;
    case BaseDirectory::app_config: folder = f.app_config; break;
    case BaseDirectory::app_data: folder = f.app_data; break;
    case BaseDirectory::app_local_data: folder = f.app_local_data; break;
    case BaseDirectory::app_cache: folder = f.app_cache; break;
    case BaseDirectory::app_log: folder = f.app_log; break;
    case BaseDirectory::desktop: folder = xdg("XDG_DESKTOP_DIR", "Desktop"); break;
    case BaseDirectory::executable: folder = xdg("XDG_BIN_HOME", ".local/bin"); break;
    case BaseDirectory::font:
      folder = xdg("XDG_DATA_HOME", ".local/share");
      folder += folder.empty() ? "" : "/fonts";
      break;
    case BaseDirectory::home: folder = home_folder(); break;
    case BaseDirectory::runtime: folder = env("XDG_RUNTIME_DIR"); break;
    case BaseDirectory::template_dir: folder = xdg("XDG_TEMPLATES_DIR", "Templates"); break;
    default: return err("unknown base directory " + std::to_string(number));
  }
  if (folder.empty() || folder[0] != '/')
    return err("the base directory " + std::to_string(number) + " is not available");
  return folder;
}

Result<std::string> absolute_path(std::string_view path, std::optional<int> base, const BaseFolders& folders) {
  if (!path.empty() && path[0] == '/') return std::string(path);
  std::string dir;
  if (base) {
    auto b = base_directory(*base, folders);
    if (!b) return err(b.error());
    dir = std::move(b).value();
  } else {
    std::error_code ec;
    dir = std::filesystem::current_path(ec).string();
    if (ec || dir.empty()) return err(forbidden_text(path));
  }
  if (path.empty()) return dir;
  if (dir.back() != '/') dir += '/';
  dir.append(path);
  return dir;
}

Result<std::string> checked_path(const PermissionChecker* checker, std::string_view key, std::string_view window,
                                 const std::string& absolute, LastLink last) {
  if (!checker || absolute.empty() || absolute[0] != '/' || absolute.find('\0') != std::string::npos)
    return err(forbidden_text(absolute));

  if (last == LastLink::keep) {
    // A trailing "/" asks for what a link points to, and "." or ".." name no entry of their own.
    auto slash = absolute.rfind('/');
    std::string_view name = std::string_view(absolute).substr(slash + 1);
    if (!name.empty() && name != "." && name != "..") {
      auto folder = resolve_scope_path(slash == 0 ? "/" : std::string_view(absolute).substr(0, slash));
      if (!folder) return err(forbidden_text(absolute));
      std::string entry = *folder == "/" ? "/" + std::string(name) : *folder + "/" + std::string(name);
      if (!checker->resolved_path_allowed(key, window, entry)) return err(forbidden_text(absolute));
      return entry;
    }
  }

  if (!checker->path_allowed(key, window, absolute)) return err(forbidden_text(absolute));
  auto resolved = resolve_scope_path(absolute);
  if (!resolved) return err(forbidden_text(absolute));
  return std::move(resolved).value();
}

}  // namespace shell::plugins::fs
