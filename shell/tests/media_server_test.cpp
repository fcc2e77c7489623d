// The loopback media server over real HTTP: whole files and ranges, HEAD, media types, and the
// refusal of everything that lacks the token, the right Host or an admitted path; the byte
// channel's uploads and downloads, answered to the program's own page only.
#include "core/media_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "core/app.h"
#include "core/builder.h"
#include "core/permissions.h"
#include "core/platform.h"
#include "loopback_client.h"
#include "os/error.h"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace stdfs = std::filesystem;
using asio::ip::tcp;

using loopback::Client;
using loopback::Response;

// Byte i is (i*31+7) mod 256, so neighbouring offsets differ and a range taken from the wrong
// place fails to compare. For example, byte 0 is 7, byte 1 is 38 and byte 2 is 69.
std::string file_content(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + 7) & 0xff);
  return s;
}

class MediaServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place, so the string must be writable. canonical then
    // resolves any link in the temporary directory's path, so the paths built with at() are the
    // real ones.
    std::string templ = (stdfs::temp_directory_path() / "vlm-media-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    root_ = stdfs::canonical(templ);
    stdfs::create_directories(root_ / "media");
    content_ = file_content(1000);
    // The name holds a space, so every target built for it depends on percent_encode_component
    // escaping it.
    std::ofstream(root_ / "media/take 1.wav", std::ios::binary) << content_;
    std::ofstream(root_ / "media/secret.txt") << "not admitted";
    std::ofstream(root_ / "media/empty.mp3");
    // The folder is admitted too, so its refusal in a later test comes from its being a folder and
    // not from a lack of admission.
    admitted_ = {at("media/take 1.wav"), at("media/empty.mp3"), at("media")};

    // The admission callback and the observer run on the io threads while the test reads admitted_
    // and served_, so all of them go through mutex_.
    server_ = std::make_unique<shell::MediaServer>(io_, [this](const std::string& path) {
      std::lock_guard l(mutex_);
      return admitted_.count(path) > 0;
    });
    server_->set_observer([this](const shell::MediaServer::Served& s) {
      std::lock_guard l(mutex_);
      served_.push_back(s);
    });
    ASSERT_TRUE(server_->start().ok());
    // Two threads run the shared context; the work guard keeps run() from returning while the
    // server has nothing to do.
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  void TearDown() override {
    // The order matters. The server stops first, then the guard is released and the context
    // stopped, so that run() returns and the joins finish. Only then is the server destroyed, once
    // no thread can still touch it.
    server_->stop();
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
    server_.reset();
    stdfs::remove_all(root_);
  }

  std::string at(const std::string& rel) const { return (root_ / rel).string(); }
  std::string host() const { return "127.0.0.1:" + std::to_string(server_->port()); }
  std::string target(const std::string& path) const {
    // The whole absolute path is encoded as one component, so its slashes do not split it into
    // several segments after the token.
    return "/" + server_->token() + "/" + shell::percent_encode_component(path);
  }
  // Each call opens a fresh connection and asks for it to be closed. emplace leaves alone any Host
  // or Connection the caller passed, so a test can send a wrong Host this way.
  Response get(const std::string& path, std::map<std::string, std::string> headers = {},
               const std::string& method = "GET") {
    headers.emplace("Host", host());
    headers.emplace("Connection", "close");
    return Client(server_->port()).request(method, target(path), headers);
  }

  asio::io_context io_;
  // Declared after io_, so it is built from a live context and destroyed before it.
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::vector<std::thread> threads_;
  std::unique_ptr<shell::MediaServer> server_;
  std::mutex mutex_;
  std::set<std::string> admitted_;
  std::vector<shell::MediaServer::Served> served_;
  stdfs::path root_;
  std::string content_;
};

TEST_F(MediaServerTest, ServesAnAdmittedFileWholeWithItsType) {
  // The base URL is the Host form plus the token; the token must be 64 lowercase hex digits.
  EXPECT_EQ(server_->base_url(), "http://" + host() + "/" + server_->token() + "/");
  EXPECT_EQ(server_->token().size(), 64u);
  EXPECT_EQ(server_->token().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(server_->url_for(at("media/take 1.wav")), "http://" + host() + target(at("media/take 1.wav")));

  Response r = get(at("media/take 1.wav"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "audio/wav");
  EXPECT_EQ(r.header("Content-Length"), "1000");
  EXPECT_EQ(r.header("Accept-Ranges"), "bytes");
  EXPECT_EQ(r.body, content_);

  // HEAD reports the same Content-Length as GET, but the client's parser skips the body, so the
  // body is empty.
  Response head = get(at("media/take 1.wav"), {}, "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), "1000");
  EXPECT_EQ(head.body, "");
}

TEST_F(MediaServerTest, RangesGivePartialContentOrRangeNotSatisfiable) {
  struct Case {
    std::string range;
    int status;
    // first and last are inclusive offsets into content_. For example, bytes=-100 of 1000 bytes
    // gives 900..999, a body of 100 bytes.
    std::size_t first, last;  // of the body, for 206
    std::string content_range;
  } cases[] = {
      {"bytes=0-99", 206, 0, 99, "bytes 0-99/1000"},
      {"bytes=900-", 206, 900, 999, "bytes 900-999/1000"},
      {"bytes=-100", 206, 900, 999, "bytes 900-999/1000"},
      {"bytes=-5000", 206, 0, 999, "bytes 0-999/1000"},
      {"bytes=990-2000", 206, 990, 999, "bytes 990-999/1000"},
      {"bytes=999-999", 206, 999, 999, "bytes 999-999/1000"},
      {"bytes=1000-", 416, 0, 0, "bytes */1000"},
      {"bytes=5-2", 416, 0, 0, "bytes */1000"},
      {"bytes=abc-", 416, 0, 0, "bytes */1000"},
      {"bytes=-0", 416, 0, 0, "bytes */1000"},
      {"bytes=0-1,5-6", 200, 0, 999, ""},  // several ranges: the whole file answers them
      {"items=0-5", 200, 0, 999, ""},      // a unit the server does not know is ignored
  };
  for (const auto& c : cases) {
    Response r = get(at("media/take 1.wav"), {{"Range", c.range}});
    EXPECT_EQ(r.status, c.status) << c.range;
    EXPECT_EQ(r.header("Content-Range"), c.content_range) << c.range;
    // A 416 has no body and no Content-Length to check, so the loop moves on to the next case.
    if (c.status == 416) {
      EXPECT_EQ(r.body, "") << c.range;
      continue;
    }
    // Both the 206 and the 200 cases must return exactly the inclusive span; the 200 cases use
    // 0..999, the whole file.
    EXPECT_EQ(r.body, content_.substr(c.first, c.last - c.first + 1)) << c.range;
    EXPECT_EQ(r.header("Content-Length"), std::to_string(c.last - c.first + 1)) << c.range;
  }
  // An empty file has no byte a range could name, so any range gives 416, yet the whole empty file
  // is still a 200.
  EXPECT_EQ(get(at("media/empty.mp3"), {{"Range", "bytes=0-"}}).status, 416);
  EXPECT_EQ(get(at("media/empty.mp3")).status, 200);

  // What the observer saw: method, status and the Range header, in order. It hears of an answer
  // once the answer has gone out, which may be just after the client has read it.
  std::unique_lock l(mutex_);
  // Waits up to 200 × 10 ms = 2 s for the last answers to reach the observer. The twelve cases
  // plus the two empty-file requests make fourteen.
  for (int i = 0; i < 200 && served_.size() < std::size(cases) + 2; ++i) {
    l.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    l.lock();
  }
  ASSERT_EQ(served_.size(), std::size(cases) + 2);
  EXPECT_EQ(served_[0].status, 206);
  EXPECT_EQ(served_[0].range, "bytes=0-99");
  // The last request was the empty-file GET with no Range, so no range was recorded for it.
  EXPECT_EQ(served_.back().range, std::nullopt);
}

TEST_F(MediaServerTest, OneConnectionCarriesSeveralRequests) {
  // Media elements reuse their connection for the next range.
  Client c(server_->port());
  std::map<std::string, std::string> h = {{"Host", host()}};
  // All four requests share one socket and one buffer, and none of them asks for the connection to
  // be closed.
  Response a = c.request("GET", target(at("media/take 1.wav")), {{"Host", host()}, {"Range", "bytes=0-9"}});
  Response b = c.request("GET", target(at("media/take 1.wav")), {{"Host", host()}, {"Range", "bytes=10-19"}});
  // A refused request must leave the connection usable, since the HEAD after it must still be
  // answered on the same socket.
  Response refused = c.request("GET", target(at("media/secret.txt")), h);
  Response d = c.request("HEAD", target(at("media/take 1.wav")), h);
  EXPECT_EQ(a.body, content_.substr(0, 10));
  EXPECT_EQ(b.body, content_.substr(10, 10));
  EXPECT_EQ(refused.status, 404);
  EXPECT_EQ(d.header("Content-Length"), "1000");
}

TEST_F(MediaServerTest, RefusesWithoutTokenHostOrAdmission) {
  // The link's own name ends in .wav, but the file it reaches is not admitted.
  stdfs::create_symlink(root_ / "media/secret.txt", root_ / "media/alias.wav");
  std::string token = server_->token();
  std::string wav = shell::percent_encode_component(at("media/take 1.wav"));
  std::string other_token = token;
  // Only the first character is changed, so the wrong token still has the right length and differs
  // in one place.
  other_token[0] = other_token[0] == 'a' ? 'b' : 'a';
  struct Case {
    std::string method, target, host;
    int status;
  } cases[] = {
      {"GET", "/" + wav, host(), 404},                              // no token
      {"GET", "/" + other_token + "/" + wav, host(), 404},          // a wrong token
      {"GET", "/" + token.substr(0, 63) + "/" + wav, host(), 404},  // a prefix of it
      {"GET", "/" + token + wav, host(), 404},                      // no separator after it
      {"GET", "/" + token + "/" + wav, "localhost:" + std::to_string(server_->port()), 403},
      {"GET", "/" + token + "/" + wav, "127.0.0.1:1", 403},
      {"GET", "/" + token + "/" + wav, "evil.example", 403},
      {"GET", target(at("media/secret.txt")), host(), 404},                // not admitted
      {"GET", target(at("media/take 1.wav/../secret.txt")), host(), 404},  // ".." out of an admitted name
      {"GET", target(at("media/alias.wav")), host(), 404},                 // a link to a file not admitted
      {"GET", target(at("media")), host(), 404},                           // admitted, but a folder
      {"GET", target(at("media/gone.wav")), host(), 404},
      {"GET", "/" + token + "/" + wav.substr(0, wav.size() - 1) + "%", host(), 404},  // broken escape
      {"GET", "/" + token + "/%2Fetc%2Fpasswd%00.wav", host(), 404},
      {"POST", target(at("media/take 1.wav")), host(), 405},
  };
  for (const auto& c : cases) {
    // Each case uses a fresh connection, so one refusal cannot affect the next.
    Response r = Client(server_->port()).request(c.method, c.target, {{"Host", c.host}, {"Connection", "close"}});
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target << " Host " << c.host;
    // No refusal may carry a body or a Content-Type, so the asker learns nothing beyond the
    // status.
    EXPECT_EQ(r.body, "") << c.target;
    EXPECT_EQ(r.header("Content-Type"), "") << c.target;
  }
  // A request with no Host at all.
  Response none = Client(server_->port()).request("GET", target(at("media/take 1.wav")), {{"Connection", "close"}});
  // A request without a Host is refused like one with a wrong Host.
  EXPECT_EQ(none.status, 403);

  // The admitted file under another name that leads to it is the same file.
  stdfs::create_symlink(root_ / "media/take 1.wav", root_ / "media/same.wav");
  // A link to the admitted file is served with its content, so admission goes by the file reached
  // and not by the name used.
  EXPECT_EQ(get(at("media/same.wav")).body, content_);
}

// True when the server ends the connection within `seconds` (a read sees its end).
bool closed_within(tcp::socket& socket, int seconds) {
  // poll waits up to the limit for the socket to become readable. Readiness may also mean data has
  // arrived, and the read below then reports not closed.
  pollfd p{socket.native_handle(), POLLIN, 0};
  if (::poll(&p, 1, seconds * 1000) != 1) return false;
  char c;
  boost::system::error_code ec;
  socket.read_some(asio::buffer(&c, 1), ec);
  return ec == asio::error::eof || ec == asio::error::connection_reset;
}

// Returns the highest descriptor number open now, read from /proc/self/fd, so a limit just above
// it leaves room for only a few more.
int highest_open_fd() {
  int most = -1;
  for (const auto& e : stdfs::directory_iterator("/proc/self/fd"))
    most = std::max(most, std::stoi(e.path().filename()));
  return most;
}

TEST_F(MediaServerTest, AFailedAcceptIsRetriedAfterAGrowingPauseAndServingResumes) {
  // A client socket made while descriptors remain; it connects once there are none left.
  asio::io_context client_io;
  tcp::socket waiting(client_io);
  // The socket is opened now, while descriptors remain, so connecting it later needs none.
  waiting.open(tcp::v4());
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  struct rlimit few = old;
  // The soft limit is set eight above the highest descriptor; the loop below then fills those
  // eight with /dev/null.
  few.rlim_cur = static_cast<rlim_t>(highest_open_fd() + 8);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
  std::vector<int> filler;
  // The loop ends when open fails. errno must then be EMFILE, which shows the limit was reached
  // and not some other error.
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
  ASSERT_EQ(errno, EMFILE);
  // The kernel completes the connection into the listen queue without the server's help. The
  // server's accept of it then fails for want of a descriptor.
  waiting.connect({asio::ip::make_address("127.0.0.1"), server_->port()});
  // Every accept meanwhile fails for want of a descriptor.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  // Read before the descriptors are freed, so it counts only the failures of the starved period.
  std::size_t failures = server_->accept_failures();
  for (int fd : filler) ::close(fd);
  // Restored before any expectation is checked, so the rest of the process gets its descriptors
  // back whatever the outcome.
  setrlimit(RLIMIT_NOFILE, &old);
  // At least one but fewer than twenty failures in 600 ms shows that the server pauses between
  // tries instead of retrying at once.
  EXPECT_GE(failures, 1u);
  // Tried again at once, this was tens of thousands of tries in that time.
  EXPECT_LT(failures, 20u);

  // The same connection, accepted once descriptors came back, must now be served; a four-byte
  // range gives 206.
  std::string text = "GET " + target(at("media/take 1.wav")) + " HTTP/1.1\r\nHost: " + host() +
                     "\r\nRange: bytes=0-3\r\nConnection: close\r\n\r\n";
  asio::write(waiting, asio::buffer(text));
  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  http::read(waiting, buffer, parser);
  EXPECT_EQ(parser.get().result_int(), 206u);
  EXPECT_EQ(parser.get().body(), content_.substr(0, 4));
}

// A server of its own with few connections, so that a test can fill it.
struct SmallServer {
  // Admits only the one file, by exact string match. The page origin makes the transfer requests
  // answerable.
  SmallServer(asio::io_context& io, const std::string& file, shell::MediaServer::Limits limits)
      : server(io, [file](const std::string& path) { return path == file; }) {
    server.set_limits(limits);
    server.set_page_origin("corvane://localhost");
    EXPECT_TRUE(server.start().ok());
    endpoint = {asio::ip::make_address("127.0.0.1"), server.port()};
    host = "127.0.0.1:" + std::to_string(server.port());
  }
  ~SmallServer() { server.stop(); }
  std::string target(const std::string& path) const {
    return "/" + server.token() + "/" + shell::percent_encode_component(path);
  }
  // The client sockets use their own context, which never runs, because all their I/O is blocking.
  std::unique_ptr<tcp::socket> connect() {
    auto s = std::make_unique<tcp::socket>(client_io);
    s->connect(endpoint);
    return s;
  }
  shell::MediaServer server;
  asio::io_context client_io;
  tcp::endpoint endpoint;
  std::string host;
};

// Same check as closed_within, but in milliseconds; 0 only looks at what has already arrived,
// without waiting.
bool closed_in_ms(tcp::socket& socket, int ms) {
  pollfd p{socket.native_handle(), POLLIN, 0};
  if (::poll(&p, 1, ms) != 1) return false;
  char c;
  boost::system::error_code ec;
  socket.read_some(asio::buffer(&c, 1), ec);
  return ec == asio::error::eof || ec == asio::error::connection_reset;
}

TEST_F(MediaServerTest, WhenFullTheConnectionIdleLongestGivesWaySoThePagesRequestsAreServed) {
  const std::string file = at("media/take 1.wav");
  // Both header timeouts are ten seconds, so no idle connection is cut for time during the test;
  // only a full server can close one.
  SmallServer small(
      io_, file,
      {.sessions = 8, .header_timeout = std::chrono::seconds(10), .busy_header_timeout = std::chrono::seconds(10)});
  // Another process fills the server with connections that never send a request, and opens a
  // new one for each that is closed.
  std::vector<std::unique_ptr<tcp::socket>> idle;
  // The 20 ms gaps give the connections a clear order of age, so idle[0] is the oldest.
  for (int i = 0; i < 8; ++i) {
    idle.push_back(small.connect());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Returns 0 instead of throwing when the connection is cut, so a failed round counts as not
  // served instead of ending the test.
  auto page_request = [&] {
    try {
      return Client(small.server.port())
          .request("GET", small.target(file), {{"Host", small.host}, {"Range", "bytes=0-3"}, {"Connection", "close"}})
          .status;
    } catch (const std::exception&) {
      return 0;
    }
  };
  EXPECT_EQ(page_request(), 206);
  // The first one opened made the room; the others still wait.
  EXPECT_TRUE(closed_in_ms(*idle[0], 2000));
  // A zero wait sees only a close that has already arrived; the other seven must still be open.
  for (int i = 1; i < 8; ++i) EXPECT_FALSE(closed_in_ms(*idle[i], 0)) << i;

  // From now on there are more of them than the server holds (the rest wait in the system's
  // queue), and each one closed is opened again at once, by a thread of its own.
  for (int i = 0; i < 4; ++i) idle.push_back(small.connect());
  // Twelve sockets now compete for eight sessions, with the extra ones waiting in the listen
  // queue.
  std::atomic<bool> holding{true};
  std::atomic<int> reopened{0};
  // This thread replaces each socket the server closes at once, keeping the server full while the
  // page requests run. Connect errors are ignored because the queue may already be full.
  std::thread holder([&] {
    while (holding) {
      for (auto& s : idle)
        if (closed_in_ms(*s, 0)) {
          // Reassigning the pointer closes the old socket before the new one connects.
          s = std::make_unique<tcp::socket>(small.client_io);
          boost::system::error_code ec;
          s->connect(small.endpoint, ec);
          ++reopened;
        }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  int served = 0;
  // All twenty page requests must succeed despite the refilling. reopened > 0 shows the server
  // really did close idle connections during them.
  for (int round = 0; round < 20; ++round) served += page_request() == 206;
  holding = false;
  holder.join();
  EXPECT_EQ(served, 20);
  EXPECT_GT(reopened, 0);
}

TEST_F(MediaServerTest, ConnectionsBusyWithARequestAreNeverCutToMakeRoom) {
  const std::string file = at("media/take 1.wav");
  SmallServer small(io_, file, {.sessions = 3});
  // A 100-byte upload is offered on a fresh file, giving a PUT target for its pieces.
  auto upload = small.server.offer_upload(
      shell::os::UniqueFd(::open(at("media/up.pcm").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)), 0, 100);
  std::string put = "PUT " + upload.substr(upload.find('/', 7)) + "?at=0 HTTP/1.1\r\nHost: " + small.host +
                    "\r\nOrigin: corvane://localhost\r\nContent-Length: 10\r\n\r\n";
  // Three uploads of a piece, each with its head sent and its body not yet.
  std::vector<std::unique_ptr<tcp::socket>> busy;
  for (int i = 0; i < 3; ++i) {
    busy.push_back(small.connect());
    // Each busy connection sends its head and five of the ten body bytes it declared, leaving its
    // request unfinished.
    asio::write(*busy.back(), asio::buffer(put + "01234"));
  }
  // Gives the server time to take all three as busy before the fourth connection arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto extra = small.connect();
  // No idle connection exists to give way, so the new one is closed instead.
  EXPECT_TRUE(closed_in_ms(*extra, 3000)) << "no room: the new connection is closed";
  for (auto& s : busy) EXPECT_FALSE(closed_in_ms(*s, 0));

  // Each finishes its piece; the answers come, and the connection that finished first, now idle,
  // is the one that gives way to the next new connection.
  for (auto& s : busy) {
    // The other five bytes complete each piece, and the server answers with 204.
    asio::write(*s, asio::buffer(std::string("56789")));
    boost::beast::flat_buffer buffer;
    http::response_parser<http::empty_body> answer;
    http::read(*s, buffer, answer);
    EXPECT_EQ(answer.get().result_int(), 204u);
    // The pause orders the three by when they became idle, busy[0] first.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // This fourth connection needs room. busy[0], idle the longest, must be closed, and busy[2],
  // idle the shortest, must stay open.
  Response r = Client(small.server.port()).request("HEAD", small.target(file), {{"Host", small.host}});
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(closed_in_ms(*busy[0], 2000));
  EXPECT_FALSE(closed_in_ms(*busy[2], 0));
}

TEST_F(MediaServerTest, AHeadHasLessTimeWhileTheServerFillsUp) {
  const std::string file = at("media/take 1.wav");
  // With one connection the ten-second header time applies; once more than half of the eight
  // sessions are in use, the 300 ms one does.
  SmallServer small(io_, file,
                    {.sessions = 8,
                     .header_timeout = std::chrono::seconds(10),
                     .busy_header_timeout = std::chrono::milliseconds(300)});
  auto calm = small.connect();
  // 600 ms is twice the short timeout, so calm still being open shows it got the long one.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_FALSE(closed_in_ms(*calm, 0)) << "one connection of eight has the whole time";
  std::vector<std::unique_ptr<tcp::socket>> more;
  // This makes five connections of eight, more than half.
  for (int i = 0; i < 4; ++i) more.push_back(small.connect());
  // Half full and more: each new connection has the shorter time.
  EXPECT_TRUE(closed_in_ms(*more.back(), 3000));
  EXPECT_FALSE(closed_in_ms(*calm, 0));
}

TEST_F(MediaServerTest, AHeaderHasSecondsToArriveWhileAnIdleConnectionMayWait) {
  // A server of its own, whose header time a test can wait out.
  shell::MediaServer server(io_, [this](const std::string& path) { return path == at("media/take 1.wav"); });
  // The header time is 300 ms, and with 64 sessions the three connections below are far from
  // filling the server.
  server.set_limits({.sessions = 64, .header_timeout = std::chrono::milliseconds(300)});
  ASSERT_TRUE(server.start().ok());
  tcp::endpoint endpoint{asio::ip::make_address("127.0.0.1"), server.port()};
  // There is no Connection: close, so the server keeps the connection open after answering.
  std::string request = "HEAD /" + server.token() + "/" + shell::percent_encode_component(at("media/take 1.wav")) +
                        " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n\r\n";

  asio::io_context client_io;
  tcp::socket silent(client_io), trickling(client_io), idle(client_io);
  silent.connect(endpoint);
  trickling.connect(endpoint);
  idle.connect(endpoint);
  // A finished request leaves its connection waiting for the next as long as an idle one may.
  asio::write(idle, asio::buffer(request));
  boost::beast::flat_buffer buffer;
  http::response_parser<http::empty_body> first;
  first.skip(true);
  // skip is needed because the request is HEAD; without it the parser would wait for
  // Content-Length bytes of body.
  http::read(idle, buffer, first);
  EXPECT_EQ(first.get().result_int(), 200u);

  // One byte of the header every 100 ms keeps nothing open.
  bool trickle_cut = false;
  // At one byte per 100 ms, the header takes seconds to send, well past 300 ms, so being cut shows
  // the time covers the whole header and not each byte.
  for (std::size_t i = 0; i < request.size() && !trickle_cut; ++i) {
    boost::system::error_code ec;
    asio::write(trickling, asio::buffer(&request[i], 1), ec);
    // A failed write or a close already seen both mean the server has cut the connection.
    trickle_cut = ec || closed_within(trickling, 0);
    if (!trickle_cut) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(trickle_cut || closed_within(trickling, 5)) << "a header trickled in";
  EXPECT_TRUE(closed_within(silent, 5)) << "a connection that sent nothing";

  // The idle one, long past the header's time, still takes its next request.
  asio::write(idle, asio::buffer(request));
  http::response_parser<http::empty_body> second;
  second.skip(true);
  http::read(idle, buffer, second);
  EXPECT_EQ(second.get().result_int(), 200u);
  server.stop();
}

// Sockets of 127.0.0.1 at this port: the listening one and the connections it took.
TEST_F(MediaServerTest, ItsSocketsAreClosedOnExec) {
  // The client stays open, so the server's accepted socket still exists while the descriptors are
  // scanned.
  Client c(server_->port());
  EXPECT_EQ(c.request("HEAD", target(at("media/take 1.wav")), {{"Host", host()}}).status, 200);
  int found = 0;
  for (const auto& e : stdfs::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(e.path().filename());
    sockaddr_in a{};
    socklen_t len = sizeof a;
    // getsockname fails on anything but a socket, so those are skipped. The client's own socket
    // has a different local port, so only the server's sockets match.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET ||
        ntohs(a.sin_port) != server_->port())
      continue;
    ++found;
    // FD_CLOEXEC keeps a program started by exec from inheriting the listener or the connection.
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
  }
  EXPECT_EQ(found, 2);  // the listener and the one connection
}

TEST_F(MediaServerTest, StopClosesOpenConnectionsAndTheTokenChangesPerRun) {
  Client idle(server_->port());
  Response r = idle.request("GET", target(at("media/take 1.wav")), {{"Host", host()}, {"Range", "bytes=0-0"}});
  EXPECT_EQ(r.status, 206);
  std::string first_token = server_->token();
  server_->stop();
  // The client never asked to close, so only the server's stop can have ended the connection.
  EXPECT_TRUE(idle.closed_by_server());
  EXPECT_EQ(server_->base_url(), "");
  // A stopped server does not start again; a new instance is needed, and it draws a different
  // token.
  EXPECT_FALSE(server_->start().ok());

  shell::MediaServer again(io_, [](const std::string&) { return true; });
  ASSERT_TRUE(again.start().ok());
  EXPECT_NE(again.token(), first_token);
  again.stop();
}

// ---------------------------------------------------------------------------------------------
// Transfers: the byte channel of the file commands.

constexpr const char* kOrigin = "corvane://localhost";

// Sets the page origin, which every request made through send() carries unless the caller gives
// another.
class TransferTest : public MediaServerTest {
 protected:
  void SetUp() override {
    MediaServerTest::SetUp();
    server_->set_page_origin(kOrigin);
  }
  // The target of a transfer address ("/TOKEN/transfer/TICKET").
  std::string target_of(const std::string& url) const { return url.substr(url.find('/', 7)); }
  // Like get, but it also adds the page's Origin when none is given, plus an optional body whose
  // Content-Length the client adds.
  Response send(const std::string& method, const std::string& target, std::map<std::string, std::string> headers = {},
                const std::string* body = nullptr) {
    headers.emplace("Host", host());
    headers.emplace("Connection", "close");
    headers.emplace("Origin", kOrigin);
    return Client(server_->port()).request(method, target, headers, body);
  }
  Response put(const std::string& target, const std::string& body) { return send("PUT", target, {}, &body); }
  shell::os::UniqueFd open_file(const std::string& rel, int flags) {
    return shell::os::UniqueFd(::open(at(rel).c_str(), flags | O_CLOEXEC, 0600));
  }
  std::string read_back(const std::string& rel) {
    std::ifstream in(at(rel), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};

TEST_F(TransferTest, AnUploadWritesEachPieceWhereItBelongsAndEndsWithTheLast) {
  // A ten-byte upload at file offset 0; the test sends its pieces out of order.
  std::string url = server_->offer_upload(open_file("media/up.pcm", O_WRONLY | O_CREAT | O_TRUNC), 0, 10);
  ASSERT_EQ(url.rfind(server_->base_url() + "transfer/", 0), 0u) << url;
  std::string t = target_of(url);
  EXPECT_EQ(server_->open_transfers(), 1u);

  // The second half is sent first. The transfer stays open, since five of the ten bytes are still
  // missing.
  Response second = put(t + "?at=5", "world");
  EXPECT_EQ(second.status, 204);
  EXPECT_EQ(second.header("Access-Control-Allow-Origin"), kOrigin);
  EXPECT_EQ(server_->open_transfers(), 1u);
  // Bytes 0..4 complete the ten, so the transfer ends and open_transfers drops to 0.
  EXPECT_EQ(put(t + "?at=0", "hello").status, 204);
  EXPECT_EQ(read_back("media/up.pcm"), "helloworld");
  EXPECT_EQ(server_->open_transfers(), 0u);

  // Ended: the address takes nothing more.
  Response late = put(t + "?at=0", "HELLO");
  EXPECT_EQ(late.status, 404);
  EXPECT_EQ(late.body, "the file transfer has ended or never began");
  EXPECT_EQ(read_back("media/up.pcm"), "helloworld");

  // Appending: pieces land after what the file held.
  url = server_->offer_upload(open_file("media/up.pcm", O_WRONLY), 10, 3);
  // The offer's offset of 10 is added to each piece's at, so at=0 writes at file byte 10.
  EXPECT_EQ(put(target_of(url) + "?at=0", "!!!").status, 204);
  EXPECT_EQ(read_back("media/up.pcm"), "helloworld!!!");
}

TEST_F(TransferTest, ADownloadAnswersRangesOfItsOwnBytesAndEndsOnceAllWereSent) {
  std::ofstream(at("media/down.pcm"), std::ios::binary) << "0123456789abc";
  // A six-byte download from file offset 3. Ranges count from that offset, so bytes=0-2 gives
  // "345" and the total in Content-Range is 6.
  std::string t = target_of(server_->offer_download(open_file("media/down.pcm", O_RDONLY), 3, 6));

  Response head = send("HEAD", t);
  EXPECT_EQ(head.header("Content-Length"), "6");
  Response first = send("GET", t, {{"Range", "bytes=0-2"}});
  EXPECT_EQ(first.status, 206);
  EXPECT_EQ(first.body, "345");
  EXPECT_EQ(first.header("Content-Range"), "bytes 0-2/6");
  EXPECT_EQ(first.header("Access-Control-Allow-Origin"), kOrigin);
  EXPECT_EQ(server_->open_transfers(), 1u);
  // Bytes 3..5 are the last ones not yet sent; once all six have gone, the transfer ends.
  EXPECT_EQ(send("GET", t, {{"Range", "bytes=3-"}}).body, "678");
  EXPECT_EQ(server_->open_transfers(), 0u);
  EXPECT_EQ(send("GET", t).status, 404);

  std::string whole = target_of(server_->offer_download(open_file("media/down.pcm", O_RDONLY), 0, 13));
  EXPECT_EQ(send("GET", whole).body, "0123456789abc");
}

TEST_F(TransferTest, OnlyTheProgramsOwnPageWithTheTokenAndALiveTicketIsAnswered) {
  std::string t = target_of(server_->offer_upload(open_file("media/up.pcm", O_WRONLY | O_CREAT), 0, 4));
  // The ticket is the last path segment of the target.
  std::string ticket = t.substr(t.rfind('/') + 1);
  std::string body = "abcd";
  struct Case {
    const char* what;
    std::string method, target;
    std::map<std::string, std::string> headers;
    int status;
    std::string text;
  } cases[] = {
      {"no token", "PUT", "/transfer/" + ticket + "?at=0", {}, 404, ""},
      {"another token", "PUT", "/" + std::string(64, 'a') + "/transfer/" + ticket + "?at=0", {}, 404, ""},
      {"another origin", "PUT", t + "?at=0", {{"Origin", "http://127.0.0.1:8000"}}, 403, ""},
      {"a page of the same scheme elsewhere", "PUT", t + "?at=0", {{"Origin", "corvane://evil"}}, 403, ""},
      {"an unknown ticket",
       "PUT",
       t.substr(0, t.size() - 1) + (t.back() == '0' ? "1" : "0") + "?at=0",
       {},
       404,
       "the file transfer has ended or never began"},
      {"no offset", "PUT", t, {}, 400, "a piece needs its offset (at=N)"},
      {"a bad offset", "PUT", t + "?at=1x", {}, 400, "a piece needs its offset (at=N)"},
      {"past the end", "PUT", t + "?at=1", {}, 400, "the piece lies outside the file"},
      {"an offset that wraps", "PUT", t + "?at=18446744073709551615", {}, 400, "the piece lies outside the file"},
      {"reading an upload", "GET", t, {}, 405, ""},
  };
  // A case's own Origin wins, because emplace adds the page's only when it is missing. The
  // wrapping offset is the largest 64-bit value, so adding the 4 bytes would overflow; it must be
  // refused rather than wrap to a small position.
  for (const auto& c : cases) {
    auto headers = c.headers;
    headers.emplace("Host", host());
    headers.emplace("Connection", "close");
    headers.emplace("Origin", kOrigin);
    // Only PUT sends the body, so the GET case has none.
    Response r = Client(server_->port()).request(c.method, c.target, headers, c.method == "PUT" ? &body : nullptr);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.body, c.text) << c.what;
    // A refused origin learns nothing it could read.
    if (c.status == 403) EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "") << c.what;
  }
  Response no_origin =
      Client(server_->port()).request("PUT", t + "?at=0", {{"Host", host()}, {"Connection", "close"}}, &body);
  // With no Origin at all, the piece is refused.
  EXPECT_EQ(no_origin.status, 403);
  // The file is still empty, so none of the refused requests above wrote a byte.
  EXPECT_EQ(read_back("media/up.pcm"), "");

  // The preflight of the page's own requests, and of nobody else's.
  Response pre = send("OPTIONS", t + "?at=0", {{"Access-Control-Request-Method", "PUT"}});
  EXPECT_EQ(pre.status, 204);
  EXPECT_EQ(pre.header("Access-Control-Allow-Origin"), kOrigin);
  EXPECT_EQ(pre.header("Access-Control-Allow-Methods"), "GET, PUT");
  // The allowed headers must include Range, which the page's partial downloads send.
  EXPECT_NE(pre.header("Access-Control-Allow-Headers").find("Range"), std::string::npos);
  Response foreign = send("OPTIONS", t, {{"Origin", "http://localhost"}});
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(foreign.header("Access-Control-Allow-Origin"), "");

  // Still waiting for its bytes after all that.
  EXPECT_EQ(put(t + "?at=0", body).status, 204);
  EXPECT_EQ(read_back("media/up.pcm"), "abcd");
}

TEST_F(TransferTest, AWriteErrorIsTheAnswerInTheFileCommandsWords) {
  // A file-size limit makes the disk refuse the bytes past it, as a full disk would.
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Without ignoring SIGXFSZ, writing past the limit would kill the test process instead of
  // failing with EFBIG.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  // Offered before the limit is lowered.
  std::string t = target_of(server_->offer_upload(open_file("media/up.pcm", O_WRONLY | O_CREAT), 0, 8192));
  struct rlimit small = old;
  // With a 4096-byte limit, an 8192-byte piece cannot be written whole.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  Response first = put(t + "?at=0", std::string(8192, 'x'));
  Response again = put(t + "?at=0", std::string(8192, 'y'));
  // Restored right after the two requests, before any expectation is checked.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(first.status, 500);
  EXPECT_EQ(first.body, shell::os::os_error_text(EFBIG));
  EXPECT_EQ(first.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(first.header("Access-Control-Allow-Origin"), kOrigin);
  // Every later piece hears of the failure too.
  EXPECT_EQ(again.status, 500);
  // The second piece must get exactly the same text as the first, not an error of its own.
  EXPECT_EQ(again.body, first.body);
}

TEST_F(TransferTest, TransfersEndWithTheServerAndAreCapped) {
  std::ofstream(at("media/down.pcm"), std::ios::binary) << "data";
  std::string first = target_of(server_->offer_download(open_file("media/down.pcm", O_RDONLY), 0, 4));
  // Seventy more offers on top of the first; the test expects the count to stop at 64.
  for (int i = 0; i < 70; ++i) (void)server_->offer_download(open_file("media/down.pcm", O_RDONLY), 0, 4);
  EXPECT_EQ(server_->open_transfers(), 64u);
  EXPECT_EQ(send("GET", first).status, 404);  // the one unused the longest made room
  server_->stop();
  EXPECT_EQ(server_->open_transfers(), 0u);
  // After stop, an offer returns an empty address.
  EXPECT_EQ(server_->offer_download(open_file("media/down.pcm", O_RDONLY), 0, 4), "");
}

TEST(MediaTypes, ByExtensionInAnyCase) {
  struct Case {
    const char* name;
    const char* type;
  } cases[] = {
      {"a.wav", "audio/wav"},
      {"/x/b.MP3", "audio/mpeg"},
      {"c.m4a", "audio/mp4"},
      {"d.aac", "audio/aac"},
      {"e.ogg", "audio/ogg"},
      {"f.oga", "audio/ogg"},
      {"g.opus", "audio/ogg"},
      {"h.flac", "audio/flac"},
      {"i.webm", "video/webm"},
      {"j.mp4", "video/mp4"},
      {"k.m4v", "video/mp4"},
      {"l.mov", "video/quicktime"},
      {"m.mkv", "video/x-matroska"},
      {"n.avi", "video/x-msvideo"},
      {"o.wma", "audio/x-ms-wma"},
      {"p.amr", "audio/amr"},
      {"q.txt", "application/octet-stream"},
      {"/x.wav/noext", "application/octet-stream"},
      {".wav", "application/octet-stream"},
  };
  // The type goes by the final extension in any case. A dot that appears only in a folder name, or
  // a name that is nothing but ".wav", gives the generic type.
  for (const auto& c : cases) EXPECT_EQ(shell::media_type_for(c.name), c.type) << c.name;
}

// ---------------------------------------------------------------------------------------------
// The server as the application runs it

class NoDisplay final : public shell::Platform {
 public:
  // Posted work runs at once on the calling thread, so anything the app posts to the main thread
  // happens synchronously within the test.
  void post_main(std::function<void()> fn) override { fn(); }
  bool on_main_thread() const override { return true; }
  void eval_script(const std::string&, const std::string&) override {}
  std::vector<std::string> window_labels() const override { return {"main"}; }
  void exit(int) override {}
};

TEST(AppMedia, AdmittedFilesAreServedAndThePageLearnsTheAddress) {
  std::string templ = (stdfs::temp_directory_path() / "vlm-appmedia-XXXXXX").string();
  ASSERT_NE(mkdtemp(templ.data()), nullptr);
  stdfs::path root = stdfs::canonical(templ);
  std::ofstream(root / "song.data") << "ID3-data";
  std::ofstream(root / "other.mp3") << "other";
  stdfs::create_symlink(root / "song.data", root / "dropped.mp3");

  auto app = shell::Builder::default_builder().into_app(shell::AppContext{});
  NoDisplay platform;
  app->attach_platform(&platform);
  // With a platform attached, the server must have a base URL, and the page's init scripts must
  // carry it as mediaBase.
  std::string base = app->media_server().base_url();
  ASSERT_FALSE(base.empty());
  EXPECT_NE(app->plugin_init_scripts().find("mediaBase=\"" + base + "\""), std::string::npos);

  // Admitting by a link admits the file it leads to, under either name.
  app->admit_asset_path((root / "dropped.mp3").string());
  // Admitting by the link admits the file it leads to, but no other file in the folder.
  EXPECT_TRUE(app->asset_path_admitted((root / "song.data").string()));
  EXPECT_FALSE(app->asset_path_admitted((root / "other.mp3").string()));

  auto& server = app->media_server();
  auto fetch = [&](const std::string& path) {
    return Client(server.port())
        .request("GET", "/" + server.token() + "/" + shell::percent_encode_component(path),
                 {{"Host", "127.0.0.1:" + std::to_string(server.port())}, {"Connection", "close"}});
  };
  // The type follows the name asked for, the one the user dropped.
  Response dropped = fetch((root / "dropped.mp3").string());
  EXPECT_EQ(dropped.body, "ID3-data");
  EXPECT_EQ(dropped.header("Content-Type"), "audio/mpeg");
  EXPECT_EQ(fetch((root / "song.data").string()).header("Content-Type"), "application/octet-stream");
  // other.mp3 was never admitted, so it gets 404 even though it exists.
  EXPECT_EQ(fetch((root / "other.mp3").string()).status, 404);
  // The app is shut down before the files it served are removed.
  app->shutdown();
  stdfs::remove_all(root);
}

}  // namespace
