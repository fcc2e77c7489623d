#pragma once
// Base64 (standard alphabet, padded), for bytes inside JSON payloads sent to the page.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/invocation.h"

namespace shell {

std::string base64_encode(const std::uint8_t* data, std::size_t size);
// The bytes of standard base64 text (padding optional); nullopt for any other character.
std::optional<Bytes> base64_decode(std::string_view text);
// {"__bytes": base64}: the page's bridge revives it as a Uint8Array.
Json bytes_to_json(const Bytes& bytes);

}  // namespace shell
