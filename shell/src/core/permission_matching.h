#pragma once
// How the permission checker matches: command keys, window labels, and the path and URL patterns of
// the scopes. Shared by the capability reader (which checks the keys it reads) and the checker;
// not part of the checker's face (permissions.h).
//
// Patterns are literal runs and two wildcards. Base folders enter a path pattern as literals, so a
// folder whose name holds a "*" is still matched exactly.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/base_folders.h"

namespace shell::permission_matching {

// "plugin:<module>|<command>" with neither part empty.
bool is_command_key(std::string_view key);

struct Piece {
  enum Kind { kLiteral, kStar, kDoubleStar } kind;
  std::string text;
};
using Pattern = std::vector<Piece>;

// Appends the pieces of a glob text to `out`: "*", "**" (and "***", which means the same), and
// literal runs between them.
void append_glob(Pattern& out, std::string_view text);

// "*" may cross "/" only when star_crosses_slash (URLs); "**" always may.
bool glob_match(const Pattern& p, std::string_view s, bool star_crosses_slash);

// A window label against a grant's window pattern, "*" matching any run of characters.
bool window_matches(std::string_view pattern, std::string_view label);

// A path pattern with a leading "$NAME" expanded to its (resolved) base folder; anything else must
// already be absolute. Empty for an unknown variable or a base folder that is missing or refused.
std::optional<Pattern> compile_path_pattern(std::string_view text, const os::BaseFolders& folders);

// Whether the address has a well-formed scheme and no control characters; if so, `lowered` is the
// address with its scheme in lower case, as URL patterns are matched against it.
bool url_scheme_ok(std::string_view url, std::string& lowered);

}  // namespace shell::permission_matching
