#include "core/permissions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <set>

#include "os/resolve_path.h"

namespace shell {

using nlohmann::json;

namespace {

// ---------------------------------------------------------------------------------------------
// Reading the capability

Result<Scope> parse_scope(const json& j, const std::string& where) {
  if (!j.is_object()) return err("capability: " + where + " must be an object");
  Scope scope;
  for (const char* side : {"allow", "deny"}) {
    auto it = j.find(side);
    if (it == j.end()) continue;
    if (!it->is_array()) return err("capability: " + where + "." + side + " must be an array");
    auto& out = std::string_view(side) == "allow" ? scope.allow : scope.deny;
    for (const auto& entry : *it) {
      if (!entry.is_object()) return err("capability: entries of " + where + " must be objects");
      out.push_back(entry);
    }
  }
  return scope;
}

bool is_command_key(std::string_view key) {
  constexpr std::string_view prefix = "plugin:";
  if (key.substr(0, prefix.size()) != prefix) return false;
  auto bar = key.find('|', prefix.size());
  return bar != std::string_view::npos && bar > prefix.size() && bar + 1 < key.size();
}

Result<std::map<std::string, std::vector<Grant>>> parse_grants(const json& j, const std::string& where) {
  std::map<std::string, std::vector<Grant>> out;
  if (!j.is_object()) return err("capability: " + where + " must be an object");
  for (const auto& [key, list] : j.items()) {
    if (!is_command_key(key)) return err("capability: \"" + key + "\" is not a plugin:<module>|<command> key");
    if (!list.is_array()) return err("capability: grants of " + key + " must be an array");
    auto& grants = out[key];
    for (const auto& g : list) {
      auto window = g.is_object() ? g.find("window") : g.end();
      if (!g.is_object() || window == g.end() || !window->is_string() || window->get<std::string>().empty())
        return err("capability: a grant of " + key + " names no window");
      Grant grant{window->get<std::string>(), true, std::nullopt};
      if (auto local = g.find("local"); local != g.end()) {
        if (!local->is_boolean()) return err("capability: \"local\" of " + key + " must be true or false");
        grant.local_only = local->get<bool>();
      }
      if (auto scope = g.find("scope"); scope != g.end() && !scope->is_null()) {
        if (!scope->is_number_integer()) return err("capability: \"scope\" of " + key + " must be a number");
        grant.scope = scope->get<int>();
      }
      grants.push_back(std::move(grant));
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Matching

// A compiled pattern: literal runs and the two wildcards. Base folders enter as literals, so a
// folder whose name holds a "*" is still matched exactly.
struct Piece {
  enum Kind { kLiteral, kStar, kDoubleStar } kind;
  std::string text;
};
using Pattern = std::vector<Piece>;

void append_glob(Pattern& out, std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '*') {
      bool twice = i + 1 < text.size() && text[i + 1] == '*';
      out.push_back({twice ? Piece::kDoubleStar : Piece::kStar, {}});
      i += twice ? 2 : 1;
      while (i < text.size() && text[i] == '*') ++i;  // "***" means the same as "**"
      continue;
    }
    size_t end = text.find('*', i);
    if (end == std::string_view::npos) end = text.size();
    if (!out.empty() && out.back().kind == Piece::kLiteral)
      out.back().text.append(text.substr(i, end - i));
    else
      out.push_back({Piece::kLiteral, std::string(text.substr(i, end - i))});
    i = end;
  }
}

// "*" may cross "/" only when star_crosses_slash (URLs); "**" always may.
bool glob_match(const Pattern& p, std::string_view s, bool star_crosses_slash) {
  // reach[j]: the pieces matched so far can end at position j of s.
  std::vector<char> reach(s.size() + 1, 0), next(s.size() + 1);
  reach[0] = 1;
  for (const auto& piece : p) {
    std::fill(next.begin(), next.end(), 0);
    for (size_t j = 0; j <= s.size(); ++j) {
      if (!reach[j]) continue;
      if (piece.kind == Piece::kLiteral) {
        if (j + piece.text.size() <= s.size() && s.compare(j, piece.text.size(), piece.text) == 0)
          next[j + piece.text.size()] = 1;
        continue;
      }
      bool crosses = piece.kind == Piece::kDoubleStar || star_crosses_slash;
      for (size_t k = j; k <= s.size(); ++k) {
        next[k] = 1;
        if (k < s.size() && s[k] == '/' && !crosses) break;
      }
    }
    reach.swap(next);
  }
  return reach[s.size()] != 0;
}

bool window_matches(std::string_view pattern, std::string_view label) {
  Pattern p;
  append_glob(p, pattern);
  return glob_match(p, label, true);
}

// Expands "$NAME" at the start of a path pattern; anything else must already be absolute.
std::optional<Pattern> compile_path_pattern(std::string_view text, const BaseFolders& f) {
  static const std::pair<std::string_view, std::string BaseFolders::*> kVariables[] = {
      {"$TEMP", &BaseFolders::temp},          {"$APPCONFIG", &BaseFolders::app_config},
      {"$APPDATA", &BaseFolders::app_data},   {"$APPLOCALDATA", &BaseFolders::app_local_data},
      {"$APPCACHE", &BaseFolders::app_cache}, {"$APPLOG", &BaseFolders::app_log},
  };
  Pattern p;
  if (!text.empty() && text[0] == '$') {
    size_t end = text.find('/');
    std::string_view name = text.substr(0, end);
    const std::string* folder = nullptr;
    for (const auto& [var, member] : kVariables)
      if (var == name) folder = &(f.*member);
    if (!folder) return std::nullopt;
    // An unknown, missing or refused base folder must not turn "$APPDATA/*" into "/*". The folders
    // were resolved once, when the checker was made (resolved_base_folders).
    if (folder->empty() || (*folder)[0] != '/') return std::nullopt;
    std::string prefix = *folder == "/" ? std::string() : *folder;
    p.push_back({Piece::kLiteral, prefix});
    if (end == std::string_view::npos) {
      if (prefix.empty()) p.back().text = "/";
      return p;
    }
    text.remove_prefix(end);
  } else if (text.empty() || text[0] != '/') {
    return std::nullopt;
  }
  append_glob(p, text);
  return p;
}

bool url_scheme_ok(std::string_view url, std::string& lowered) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  if (!std::isalpha(static_cast<unsigned char>(url[0]))) return false;
  for (size_t i = 0; i < colon; ++i) {
    unsigned char c = url[i];
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  for (unsigned char c : url)
    if (c < 0x20 || c == 0x7f) return false;  // control characters never belong in an address
  lowered.assign(url);
  for (size_t i = 0; i < colon; ++i) lowered[i] = static_cast<char>(std::tolower(lowered[i]));
  return true;
}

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

// ---------------------------------------------------------------------------------------------

Result<ResolvedCapability> parse_capability(std::string_view text) {
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return err("capability: not a JSON object");

  ResolvedCapability cap;
  auto allowed = j.find("allowed");
  if (allowed == j.end()) return err("capability: \"allowed\" is missing");
  auto a = parse_grants(*allowed, "allowed");
  if (!a) return err(a.error());
  cap.allowed = std::move(a).value();

  if (auto denied = j.find("denied"); denied != j.end()) {
    auto d = parse_grants(*denied, "denied");
    if (!d) return err(d.error());
    cap.denied = std::move(d).value();
  }

  if (auto scopes = j.find("command_scopes"); scopes != j.end()) {
    if (!scopes->is_object()) return err("capability: \"command_scopes\" must be an object");
    for (const auto& [number, body] : scopes->items()) {
      size_t used = 0;
      int n = 0;
      try {
        n = std::stoi(number, &used);
      } catch (const std::exception&) {
        used = 0;
      }
      if (used == 0 || used != number.size())
        return err("capability: command scope \"" + number + "\" is not a number");
      auto s = parse_scope(body, "command scope " + number);
      if (!s) return err(s.error());
      cap.command_scopes[n] = std::move(s).value();
    }
  }

  if (auto scopes = j.find("global_scopes"); scopes != j.end()) {
    if (!scopes->is_object()) return err("capability: \"global_scopes\" must be an object");
    for (const auto& [module, body] : scopes->items()) {
      auto s = parse_scope(body, "global scope " + module);
      if (!s) return err(s.error());
      cap.global_scopes[module] = std::move(s).value();
    }
  }

  // A grant that names a scope that is not there would silently lose its limits.
  for (const auto* grants : {&cap.allowed, &cap.denied})
    for (const auto& [key, list] : *grants)
      for (const auto& g : list)
        if (g.scope && !cap.command_scopes.count(*g.scope))
          return err("capability: " + key + " refers to the missing command scope " + std::to_string(*g.scope));
  return cap;
}

Result<CommandPermissions> parse_permission_manifests(std::string_view text) {
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return err("permission manifests: not a JSON object");
  CommandPermissions out;
  for (const auto& [name, manifest] : j.items()) {
    if (!manifest.is_object()) return err("permission manifests: " + name + " must be an object");
    // Core modules are named "core:window" in the manifests but "window" in command keys.
    std::string module = name.rfind("core:", 0) == 0 ? name.substr(5) : name;
    auto perms = manifest.find("permissions");
    if (perms == manifest.end()) continue;
    if (!perms->is_object()) return err("permission manifests: permissions of " + name + " must be an object");
    for (const auto& [id, perm] : perms->items()) {
      auto allow = perm.is_object() ? perm.find("allow") : perm.end();
      if (allow == perm.end()) continue;
      if (!allow->is_array()) return err("permission manifests: " + name + ":" + id + " must list commands");
      for (const auto& command : *allow) {
        if (!command.is_string()) return err("permission manifests: " + name + ":" + id + " must list commands");
        out["plugin:" + module + "|" + command.get<std::string>()].push_back(name + ":" + id);
      }
    }
  }
  return out;
}

std::optional<std::string> resolve_scope_path(std::string_view path) {
  auto resolved = os::resolve_path(path);
  if (!resolved) return std::nullopt;
  return std::move(resolved).value();
}

// ---------------------------------------------------------------------------------------------

BaseFolders resolved_base_folders(const BaseFolders& folders) {
  auto resolve = [](const std::string& folder, bool own) -> std::string {
    if (folder.empty()) return {};
    std::string trimmed = folder;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    // A link in the place of one of the program's own folders could lead anywhere (and be changed
    // at any time): refused. The temporary folder is the one the environment names, link or not.
    struct stat st;
    if (own && ::lstat(trimmed.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return {};
    return resolve_scope_path(trimmed).value_or(std::string());
  };
  BaseFolders out;
  out.temp = resolve(folders.temp, false);
  for (auto member : {&BaseFolders::app_config, &BaseFolders::app_data, &BaseFolders::app_local_data,
                      &BaseFolders::app_cache, &BaseFolders::app_log})
    out.*member = resolve(folders.*member, true);
  return out;
}

PermissionChecker::PermissionChecker(ResolvedCapability cap, BaseFolders folders, CommandPermissions permissions)
    : cap_(std::move(cap)),
      folders_(std::move(folders)),
      scope_folders_(resolved_base_folders(folders_)),
      permissions_(std::move(permissions)) {}

Result<void> PermissionChecker::check_command(std::string_view key, std::string_view window_label,
                                              bool local_origin) const {
  auto refuse = [&]() -> Result<void> {
    if (!is_command_key(key)) return err(std::string(key) + " not allowed");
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

  if (auto d = cap_.denied.find(std::string(key)); d != cap_.denied.end())
    for (const auto& g : d->second)
      if (window_matches(g.window_pattern, window_label)) return refuse();

  if (auto a = cap_.allowed.find(std::string(key)); a != cap_.allowed.end())
    for (const auto& g : a->second)
      if (applies(g)) return ok();
  return refuse();
}

std::vector<const Scope*> PermissionChecker::scopes_for(std::string_view key, std::string_view window_label) const {
  std::vector<const Scope*> scopes;
  auto a = cap_.allowed.find(std::string(key));
  if (a == cap_.allowed.end() || !is_command_key(key)) return scopes;
  if (auto d = cap_.denied.find(std::string(key)); d != cap_.denied.end())
    for (const auto& g : d->second)
      if (window_matches(g.window_pattern, window_label)) return scopes;
  bool granted = false;
  std::set<int> numbers;
  for (const auto& g : a->second) {
    if (!window_matches(g.window_pattern, window_label)) continue;
    granted = true;
    if (g.scope) numbers.insert(*g.scope);
  }
  if (!granted) return scopes;
  for (int n : numbers)
    if (auto s = cap_.command_scopes.find(n); s != cap_.command_scopes.end()) scopes.push_back(&s->second);
  std::string module(key.substr(7, key.find('|') - 7));
  if (auto g = cap_.global_scopes.find(module); g != cap_.global_scopes.end()) scopes.push_back(&g->second);
  return scopes;
}

bool PermissionChecker::path_allowed(std::string_view key, std::string_view window_label, std::string_view path) const {
  auto resolved = resolve_scope_path(path);
  return resolved && resolved_path_allowed(key, window_label, *resolved);
}

bool PermissionChecker::resolved_path_allowed(std::string_view key, std::string_view window_label,
                                              std::string_view resolved) const {
  if (resolved.empty() || resolved[0] != '/' || resolved.find('\0') != std::string_view::npos) return false;
  auto scopes = scopes_for(key, window_label);
  if (scopes.empty()) return false;
  return scopes_allow(scopes, "path", [&](const std::string& pattern) {
    auto p = compile_path_pattern(pattern, scope_folders_);
    return p && glob_match(*p, resolved, false);
  });
}

bool PermissionChecker::url_allowed(std::string_view key, std::string_view window_label, std::string_view url) const {
  auto scopes = scopes_for(key, window_label);
  if (scopes.empty()) return false;
  std::string lowered;
  if (!url_scheme_ok(url, lowered)) return false;
  return scopes_allow(scopes, "url", [&](const std::string& pattern) {
    Pattern p;
    append_glob(p, pattern);
    return glob_match(p, lowered, true);
  });
}

}  // namespace shell
