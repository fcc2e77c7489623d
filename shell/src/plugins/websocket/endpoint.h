#pragma once
// Where a WebSocket connection goes, read from its ws:// or wss:// address, and the request
// headers the page asked for.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/http_fields.h"
#include "core/result.h"

namespace shell::plugins::websocket {

struct Endpoint {
  bool tls = false;
  std::string host;         // a name or an address, IPv6 without brackets, lower case
  std::string port;         // always set: the default port of the scheme when the address has none
  std::string target;       // path and query, at least "/"
  std::string host_header;  // the Host field: the host (IPv6 in brackets) and any non-default port
};

// Fails with "URL error: ..." for anything that is not an absolute ws:// or wss:// address.
Result<Endpoint> parse_endpoint(std::string_view url);

using shell::HeaderList;

}  // namespace shell::plugins::websocket
