#pragma once
// The one loopback server of the network tests: it listens on a free port of 127.0.0.1, plain or
// with TLS, and hands every connection (its TLS handshake done) to the test's own protocol on a
// thread of its own. Going away, it shuts the listener and every open connection down first, so a
// protocol blocked in a read returns and no test waits on a client that is gone.
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace net_test {

class LoopbackServer {
 public:
  using Plain = boost::asio::ip::tcp::socket;
  using Tls = boost::beast::ssl_stream<boost::asio::ip::tcp::socket>;

  struct Certificate {
    std::filesystem::path chain, key;
  };

  // `serve(stream, fd)` is called with a `Plain&` or, when a certificate is given, a `Tls&`; it
  // may throw when the client goes away. `fd` is the connection's socket, for peeking at it.
  template <class Serve>
  explicit LoopbackServer(Serve serve, std::optional<Certificate> certificate = std::nullopt)
      : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    if (certificate) {
      tls_ = std::make_unique<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
      tls_->use_certificate_chain_file(certificate->chain.string());
      tls_->use_private_key_file(certificate->key.string(), boost::asio::ssl::context::pem);
      serve_tls_ = [serve](Tls& stream, int fd) mutable { serve(stream, fd); };
    } else {
      serve_plain_ = [serve](Plain& socket, int fd) mutable { serve(socket, fd); };
    }
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { accept_loop(); });
  }

  ~LoopbackServer() {
    stopping_ = true;
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    {
      std::lock_guard l(mutex_);
      for (int fd : live_) ::shutdown(fd, SHUT_RDWR);
    }
    thread_.join();
    std::vector<std::thread> sessions;
    {
      std::lock_guard l(mutex_);
      sessions.swap(sessions_);
    }
    for (auto& t : sessions) t.join();
  }

  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  unsigned short port() const { return port_; }
  bool tls() const { return tls_ != nullptr; }
  // True once the server is going away: a protocol that trickles stops at it.
  bool stopping() const { return stopping_; }

 private:
  void accept_loop() {
    while (!stopping_) {
      Plain socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec || stopping_) return;
      std::lock_guard l(mutex_);
      live_.insert(socket.native_handle());
      sessions_.emplace_back([this, s = std::move(socket)]() mutable {
        int fd = s.native_handle();
        try {
          if (tls_) {
            Tls stream(std::move(s), *tls_);
            stream.handshake(boost::asio::ssl::stream_base::server);
            serve_tls_(stream, fd);
          } else {
            serve_plain_(s, fd);
          }
        } catch (const std::exception&) {
          // the client went away or refused our certificate
        }
        std::lock_guard l(mutex_);
        live_.erase(fd);
      });
    }
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::unique_ptr<boost::asio::ssl::context> tls_;
  std::function<void(Plain&, int)> serve_plain_;
  std::function<void(Tls&, int)> serve_tls_;
  unsigned short port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::set<int> live_;
  std::vector<std::thread> sessions_;
};

// The certificate of a server that has one: both files, or neither for a plain server.
inline std::optional<LoopbackServer::Certificate> certificate_of(const std::filesystem::path* chain,
                                                                 const std::filesystem::path* key) {
  if (!chain) return std::nullopt;
  return LoopbackServer::Certificate{*chain, *key};
}

// A port of 127.0.0.1 that nothing listens on: it was bound and let go again.
inline unsigned short closed_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

}  // namespace net_test
