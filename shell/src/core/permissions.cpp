/*
 * Decides whether a window may call a plugin command and, for a granted command, which paths and
 * addresses it may act on. check_command looks at denials before grants for the key; scopes_for
 * gathers the scopes of the grants that match the window, plus the module's global scope, and
 * scopes_allow lets any matching deny entry outweigh every allow. Path patterns expand their
 * variables against scope_folders_, resolved once at construction, while folders() hands out the
 * folders as given.
 */
#include "core/permissions.h"

#include <sys/stat.h>

#include <set>

#include "core/permission_matching.h"
#include "os/resolve_path.h"

namespace shell {

using permission_matching::append_glob;
using permission_matching::compile_path_pattern;
using permission_matching::glob_match;
using permission_matching::is_command_key;
using permission_matching::Pattern;
using permission_matching::url_scheme_ok;
using permission_matching::window_matches;

namespace {

// Entries without a string value under `kind` are skipped; a deny match in any scope returns false
// at once, even after an earlier scope allowed. No scopes means false.
template <class Matches>
bool scopes_allow(const std::vector<const Scope*>& scopes, const char* kind, Matches&& matches) {
  bool allowed = false;
  for (const Scope* scope : scopes) {
    for (const auto& entry : scope->deny)
      if (auto v = entry.find(kind); v != entry.end() && v->is_string() && matches(v->get<std::string>())) return false;
    for (const auto& entry : scope->allow)
      if (auto v = entry.find(kind); v != entry.end() && v->is_string() && matches(v->get<std::string>()))
        allowed = true;
  }
  return allowed;
}

}  // namespace

std::optional<std::string> resolve_scope_path(std::string_view path) {
  auto resolved = os::resolve_path(path);
  if (!resolved) return std::nullopt;
  return std::move(resolved).value();
}

namespace {

// The base folders as the scopes see them (scope_folders_).
BaseFolders resolved_base_folders(const BaseFolders& folders) {
  auto resolve = [](const std::string& folder, bool own) -> std::string {
    if (folder.empty()) return {};
    std::string trimmed = folder;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    // A link in the place of one of the program's own folders could lead anywhere (and be changed
    // at any time): refused. The temporary folder is the one the environment names, link or not.
    struct stat st;
    // lstat does not follow the last component, so it sees the link itself; the emptied folder
    // then makes compile_path_pattern refuse its variable.
    if (own && ::lstat(trimmed.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return {};
    // A folder that cannot be resolved is left empty too.
    return resolve_scope_path(trimmed).value_or(std::string());
  };
  BaseFolders out;
  // The temporary folder is resolved without the link test.
  out.temp = resolve(folders.temp, false);
  for (auto member : {&BaseFolders::app_config, &BaseFolders::app_data, &BaseFolders::app_local_data,
                      &BaseFolders::app_cache, &BaseFolders::app_log})
    out.*member = resolve(folders.*member, true);
  return out;
}

}  // namespace

// Members are built in declaration order, so folders_ already holds the moved-in folders when
// scope_folders_ is computed from it; reading the moved-from parameter there would not be the
// same.
PermissionChecker::PermissionChecker(ResolvedCapability cap, BaseFolders folders, CommandPermissions permissions)
    : cap_(std::move(cap)),
      folders_(std::move(folders)),
      scope_folders_(resolved_base_folders(folders_)),
      permissions_(std::move(permissions)) {}

Result<void> PermissionChecker::check_command(std::string_view key, std::string_view window_label,
                                              bool local_origin) const {
  // Builds the refusal, e.g. "fs.write_file not allowed. Permissions associated with this command:
  // none" when no manifest lists the key; a malformed key gets only "<key> not allowed".
  auto refuse = [&]() -> Result<void> {
    if (!is_command_key(key)) return err(std::string(key) + " not allowed");
    // Seven characters skip "plugin:", which is_command_key has just confirmed.
    std::string_view rest = key.substr(7);
    auto bar = rest.find('|');
    std::string text = std::string(rest.substr(0, bar)) + "." + std::string(rest.substr(bar + 1)) + " not allowed.";
    text += " Permissions associated with this command: ";
    auto it = permissions_.find(std::string(key));
    if (it == permissions_.end() || it->second.empty()) return err(text + "none");
    for (size_t i = 0; i < it->second.size(); ++i) text += (i ? ", " : "") + it->second[i];
    return err(text);
  };

  auto applies = [&](const Grant& g) {
    return window_matches(g.window_pattern, window_label) && (!g.local_only || local_origin);
  };

  // A denial is matched on the window alone, local_only not consulted, so it applies to local and
  // other pages alike and outweighs any grant.
  if (auto d = cap_.denied.find(std::string(key)); d != cap_.denied.end())
    for (const auto& g : d->second)
      if (window_matches(g.window_pattern, window_label)) return refuse();

  if (auto a = cap_.allowed.find(std::string(key)); a != cap_.allowed.end())
    for (const auto& g : a->second)
      if (applies(g)) return ok();
  return refuse();
}

// Empty when the key is not allowed or malformed, when a denial matches the window, or when no
// grant matches it; the path and URL checks then refuse. Grants are matched on the window only
// here, local_only not consulted.
std::vector<const Scope*> PermissionChecker::scopes_for(std::string_view key, std::string_view window_label) const {
  std::vector<const Scope*> scopes;
  auto a = cap_.allowed.find(std::string(key));
  if (a == cap_.allowed.end() || !is_command_key(key)) return scopes;
  if (auto d = cap_.denied.find(std::string(key)); d != cap_.denied.end())
    for (const auto& g : d->second)
      if (window_matches(g.window_pattern, window_label)) return scopes;
  bool granted = false;
  // The set removes repeated scope numbers and orders them, so each command scope appears once,
  // lowest number first.
  std::set<int> numbers;
  for (const auto& g : a->second) {
    if (!window_matches(g.window_pattern, window_label)) continue;
    granted = true;
    // A grant without a scope still grants, leaving only the global scope to match against.
    if (g.scope) numbers.insert(*g.scope);
  }
  if (!granted) return scopes;
  for (int n : numbers)
    if (auto s = cap_.command_scopes.find(n); s != cap_.command_scopes.end()) scopes.push_back(&s->second);
  // The module is the text between "plugin:" and the first "|"; its global scope comes after the
  // command scopes.
  std::string module(key.substr(7, key.find('|') - 7));
  if (auto g = cap_.global_scopes.find(module); g != cap_.global_scopes.end()) scopes.push_back(&g->second);
  return scopes;
}

bool PermissionChecker::path_allowed(std::string_view key, std::string_view window_label, std::string_view path) const {
  auto resolved = resolve_scope_path(path);
  // A path that cannot be resolved is refused.
  return resolved && resolved_path_allowed(key, window_label, *resolved);
}

bool PermissionChecker::resolved_path_allowed(std::string_view key, std::string_view window_label,
                                              std::string_view resolved) const {
  // The path is used as given, so it must already be absolute and free of NUL bytes.
  if (resolved.empty() || resolved[0] != '/' || resolved.find('\0') != std::string_view::npos) return false;
  auto scopes = scopes_for(key, window_label);
  if (scopes.empty()) return false;
  return scopes_allow(scopes, "path", [&](const std::string& pattern) {
    // Patterns are compiled for every entry on every check; one that does not compile neither
    // allows nor denies.
    auto p = compile_path_pattern(pattern, scope_folders_);
    return p && glob_match(*p, resolved, false);
  });
}

bool PermissionChecker::url_allowed(std::string_view key, std::string_view window_label, std::string_view url) const {
  auto scopes = scopes_for(key, window_label);
  if (scopes.empty()) return false;
  std::string lowered;
  // The scope lookup comes first, so an ungranted command is refused whatever the address.
  if (!url_scheme_ok(url, lowered)) return false;
  return scopes_allow(scopes, "url", [&](const std::string& pattern) {
    Pattern p;
    append_glob(p, pattern);
    return glob_match(p, lowered, true);
  });
}

}  // namespace shell
