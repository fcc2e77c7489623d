#pragma once
// What the page asks "fetch" to send: the clientConfig of the call.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/invocation.h"
#include "core/result.h"

namespace shell::plugins::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RequestSpec {
  std::string method = "GET";
  std::string url;
  HeaderList headers;
  std::optional<Bytes> body;
  std::optional<long> connect_timeout_ms;
  // The whole exchange, head and body, ends within this; past it the transfer fails.
  std::optional<long> timeout_ms;
  // 0 returns a redirect as the response; unset follows up to the usual limit.
  std::optional<long> max_redirections;
};

// From {clientConfig: {method, url, headers: [[name, value], ...], data, connectTimeout?,
// timeout?, maxRedirections?}} (times in milliseconds), or, when the call carries a body, from the bytes payload with
// the same clientConfig as JSON text in its "clientConfig" header. The body's bytes are moved out of the invocation,
// not copied.
Result<RequestSpec> parse_client_config(Invocation& inv);

}  // namespace shell::plugins::http
