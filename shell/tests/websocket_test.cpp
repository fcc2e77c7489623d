// The WebSocket plugin against WebSocket servers on 127.0.0.1, plain and TLS.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>

#include "loopback_server.h"
#include "net_test_support.h"
#include "plugins/plugins.h"

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace ws = beast::websocket;
namespace net = boost::asio;
using namespace net_test;

// A WebSocket server for the tests. "/deny" refuses the upgrade with 401; every other path
// echoes each message with its type, except the texts "please ping", "please close" and
// "please drop", which make it send a ping, close with 4000 "bye", or drop the TCP connection.
class WsServer {
 public:
  struct Seen {
    std::string kind;  // "text", "binary", "ping", "close"
    std::string data;
    int code = 0;
  };

  // The certificate and key paths go to certificate_of as a pair, and url() reports wss when the
  // resulting server_ uses TLS and ws otherwise. The lambda runs once per accepted connection: it
  // moves whatever stream server_ hands over, plain or TLS, into a WebSocket stream and runs the
  // whole session on it. The int argument is ignored.
  explicit WsServer(const std::filesystem::path* cert = nullptr, const std::filesystem::path* key = nullptr)
      : server_(
            [this](auto& stream, int) {
              // std::decay_t strips the reference from the lambda's parameter type, so the
              // ws::stream owns the moved stream by value rather than wrapping a reference to it.
              ws::stream<std::decay_t<decltype(stream)>> socket(std::move(stream));
              session(socket);
            },
            certificate_of(cert, key)) {
    // The port is copied once, after server_ is up, so tests and url() can read it as a plain
    // field.
    port = server_.port();
  }

  std::string url(const std::string& host, const std::string& path) const {
    return std::string(server_.tls() ? "wss" : "ws") + "://" + host + ":" + std::to_string(port) + path;
  }
  // Tests that check the Host header expect this host, so the one-argument form must keep
  // 127.0.0.1.
  std::string url(const std::string& path) const { return url("127.0.0.1", path); }

  // Waits until the server has seen `n` messages (control frames included).
  std::vector<Seen> wait_seen(std::size_t n) {
    std::unique_lock l(mutex_);
    // The predicate form rechecks the size after every wakeup. On timeout the test is marked
    // failed, but what was seen is still returned, so the caller's own size checks report the
    // shortfall. The copy is taken while the lock is held.
    if (!cv_.wait_for(l, 15s, [&] { return seen_.size() >= n; })) ADD_FAILURE() << "the server saw " << seen_.size();
    return seen_;
  }
  // The result holds only the most recent upgrade request, because session clears the map for each
  // connection.
  std::map<std::string, std::vector<std::string>> request_headers() {
    std::lock_guard l(mutex_);
    return headers_;
  }

  unsigned short port = 0;

 private:
  // notify_all wakes every wait_seen caller; each one rechecks its own count under the lock.
  void record(Seen s) {
    std::lock_guard l(mutex_);
    seen_.push_back(std::move(s));
    cv_.notify_all();
  }

  template <class Next>
  void session(ws::stream<Next>& stream) {
    // The buffer keeps any bytes read past the end of the HTTP request, and that request is then
    // handed to accept.
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    // The upgrade request is read by hand from the layer below the WebSocket stream, so its
    // headers can be recorded and "/deny" can be answered with a plain HTTP response instead of an
    // upgrade.
    http::read(stream.next_layer(), buffer, req);
    {
      std::lock_guard l(mutex_);
      // Clearing the map lets repeated connects within one test, such as the header-form loop, see
      // only their own request. Repeated header names keep their values in arrival order.
      headers_.clear();
      for (const auto& f : req) headers_[std::string(f.name_string())].emplace_back(f.value());
    }
    // The whole target is compared, query included, so "/echo?x=1" falls through to the echo path.
    if (req.target() == "/deny") {
      http::response<http::string_body> res{http::status::unauthorized, req.version()};
      res.body() = "no key";
      res.prepare_payload();
      // The session returns without upgrading, so the client sees a finished HTTP exchange with
      // status 401 instead of a handshake.
      http::write(stream.next_layer(), res);
      return;
    }
    // The callback is installed before accept, so a ping the client sends right after the
    // handshake is recorded. Pongs are ignored here, and closes are recorded only once read fails
    // with closed.
    stream.control_callback([this](ws::frame_type kind, beast::string_view payload) {
      if (kind == ws::frame_type::ping) record({"ping", std::string(payload)});
    });
    // accept(req) finishes the handshake with the request already read. From here beast answers
    // pings with pongs by itself, which the ping test depends on.
    stream.accept(req);
    for (;;) {
      // A fresh buffer for each message keeps the recorded data to exactly one message.
      beast::flat_buffer b;
      beast::error_code ec;
      stream.read(b, ec);
      // closed means the peer sent a close frame; reason() then holds the received code and text,
      // which are recorded.
      if (ec == ws::error::closed) {
        const auto& why = stream.reason();
        record({"close", std::string(why.reason.data(), why.reason.size()), static_cast<int>(why.code)});
        return;
      }
      // Any other read error, such as the client vanishing, ends the session without a record.
      if (ec) return;
      std::string data = beast::buffers_to_string(b.data());
      // got_text describes the message just read, so it decides both the recorded kind and the
      // echo's type.
      bool text = stream.got_text();
      record({text ? "text" : "binary", data});
      if (text && data == "please ping") {
        stream.ping("hi");
      } else if (text && data == "please close") {
        ws::close_reason bye;
        bye.code = 4000;
        bye.reason = "bye";
        // The server sends close 4000 "bye" and then reads once more, to take the client's
        // answering close before returning.
        stream.close(bye);
        stream.read(b, ec);  // the client's answer to the close
        return;
      } else if (text && data == "please drop") {
        // Closing the lowest layer drops TCP without any close frame. The client therefore sees an
        // abnormal end, which the test expects as code 1006.
        beast::get_lowest_layer(stream).close();
        return;
      } else {
        // Setting the outgoing type from the incoming one makes binary echo as binary and text as
        // text.
        stream.text(text);
        // The echo is written before the next read, so this server handles one message at a time.
        // The back-pressure test relies on this.
        stream.write(b.data());
      }
    }
  }

  // The mutex guards seen_ and headers_, which connection threads write and the test thread reads.
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Seen> seen_;
  std::map<std::string, std::vector<std::string>> headers_;
  // Last: it goes first, and its connections use what is above.
  LoopbackServer server_;
};

// Byte i is (i*31 + seed) & 0xFF. With seed 0 that is 0, 31, 62, 93 and so on; at i = 9 it is 279
// & 0xFF = 23. Different seeds give different buffers of the same length.
Bytes pattern(std::size_t n, int seed = 0) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 31 + seed) & 0xFF);
  return b;
}

class WebSocketPlugin : public ::testing::Test {
 protected:
  // Each test gets its own harness, set up with the WebSocket plugin.
  Harness h{shell::plugins::websocket::init()};

  // Connects with channel `ch`; the connection id.
  std::uint32_t connect(const std::string& url, std::uint32_t ch, Json config = nullptr) {
    // onMessage carries the channel number for incoming messages. A "config" key is added only
    // when a config was given.
    Json args = {{"url", url}, {"onMessage", channel_arg(ch)}};
    if (!config.is_null()) args["config"] = config;
    Reply r = h.call("plugin:websocket|connect", args);
    EXPECT_EQ(r.kind, Reply::Kind::json) << r.error;
    // After a failed connect the id is 0, so later steps fail on an unknown id rather than reading
    // an absent value.
    return r.kind == Reply::Kind::json ? r.value.get<std::uint32_t>() : 0;
  }
  Reply send(std::uint32_t id, Json message) {
    return h.call("plugin:websocket|send", {{"id", id}, {"message", std::move(message)}});
  }
  Reply send_binary(std::uint32_t id, Bytes bytes) {
    // The message goes as a raw byte body; the id travels as a string header beside type Binary.
    return h.call_bytes("plugin:websocket|send", std::move(bytes), {{"id", std::to_string(id)}, {"type", "Binary"}});
  }
  ChannelLog wait_messages(std::uint32_t ch, std::size_t n) {
    // Waiting stops at n messages or as soon as the channel ends, so an early close does not hold
    // out for the full count.
    return h.wait_channel(ch, [n](const ChannelLog& l) { return l.messages.size() >= n || l.ended; });
  }
  ChannelLog wait_end(std::uint32_t ch) {
    return h.wait_channel(ch, [](const ChannelLog& l) { return l.ended; });
  }
};

// Headers may come as an array of name/value pairs or as an object, and both must reach the
// upgrade request unchanged.
TEST_F(WebSocketPlugin, RequestHeadersGoWithTheUpgradeInEitherForm) {
  WsServer server;
  const Json forms[] = {
      {{"headers", Json::array({{"Authorization", "bearer k-123"}, {"X-DashScope-DataInspection", "enable"}})}},
      {{"headers", {{"Authorization", "bearer k-123"}, {"X-DashScope-DataInspection", "enable"}}}},
  };
  // Each form gets its own channel, 11 and then 12.
  std::uint32_t ch = 10;
  for (const auto& config : forms) {
    SCOPED_TRACE(config.dump());
    connect(server.url("/echo"), ++ch, config);
    // The headers are read as soon as connect returns. The server records them before accepting,
    // and connect answers only after the handshake.
    auto headers = server.request_headers();
    EXPECT_EQ(headers["Authorization"], std::vector<std::string>{"bearer k-123"});
    EXPECT_EQ(headers["X-DashScope-DataInspection"], std::vector<std::string>{"enable"});
    // The Host header must carry the port as well as the address.
    EXPECT_EQ(headers["Host"], std::vector<std::string>{"127.0.0.1:" + std::to_string(server.port)});
  }
}

TEST_F(WebSocketPlugin, HeadersThatWouldBreakTheRequestAreRefused) {
  WsServer server;
  // The three cases are a CR LF inside a value, a space inside a name, and a number where a string
  // value belongs.
  for (Json headers : {Json::array({{"X-A", "one\r\nX-Injected: two"}}), Json::array({{"Bad Name", "v"}}),
                       Json::array({{"X-A", 5}})}) {
    Reply r = h.call("plugin:websocket|connect",
                     {{"url", server.url("/echo")}, {"onMessage", channel_arg(1)}, {"config", {{"headers", headers}}}});
    EXPECT_EQ(r.kind, Reply::Kind::error) << headers.dump();
    // rfind with position 0 can only match at the start, so comparing the result to 0 is a prefix
    // test.
    EXPECT_EQ(r.error.rfind("invalid args `config` for command `plugin:websocket|connect`", 0), 0u) << r.error;
  }
}

TEST_F(WebSocketPlugin, TextAndBinaryFramesAreEchoedWithTheirType) {
  WsServer server;
  // The query string is part of the target, so it reaches the echo path unchanged.
  auto id = connect(server.url("/echo?x=1"), 7);
  Bytes frame = pattern(6400);
  // The text includes non-ASCII characters, so the UTF-8 text must come back byte for byte.
  EXPECT_EQ(send(id, {{"type", "Text"}, {"data", "你好, server"}}).kind, Reply::Kind::json);
  EXPECT_EQ(send_binary(id, frame).kind, Reply::Kind::json);
  // The number-list form of the same message type.
  EXPECT_EQ(send(id, {{"type", "Binary"}, {"data", {0, 1, 255}}}).kind, Reply::Kind::json);
  // An empty binary message is still one message, and it must be echoed as an empty byte list.
  EXPECT_EQ(send_binary(id, {}).kind, Reply::Kind::json);

  // The four echoes arrive in the order the messages were sent.
  auto log = wait_messages(7, 4);
  ASSERT_EQ(log.messages.size(), 4u);
  EXPECT_EQ(log.messages[0], (Json{{"type", "Text"}, {"data", "你好, server"}}));
  EXPECT_EQ(log.messages[1]["type"], "Binary");
  EXPECT_EQ(bytes_of(log.messages[1]["data"]), frame);
  EXPECT_EQ(bytes_of(log.messages[2]["data"]), (Bytes{0, 1, 255}));
  EXPECT_EQ(bytes_of(log.messages[3]["data"]), Bytes{});

  auto seen = server.wait_seen(4);
  EXPECT_EQ(seen[1].kind, "binary");
  // The 6400-byte binary frame reaches the server whole, as one message.
  EXPECT_EQ(seen[1].data.size(), 6400u);
}

TEST_F(WebSocketPlugin, SeveralBinaryFramesMayShareOnePayload) {
  WsServer server;
  auto id = connect(server.url("/echo"), 7);
  Bytes payload = pattern(8);
  // sizes "3,0,5" cut the 8-byte payload into frames of 3, 0 and 5 bytes, whose sum equals the
  // payload length.
  auto sent = h.call_bytes("plugin:websocket|send", payload,
                           {{"id", std::to_string(id)}, {"type", "Binary"}, {"sizes", "3,0,5"}});
  EXPECT_EQ(sent.kind, Reply::Kind::json) << sent.error;
  auto seen = server.wait_seen(3);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].data, std::string(payload.begin(), payload.begin() + 3));
  // A zero size still produces its own empty frame.
  EXPECT_EQ(seen[1].data, "");
  EXPECT_EQ(seen[2].data, std::string(payload.begin() + 3, payload.end()));
  // The last pair wraps around to the payload size when added.
  for (const char* sizes : {"3,3", "", "3,x,5", "8,", "18446744073709551615,9"}) {
    Reply r = h.call_bytes("plugin:websocket|send", payload,
                           {{"id", std::to_string(id)}, {"type", "Binary"}, {"sizes", sizes}});
    EXPECT_EQ(r.error.rfind("invalid args `message`", 0), 0u) << sizes << ": " << r.error;
  }
}

TEST_F(WebSocketPlugin, FramesLeaveInTheOrderTheyWereHandedOver) {
  WsServer server;
  auto id = connect(server.url("/echo"), 7);
  // Handed over without waiting for one another, as the page's send controller does.
  std::vector<std::future<Reply>> pending;
  // Of the 300 messages, every tenth (i % 10 == 9) is text carrying its index; the other 270 are
  // binary.
  const int n = 300;
  for (int i = 0; i < n; ++i) {
    if (i % 10 == 9) {
      pending.push_back(
          h.start("plugin:websocket|send", {{"id", id}, {"message", {{"type", "Text"}, {"data", std::to_string(i)}}}}));
    } else {
      Bytes b = pattern(6400, i);
      // The index goes into the first two bytes, low byte first. Indexes reach 299, which does not
      // fit in one byte.
      b[0] = static_cast<std::uint8_t>(i & 0xFF);
      b[1] = static_cast<std::uint8_t>(i >> 8);
      pending.push_back(h.start_bytes("plugin:websocket|send", b, {{"id", std::to_string(id)}, {"type", "Binary"}}));
    }
  }
  // Every send must resolve before the server's order is checked.
  for (auto& f : pending) EXPECT_EQ(h.wait(f).kind, Reply::Kind::json);
  auto seen = server.wait_seen(n);
  for (int i = 0; i < n; ++i) {
    if (i % 10 == 9) {
      EXPECT_EQ(seen[i].data, std::to_string(i)) << i;
    } else {
      ASSERT_EQ(seen[i].kind, "binary") << i;
      // The index is rebuilt as low | high << 8. For example, i = 258 arrives as bytes 2 and 1.
      EXPECT_EQ(static_cast<std::uint8_t>(seen[i].data[0]) | (static_cast<std::uint8_t>(seen[i].data[1]) << 8), i);
    }
  }
  // And the echoes reach the page in arrival order.
  auto log = wait_messages(7, n);
  ASSERT_EQ(log.messages.size(), static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    if (i % 10 == 9)
      EXPECT_EQ(log.messages[i]["data"], std::to_string(i));
    else
      EXPECT_EQ(bytes_of(log.messages[i]["data"])[0], i & 0xFF);
  }
}

TEST_F(WebSocketPlugin, PingsGoBothWays) {
  WsServer server;
  auto id = connect(server.url("/echo"), 7);
  // The ping payload is the byte list 97, 98, 99, which the server records as the text "abc".
  EXPECT_EQ(send(id, {{"type", "Ping"}, {"data", {97, 98, 99}}}).kind, Reply::Kind::json);
  auto seen = server.wait_seen(1);
  EXPECT_EQ(seen[0].kind, "ping");
  EXPECT_EQ(seen[0].data, "abc");

  // This asks the server to ping back with the payload "hi".
  send(id, {{"type", "Text"}, {"data", "please ping"}});
  // The server's automatic answer to our ping, then its own ping.
  auto log = wait_messages(7, 2);
  ASSERT_EQ(log.messages.size(), 2u);
  EXPECT_EQ(log.messages[0]["type"], "Pong");
  EXPECT_EQ(text_of(bytes_of(log.messages[0]["data"])), "abc");
  EXPECT_EQ(log.messages[1]["type"], "Ping");
  EXPECT_EQ(text_of(bytes_of(log.messages[1]["data"])), "hi");
}

TEST_F(WebSocketPlugin, ClosingFromThePageEndsWithTheServersCloseAndLaterSendsReject) {
  WsServer server;
  auto id = connect(server.url("/echo"), 7);
  // A page close carries the code 1000 and a reason, both of which the server records.
  Reply closed = send(id, {{"type", "Close"}, {"data", {{"code", 1000}, {"reason", "Disconnected by client"}}}});
  EXPECT_EQ(closed.kind, Reply::Kind::json) << closed.error;
  auto seen = server.wait_seen(1);
  EXPECT_EQ(seen[0].kind, "close");
  EXPECT_EQ(seen[0].code, 1000);
  EXPECT_EQ(seen[0].data, "Disconnected by client");

  // The channel ends once the close exchange completes, so exactly one message is expected.
  auto log = wait_end(7);
  ASSERT_EQ(log.messages.size(), 1u);
  // The server's answering close (this server echoes the code only).
  EXPECT_EQ(log.messages[0]["type"], "Close");
  EXPECT_EQ(log.messages[0]["data"]["code"], 1000);
  // Once closed, the connection refuses further sends with this exact error.
  Reply late = send(id, {{"type", "Text"}, {"data", "too late"}});
  EXPECT_EQ(late.error, "WebSocket protocol error: the connection is closed");
}

TEST_F(WebSocketPlugin, TheServersCloseAndADroppedConnectionBothReachThePageAsClose) {
  WsServer server;
  struct Case {
    const char* command;
    int code;
    const char* reason;  // empty: any text
  };
  std::uint32_t ch = 20;
  // An orderly close from the server and a dropped TCP connection must both end the channel with
  // one Close message. Only the orderly one has a fixed reason.
  for (const Case& c : {Case{"please close", 4000, "bye"}, Case{"please drop", 1006, ""}}) {
    SCOPED_TRACE(c.command);
    ++ch;
    auto id = connect(server.url("/echo"), ch);
    send(id, {{"type", "Text"}, {"data", c.command}});
    auto log = wait_end(ch);
    ASSERT_EQ(log.messages.size(), 1u);
    EXPECT_EQ(log.messages[0]["type"], "Close");
    EXPECT_EQ(log.messages[0]["data"]["code"], c.code);
    // An empty reason skips the reason check, because the text for a drop is not fixed.
    if (*c.reason) {
      EXPECT_EQ(log.messages[0]["data"]["reason"], c.reason);
    }
    // After either ending, binary sends are refused like text sends.
    EXPECT_EQ(send_binary(id, pattern(10)).error, "WebSocket protocol error: the connection is closed");
  }
}

// The connection's socket is never inherited by a program the shell starts, and the
// connection ends with the page that opened it.
TEST_F(WebSocketPlugin, ConnectionsAreClosedOnExecAndEndWithTheirPage) {
  WsServer server;
  auto id = connect(server.url("/echo"), 40);
  // The lambda scans this process's open descriptors for sockets whose peer port is the server's.
  // Only the client end matches, since the server's accepted socket has the client's port as its
  // peer. Descriptors that are not sockets fail getpeername and are skipped.
  auto peers = [&] {
    std::vector<int> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      int fd = std::stoi(entry.path().filename().string());
      sockaddr_in peer{};
      socklen_t len = sizeof peer;
      if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 && peer.sin_family == AF_INET &&
          ntohs(peer.sin_port) == server.port)
        out.push_back(fd);
    }
    return out;
  };
  auto sockets = peers();
  ASSERT_EQ(sockets.size(), 1u);
  // FD_CLOEXEC set means an exec'd program will not inherit the socket.
  EXPECT_TRUE(::fcntl(sockets[0], F_GETFD) & FD_CLOEXEC);

  // Closing the page that opened the connection must close its socket.
  h.app->page_closed("main");
  // The loop polls for up to 200 × 10 ms, which is 2 s, for the socket to go.
  for (int i = 0; i < 200 && !peers().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(peers().empty());
  EXPECT_EQ(send(id, {{"type", "Text"}, {"data", "gone"}}).error, "WebSocket protocol error: the connection is closed");
}

// A page that does not take its messages as fast as the peer sends them holds the reading
// back: only a few messages are ever on their way to it, and all of them arrive in order.
TEST_F(WebSocketPlugin, IncomingMessagesWaitForAPageThatIsBehind) {
  WsServer server;
  auto id = connect(server.url("/echo"), 50);
  // Twelve messages of 1u << 20 = 1048576 bytes each are started without waiting for one another.
  const std::size_t n = 12;
  std::vector<std::future<Reply>> sends;
  for (std::size_t i = 0; i < n; ++i)
    sends.push_back(h.start_bytes("plugin:websocket|send", pattern(1u << 20, static_cast<int>(i)),
                                  {{"id", std::to_string(id)}, {"type", "Binary"}}));
  // The page is busy: nothing posted to it runs for a while. (This server echoes one message
  // at a time, so it too waits once the shell stops reading.)
  std::this_thread::sleep_for(500ms);
  // While the page is idle, at most five posted items may be waiting for it, because reading holds
  // back until the page catches up.
  EXPECT_LE(h.platform.pending(), 5u);
  auto log = wait_messages(50, n);
  ASSERT_EQ(log.messages.size(), n);
  for (std::size_t i = 0; i < n; ++i)
    EXPECT_TRUE(bytes_of(log.messages[i]["data"]) == pattern(1u << 20, static_cast<int>(i))) << i;
  // The sends resolve once the backlog has drained.
  for (auto& f : sends) EXPECT_EQ(h.wait(f).kind, Reply::Kind::json);
}

TEST_F(WebSocketPlugin, FailedConnectsRejectWithTheirReason) {
  WsServer server;
  unsigned short closed_port = net_test::closed_port();
  struct Case {
    std::string url, expected;
    bool prefix;
  };
  // Only the lookup failure is checked as a prefix, because the resolver's text after it varies.
  const Case cases[] = {
      {server.url("/deny"), "WebSocket protocol error: Handshake not finished: server responded with 401", false},
      {"ws://127.0.0.1:" + std::to_string(closed_port) + "/", "IO error: Connection refused (os error 111)", false},
      {"ws://nothing-here.invalid/", "IO error: failed to lookup address information: ", true},
      {"http://127.0.0.1/", "URL error: URL scheme not supported", false},
      {"ws://127.0.0.1:99999/", "URL error: invalid port number", false},
  };
  // The channels are 31 to 35 in case order, so 31 belongs to the "/deny" case.
  std::uint32_t ch = 30;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Reply r = h.call("plugin:websocket|connect", {{"url", c.url}, {"onMessage", channel_arg(++ch)}});
    ASSERT_EQ(r.kind, Reply::Kind::error);
    if (c.prefix)
      EXPECT_EQ(r.error.rfind(c.expected, 0), 0u) << r.error;
    else
      EXPECT_EQ(r.error, c.expected);
  }
  // A refused upgrade releases its channel in the page.
  EXPECT_TRUE(h.channel(31).ended);
}

TEST_F(WebSocketPlugin, MessagesThePluginCannotSendAreRefused) {
  WsServer server;
  auto id = connect(server.url("/echo"), 7);
  const Json bad[] = {
      {{"type", "Close"}, {"data", {{"code", 1006}, {"reason", ""}}}},  // only ever describes a close
      {{"type", "Close"}, {"data", {{"code", 1000}, {"reason", std::string(124, 'r')}}}},
      {{"type", "Ping"}, {"data", Json(std::vector<int>(126, 1))}},
      {{"type", "Binary"}, {"data", {1, 256}}},
      {{"type", "Frame"}, {"data", "x"}},
      {{"data", "no type"}},
  };
  for (const auto& m : bad) {
    Reply r = send(id, m);
    EXPECT_EQ(r.error.rfind("invalid args `message` for command `plugin:websocket|send`", 0), 0u)
        << m.dump() << r.error;
  }
  // An unknown connection id is refused.
  EXPECT_EQ(send(9999, {{"type", "Text"}, {"data", "x"}}).kind, Reply::Kind::error);
  // Still usable afterwards.
  send(id, {{"type", "Text"}, {"data", "still here"}});
  // The refusals leave the connection usable, so the next text is echoed as the first message on
  // the channel.
  EXPECT_EQ(wait_messages(7, 1).messages.at(0)["data"], "still here");
}

// TLS: the certificate must chain to a trusted CA and name the host of the URL.
TEST(WebSocketTls, CertificateAndHostAreVerified) {
  const auto& pki = TestPki::get();
  struct Case {
    std::string host;
    bool other_cert, trust_ca;
    std::string expected;  // empty: connects
  };
  // The cases cover both hosts with the matching certificate and a trusted CA, no trusted CA, and
  // a certificate that names neither the IP address nor the host name.
  const Case cases[] = {
      {"127.0.0.1", false, true, ""},
      {"localhost", false, true, ""},
      {"127.0.0.1", false, false, "TLS error: certificate verify failed: unable to get local issuer certificate"},
      {"127.0.0.1", true, true, "TLS error: certificate verify failed: IP address mismatch"},
      {"localhost", true, true, "TLS error: certificate verify failed: hostname mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + (c.other_cert ? " other" : " server") + (c.trust_ca ? " trusted" : " untrusted"));
    std::optional<ScopedEnv> env;
    // The variable is set only for the cases that trust the CA. The optional keeps it for this
    // iteration only.
    if (c.trust_ca) env.emplace("VLM_EXTRA_CA_FILE", pki.ca.string());
    WsServer server(c.other_cert ? &pki.other_cert : &pki.server_cert, c.other_cert ? &pki.other_key : &pki.server_key);
    // A new harness is created for each case, after the variable is set.
    Harness h(shell::plugins::websocket::init());
    Reply r = h.call("plugin:websocket|connect", {{"url", server.url(c.host, "/echo")}, {"onMessage", channel_arg(5)}});
    if (!c.expected.empty()) {
      EXPECT_EQ(r.error, c.expected);
      continue;
    }
    ASSERT_EQ(r.kind, Reply::Kind::json) << r.error;
    auto id = r.value.get<std::uint32_t>();
    Bytes frame = pattern(6400, 3);
    EXPECT_EQ(h.call_bytes("plugin:websocket|send", frame, {{"id", std::to_string(id)}, {"type", "Binary"}}).kind,
              Reply::Kind::json);
    // The case is a success only once the 6400-byte frame comes back.
    auto log = h.wait_channel(5, [](const ChannelLog& l) { return !l.messages.empty(); });
    ASSERT_FALSE(log.messages.empty());
    EXPECT_EQ(bytes_of(log.messages[0]["data"]), frame);
  }
}

// The CA path can also come from the plugin's "tls" setting instead of the environment variable.
TEST(WebSocketTls, TheInstallationSettingNamesTheExtraCa) {
  const auto& pki = TestPki::get();
  WsServer server(&pki.server_cert, &pki.server_key);
  Harness h(shell::plugins::websocket::init(), [&](shell::AppContext& ctx) {
    ctx.config.plugins["tls"] = {{"extra_ca_file", pki.ca.string()}};
  });
  Reply r = h.call("plugin:websocket|connect", {{"url", server.url("/echo")}, {"onMessage", channel_arg(5)}});
  EXPECT_EQ(r.kind, Reply::Kind::json) << r.error;
}

}  // namespace
