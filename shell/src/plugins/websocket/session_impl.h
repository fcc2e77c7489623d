#pragma once
// Internal to the WebSocket plugin: the session template, over TCP with or without TLS. Only
// session_plain.cpp and session_tls.cpp include it, each instantiating one kind.
#include "plugins/websocket/session.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <deque>
#include <set>
#include <type_traits>

#include "core/base64.h"
#include "os/fd.h"

namespace shell::plugins::websocket::detail {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
using tcp = net::ip::tcp;

// Connecting, the TLS handshake and the upgrade together may take this long.
inline constexpr auto connect_timeout = std::chrono::seconds(30);
// At most this much of the incoming messages on its way to the page; past it reading waits.
inline constexpr std::size_t queued_limit = 4u << 20;
inline constexpr auto page_wait_interval = std::chrono::milliseconds(10);

inline std::string io_text(const beast::error_code& ec) {
  if (ec == beast::error::timeout) return "IO error: connection timed out";
  if (ec == net::error::eof || ec == net::ssl::error::stream_truncated)
    return "IO error: the server closed the connection";
  if (ec.category() == boost::system::system_category())
    return "IO error: " + ec.message() + " (os error " + std::to_string(ec.value()) + ")";
  return "IO error: " + ec.message();
}

// Any failure after the connection exists: a protocol error of the WebSocket layer, or an I/O one.
inline std::string describe(const beast::error_code& ec) {
  if (ec.category() == ws::make_error_code(ws::error::closed).category())
    return "WebSocket protocol error: " + ec.message();
  if (ec.category() == net::error::get_ssl_category()) return "TLS error: " + ec.message();
  return io_text(ec);
}

// After a failed TLS handshake the certificate check, when it was the reason, says best what went
// wrong ("unable to get local issuer certificate", "IP address mismatch").
inline std::string tls_text(const beast::error_code& ec, SSL* ssl) {
  long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK)
    return std::string("TLS error: certificate verify failed: ") + X509_verify_cert_error_string(verify);
  if (ec == net::error::eof || ec == net::ssl::error::stream_truncated)
    return "TLS error: the server closed the connection during the handshake";
  return "TLS error: " + ec.message();
}

// Fields the upgrade itself needs; the page's headers may not replace them.
inline bool handshake_field(std::string_view name) {
  static const std::set<std::string, std::less<>> fields = {"connection", "upgrade", "sec-websocket-key",
                                                            "sec-websocket-version", "sec-websocket-extensions"};
  std::string lower(name);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return fields.count(lower) > 0;
}

template <bool Tls>
class Session final : public Connection, public std::enable_shared_from_this<Session<Tls>> {
  using Next = std::conditional_t<Tls, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;

 public:
  template <class... StreamArgs>
  Session(Setup setup, std::shared_ptr<net::ssl::context> tls, StreamArgs&&... args)
      : tls_(std::move(tls)),
        ws_(std::forward<StreamArgs>(args)...),
        resolver_(ws_.get_executor()),
        setup_(std::move(setup)) {}

  void start() {
    resolver_.async_resolve(setup_.endpoint.host, setup_.endpoint.port,
                            beast::bind_front_handler(&Session::on_resolve, this->shared_from_this()));
  }

  void send(std::vector<Outgoing> frames) override {
    net::post(ws_.get_executor(), [self = this->shared_from_this(), frames = std::move(frames)]() mutable {
      for (auto& out : frames) self->enqueue(std::move(out));
    });
  }

  void abort() override {
    net::post(ws_.get_executor(), [self = this->shared_from_this()] {
      self->resolver_.cancel();
      beast::error_code ignored;
      beast::get_lowest_layer(self->ws_).socket().close(ignored);
    });
  }

 private:
  void fail_connect(std::string text) {
    setup_.responder.reject(std::move(text));
    setup_.channel.close();
  }

  void on_resolve(beast::error_code ec, tcp::resolver::results_type results) {
    if (ec) {
      if (ec == net::error::operation_aborted) return fail_connect(io_text(ec));
      return fail_connect("IO error: failed to lookup address information: " + ec.message());
    }
    beast::get_lowest_layer(ws_).expires_after(connect_timeout);
    beast::get_lowest_layer(ws_).async_connect(
        results, beast::bind_front_handler(&Session::on_connect, this->shared_from_this()));
  }

  void on_connect(beast::error_code ec, tcp::resolver::results_type::endpoint_type) {
    if (ec) return fail_connect(io_text(ec));
    os::set_cloexec(beast::get_lowest_layer(ws_).socket().native_handle());
    if constexpr (Tls) {
      // The certificate must name the host the page asked for: its DNS name, or for an address
      // in the URL its IP address. The check is part of the chain verification, so a mismatch
      // fails the handshake like any other certificate problem.
      SSL* ssl = ws_.next_layer().native_handle();
      X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
      const std::string& host = setup_.endpoint.host;
      beast::error_code not_address;
      net::ip::make_address(host, not_address);
      bool set = false;
      if (!not_address) {
        set = X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
      } else {
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        set = X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) == 1 &&
              SSL_set_tlsext_host_name(ssl, host.c_str()) == 1;
      }
      if (!set) return fail_connect("TLS error: cannot check the certificate against the host " + host);
      ws_.next_layer().async_handshake(net::ssl::stream_base::client,
                                       beast::bind_front_handler(&Session::on_tls, this->shared_from_this()));
    } else {
      upgrade();
    }
  }

  void on_tls(beast::error_code ec) {
    if constexpr (Tls) {
      if (ec) return fail_connect(tls_text(ec, ws_.next_layer().native_handle()));
    }
    upgrade();
  }

  void upgrade() {
    // The WebSocket layer keeps its own time limits from here on.
    beast::get_lowest_layer(ws_).expires_never();
    auto timeouts = ws::stream_base::timeout::suggested(beast::role_type::client);
    timeouts.handshake_timeout = connect_timeout;
    ws_.set_option(timeouts);
    ws_.auto_fragment(false);  // one frame per message, whatever its size
    ws_.set_option(ws::stream_base::decorator([headers = setup_.headers](ws::request_type& req) {
      req.erase(beast::http::field::user_agent);
      std::set<std::string> seen;
      for (const auto& [name, value] : headers) {
        if (handshake_field(name)) continue;
        std::string key(name);
        for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (seen.insert(key).second)
          req.set(name, value);
        else
          req.insert(name, value);
      }
    }));
    ws_.async_handshake(response_, setup_.endpoint.host_header, setup_.endpoint.target,
                        beast::bind_front_handler(&Session::on_upgrade, this->shared_from_this()));
  }

  void on_upgrade(beast::error_code ec) {
    if (ec == ws::error::upgrade_declined)
      return fail_connect("WebSocket protocol error: Handshake not finished: server responded with " +
                          std::to_string(response_.result_int()));
    if (ec) return fail_connect(describe(ec));
    response_ = {};
    setup_.headers.clear();
    ws_.control_callback([this](ws::frame_type kind, beast::string_view payload) {
      if (kind == ws::frame_type::close) return;  // reported when the read ends
      Bytes data(payload.begin(), payload.end());
      setup_.channel.send(
          Json{{"type", kind == ws::frame_type::ping ? "Ping" : "Pong"}, {"data", bytes_to_json(data)}});
    });
    auto registry = setup_.registry.lock();
    if (!registry) return fail_connect("WebSocket protocol error: the shell is shutting down");
    id_ = registry->add(this->shared_from_this(), setup_.generation);
    if (!id_) return fail_connect("WebSocket protocol error: the page that opened the connection has gone");
    setup_.responder.resolve(id_);
    read();
  }

  void read() { ws_.async_read(buffer_, beast::bind_front_handler(&Session::on_read, this->shared_from_this())); }

  void on_read(beast::error_code ec, std::size_t) {
    // A close the page started takes over the reading until the peer's close arrives; the
    // connection has ended once that close handshake has finished.
    if (ec == net::error::operation_aborted && closing_) {
      read_stopped_ = true;
      if (close_done_) finish(ws::error::closed);
      return;
    }
    if (ec) return finish(ec);
    const auto* begin = static_cast<const std::uint8_t*>(buffer_.data().data());
    if (ws_.got_text()) {
      setup_.channel.send(Json{{"type", "Text"}, {"data", std::string(begin, begin + buffer_.size())}});
    } else {
      setup_.channel.send(Json{{"type", "Binary"}, {"data", bytes_to_json(Bytes(begin, begin + buffer_.size()))}});
    }
    buffer_.consume(buffer_.size());
    read_when_the_page_keeps_up();
  }

  // The next message is read only once the page has taken most of what came before: a peer
  // that sends faster than the page takes its messages is held back by TCP, not by memory here.
  void read_when_the_page_keeps_up() {
    if (closing_) {
      // The close handshake reads for itself; it ends the connection once both sides are done.
      read_stopped_ = true;
      if (close_done_) finish(ws::error::closed);
      return;
    }
    if (finished_ || setup_.channel.queued_bytes() < queued_limit) return read();
    page_wait_.expires_after(page_wait_interval);
    page_wait_.async_wait(
        [self = this->shared_from_this()](beast::error_code) { self->read_when_the_page_keeps_up(); });
  }

  // The connection has ended: with a close handshake (the peer's code and reason) or without one
  // (1006, the reason saying what happened). The page hears it as a Close either way.
  void finish(const beast::error_code& ec) {
    if (finished_) return;
    finished_ = true;
    Json data;
    if (ec == ws::error::closed) {
      const auto& r = ws_.reason();
      data = {{"code", r.code == ws::close_code::none ? 1005 : static_cast<int>(r.code)},
              {"reason", std::string(r.reason.data(), r.reason.size())}};
    } else {
      data = {{"code", 1006}, {"reason", describe(ec)}};
      beast::error_code ignored;
      beast::get_lowest_layer(ws_).socket().close(ignored);
    }
    setup_.channel.send(Json{{"type", "Close"}, {"data", std::move(data)}});
    setup_.channel.close();
    if (auto registry = setup_.registry.lock()) registry->remove(id_);
    // Frames still waiting can no longer leave; the one being written answers for itself.
    while (queue_.size() > (writing_ ? 1u : 0u)) {
      queue_.back().responder.reject(closed_text);
      queue_.pop_back();
    }
  }

  void enqueue(Outgoing out) {
    if (finished_ || close_queued_) return out.responder.reject(closed_text);
    if (out.kind == Outgoing::Kind::close) close_queued_ = true;
    queue_.push_back(std::move(out));
    if (!writing_) write_next();
  }

  void write_next() {
    if (queue_.empty() || finished_) {
      writing_ = false;
      return;
    }
    writing_ = true;
    Outgoing& out = queue_.front();
    auto self = this->shared_from_this();
    auto done = [self](beast::error_code ec, std::size_t = 0) { self->on_written(ec); };
    switch (out.kind) {
      case Outgoing::Kind::text:
      case Outgoing::Kind::binary:
        ws_.text(out.kind == Outgoing::Kind::text);
        ws_.async_write(net::buffer(out.payload), done);
        break;
      case Outgoing::Kind::ping: ws_.async_ping(ws::ping_data(out.payload.data(), out.payload.size()), done); break;
      case Outgoing::Kind::pong: ws_.async_pong(ws::ping_data(out.payload.data(), out.payload.size()), done); break;
      case Outgoing::Kind::close: {
        ws::close_reason reason;
        if (out.close_code != 0) {
          reason.code = out.close_code;
          reason.reason = ws::reason_string(out.payload.data(), out.payload.size());
        }
        closing_ = true;
        ws_.async_close(reason, [self](beast::error_code ec) {
          if (ec) {
            self->finish(ec);
          } else {
            self->close_done_ = true;
            if (self->read_stopped_) self->finish(ws::error::closed);
          }
          self->on_written(ec);
        });
        break;
      }
    }
  }

  void on_written(beast::error_code ec) {
    Outgoing out = std::move(queue_.front());
    queue_.pop_front();
    if (ec)
      out.responder.reject(finished_ && ec == net::error::operation_aborted ? std::string(closed_text) : describe(ec));
    else
      out.responder.resolve(nullptr);
    write_next();
  }

  std::shared_ptr<net::ssl::context> tls_;  // outlives the stream that uses it
  ws::stream<Next> ws_;
  tcp::resolver resolver_;
  Setup setup_;
  ws::response_type response_;
  beast::flat_buffer buffer_;
  net::steady_timer page_wait_{ws_.get_executor()};
  std::deque<Outgoing> queue_;
  std::uint32_t id_ = 0;
  bool writing_ = false, finished_ = false, close_queued_ = false;
  bool closing_ = false, close_done_ = false, read_stopped_ = false;
};

}  // namespace shell::plugins::websocket::detail
