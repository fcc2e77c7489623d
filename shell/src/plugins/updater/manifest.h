#pragma once
// The release manifest the update feeds publish, and the rules that decide whether it offers
// this build an update.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/invocation.h"
#include "core/result.h"

namespace shell::plugins::updater {

inline constexpr const char* insecure_endpoint_text =
    "The configured updater endpoint must use a secure protocol like `https`.";

// The key of this build in the manifest's `platforms`: operating system and processor, such as
// "linux-x86_64" or "windows-x86_64".
std::string_view platform_key();

// Whether an address uses https (the scheme compared without regard to case).
bool is_https(std::string_view url);
// Every endpoint must be https unless insecure transport was switched on explicitly.
Result<void> check_endpoints(const std::vector<std::string>& endpoints, bool allow_insecure);

// A semantic version as a manifest writes it; a leading "v" is tolerated.
std::optional<SemVer> parse_release_version(std::string_view text);

struct Release {
  std::string version;               // as the manifest wrote it, without a leading "v"
  std::optional<std::string> date;   // pub_date
  std::optional<std::string> notes;  // notes
  std::string url;                   // the package of this platform
  std::string signature;             // base64 of its .minisig file
  Json raw;                          // the whole manifest
};

// The release a manifest offers to `current` on `platform`: nothing when its version is not
// newer; an error when the manifest is malformed or has no package for the platform.
Result<std::optional<Release>> release_for(const Json& manifest, const SemVer& current, std::string_view platform);

// The file name a package address ends in (its last path segment, without query or fragment).
std::string package_file_name(std::string_view url);

// What a package's signature vouches for, read from its trusted comment: tab-separated
// "key:value" fields, of which "file" and "version" count (the release tooling adds "timestamp").
struct SignedRelease {
  std::string file;
  std::string version;
};
SignedRelease signed_release(std::string_view trusted_comment);

// A verified signature is worth only what it vouches for: the file and version its trusted
// comment names must be those of the manifest entry the package came from, and that version
// newer than the running one. Otherwise a feed could serve an older release, signed in its day,
// under a newer manifest.
Result<void> check_signed_release(std::string_view trusted_comment, const Release& release, const SemVer& current);

}  // namespace shell::plugins::updater
