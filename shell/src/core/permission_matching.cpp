/*
 * Builds and runs the patterns the permission checker matches. append_glob turns glob text into
 * literal and wildcard pieces; glob_match runs them over a string while keeping the set of
 * positions the pieces matched so far can end at. compile_path_pattern puts a base folder in front
 * as a literal before the glob pieces, so a "*" in a folder name is never a wildcard.
 * window_matches and url_scheme_ok prepare labels and addresses for the same matcher.
 */
#include "core/permission_matching.h"

#include <algorithm>
#include <cctype>

namespace shell::permission_matching {

bool is_command_key(std::string_view key) {
  constexpr std::string_view prefix = "plugin:";
  if (key.substr(0, prefix.size()) != prefix) return false;
  auto bar = key.find('|', prefix.size());
  // The first "|" splits the key: "plugin:fs|" and "plugin:|x" are refused, while "plugin:a|b|c"
  // passes with module "a".
  return bar != std::string_view::npos && bar > prefix.size() && bar + 1 < key.size();
}

// A literal run is joined to a literal already at the end of `out`, which is how a base-folder
// prefix and the rest of a path pattern become one piece.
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

// Each piece maps the reachable positions to new ones: a literal advances by its length where the
// text equals it; a wildcard reaches every later position. An empty pattern matches only the empty
// string.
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
  // In window labels "*" may cross "/".
  return glob_match(p, label, true);
}

std::optional<Pattern> compile_path_pattern(std::string_view text, const os::BaseFolders& f) {
  static const std::pair<std::string_view, std::string os::BaseFolders::*> kVariables[] = {
      {"$TEMP", &os::BaseFolders::temp},          {"$APPCONFIG", &os::BaseFolders::app_config},
      {"$APPDATA", &os::BaseFolders::app_data},   {"$APPLOCALDATA", &os::BaseFolders::app_local_data},
      {"$APPCACHE", &os::BaseFolders::app_cache}, {"$APPLOG", &os::BaseFolders::app_log},
  };
  Pattern p;
  if (!text.empty() && text[0] == '$') {
    size_t end = text.find('/');
    // The variable name runs to the first "/", or to the end for a bare "$TEMP".
    std::string_view name = text.substr(0, end);
    const std::string* folder = nullptr;
    for (const auto& [var, member] : kVariables)
      if (var == name) folder = &(f.*member);
    // An unknown variable gives no pattern, so its entry matches nothing.
    if (!folder) return std::nullopt;
    // An unknown, missing or refused base folder must not turn "$APPDATA/*" into "/*". The folders
    // were resolved once, when the checker was made (resolved_base_folders).
    if (folder->empty() || (*folder)[0] != '/') return std::nullopt;
    // A folder of "/" becomes an empty prefix so that "$TEMP/a" gives "/a" rather than "//a".
    std::string prefix = *folder == "/" ? std::string() : *folder;
    p.push_back({Piece::kLiteral, prefix});
    if (end == std::string_view::npos) {
      if (prefix.empty()) p.back().text = "/";
      return p;
    }
    // The remainder keeps its leading "/", which append_glob joins to the prefix literal.
    text.remove_prefix(end);
  } else if (text.empty() || text[0] != '/') {
    // Empty or relative patterns match nothing.
    return std::nullopt;
  }
  append_glob(p, text);
  return p;
}

bool url_scheme_ok(std::string_view url, std::string& lowered) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  // The scheme is the text before the first ":", starting with a letter and holding only letters,
  // digits, "+", "-" and ".".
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

}  // namespace shell::permission_matching
