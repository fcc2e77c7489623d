/*
 * Turns the page's clientConfig into a RequestSpec. parse_client_config picks the source of the
 * config: the call's JSON arguments, or, when the call carries a bytes payload, JSON text in the
 * payload's "clientConfig" header, whose bytes then become the body. Both paths end in from_json,
 * which checks each field in turn and rejects the whole config at the first bad one, with an
 * invalid-arguments text that names clientConfig.
 */
#include "plugins/http/request.h"

#include "core/args.h"
#include "core/http_fields.h"

namespace shell::plugins::http {

namespace {

// A payload, when given, wins over any data field. An absent or null method, data or number keeps
// RequestSpec's defaults: GET, no body, unset timeouts.
Result<RequestSpec> from_json(const Json& config, std::string_view cmd, std::optional<Bytes> payload) {
  auto bad = [&](std::string_view reason) { return err(invalid_args_text(cmd, "clientConfig", reason)); };
  if (!config.is_object()) return bad("expected an object");
  RequestSpec spec;

  auto method = config.find("method");
  if (method != config.end() && !method->is_null()) {
    // A method that is not a text is refused before its text is read.
    if (!method->is_string() || !is_http_token(method->get<std::string>())) return bad("invalid HTTP method");
    spec.method = method->get<std::string>();
  }

  auto url = config.find("url");
  if (url == config.end() || !url->is_string() || url->get<std::string>().empty()) return bad("missing the url");
  spec.url = url->get<std::string>();

  if (auto headers = config.find("headers"); headers != config.end()) {
    auto list = read_header_list(*headers);
    if (!list) return bad(list.error());
    spec.headers = std::move(list).value();
  }

  if (payload) {
    spec.body = std::move(payload);
  } else if (auto data = config.find("data"); data != config.end() && !data->is_null()) {
    if (data->is_string()) {
      const auto& s = data->get_ref<const std::string&>();
      spec.body = Bytes(s.begin(), s.end());
    } else if (data->is_array()) {
      Bytes body;
      body.reserve(data->size());
      // Each element must be an integer from 0 to 255: [72, 105] gives two bytes, while 256, -1 or
      // 1.5 rejects the whole config.
      for (const auto& b : *data) {
        if (!b.is_number_integer() || b.get<int>() < 0 || b.get<int>() > 255)
          return bad("data must be a list of bytes");
        body.push_back(static_cast<std::uint8_t>(b.get<int>()));
      }
      spec.body = std::move(body);
    } else {
      return bad("data must be bytes, a text or null");
    }
  }

  // Takes any JSON number of at least 0 and truncates it toward zero, so 2500.9 becomes 2500 ms.
  auto number = [&](const char* key, std::optional<long>& out) -> Result<void> {
    auto it = config.find(key);
    if (it == config.end() || it->is_null()) return ok();
    if (!it->is_number() || it->get<double>() < 0) return bad(std::string(key) + " must be a number of at least 0");
    out = static_cast<long>(it->get<double>());
    return ok();
  };
  // Checked in this order, so the error names the first bad key.
  if (auto r = number("connectTimeout", spec.connect_timeout_ms); !r) return err(r.error());
  if (auto r = number("timeout", spec.timeout_ms); !r) return err(r.error());
  if (auto r = number("maxRedirections", spec.max_redirections); !r) return err(r.error());
  return spec;
}

}  // namespace

Result<RequestSpec> parse_client_config(Invocation& inv) {
  if (!inv.body.is_bytes) {
    ArgReader args(inv);
    auto config = args.get<Json>("clientConfig");
    if (!args) return err(args.error());
    return from_json(*config, inv.cmd, std::nullopt);
  }
  auto it = inv.body.headers.find("clientConfig");
  if (it == inv.body.headers.end())
    return err(invalid_args_text(inv.cmd, "clientConfig", "missing the clientConfig header of the bytes payload"));
  // Parsed without exceptions, so bad JSON comes back as a discarded value instead of throwing.
  Json config = Json::parse(it->second, nullptr, false);
  if (config.is_discarded())
    return err(invalid_args_text(inv.cmd, "clientConfig", "the clientConfig header is not JSON"));
  // The payload's bytes are moved into the spec, so inv.body.bytes is left without them.
  return from_json(config, inv.cmd, std::move(inv.body.bytes));
}

}  // namespace shell::plugins::http
