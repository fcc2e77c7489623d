#pragma once
// A plain HTTP/1.1 client for the shell's loopback server: requests are written as raw text, so
// that a test sends exactly the Host, target and headers it means.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <map>
#include <string>

namespace loopback {

struct Response {
  int status = 0;
  std::map<std::string, std::string> headers;
  std::string body;
  // The lookup is exact and case-sensitive on the name as the server sent it. A missing header
  // reads as empty, so tests compare against "" to assert that it is absent.
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class Client {
 public:
  explicit Client(std::uint16_t port) : socket_(io_) {
    socket_.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  }

  // A body, when given, goes with its Content-Length.
  Response request(const std::string& method, const std::string& target, std::map<std::string, std::string> headers,
                   const std::string* body = nullptr) {
    namespace http = boost::beast::http;
    std::string text = method + " " + target + " HTTP/1.1\r\n";
    // This is set after the caller's headers are copied in, so it overrides any Content-Length the
    // caller passed.
    if (body) headers["Content-Length"] = std::to_string(body->size());
    for (const auto& [k, v] : headers) text += k + ": " + v + "\r\n";
    text += "\r\n";
    if (body) text += *body;
    boost::asio::write(socket_, boost::asio::buffer(text));
    http::response_parser<http::string_body> parser;
    // Raised so that a whole media file is read in full instead of making the read fail.
    parser.body_limit(64 * 1024 * 1024);
    // A HEAD answer carries a Content-Length but no body; skip stops the parser from waiting for
    // those bytes.
    if (method == "HEAD") parser.skip(true);
    http::read(socket_, buffer_, parser);
    Response r;
    auto& res = parser.get();
    r.status = static_cast<int>(res.result_int());
    // A header that is repeated keeps only its last value.
    for (const auto& f : res) r.headers[std::string(f.name_string())] = std::string(f.value());
    r.body = res.body();
    return r;
  }

  // Blocks until the server sends a byte or ends the connection. It is true only for an orderly
  // close or a reset, so a byte of data that arrives reads as not closed.
  bool closed_by_server() {
    char c;
    boost::system::error_code ec;
    socket_.read_some(boost::asio::buffer(&c, 1), ec);
    return ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

}  // namespace loopback
