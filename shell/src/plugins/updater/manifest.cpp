/*
 * Decides from a parsed manifest whether this build is offered a newer package, and later whether
 * a verified signature vouches for that same release. release_for checks version, platforms and
 * entry fields in a fixed order. check_signed_release reads the trusted comment with
 * signed_release, then compares its file with package_file_name of the release URL and its version
 * with both the manifest's and the running one.
 */
#include "plugins/updater/manifest.h"

#include <algorithm>
#include <cctype>

namespace shell::plugins::updater {

std::string_view platform_key() {
#if defined(_WIN32)
#define VLM_UPDATER_OS "windows"
#elif defined(__APPLE__)
#define VLM_UPDATER_OS "darwin"
#else
#define VLM_UPDATER_OS "linux"
#endif
#if defined(__x86_64__) || defined(_M_X64)
#define VLM_UPDATER_ARCH "x86_64"
#elif defined(__aarch64__) || defined(_M_ARM64)
#define VLM_UPDATER_ARCH "aarch64"
#elif defined(__i386__) || defined(_M_IX86)
#define VLM_UPDATER_ARCH "i686"
#elif defined(__arm__)
#define VLM_UPDATER_ARCH "armv7"
#else
#define VLM_UPDATER_ARCH "unknown"
#endif
  // Adjacent string literals join at compile time, for example "linux" "-" "x86_64" into
  // "linux-x86_64"; the macros are undefined right after so they go no further.
  return VLM_UPDATER_OS "-" VLM_UPDATER_ARCH;
#undef VLM_UPDATER_OS
#undef VLM_UPDATER_ARCH
}

bool is_https(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme(url.substr(0, colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  return scheme == "https" && url.substr(colon + 1, 2) == "//";
}

Result<void> check_endpoints(const std::vector<std::string>& endpoints, bool allow_insecure) {
  // An empty list is an error even when insecure transport is allowed; only the scheme check is
  // skipped.
  if (endpoints.empty()) return err("no updater endpoints are configured");
  if (allow_insecure) return ok();
  for (const auto& e : endpoints)
    if (!is_https(e)) return err(insecure_endpoint_text);
  return ok();
}

std::optional<SemVer> parse_release_version(std::string_view text) {
  // Only one leading "v" or "V" is removed.
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  return parse_semver(text);
}

namespace {

std::optional<std::string> optional_text(const Json& object, const char* key) {
  auto it = object.find(key);
  // A key holding a non-string value counts as missing.
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

Result<std::optional<Release>> release_for(const Json& manifest, const SemVer& current, std::string_view platform) {
  if (!manifest.is_object()) return err("the release manifest is not a JSON object");
  auto version_text = optional_text(manifest, "version");
  if (!version_text) return err("the release manifest has no `version`");
  auto version = parse_release_version(*version_text);
  if (!version) return err("the release manifest's version `" + *version_text + "` is not a semantic version");
  // An equal or older version means no update, and this returns before platforms are looked at, so
  // such a manifest is accepted even without a package for this platform.
  if (version->compare(current) <= 0) return std::optional<Release>{};

  auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object()) return err("the release manifest has no `platforms`");
  auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end() || !entry->is_object())
    return err("the release manifest has no package for the platform `" + std::string(platform) + "`");
  auto url = optional_text(*entry, "url");
  auto signature = optional_text(*entry, "signature");
  if (!url || url->empty() || !signature || signature->empty())
    return err("the release manifest's entry for `" + std::string(platform) + "` lacks its `url` or `signature`");

  Release r;
  // Rebuilt from the parsed version, so a leading "v" in the manifest does not carry over.
  r.version = version->to_string();
  r.date = optional_text(manifest, "pub_date");
  r.notes = optional_text(manifest, "notes");
  r.url = *url;
  r.signature = *signature;
  r.raw = manifest;
  return std::optional<Release>(std::move(r));
}

std::string package_file_name(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  auto slash = url.rfind('/');
  return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

SignedRelease signed_release(std::string_view trusted_comment) {
  SignedRelease out;
  while (!trusted_comment.empty()) {
    auto tab = trusted_comment.find('\t');
    std::string_view field = trusted_comment.substr(0, tab);
    // The rest is advanced before the colon test, so a field without a colon is skipped and the
    // loop still ends.
    trusted_comment = tab == std::string_view::npos ? std::string_view() : trusted_comment.substr(tab + 1);
    auto colon = field.find(':');
    if (colon == std::string_view::npos) continue;
    // Split at the first colon only; a later field with the same key overwrites an earlier one.
    std::string_view key = field.substr(0, colon), value = field.substr(colon + 1);
    if (key == "file") out.file = value;
    if (key == "version") out.version = value;
  }
  return out;
}

Result<void> check_signed_release(std::string_view trusted_comment, const Release& release, const SemVer& current) {
  SignedRelease vouched = signed_release(trusted_comment);
  if (vouched.file.empty() || vouched.version.empty())
    return err("the update's signature does not name the file and version it was made for");
  const std::string file = package_file_name(release.url);
  if (vouched.file != file)
    return err("the update's signature was made for the file `" + vouched.file + "`, not for `" + file +
               "` that the manifest names");
  // Compared after parsing, so "v1.2.0" in the signature matches "1.2.0" in the release; if either
  // side does not parse, the check fails.
  auto version = parse_release_version(vouched.version);
  auto published = parse_release_version(release.version);
  if (!version || !published || version->compare(*published) != 0)
    return err("the update's signature was made for version " + vouched.version + ", not for " + release.version +
               " that the manifest names");
  if (version->compare(current) <= 0)
    return err("the update's version " + vouched.version + " is not newer than the running version " +
               current.to_string());
  return ok();
}

}  // namespace shell::plugins::updater
