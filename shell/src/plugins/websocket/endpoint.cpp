#include "plugins/websocket/endpoint.h"

#include <algorithm>
#include <cctype>

namespace shell::plugins::websocket {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

}  // namespace

Result<Endpoint> parse_endpoint(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return err("URL error: relative URL without a base");
  std::string scheme = lower(url.substr(0, sep));
  Endpoint e;
  if (scheme == "wss")
    e.tls = true;
  else if (scheme != "ws")
    return err("URL error: URL scheme not supported");
  const std::string default_port = e.tls ? "443" : "80";

  std::string_view rest = url.substr(sep + 3);
  auto end_of_authority = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end_of_authority);
  std::string_view tail =
      end_of_authority == std::string_view::npos ? std::string_view{} : rest.substr(end_of_authority);
  if (authority.find('@') != std::string_view::npos) return err("URL error: credentials in the URL are not supported");

  std::string_view port;
  bool ipv6 = false;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return err("URL error: invalid IPv6 address");
    e.host = lower(authority.substr(1, close - 1));
    ipv6 = true;
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return err("URL error: invalid port number");
      port = after.substr(1);
    }
  } else {
    // The last colon splits off the port; with no colon, substr(0, npos) keeps the whole authority
    // as the host.
    auto colon = authority.rfind(':');
    e.host = lower(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (e.host.empty()) return err("URL error: empty host");
  if (e.host.find_first_of(" \t\r\n%\\") != std::string::npos) return err("URL error: invalid domain character");

  if (port.empty()) {
    e.port = default_port;
  } else {
    // Checking for at most five digits first keeps stoul from overflowing; 0 and values above
    // 65535 are refused.
    if (!all_digits(port) || port.size() > 5 || std::stoul(std::string(port)) > 65535 ||
        std::stoul(std::string(port)) == 0)
      return err("URL error: invalid port number");
    // Reformatting drops leading zeros, so "00080" becomes "80" and matches the default port
    // below.
    e.port = std::to_string(std::stoul(std::string(port)));
  }

  // The fragment never goes to the server.
  std::string_view path = tail.substr(0, tail.find('#'));
  // A target always starts with "/": "?q=1" becomes "/?q=1".
  if (path.empty() || path.front() == '?') e.target.push_back('/');
  e.target.append(path);
  if (e.target.find_first_of(" \r\n") != std::string::npos) return err("URL error: invalid character in the path");

  e.host_header = ipv6 ? "[" + e.host + "]" : e.host;
  if (e.port != default_port) e.host_header += ":" + e.port;
  return e;
}

}  // namespace shell::plugins::websocket
