#pragma once
// The request header fields a page may hand to the network plugins: a name is an HTTP token,
// a value holds no line break or NUL, so a header cannot smuggle further fields into a request.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/invocation.h"
#include "core/result.h"

namespace shell {

bool is_http_token(std::string_view text);

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Reads headers given as an object {name: value} or a list of [name, value] pairs; null gives
// none. The error is the reason only ("invalid header name"), for the caller's argument text.
Result<HeaderList> read_header_list(const Json& headers);

}  // namespace shell
