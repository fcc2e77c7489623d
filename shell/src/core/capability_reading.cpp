// Reading the capability and the permission manifests into the checker's tables; every fault of
// the JSON is an error that names where it is.
#include <exception>
#include <string>

#include "core/permission_matching.h"
#include "core/permissions.h"

namespace shell {

using nlohmann::json;
using permission_matching::is_command_key;

namespace {

// Copies each allow and deny entry as raw JSON. A missing side stays empty, but a side that is
// present must be an array of objects.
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

// Maps each plugin:<module>|<command> key to its grants. Every grant needs a non-empty window
// string, local defaults to true, and a null scope counts as absent; for example
// {"window":"main","scope":3} becomes Grant{"main", true, 3}.
Result<std::map<std::string, std::vector<Grant>>> parse_grants(const json& j, const std::string& where) {
  std::map<std::string, std::vector<Grant>> out;
  if (!j.is_object()) return err("capability: " + where + " must be an object");
  for (const auto& [key, list] : j.items()) {
    if (!is_command_key(key)) return err("capability: \"" + key + "\" is not a plugin:<module>|<command> key");
    if (!list.is_array()) return err("capability: grants of " + key + " must be an array");
    // out[key] creates the entry before any grant is read, so a key with an empty list still
    // appears in the map.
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

}  // namespace

// Requires an "allowed" object, while "denied", "command_scopes" and "global_scopes" are optional.
// The first fault found returns an error that names where it is, and at the end every grant scope
// number must exist in command_scopes.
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
      // std::stoi skips leading whitespace, accepts a sign and stops at the first non-digit, so
      // used must cover the whole key: "3" passes, while "3a" sets used to 1 and is refused. Text
      // that cannot be parsed or is out of range throws, and the catch sets used to 0.
      try {
        n = std::stoi(number, &used);
      } catch (const std::exception&) {
        used = 0;
      }
      if (used == 0 || used != number.size())
        return err("capability: command scope \"" + number + "\" is not a number");
      auto s = parse_scope(body, "command scope " + number);
      if (!s) return err(s.error());
      // Distinct keys such as "3" and "03" parse to the same number, so the one read later
      // replaces the earlier one.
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

// Builds, for each command key, the list of permission ids whose allow lists name it. For example,
// manifest "core:window" with permission "allow-close" allowing "close" adds
// "core:window:allow-close" under "plugin:window|close".
Result<CommandPermissions> parse_permission_manifests(std::string_view text) {
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return err("permission manifests: not a JSON object");
  CommandPermissions out;
  for (const auto& [name, manifest] : j.items()) {
    if (!manifest.is_object()) return err("permission manifests: " + name + " must be an object");
    // Core modules are named "core:window" in the manifests but "window" in command keys.
    std::string module = name.rfind("core:", 0) == 0 ? name.substr(5) : name;
    auto perms = manifest.find("permissions");
    // Manifests without "permissions", and permissions that are not objects or have no "allow",
    // are skipped rather than rejected.
    if (perms == manifest.end()) continue;
    if (!perms->is_object()) return err("permission manifests: permissions of " + name + " must be an object");
    for (const auto& [id, perm] : perms->items()) {
      auto allow = perm.is_object() ? perm.find("allow") : perm.end();
      if (allow == perm.end()) continue;
      if (!allow->is_array()) return err("permission manifests: " + name + ":" + id + " must list commands");
      for (const auto& command : *allow) {
        if (!command.is_string()) return err("permission manifests: " + name + ":" + id + " must list commands");
        // A command named by several permissions gets one id for each of them in its list.
        out["plugin:" + module + "|" + command.get<std::string>()].push_back(name + ":" + id);
      }
    }
  }
  return out;
}

}  // namespace shell
