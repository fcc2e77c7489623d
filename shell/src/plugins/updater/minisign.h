#pragma once
// Checking update packages against the maker's minisign key. The public key and the signature
// arrive as the base64 text of the minisign files themselves (comment lines included), which is
// how the release tooling publishes them.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace shell::plugins::updater {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signed message is BLAKE2b-512 of the file; "Ed": the file itself
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};  // over signature || trusted comment
};

// The base64 text of a public key file ("untrusted comment: ..." then the key line). The bare
// key line is accepted too.
Result<MinisignPublicKey> parse_public_key(std::string_view base64_text);
// The base64 text of a .minisig file: untrusted comment, signature, trusted comment, global signature.
Result<MinisignSignature> parse_signature(std::string_view base64_text);

// Refuses unless the key ids agree, the signature covers `data` and the trusted comment is
// signed by the same key.
Result<void> verify(std::span<const std::uint8_t> data, const MinisignSignature& signature,
                    const MinisignPublicKey& key);
// Parses both texts and verifies; the error says which part did not hold.
Result<void> verify_package(std::span<const std::uint8_t> data, std::string_view signature_base64,
                            std::string_view public_key_base64);

}  // namespace shell::plugins::updater
