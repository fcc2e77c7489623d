/*
 * Parses minisign public key and signature files, given as base64 of the whole file, and checks a
 * package against them with libsodium's Ed25519. Each text is decoded and split into lines, and
 * its key or signature lines are decoded again into fixed-size arrays. verify then needs the key
 * ids to agree, the package signature to hold, and the global signature over signature plus
 * trusted comment to hold with the same key.
 */
#include "plugins/updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace shell::plugins::updater {

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment:";
constexpr std::string_view trusted_prefix = "trusted comment: ";

const char* const bad_key_text = "the configured updater public key is not a valid minisign public key";
const char* const bad_signature_text = "the signature of the update is not a valid minisign signature";

bool sodium_ready() {
  static std::once_flag once;
  static bool ready = false;
  // call_once runs sodium_init a single time across threads; a failed start stays failed for the
  // rest of the process.
  std::call_once(once, [] { ready = sodium_init() >= 0; });
  return ready;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // Three bytes per four characters plus slack; skipped whitespace only lowers the real length,
  // and the vector is shrunk to it.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(length);
  return out;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    // An optional "\r" before "\n" is dropped; a trailing newline adds no empty line, but blank
    // lines inside are kept so line indices stay fixed.
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// substr clamps, so a string shorter than the prefix simply compares unequal.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

Result<MinisignPublicKey> key_from_line(std::string_view line) {
  auto raw = base64_decode(line);
  // Only 42 decoded bytes pass: "Ed", an 8-byte key id at offset 2 and the 32-byte key at offset
  // 10.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') return err(bad_key_text);
  MinisignPublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

}  // namespace

Result<MinisignPublicKey> parse_public_key(std::string_view base64_text) {
  auto file = base64_decode(base64_text);
  if (!file || file->empty()) return err(bad_key_text);
  std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  // Without the comment header the decoded bytes are not a key file, so the original text is
  // decoded again as a bare key line.
  if (!starts_with(text, untrusted_prefix)) {
    // The key line given on its own: the setting is then the key itself.
    auto bare = key_from_line(base64_text);
    if (bare) return bare;
    return err(bad_key_text);
  }
  auto lines = split_lines(text);
  if (lines.size() < 2) return err(bad_key_text);
  return key_from_line(lines[1]);
}

Result<MinisignSignature> parse_signature(std::string_view base64_text) {
  auto file = base64_decode(base64_text);
  if (!file) return err(bad_signature_text);
  std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  auto lines = split_lines(text);
  // Lines after the fourth are ignored.
  if (lines.size() < 4 || !starts_with(lines[0], untrusted_prefix) || !starts_with(lines[2], trusted_prefix))
    return err(bad_signature_text);

  auto sig = base64_decode(lines[1]);
  // 74 bytes: two algorithm bytes, an 8-byte key id and a 64-byte signature; a second byte other
  // than "D" or "d" is refused.
  if (!sig || sig->size() != 74 || (*sig)[0] != 'E') return err(bad_signature_text);
  MinisignSignature out;
  if ((*sig)[1] == 'D')
    out.prehashed = true;
  else if ((*sig)[1] != 'd')
    return err(bad_signature_text);
  std::copy_n(sig->begin() + 2, 8, out.key_id.begin());
  std::copy_n(sig->begin() + 10, 64, out.signature.begin());

  // The prefix includes its trailing space, which is not kept in the stored comment.
  out.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return err(bad_signature_text);
  std::copy_n(global->begin(), 64, out.global_signature.begin());
  return out;
}

Result<void> verify(std::span<const std::uint8_t> data, const MinisignSignature& signature,
                    const MinisignPublicKey& key) {
  if (!sodium_ready()) return err("the signature checker could not be initialised");
  // Checked first, so a package signed with another key reports that instead of a failed
  // signature.
  if (signature.key_id != key.key_id)
    return err("the update was signed with another key than the configured public key");

  int checked;
  if (signature.prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    // Unkeyed BLAKE2b with the 64-byte maximum digest; the signature covers that digest, not the
    // package bytes.
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    checked = crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data());
  } else {
    checked = crypto_sign_verify_detached(signature.signature.data(), data.data(), data.size(), key.key.data());
  }
  if (checked != 0) return err("the signature of the update does not match the configured public key");

  // The trusted comment (time stamp, file name) is covered by a second signature, so it cannot
  // be swapped between packages.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  // The comment is appended as stored, without its "trusted comment: " prefix.
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
    return err("the trusted comment of the update's signature does not match the configured public key");
  return ok();
}

Result<void> verify_package(std::span<const std::uint8_t> data, std::string_view signature_base64,
                            std::string_view public_key_base64) {
  // An empty or whitespace-only key gets its own message before any parsing.
  if (public_key_base64.find_first_not_of(" \t\r\n") == std::string_view::npos)
    return err("no public key is configured for checking updates");
  auto key = parse_public_key(public_key_base64);
  if (!key) return err(key.error());
  auto signature = parse_signature(signature_base64);
  if (!signature) return err(signature.error());
  return verify(data, signature.value(), key.value());
}

}  // namespace shell::plugins::updater
