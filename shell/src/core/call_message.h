#pragma once
// The page's half of the bridge, as any transport delivers it: a command name, and either the
// arguments as JSON text or bytes as base64 text with their headers as JSON text. Everything a
// hostile page can send is bounded here, before anything else reads it.
#include <cstddef>
#include <string_view>

#include "core/invocation.h"
#include "core/result.h"

namespace shell {

// A call's arguments may nest this deep and be this large (bulk bytes go over the byte
// channel, not through calls).
inline constexpr int max_call_depth = 128;
inline constexpr std::size_t max_call_size = std::size_t{512} << 20;

// A command name: not empty, no NUL or control character, at most 256 bytes.
Result<void> check_command_name(std::string_view cmd);
// {cmd, args}: the arguments' JSON text (empty for none).
Result<InvokeBody> read_call_args(std::string_view json_text);
// {cmd, bytes64, headers}: the bytes as base64 and the headers as a JSON object of strings.
Result<InvokeBody> read_call_bytes(std::string_view base64, std::string_view headers_json);

}  // namespace shell
