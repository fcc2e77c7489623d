/*
 * Works out folder paths from the environment. absolute_env accepts only absolute values, with
 * trailing slashes trimmed, and xdg falls back to a folder under the home folder.
 * base_folders_from_env appends the identifier to the config, data and cache folders once.
 * base_directory maps a page number to a folder, taking the application folders from that
 * precomputed set, and fails when the result is empty or relative.
 */
#include "os/base_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "os/executable.h"

namespace shell::os {

namespace {

// A lone "/" is kept; "/home/u//" becomes "/home/u".
std::string trim_trailing_slashes(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// An environment variable holding an absolute path; empty when unset or relative.
std::string absolute_env(const char* name) {
  const char* v = std::getenv(name);
  return v && v[0] == '/' ? trim_trailing_slashes(v) : std::string();
}

std::string join(const std::string& dir, std::string_view name) {
  // An empty folder stays empty, so a missing home folder carries through to base_directory's "not
  // available". join("/home/u", ".config") gives "/home/u/.config", and join("/", "x") gives "/x".
  if (dir.empty()) return {};
  std::string out = dir;
  if (out.back() != '/') out += '/';
  out.append(name);
  return out;
}

// HOME when it is absolute; otherwise the account's home directory when that is absolute;
// otherwise empty.
std::string home_folder() {
  std::string home = absolute_env("HOME");
  if (home.empty())
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
      home = trim_trailing_slashes(pw->pw_dir);
  return home;
}

// An XDG variable, or a folder under the home folder when it is unset.
std::string xdg(const char* var, std::string_view under_home) {
  std::string v = absolute_env(var);
  return v.empty() ? join(home_folder(), under_home) : v;
}

std::string executable_folder() {
  auto exe = read_executable_link();
  // Empty when the executable link cannot be read, which base_directory reports as unavailable.
  return exe ? std::filesystem::path(exe.value().path).parent_path().string() : std::string();
}

// Only a single path component is accepted, so an application folder never leaves its XDG folder.
// Any other identifier leaves the three application folders, and the log folder, empty.
bool usable_identifier(std::string_view id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos;
}

}  // namespace

BaseFolders base_folders_from_env(std::string_view identifier) {
  // With identifier "app" and XDG_CONFIG_HOME unset, HOME=/home/u gives "/home/u/.config/app".
  auto app_dir = [&](const std::string& dir) { return usable_identifier(identifier) ? join(dir, identifier) : ""; };
  BaseFolders f;
  std::string tmp = absolute_env("TMPDIR");
  f.temp = tmp.empty() ? "/tmp" : tmp;
  f.app_config = app_dir(xdg("XDG_CONFIG_HOME", ".config"));
  f.app_data = app_dir(xdg("XDG_DATA_HOME", ".local/share"));
  f.app_local_data = f.app_data;
  f.app_cache = app_dir(xdg("XDG_CACHE_HOME", ".cache"));
  // Derived from app_data, so it is empty whenever app_data is.
  f.app_log = join(f.app_data, "logs");
  return f;
}

Result<std::string> base_directory(int number, const BaseFolders& f) {
  std::string folder;
  // Numbers outside the enumeration fall to default and give "unknown base directory N".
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
    case BaseDirectory::font: folder = join(xdg("XDG_DATA_HOME", ".local/share"), "fonts"); break;
    case BaseDirectory::home: folder = home_folder(); break;
    // Runtime has no fallback: it is empty, and so unavailable, when XDG_RUNTIME_DIR is unset or
    // relative.
    case BaseDirectory::runtime: folder = absolute_env("XDG_RUNTIME_DIR"); break;
    case BaseDirectory::template_dir: folder = xdg("XDG_TEMPLATES_DIR", "Templates"); break;
    default: return err("unknown base directory " + std::to_string(number));
  }
  // Catches, for example, HOME unset with no absolute account directory, where xdg and join give
  // "".
  if (folder.empty() || folder[0] != '/')
    return err("the base directory " + std::to_string(number) + " is not available");
  return folder;
}

}  // namespace shell::os
