// The HTTP plugin against HTTP servers on 127.0.0.1, plain and TLS.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "loopback_server.h"
#include "net_test_support.h"
#include "plugins/plugins.h"

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using namespace net_test;

// Bytes that depend only on their index; the i / 251 term shifts the sequence every 251 bytes so
// it does not repeat in short periods. Example: i = 1 gives 7, and i = 251 gives (1757 + 1) & 0xFF
// = 222.
Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFF);
  return b;
}

// 8 << 20 is 8 MiB.
const std::size_t large_size = 8u << 20;

// Two thousand near-identical lines, so gzip shrinks the text a lot.
std::string compressible_text() {
  std::string s;
  for (int i = 0; i < 2000; ++i) s += "line " + std::to_string(i) + " of a compressible body\n";
  return s;
}

// Compresses with the gzip program through a temporary file named by process id; -n keeps the name
// and time out of the gzip header, so the output is the same on every run. If popen fails, the
// result is an empty string.
std::string gzip(const std::string& text) {
  auto file = std::filesystem::temp_directory_path() / ("shell-gzip-" + std::to_string(::getpid()));
  std::ofstream(file, std::ios::binary) << text;
  std::string out;
  if (FILE* p = ::popen(("gzip -c -n " + file.string()).c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  std::filesystem::remove(file);
  return out;
}

// An HTTP/1.1 server for the tests (keep-alive, one thread per connection):
//   /hello            200 "hello" with X-Test: yes
//   /echo             the request body back; X-Method and X-Request-Headers (JSON) describe the request
//   /redirect/<n>     302 to /redirect/<n-1>; /redirect/0 is 200 "arrived"
//   /see-other        303 to /echo
//   /gzip             a gzip-encoded text
//   /large            8 MiB of patterned bytes
//   /slow             a chunked body that trickles until the client goes away
//   /slow-head        the head only after ten seconds
//   /status/<code>    that status with "status <code>" as the body
//   /empty            204
class HttpServer {
 public:
  // gzipped_ is declared before server_, so it is built before any connection can use it; with no
  // certificate and key the server speaks plain HTTP. The port is copied once the server is
  // listening.
  explicit HttpServer(const std::filesystem::path* cert = nullptr, const std::filesystem::path* key = nullptr)
      : gzipped_(gzip(compressible_text())),
        server_([this](auto& stream, int fd) { serve(stream, fd); }, certificate_of(cert, key)) {
    port = server_.port();
  }

  std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
    return std::string(server_.tls() ? "https" : "http") + "://" + host + ":" + std::to_string(port) + path;
  }

  // Set when a trickling body found its client gone.
  std::atomic<bool> slow_client_gone{false};
  // Copied from the server in the constructor; sockets_to compares peer ports against it.
  unsigned short port = 0;

 private:
  // Reads requests one after another on one connection, keeping the same buffer so bytes read past
  // one request are used for the next; it returns on a read error or when respond asks to close.
  template <class Stream>
  void serve(Stream& stream, int fd) {
    beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> req;
      beast::error_code ec;
      http::read(stream, buffer, req, ec);
      if (ec) return;
      if (!respond(stream, req, fd)) return;
    }
  }

  // Returns whether the connection stays open for another request.
  template <class Stream>
  bool respond(Stream& stream, const http::request<http::string_body>& req, int fd) {
    std::string target(req.target());
    http::response<http::string_body> res{http::status::ok, req.version()};
    res.keep_alive(req.keep_alive());
    // For HEAD only the length of the would-be body is set and no body is written; for every other
    // method the body is set and prepare_payload fills in Content-Length.
    auto send = [&](std::string body) {
      if (req.method() == http::verb::head) {
        res.content_length(body.size());
      } else {
        res.body() = std::move(body);
        res.prepare_payload();
      }
      http::write(stream, res);
      return req.keep_alive();
    };
    if (target == "/hello") {
      res.set("X-Test", "yes");
      res.set(http::field::content_type, "text/plain");
      return send("hello");
    }
    if (target == "/echo") {
      Json headers = Json::object();
      for (const auto& f : req) {
        std::string name(f.name_string());
        // Names are lowercased so a test can look them up whatever case the client sent.
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        headers[name] = std::string(f.value());
      }
      res.set("X-Method", std::string(req.method_string()));
      res.set("X-Request-Headers", headers.dump());
      return send(req.body());
    }
    if (target.rfind("/redirect/", 0) == 0) {
      // The number after "/redirect/" (10 characters). Example: /redirect/3 answers 302 to
      // /redirect/2, so three redirects lead to /redirect/0.
      int n = std::stoi(target.substr(10));
      if (n == 0) return send("arrived");
      res.result(http::status::found);
      res.set(http::field::location, "/redirect/" + std::to_string(n - 1));
      return send("moved");
    }
    if (target == "/see-other") {
      res.result(http::status::see_other);
      res.set(http::field::location, "/echo");
      return send("");
    }
    if (target == "/gzip") {
      res.set(http::field::content_encoding, "gzip");
      res.set(http::field::content_type, "text/plain");
      return send(gzipped_);
    }
    if (target == "/large") {
      Bytes b = pattern(large_size);
      return send(std::string(b.begin(), b.end()));
    }
    // Only these three codes are served; substr(8) is the code after "/status/", e.g. "404".
    if (target == "/status/404" || target == "/status/500" || target == "/status/401") {
      res.result(static_cast<unsigned>(std::stoi(target.substr(8))));
      return send("status " + target.substr(8));
    }
    if (target == "/empty") {
      // Written directly rather than through send, so the 204 gets no body and no Content-Length.
      res.result(http::status::no_content);
      http::write(stream, res);
      return req.keep_alive();
    }
    if (target == "/slow") {
      // The chunked head and a first chunk "start" go out as raw bytes, then a four-byte "tick"
      // chunk every 25 ms, at most 400 times (ten seconds) or until the server stops. The closing
      // zero-length chunk is never sent, so the body never completes, and the connection is always
      // closed afterwards.
      net::write(stream,
                 net::buffer(std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nstart\r\n")));
      for (int i = 0; i < 400 && !stopping(); ++i) {
        std::this_thread::sleep_for(25ms);
        beast::error_code ec;
        net::write(stream, net::buffer(std::string("4\r\ntick\r\n")), ec);
        if (ec) {
          slow_client_gone = true;
          return false;
        }
      }
      return false;
    }
    if (target == "/slow-head") {
      // Waits up to ten seconds in 25 ms steps; a peek that returns 0 means the client shut the
      // connection, and the server then closes without answering, while -1 (no data yet) means it
      // is still there.
      for (int i = 0; i < 400 && !stopping(); ++i) {
        std::this_thread::sleep_for(25ms);
        char c;
        if (::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0) return false;  // the client hung up
      }
      return send("late");
    }
    res.result(http::status::not_found);
    return send("");
  }

  bool stopping() const { return server_.stopping(); }

  std::string gzipped_;
  // Last: it goes first, and its connections use what is above.
  LoopbackServer server_;
};

std::string header(const Json& head, std::string name) {
  for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& pair : head["headers"]) {
    std::string n = pair[0];
    for (auto& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (n == name) return pair[1];
  }
  return "<none>";
}

struct Response {
  Reply head;  // fetch_send's answer
  Bytes body;
  // The size of each channel message in arrival order, used to check how the body was split.
  std::vector<std::size_t> chunks;
  Reply end;  // fetch_read_body's answer
};

class HttpPlugin : public ::testing::Test {
 protected:
  Harness h{shell::plugins::http::init()};
  // Each body read takes a fresh channel id above 100.
  std::uint32_t next_channel = 100;

  Reply fetch(const Json& config, std::optional<Bytes> body = std::nullopt) {
    // With a body, the config goes as a JSON text argument beside the raw bytes; without one, it
    // goes as a JSON object.
    if (body) return h.call_bytes("plugin:http|fetch", std::move(*body), {{"clientConfig", config.dump()}});
    return h.call("plugin:http|fetch", {{"clientConfig", config}});
  }
  std::uint32_t fetch_rid(const Json& config, std::optional<Bytes> body = std::nullopt) {
    Reply r = fetch(config, std::move(body));
    EXPECT_EQ(r.kind, Reply::Kind::json) << r.error;
    // On failure the expectation is recorded and 0 is returned, so the test goes on with rid 0.
    return r.kind == Reply::Kind::json ? r.value.get<std::uint32_t>() : 0;
  }

  // The call's reply becomes end; then it waits until the channel is ended and joins its messages
  // into body, recording each one's size.
  Response read_body(std::uint32_t response_rid) {
    Response out;
    std::uint32_t ch = ++next_channel;
    out.end = h.call("plugin:http|fetch_read_body", {{"rid", response_rid}, {"streamChannel", channel_arg(ch)}});
    auto log = h.wait_channel(ch, [](const ChannelLog& l) { return l.ended; });
    for (const auto& m : log.messages) {
      Bytes chunk = bytes_of(m);
      out.chunks.push_back(chunk.size());
      out.body.insert(out.body.end(), chunk.begin(), chunk.end());
    }
    return out;
  }

  struct SlowBody {
    std::uint32_t rid = 0, channel = 0;
    std::future<Reply> reading;
  };
  // A GET of the trickling body, its head received and its body being read.
  SlowBody start_slow_body(const HttpServer& server) {
    // Returns while the read is still running; if the send failed, the read is started with rid 0.
    SlowBody out;
    out.rid = fetch_rid({{"method", "GET"}, {"url", server.url("/slow")}});
    Reply head = h.call("plugin:http|fetch_send", {{"rid", out.rid}});
    EXPECT_EQ(head.kind, Reply::Kind::json) << head.error;
    out.channel = ++next_channel;
    out.reading =
        h.start("plugin:http|fetch_read_body", {{"rid", head.kind == Reply::Kind::json ? head.value["rid"] : Json(0)},
                                                {"streamChannel", channel_arg(out.channel)}});
    return out;
  }

  // The whole exchange: fetch, send, read the body.
  Response exchange(const Json& config, std::optional<Bytes> body = std::nullopt) {
    Response out;
    auto rid = fetch_rid(config, std::move(body));
    out.head = h.call("plugin:http|fetch_send", {{"rid", rid}});
    if (out.head.kind != Reply::Kind::json) return out;
    // When the send is refused, the body and chunks stay empty and only head is set.
    Response rest = read_body(out.head.value["rid"].get<std::uint32_t>());
    rest.head = out.head;
    return rest;
  }
};

TEST_F(HttpPlugin, AGetGivesStatusHeadersUrlAndBodyAndReleasesItsResources) {
  HttpServer server;
  auto rid =
      fetch_rid({{"method", "GET"}, {"url", server.url("/hello")}, {"headers", Json::array()}, {"data", nullptr}});
  Reply head = h.call("plugin:http|fetch_send", {{"rid", rid}});
  ASSERT_EQ(head.kind, Reply::Kind::json) << head.error;
  EXPECT_EQ(head.value["status"], 200);
  EXPECT_EQ(head.value["statusText"], "OK");
  EXPECT_EQ(head.value["url"], server.url("/hello"));
  EXPECT_EQ(header(head.value, "x-test"), "yes");
  EXPECT_EQ(header(head.value, "content-type"), "text/plain");
  auto response_rid = head.value["rid"].get<std::uint32_t>();
  // The send returns a new id for the response, separate from the request's id.
  EXPECT_NE(response_rid, rid);

  Response body = read_body(response_rid);
  EXPECT_EQ(body.end.kind, Reply::Kind::json) << body.end.error;
  EXPECT_EQ(text_of(body.body), "hello");
  // Both ids are gone once the body has been delivered (the release runs on the transfer thread
  // right after the last chunk, so give it a moment).
  for (auto r : {rid, response_rid}) {
    std::string expected = "resource id " + std::to_string(r) + " is invalid", got;
    // Polls up to 100 times 20 ms, two seconds, for the invalid-id error.
    for (int i = 0; i < 100 && (got = h.call("plugin:http|fetch_send", {{"rid", r}}).error) != expected; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(got, expected);
  }
}

TEST_F(HttpPlugin, MethodHeadersAndBodyArriveAsSent) {
  HttpServer server;
  Bytes binary = pattern(300000);
  struct Case {
    std::string method;
    std::optional<Bytes> payload;  // sent as the bytes payload
    Json data;                     // or inside the JSON config
    Json headers;
    std::string body, content_type;
  };
  // The first two cases send the body as a bytes payload; the PUT case sends it as an array of
  // byte values inside the config, and the last two send none.
  const Case cases[] = {
      {"POST", Bytes{'{', '"', 'a', '"', ':', '1', '}'}, nullptr, Json::array({{"Content-Type", "application/json"}}),
       "{\"a\":1}", "application/json"},
      {"POST", binary, nullptr, Json::array(), std::string(binary.begin(), binary.end()), "<none>"},
      {"PUT", std::nullopt, Json::array({104, 105}), Json::array({{"X-Key", "k"}}), "hi", "<none>"},
      {"POST", std::nullopt, nullptr, Json::array(), "", "<none>"},
      {"DELETE", std::nullopt, nullptr, Json::array(), "", "<none>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + std::to_string(c.body.size()));
    Json config = {{"method", c.method}, {"url", server.url("/echo")}, {"headers", c.headers}, {"data", c.data}};
    Response r = exchange(config, c.payload);
    ASSERT_EQ(r.head.kind, Reply::Kind::json) << r.head.error;
    EXPECT_EQ(header(r.head.value, "x-method"), c.method);
    EXPECT_EQ(text_of(r.body), c.body);
    Json seen = Json::parse(header(r.head.value, "x-request-headers"));
    EXPECT_EQ(seen.value("content-type", "<none>"), c.content_type);
    // No Expect header is sent, not even for the 300000-byte body.
    EXPECT_FALSE(seen.contains("expect"));
    if (c.headers.size() && c.headers[0][0] == "X-Key") {
      EXPECT_EQ(seen["x-key"], "k");
    }
  }
}

TEST_F(HttpPlugin, RedirectsAreFollowedUpToTheLimit) {
  HttpServer server;
  // With no maxRedirections given, all three redirects are followed.
  Response followed = exchange({{"method", "GET"}, {"url", server.url("/redirect/3")}});
  ASSERT_EQ(followed.head.kind, Reply::Kind::json) << followed.head.error;
  EXPECT_EQ(followed.head.value["status"], 200);
  EXPECT_EQ(followed.head.value["url"], server.url("/redirect/0"));
  EXPECT_EQ(text_of(followed.body), "arrived");

  // 0: the redirect itself is the response.
  Response manual = exchange({{"method", "GET"}, {"url", server.url("/redirect/3")}, {"maxRedirections", 0}});
  ASSERT_EQ(manual.head.kind, Reply::Kind::json) << manual.head.error;
  EXPECT_EQ(manual.head.value["status"], 302);
  EXPECT_EQ(header(manual.head.value, "location"), "/redirect/2");
  EXPECT_EQ(text_of(manual.body), "moved");

  // A limit of 2 is below the three redirects needed, so the send itself fails.
  Response too_many = exchange({{"method", "GET"}, {"url", server.url("/redirect/3")}, {"maxRedirections", 2}});
  EXPECT_EQ(too_many.head.kind, Reply::Kind::error);
  EXPECT_EQ(too_many.head.error.rfind("error sending request: ", 0), 0u) << too_many.head.error;

  // A 303 after a POST fetches the new address with GET and no body.
  Response other = exchange({{"method", "POST"}, {"url", server.url("/see-other")}}, Bytes{'x', 'y'});
  ASSERT_EQ(other.head.kind, Reply::Kind::json) << other.head.error;
  EXPECT_EQ(header(other.head.value, "x-method"), "GET");
  EXPECT_EQ(text_of(other.body), "");
}

TEST_F(HttpPlugin, CompressedBodiesArriveDecoded) {
  HttpServer server;
  Response r = exchange({{"method", "GET"}, {"url", server.url("/gzip")}});
  ASSERT_EQ(r.head.kind, Reply::Kind::json) << r.head.error;
  EXPECT_EQ(header(r.head.value, "content-encoding"), "gzip");
  EXPECT_EQ(text_of(r.body), compressible_text());
}

TEST_F(HttpPlugin, ALargeBodyStreamsInBoundedChunks) {
  HttpServer server;
  Response r = exchange({{"method", "GET"}, {"url", server.url("/large")}});
  ASSERT_EQ(r.head.kind, Reply::Kind::json) << r.head.error;
  EXPECT_EQ(r.body.size(), large_size);
  EXPECT_TRUE(r.body == pattern(large_size));
  // 8 MiB in chunks of at most 2 MiB needs at least four; more than four is required.
  EXPECT_GT(r.chunks.size(), 4u);
  for (auto size : r.chunks) EXPECT_LE(size, 2u << 20);
}

// A page that does not take the body as fast as it comes holds the transfer back: only a few
// chunks are ever on their way, and the whole body still arrives.
TEST_F(HttpPlugin, ABodyWaitsForAPageThatIsBehind) {
  HttpServer server;
  auto rid = fetch_rid({{"method", "GET"}, {"url", server.url("/large")}});
  Reply head = h.call("plugin:http|fetch_send", {{"rid", rid}});
  ASSERT_EQ(head.kind, Reply::Kind::json) << head.error;
  std::uint32_t ch = ++next_channel;
  auto reading =
      h.start("plugin:http|fetch_read_body", {{"rid", head.value["rid"]}, {"streamChannel", channel_arg(ch)}});
  // The page is busy: nothing posted to it runs for a while.
  std::this_thread::sleep_for(500ms);
  // While the page handles nothing, the transfer stops with at most five posts waiting for it.
  EXPECT_LE(h.platform.pending(), 5u);
  auto log = h.wait_channel(ch, [](const ChannelLog& l) { return l.ended; });
  Bytes body;
  for (const auto& m : log.messages) {
    Bytes chunk = bytes_of(m);
    body.insert(body.end(), chunk.begin(), chunk.end());
  }
  EXPECT_TRUE(body == pattern(large_size));
  EXPECT_EQ(h.wait(reading).kind, Reply::Kind::json);
}

TEST_F(HttpPlugin, ErrorStatusesAreResponsesWithTheirBodies) {
  HttpServer server;
  const std::pair<int, const char*> cases[] = {
      {401, "Unauthorized"}, {404, "Not Found"}, {500, "Internal Server Error"}};
  for (auto [code, text] : cases) {
    Response r = exchange({{"method", "POST"}, {"url", server.url("/status/" + std::to_string(code))}});
    ASSERT_EQ(r.head.kind, Reply::Kind::json) << r.head.error;
    EXPECT_EQ(r.head.value["status"], code);
    EXPECT_EQ(r.head.value["statusText"], text);
    EXPECT_EQ(text_of(r.body), "status " + std::to_string(code));
  }
}

TEST_F(HttpPlugin, ResponsesWithoutABodyEndTheirChannelAtOnce) {
  HttpServer server;
  for (Json config : {Json{{"method", "GET"}, {"url", server.url("/empty")}},
                      Json{{"method", "HEAD"}, {"url", server.url("/hello")}}}) {
    Response r = exchange(config);
    ASSERT_EQ(r.head.kind, Reply::Kind::json) << r.head.error;
    EXPECT_EQ(r.end.kind, Reply::Kind::json);
    // No body messages were sent; the channel ended without any.
    EXPECT_TRUE(r.chunks.empty());
  }
}

TEST_F(HttpPlugin, CancelStopsTheTransferAtEveryStage) {
  HttpServer server;
  // While the body trickles in.
  auto [rid, ch, reading] = start_slow_body(server);
  // Waits for "start" and at least one tick, so the cancel lands mid-body.
  h.wait_channel(ch, [](const ChannelLog& l) { return l.messages.size() >= 2; });
  EXPECT_EQ(h.call("plugin:http|fetch_cancel", {{"rid", rid}}).kind, Reply::Kind::json);
  EXPECT_EQ(h.wait(reading).error, "Request canceled");
  EXPECT_TRUE(h.wait_channel(ch, [](const ChannelLog& l) { return l.ended; }).ended);
  // Polls up to two seconds for the server to see the client gone.
  for (int i = 0; i < 200 && !server.slow_client_gone; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(server.slow_client_gone);

  // While waiting for the head.
  rid = fetch_rid({{"method", "GET"}, {"url", server.url("/slow-head")}});
  auto sending = h.start("plugin:http|fetch_send", {{"rid", rid}});
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(h.call("plugin:http|fetch_cancel", {{"rid", rid}}).kind, Reply::Kind::json);
  EXPECT_EQ(h.wait(sending, 3s).error, "Request canceled");

  // Before it was sent: nothing is left to send.
  rid = fetch_rid({{"method", "GET"}, {"url", server.url("/hello")}});
  // Cancelled before any send, so the following send is refused.
  h.call("plugin:http|fetch_cancel", {{"rid", rid}});
  EXPECT_EQ(h.call("plugin:http|fetch_send", {{"rid", rid}}).kind, Reply::Kind::error);

  // Closing the resource cancels as well.
  rid = fetch_rid({{"method", "GET"}, {"url", server.url("/slow-head")}});
  sending = h.start("plugin:http|fetch_send", {{"rid", rid}});
  std::this_thread::sleep_for(100ms);
  // Closing the request's entry in the resource table cancels the pending send.
  h.app->resources().close(rid);
  EXPECT_EQ(h.wait(sending, 3s).error, "Request canceled");
}

// The client's sockets to a server, found among this process's descriptors.
std::vector<int> sockets_to(unsigned short port) {
  // Scans this process's descriptors; descriptors that are not connected sockets fail getpeername
  // and are skipped, as are non-IPv4 peers.
  std::vector<int> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(entry.path().filename().string());
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.ss_family != AF_INET) continue;
    if (ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port) == port) out.push_back(fd);
  }
  return out;
}

// A transfer's socket is never inherited by a program the shell starts, and a transfer the page
// started ends with the page.
TEST_F(HttpPlugin, TransfersAreClosedOnExecAndEndWithTheirPage) {
  HttpServer server;
  auto [rid, ch, reading] = start_slow_body(server);
  h.wait_channel(ch, [](const ChannelLog& l) { return !l.messages.empty(); });
  auto sockets = sockets_to(server.port);
  ASSERT_FALSE(sockets.empty());
  // Every socket the client holds to the server must carry FD_CLOEXEC.
  for (int fd : sockets) EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;

  // Closing the page named "main" ends the transfer it started.
  h.app->page_closed("main");
  EXPECT_EQ(h.wait(reading).error, "Request canceled");
  for (int i = 0; i < 200 && !server.slow_client_gone; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(server.slow_client_gone);
}

// The response is an object the page holds too: with no room left for it the send is refused in
// words, never answered with a handle that is not there.
TEST_F(HttpPlugin, AResponsePastThePagesLimitIsRefusedAndItsRequestReleased) {
  HttpServer server;
  struct Held final : shell::Resource {};
  while (h.app->resources().size() < shell::ResourceTable::limit - 1) h.app->resources().add(std::make_shared<Held>());
  auto rid = fetch_rid({{"method", "GET"}, {"url", server.url("/hello")}});
  EXPECT_EQ(h.call("plugin:http|fetch_send", {{"rid", rid}}).error, shell::ResourceTable::full_text());
  // Waits up to a second for the request's id to be released, which brings the size back to limit
  // - 1.
  for (int i = 0; i < 100 && h.app->resources().size() == shell::ResourceTable::limit; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(h.app->resources().size(), shell::ResourceTable::limit - 1);
}

TEST_F(HttpPlugin, AddressesOutsideTheScopeAreRefused) {
  // A file URL, two schemes other than http(s), and an address with no scheme.
  for (std::string url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "ws://127.0.0.1/", "127.0.0.1/hello"}) {
    Reply r = fetch({{"method", "GET"}, {"url", url}});
    EXPECT_EQ(r.error, "url not allowed on the configured scope: " + url);
  }
}

TEST_F(HttpPlugin, MalformedRequestsAreRefusedBeforeAnythingIsSent) {
  // In order: no url, a method with a space, a header value carrying CRLF, a header name with a
  // space, and a data byte above 255.
  const Json bad[] = {
      {{"method", "GET"}},
      {{"method", "GE T"}, {"url", "http://127.0.0.1/"}},
      {{"url", "http://127.0.0.1/"}, {"headers", Json::array({{"X-A", "a\r\nX-Injected: b"}})}},
      {{"url", "http://127.0.0.1/"}, {"headers", Json::array({{"X A", "a"}})}},
      {{"url", "http://127.0.0.1/"}, {"data", {1, 300}}},
  };
  for (const auto& config : bad) {
    Reply r = fetch(config);
    EXPECT_EQ(r.error.rfind("invalid args `clientConfig` for command `plugin:http|fetch`", 0), 0u)
        << config.dump() << r.error;
  }
}

// A timeout bounds the whole exchange: a head that never comes rejects the send, a body that
// never ends rejects its read, and an exchange within its time is not touched.
TEST_F(HttpPlugin, ATimeoutEndsAnExchangeThatTakesLonger) {
  HttpServer server;
  auto started = std::chrono::steady_clock::now();
  // 300 ms against a head that takes ten seconds; the five-second bound shows the send gave up
  // early.
  Response head = exchange({{"method", "POST"}, {"url", server.url("/slow-head")}, {"timeout", 300}});
  ASSERT_EQ(head.head.kind, Reply::Kind::error);
  EXPECT_EQ(head.head.error.rfind("error sending request: ", 0), 0u) << head.head.error;
  EXPECT_NE(head.head.error.find("timed out"), std::string::npos) << head.head.error;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

  // The head arrives in time, but the body never ends, so the read fails after "start" has come
  // through; the check on its first five bytes assumes at least five were delivered.
  auto rid = fetch_rid({{"method", "GET"}, {"url", server.url("/slow")}, {"timeout", 400}});
  Reply sent = h.call("plugin:http|fetch_send", {{"rid", rid}});
  ASSERT_EQ(sent.kind, Reply::Kind::json) << sent.error;
  Response body = read_body(sent.value["rid"].get<std::uint32_t>());
  EXPECT_NE(body.end.error.find("timed out"), std::string::npos) << body.end.error;
  EXPECT_EQ(std::string(body.body.begin(), body.body.begin() + 5), "start");

  Response quick = exchange({{"method", "GET"}, {"url", server.url("/hello")}, {"timeout", 5000}});
  EXPECT_EQ(quick.end.kind, Reply::Kind::json) << quick.end.error;
  EXPECT_EQ(std::string(quick.body.begin(), quick.body.end()), "hello");
  // A negative timeout is refused already at fetch.
  EXPECT_EQ(fetch({{"url", server.url("/hello")}, {"timeout", -1}}).kind, Reply::Kind::error);
}

TEST_F(HttpPlugin, TransportFailuresRejectTheSend) {
  unsigned short closed_port = net_test::closed_port();
  const std::pair<std::string, std::string> cases[] = {
      {"http://127.0.0.1:" + std::to_string(closed_port) + "/", "Failed to connect"},
      {"http://nothing-here.invalid/", "Could not resolve host"},
  };
  for (const auto& [url, detail] : cases) {
    Response r = exchange({{"method", "GET"}, {"url", url}});
    ASSERT_EQ(r.head.kind, Reply::Kind::error);
    EXPECT_EQ(r.head.error.rfind("error sending request: ", 0), 0u) << r.head.error;
    EXPECT_NE(r.head.error.find(detail), std::string::npos) << r.head.error;
  }
}

TEST(HttpTls, CertificateAndHostAreVerified) {
  const auto& pki = TestPki::get();
  struct Case {
    std::string host;
    bool other_cert, trust_ca;
    std::string detail;  // empty: the request succeeds
  };
  // Trust comes from the CA file in the environment; the other certificate's names match neither
  // host, so both hosts fail the name check.
  const Case cases[] = {
      {"127.0.0.1", false, true, ""},
      {"localhost", false, true, ""},
      {"127.0.0.1", false, false, "SSL certificate problem: unable to get local issuer certificate"},
      {"127.0.0.1", true, true, "SSL: no alternative certificate subject name matches target host name"},
      {"localhost", true, true, "SSL: no alternative certificate subject name matches target host name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + (c.other_cert ? " other" : " server") + (c.trust_ca ? " trusted" : " untrusted"));
    std::optional<ScopedEnv> env;
    if (c.trust_ca) env.emplace("VLM_EXTRA_CA_FILE", pki.ca.string());
    HttpServer server(c.other_cert ? &pki.other_cert : &pki.server_cert,
                      c.other_cert ? &pki.other_key : &pki.server_key);
    // Built after the environment variable is set, inside each iteration, so each case's plugin
    // starts with that case's environment.
    Harness h(shell::plugins::http::init());
    Reply rid =
        h.call("plugin:http|fetch", {{"clientConfig", {{"method", "GET"}, {"url", server.url("/hello", c.host)}}}});
    ASSERT_EQ(rid.kind, Reply::Kind::json) << rid.error;
    Reply head = h.call("plugin:http|fetch_send", {{"rid", rid.value}});
    if (!c.detail.empty()) {
      EXPECT_EQ(head.error.rfind("error sending request: " + c.detail, 0), 0u) << head.error;
      continue;
    }
    ASSERT_EQ(head.kind, Reply::Kind::json) << head.error;
    EXPECT_EQ(head.value["status"], 200);
  }
}

}  // namespace
