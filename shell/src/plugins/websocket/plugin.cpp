// The WebSocket plugin: "connect" opens a ws:// or wss:// connection with the page's request
// headers and streams every incoming frame to the page's channel; "send" queues a frame.
// Binary frames arrive as a raw bytes payload (headers {id, type}), never as number arrays.
//
// TLS always verifies the server's certificate and host name, against the system's trusted
// certificates plus any extra CA file named by the installation setting
// plugins.tls.extra_ca_file or, under automation, by the environment variable VLM_EXTRA_CA_FILE.
//
// Nothing here logs: request headers carry keys and tokens.
#include <atomic>
#include <boost/asio/ssl/context.hpp>
#include <charconv>
#include <cstdlib>
#include <mutex>

#include "core/app.h"
#include "core/args.h"
#include "core/channel.h"
#include "core/command_table.h"
#include "core/http_fields.h"
#include "core/tls.h"
#include "os/tls_trust.h"
#include "plugins/plugins.h"
#include "plugins/websocket/connection.h"

namespace shell::plugins::websocket {

namespace {

namespace ssl = boost::asio::ssl;

using shell::extra_ca_files;

Result<std::shared_ptr<ssl::context>> make_tls_context(const std::vector<std::string>& extra_cas) {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  boost::system::error_code ec;
  ctx->set_default_verify_paths(ec);
  if (ec) return err("TLS error: cannot load the system's trusted certificates: " + ec.message());
  os::add_extra_cas(ctx->native_handle(), extra_cas);
  ctx->set_verify_mode(ssl::verify_peer);
  return ctx;
}

// The headers of the `config` argument.
Result<HeaderList> request_headers(const Invocation& inv, const std::optional<Json>& config) {
  auto bad = [&](std::string_view reason) { return err(invalid_args_text(inv.cmd, "config", reason)); };
  HeaderList headers;
  if (!config) return headers;
  const Json& c = *config;
  if (!c.is_object()) return bad("expected an object");
  auto h = c.find("headers");
  if (h == c.end() || h->is_null()) return headers;
  auto list = read_header_list(*h);
  if (!list) return bad(list.error());
  headers = std::move(list).value();
  return headers;
}

Result<std::string> byte_list(const Json& data) {
  if (!data.is_array()) return err("expected a list of bytes");
  std::string out;
  out.reserve(data.size());
  for (const auto& b : data) {
    if (!b.is_number_integer() || b.get<int>() < 0 || b.get<int>() > 255) return err("expected a list of bytes");
    out.push_back(static_cast<char>(b.get<int>()));
  }
  return out;
}

// Control frames carry at most 125 bytes.
Result<std::string> control_data(const Json* data) {
  if (!data || data->is_null()) return std::string();
  Result<std::string> bytes = data->is_string() ? Result<std::string>(data->get<std::string>()) : byte_list(*data);
  if (bytes && bytes.value().size() > 125) return err("control frame data is longer than 125 bytes");
  return bytes;
}

Result<Outgoing> outgoing_from_json(const Invocation& inv, const Json& message) {
  auto bad = [&](std::string_view reason) { return err(invalid_args_text(inv.cmd, "message", reason)); };
  if (!message.is_object() || !message.contains("type") || !message["type"].is_string())
    return bad("expected {type, data}");
  const std::string type = message["type"];
  const Json* data = message.contains("data") ? &message["data"] : nullptr;
  Outgoing out;
  if (type == "Text") {
    if (!data || !data->is_string()) return bad("a Text message needs a string");
    out.kind = Outgoing::Kind::text;
    out.payload = data->get<std::string>();
  } else if (type == "Binary") {
    auto bytes = data ? byte_list(*data) : Result<std::string>(err("a Binary message needs bytes"));
    if (!bytes) return bad(bytes.error());
    out.kind = Outgoing::Kind::binary;
    out.payload = std::move(bytes).value();
  } else if (type == "Ping" || type == "Pong") {
    auto bytes = control_data(data);
    if (!bytes) return bad(bytes.error());
    out.kind = type == "Ping" ? Outgoing::Kind::ping : Outgoing::Kind::pong;
    out.payload = std::move(bytes).value();
  } else if (type == "Close") {
    out.kind = Outgoing::Kind::close;
    if (data && !data->is_null()) {
      if (!data->is_object() || !data->contains("code") || !(*data)["code"].is_number_integer())
        return bad("a Close message needs {code, reason} or null");
      int code = (*data)["code"];
      if (code < 0 || code > 65535 || !valid_close_code(static_cast<std::uint16_t>(code)))
        return bad("invalid close code " + std::to_string(code));
      out.close_code = static_cast<std::uint16_t>(code);
      if (auto reason = data->find("reason"); reason != data->end() && !reason->is_null()) {
        if (!reason->is_string()) return bad("the close reason must be a string");
        out.payload = reason->get<std::string>();
        if (out.payload.size() > 123) return bad("the close reason is longer than 123 bytes");
      }
    }
  } else {
    return bad("unknown message type " + type);
  }
  return out;
}

// One answer for several frames: it resolves once every frame has left, and rejects with the
// first failure.
std::vector<Responder> split(const Responder& whole, std::size_t n) {
  struct State {
    std::atomic<std::size_t> left;
    Responder whole;
  };
  auto state = std::make_shared<State>(n, whole);
  std::vector<Responder> parts;
  for (std::size_t i = 0; i < n; ++i)
    parts.emplace_back([state](Reply r) {
      if (r.kind == Reply::Kind::error)
        state->whole.reject(r.error);
      else if (--state->left == 0)
        state->whole.resolve(nullptr);
    });
  return parts;
}

// Decimal frame sizes separated by commas, adding up to the payload's size.
Result<std::vector<std::size_t>> frame_sizes(const std::string& text, std::size_t total) {
  std::vector<std::size_t> sizes;
  std::size_t sum = 0;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    std::size_t n = 0;
    auto [next, ec] = std::from_chars(p, end, n);
    if (ec != std::errc() || (next != end && *next != ',')) return err("not a list of frame sizes");
    // Checked one by one, so that sizes whose sum wraps around cannot pass for the payload's.
    if (n > total - sum) return err("the frame sizes do not add up to the payload");
    sizes.push_back(n);
    sum += n;
    if (next == end) break;
    p = next + 1;
    if (p == end) return err("not a list of frame sizes");
  }
  if (sizes.empty() || sum != total) return err("the frame sizes do not add up to the payload");
  return sizes;
}

// A binary send: the frame's bytes as the payload, {id, type} as its headers. Several binary
// frames may share one payload, their sizes in a "sizes" header, so that a page handing frames
// over quickly pays for one bridge call, not one per frame.
Result<std::pair<std::uint32_t, std::vector<Outgoing>>> outgoing_from_bytes(Invocation& inv) {
  auto bad = [&](std::string_view key, std::string_view reason) {
    return err(invalid_args_text(inv.cmd, key, reason));
  };
  const auto& headers = inv.body.headers;
  auto id_it = headers.find("id");
  std::uint32_t id = 0;
  if (id_it == headers.end()) return bad("id", "missing the connection id header");
  auto [end, ec] = std::from_chars(id_it->second.data(), id_it->second.data() + id_it->second.size(), id);
  if (ec != std::errc() || end != id_it->second.data() + id_it->second.size()) return bad("id", "not a connection id");
  auto type_it = headers.find("type");
  std::string type = type_it == headers.end() ? "Binary" : type_it->second;
  Outgoing out;
  if (type == "Binary")
    out.kind = Outgoing::Kind::binary;
  else if (type == "Text")
    out.kind = Outgoing::Kind::text;
  else if (type == "Ping" || type == "Pong")
    out.kind = type == "Ping" ? Outgoing::Kind::ping : Outgoing::Kind::pong;
  else
    return bad("message", "unknown message type " + type);
  if ((out.kind == Outgoing::Kind::ping || out.kind == Outgoing::Kind::pong) && inv.body.bytes.size() > 125)
    return bad("message", "control frame data is longer than 125 bytes");
  std::vector<std::size_t> sizes{inv.body.bytes.size()};
  if (auto s = headers.find("sizes"); s != headers.end()) {
    if (out.kind != Outgoing::Kind::binary) return bad("message", "only Binary frames can share a payload");
    auto parsed = frame_sizes(s->second, inv.body.bytes.size());
    if (!parsed) return bad("message", parsed.error());
    sizes = std::move(parsed).value();
  }
  std::vector<Outgoing> frames;
  const auto* at = reinterpret_cast<const char*>(inv.body.bytes.data());
  for (std::size_t n : sizes) {
    Outgoing frame;
    frame.kind = out.kind;
    frame.payload.assign(at, n);
    at += n;
    frames.push_back(std::move(frame));
  }
  Bytes().swap(inv.body.bytes);
  return std::pair{id, std::move(frames)};
}

class Plugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "websocket"; }

  bool handle(std::string_view command, Invocation&& inv) override {
    static const CommandTable<Plugin> commands = {
        {"connect", &Plugin::connect},
        {"send", &Plugin::send},
    };
    return commands.dispatch(*this, command, inv);
  }

  void shutdown() override { registry_->abort_all(); }
  // The program's one window: its page held every connection.
  void page_closed(const std::string&) override { registry_->abort_all(); }

 private:
  CommandResult connect(Invocation& inv) {
    ArgReader args(inv);
    auto url = args.get<std::string>("url");
    auto channel = args.get<Channel>("onMessage");
    auto config = args.optional<Json>("config");
    if (!args) return err(args.error());
    auto headers = request_headers(inv, *config);
    if (!headers) return err(headers.error());
    auto endpoint = parse_endpoint(*url);
    if (!endpoint) return err(endpoint.error());
    std::shared_ptr<ssl::context> tls;
    if (endpoint.value().tls) {
      auto ctx = tls_context(*inv.app);
      if (!ctx) return err(ctx.error());
      tls = ctx.value();
    }
    open(inv.app->runtime(), std::move(tls), std::move(endpoint).value(), std::move(headers).value(),
         std::move(*channel), inv.responder, registry_);
    return CommandResult::answered();
  }

  CommandResult send(Invocation& inv) {
    std::uint32_t id = 0;
    std::vector<Outgoing> frames;
    if (inv.body.is_bytes) {
      auto parsed = outgoing_from_bytes(inv);
      if (!parsed) return err(parsed.error());
      id = parsed.value().first;
      frames = std::move(parsed.value().second);
    } else {
      ArgReader args(inv);
      auto id_arg = args.get<std::uint32_t>("id");
      auto message = args.get<Json>("message");
      if (!args) return err(args.error());
      auto parsed = outgoing_from_json(inv, *message);
      if (!parsed) return err(parsed.error());
      id = *id_arg;
      frames.push_back(std::move(parsed).value());
    }
    auto connection = registry_->find(id);
    if (!connection)
      return err(registry_->issued(id) ? std::string(closed_text)
                                       : "WebSocket protocol error: no connection with id " + std::to_string(id));
    if (frames.size() == 1) {
      frames.front().responder = inv.responder;
    } else {
      auto parts = split(inv.responder, frames.size());
      for (std::size_t i = 0; i < frames.size(); ++i) frames[i].responder = std::move(parts[i]);
    }
    connection->send(std::move(frames));
    return CommandResult::answered();
  }

  // Built at the first wss:// connection and shared by all after it: loading the system's
  // trusted certificates is not free.
  Result<std::shared_ptr<ssl::context>> tls_context(const App& app) {
    std::lock_guard lock(tls_mutex_);
    if (!tls_) {
      auto made = make_tls_context(extra_ca_files(app.context(), app.automation()));
      if (!made) return err(made.error());
      tls_ = made.value();
    }
    return tls_;
  }

  std::shared_ptr<Registry> registry_ = std::make_shared<Registry>();
  std::mutex tls_mutex_;
  std::shared_ptr<ssl::context> tls_;
};

}  // namespace

PluginPtr init() { return std::make_unique<Plugin>(); }

}  // namespace shell::plugins::websocket
