#pragma once
// The individual decoders behind decode_text. Each one either decodes the whole input cleanly to
// UTF-8 or fails: a malformed or unfinished sequence anywhere fails the whole input, so no
// replacement characters ever reach a caller.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace app::files {

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing past
// U+10FFFF, nothing unfinished at the end). Uses the widest vector unit the processor has.
bool is_valid_utf8(std::string_view bytes);
// The same answer without vector instructions; the reference the fast path is tested against.
bool is_valid_utf8_scalar(std::string_view bytes);
// Whether is_valid_utf8 runs a vector implementation on this processor.
bool utf8_validation_is_vectorised();

std::optional<std::string> decode_utf16le(std::string_view bytes);
std::optional<std::string> decode_utf16be(std::string_view bytes);
// gb18030 as the browsers decode it; this is also what GBK labels decode with.
std::optional<std::string> decode_gb18030(std::string_view bytes);
// windows-1252 maps every byte to a character, so it cannot fail.
std::string decode_windows1252(std::string_view bytes);

// The input of a decoder read piece by piece: fills up to `room` bytes at `into` and gives how
// many it filled, 0 at the end. The decoders below keep only one piece of input at a time, so a
// large file needs no buffer of its own beside the text; `expected` is the input's likely size.
using ReadPiece = std::function<std::size_t(char* into, std::size_t room)>;
std::optional<std::string> decode_gb18030(const ReadPiece& read, std::size_t expected);
std::string decode_windows1252(const ReadPiece& read, std::size_t expected);

}  // namespace app::files
