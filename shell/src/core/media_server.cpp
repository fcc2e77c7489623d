#include "core/media_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <cctype>
#include <charconv>
#include <chrono>
#include <limits>
#include <list>
#include <mutex>

#include "core/byte_channel.h"
#include "core/permissions.h"
#include "os/error.h"
#include "os/open_resolved.h"

namespace shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// A connection that neither sends a request nor takes any of its answer for this long is closed.
constexpr auto kIdleTimeout = std::chrono::seconds(60);
// After a failed accept the next try waits this long, twice as long after each further failure,
// up to the most; a connection taken starts the count again.
constexpr auto kAcceptRetryFirst = std::chrono::milliseconds(10);
constexpr auto kAcceptRetryMost = std::chrono::seconds(1);
constexpr std::size_t kChunk = 1024 * 1024;
constexpr std::size_t kHeaderLimit = 16 * 1024;

std::string_view sv(beast::string_view s) { return {s.data(), s.size()}; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Compares without an early exit, so the time taken tells nothing about the token.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string status_line(int status) {
  switch (status) {
    case 200: return "200 OK";
    case 204: return "204 No Content";
    case 206: return "206 Partial Content";
    case 400: return "400 Bad Request";
    case 403: return "403 Forbidden";
    case 404: return "404 Not Found";
    case 405: return "405 Method Not Allowed";
    case 411: return "411 Length Required";
    case 416: return "416 Range Not Satisfiable";
    default: return "500 Internal Server Error";
  }
}

// One byte range of a file of `size` bytes, from a Range header.
struct ByteRange {
  std::uint64_t first = 0, last = 0;  // inclusive
};
enum class RangeKind { none, single, unsatisfiable };
struct RangeRequest {
  RangeKind kind = RangeKind::none;
  ByteRange range;
};
// A header that is not one "bytes=" range (several ranges) is served whole, as if absent;
// a malformed or out-of-bounds range is unsatisfiable.
RangeRequest parse_range(std::string_view header, std::uint64_t size) {
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  };
  header = trim(header);
  constexpr std::string_view unit = "bytes=";
  // Another unit, or several ranges: the whole file is a valid answer to either.
  if (header.size() < unit.size() || lowered(header.substr(0, unit.size())) != unit) return {};
  std::string_view ranges = trim(header.substr(unit.size()));
  if (ranges.find(',') != std::string_view::npos) return {};

  RangeRequest bad{RangeKind::unsatisfiable, {}};
  auto dash = ranges.find('-');
  if (dash == std::string_view::npos) return bad;
  std::string_view a = trim(ranges.substr(0, dash)), b = trim(ranges.substr(dash + 1));
  auto number = [](std::string_view s, std::uint64_t& out) {
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
  };
  std::uint64_t first = 0, last = 0;
  if (a.empty()) {
    // "-N": the last N bytes.
    std::uint64_t n = 0;
    if (!number(b, n) || n == 0 || size == 0) return bad;
    first = n >= size ? 0 : size - n;
    return {RangeKind::single, {first, size - 1}};
  }
  if (!number(a, first) || first >= size) return bad;
  if (b.empty()) return {RangeKind::single, {first, size - 1}};
  if (!number(b, last) || last < first) return bad;
  return {RangeKind::single, {first, std::min(last, size - 1)}};
}

}  // namespace

// One connection; its handlers run one at a time on the connection's strand.
class MediaServerSession;

struct MediaServer::State : std::enable_shared_from_this<MediaServer::State> {
  explicit State(asio::io_context& io, Admitted a)
      : io(io),
        acceptor(asio::make_strand(io)),
        retry(acceptor.get_executor()),
        admitted(std::move(a)),
        channel(std::make_shared<ByteChannel>(io)) {}

  asio::io_context& io;
  tcp::acceptor acceptor;
  // On the acceptor's strand: the wait after a failed accept, and how long the next one will be.
  asio::steady_timer retry;
  std::chrono::milliseconds retry_after{0};
  std::atomic<std::size_t> accept_failures{0};
  MediaServer::Limits limits;  // fixed once started
  Admitted admitted;
  std::string token;
  std::uint16_t port = 0;
  std::string host;  // "127.0.0.1:PORT"

  mutable std::mutex mutex;
  bool running = false;
  Observer observer;
  std::list<std::weak_ptr<MediaServerSession>> sessions;
  // The file commands' transfers, answered under "/TOKEN/transfer/".
  std::shared_ptr<ByteChannel> channel;

  void accept();
  void take(int fd);
  // The time a request head has to arrive: shorter while the server is filling up.
  std::chrono::milliseconds header_time();
  // Under the mutex: the connections open and not giving way.
  std::size_t open_sessions() const;
  // Before a connection is taken: how long to leave it waiting, if the server has no room yet.
  std::optional<std::chrono::milliseconds> make_room();
  void accept_failed();
  // The address of a transfer's ticket; empty when the transfer was not taken.
  std::string transfer_url(const std::string& ticket) const {
    return ticket.empty() ? std::string() : "http://" + host + "/" + token + "/transfer/" + ticket;
  }
  void observe(const Served& s) {
    Observer o;
    {
      std::lock_guard l(mutex);
      o = observer;
    }
    if (o) o(s);
  }
};

class MediaServerSession : public std::enable_shared_from_this<MediaServerSession> {
 public:
  MediaServerSession(tcp::socket socket, std::shared_ptr<MediaServer::State> server)
      : stream_(std::move(socket)), server_(std::move(server)) {}

  void start() { read_request(); }

  void close() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
      beast::error_code ec;
      self->stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
      self->stream_.close();
    });
  }

  // Whether the connection waits for a request head, and since when (read by the server's
  // accept under its mutex, while the connection's own strand changes them).
  bool waiting() const { return waiting_ && !giving_way_; }
  std::chrono::steady_clock::time_point waiting_since() const {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(waiting_since_.load()));
  }
  bool giving_way() const { return giving_way_; }

  // Closes the connection for a new one, unless its request head has come meanwhile: a request
  // under way is never cut.
  void give_way() {
    giving_way_ = true;
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
      if (!self->waiting_) {
        self->giving_way_ = false;
        return;
      }
      beast::error_code ec;
      self->stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
      self->stream_.close();
    });
  }

 private:
  using Parser = http::request_parser<http::buffer_body>;

  void read_request() {
    waiting_since_ = std::chrono::steady_clock::now().time_since_epoch().count();
    waiting_ = true;
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    // A body is read only for an upload's piece, whose length is checked against the upload's
    // own before a byte of it is read; the header alone says nothing yet. (boost::none would
    // refuse every length here: this Boost compares a length against an empty limit as larger.)
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    cors_.clear();
    transfer_.reset();
    // A new connection has its first header within the header's time. Between requests a
    // connection may wait as long as an idle one, and the header's time starts at its first byte.
    if (first_request_ || buffer_.size() > 0) return read_header();
    stream_.expires_after(kIdleTimeout);
    stream_.async_read_some(buffer_.prepare(kHeaderLimit),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->buffer_.commit(n);
                              if (ec) return self->stream_.close();
                              self->read_header();
                            });
  }

  void read_header() {
    first_request_ = false;
    stream_.expires_after(server_->header_time());
    http::async_read_header(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        // A malformed request gets a plain refusal; a closed or idle connection just ends.
        if (ec != http::error::end_of_stream && ec != beast::error::timeout && ec != asio::error::operation_aborted &&
            ec != asio::error::connection_reset && ec != asio::error::eof)
          self->answer_status(400, "", std::nullopt, false);
        else
          self->stream_.close();
        return;
      }
      self->waiting_ = false;
      self->handle();
    });
  }

  void handle() {
    const auto& req = parser_->get();
    keep_alive_ = req.keep_alive();
    // Only an upload reads a request body; after any other request that has one the connection ends.
    if (!parser_->is_done() && req.method() != http::verb::put) keep_alive_ = false;
    std::string method(sv(req.method_string()));
    std::optional<std::string> range;
    if (auto it = req.find(http::field::range); it != req.end()) range = std::string(sv(it->value()));

    auto host = req.find(http::field::host);
    if (host == req.end() || lowered(sv(host->value())) != server_->host)
      return answer_status(403, method, range, true);

    // The target is "/TOKEN/<encoded absolute path>" or "/TOKEN/transfer/TICKET"; anything after
    // "?" or "#" is no part of a file name. An encoded absolute path begins "%2F", never "transfer/".
    std::string_view full(req.target().data(), req.target().size());
    std::string_view target = full.substr(0, full.find_first_of("?#"));
    std::string_view query;
    if (auto q = full.find('?'); q != std::string_view::npos) query = full.substr(q + 1, full.find('#', q) - q - 1);
    const std::string& token = server_->token;
    if (target.size() < token.size() + 2 || target[0] != '/' || target[token.size() + 1] != '/' ||
        !same_secret(target.substr(1, token.size()), token))
      return answer_status(404, method, range, true);
    std::string_view rest = target.substr(token.size() + 2);
    constexpr std::string_view kTransfer = "transfer/";
    if (rest.substr(0, kTransfer.size()) == kTransfer) return handle_transfer(rest.substr(kTransfer.size()), query);

    bool head = req.method() == http::verb::head;
    if (req.method() != http::verb::get && !head) return answer_status(405, method, range, true);

    auto path = percent_decode(target.substr(token.size() + 1));
    std::optional<std::string> resolved;
    if (path) resolved = resolve_scope_path(*path);
    if (!resolved || !server_->admitted || !server_->admitted(*resolved))
      return answer_status(404, method, range, true);

    // The resolved path holds no links; one that turns up on the way now is not followed.
    auto opened = os::open_resolved(*resolved, O_RDONLY | O_NONBLOCK);
    struct stat st;
    if (!opened || fstat(opened.value().get(), &st) != 0 || !S_ISREG(st.st_mode))
      return answer_status(404, method, range, true);
    // The type follows the name the page asked for (the dropped file's), not where a link leads.
    send_file(std::move(opened).value(), 0, static_cast<std::uint64_t>(st.st_size), media_type_for(*path), head);
  }

  // Answers GET or HEAD with the `size` bytes of `file` from `base`, whole or the asked range.
  void send_file(os::UniqueFd file, std::uint64_t base, std::uint64_t size, const std::string& type, bool head,
                 const std::shared_ptr<Transfer>& transfer = nullptr) {
    const auto& req = parser_->get();
    std::string method(sv(req.method_string()));
    std::optional<std::string> range;
    if (auto it = req.find(http::field::range); it != req.end()) range = std::string(sv(it->value()));
    RangeRequest rr = range ? parse_range(*range, size) : RangeRequest{};
    std::string head_text;
    int status = 200;
    std::uint64_t first = 0, count = size;
    if (rr.kind == RangeKind::unsatisfiable) {
      status = 416;
      head_text = "Content-Range: bytes */" + std::to_string(size) + "\r\nContent-Length: 0\r\n";
      count = 0;
    } else if (rr.kind == RangeKind::single) {
      status = 206;
      first = rr.range.first;
      count = rr.range.last - rr.range.first + 1;
      head_text = "Content-Type: " + type + "\r\nContent-Range: bytes " + std::to_string(first) + "-" +
                  std::to_string(rr.range.last) + "/" + std::to_string(size) +
                  "\r\nContent-Length: " + std::to_string(count) + "\r\n";
    } else {
      head_text = "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(size) + "\r\n";
    }
    // A download ends once every byte of it has been promised to an answer.
    if (transfer && !head && count > 0) server_->channel->promise(transfer, count);
    header_ = "HTTP/1.1 " + status_line(status) + "\r\n" + head_text + cors_ +
              "Accept-Ranges: bytes\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n" +
              (keep_alive_ ? "Connection: keep-alive\r\n" : "Connection: close\r\n") + "\r\n";
    served_ = MediaServer::Served{method, status, range};
    file_ = std::move(file);
    offset_ = base + first;
    remaining_ = head ? 0 : count;
    stream_.expires_after(kIdleTimeout);
    asio::async_write(stream_, asio::buffer(header_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->finish(false);
      self->send_body();
    });
  }

  void send_body() {
    if (remaining_ == 0) return finish(true);
    chunk_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, kChunk)));
    ssize_t n;
    do {
      n = ::pread(file_.get(), chunk_.data(), chunk_.size(), static_cast<off_t>(offset_));
    } while (n < 0 && errno == EINTR);
    // A file that shrank while being served: the length already went out, so the connection must end.
    if (n <= 0) return finish(false);
    chunk_.resize(static_cast<std::size_t>(n));
    offset_ += static_cast<std::uint64_t>(n);
    remaining_ -= static_cast<std::uint64_t>(n);
    stream_.expires_after(kIdleTimeout);
    asio::async_write(stream_, asio::buffer(chunk_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->finish(false);
      self->send_body();
    });
  }

  // --- transfers ------------------------------------------------------------------------------

  void handle_transfer(std::string_view ticket, std::string_view query) {
    const auto& req = parser_->get();
    std::string method(sv(req.method_string()));
    // The program's own page and nothing else: a request from any other origin, or from no page
    // at all, is refused before anything about the transfer is looked at.
    auto origin = req.find(http::field::origin);
    if (!server_->channel->admits(origin == req.end() ? std::nullopt : std::optional(sv(origin->value()))))
      return answer_status(403, method, std::nullopt, true);
    cors_ = server_->channel->cors_fields();

    if (req.method() == http::verb::options) {
      cors_ +=
          "Access-Control-Allow-Methods: GET, PUT\r\nAccess-Control-Allow-Headers: Content-Type, Range\r\n"
          "Access-Control-Max-Age: 600\r\n";
      return answer_status(204, method, std::nullopt, true);
    }
    auto transfer = server_->channel->find(ticket);
    if (!transfer) return answer_text(404, method, "the file transfer has ended or never began");
    bool head = req.method() == http::verb::head;
    if (transfer->kind == Transfer::Kind::download && (req.method() == http::verb::get || head)) {
      auto file = server_->channel->file_for(transfer);
      if (!file) return answer_text(500, method, file.error());
      return send_file(std::move(file).value(), transfer->base, transfer->size, "application/octet-stream", head,
                       transfer);
    }
    if (transfer->kind == Transfer::Kind::upload && req.method() == http::verb::put)
      return receive_piece(std::move(transfer), query);
    return answer_status(405, method, std::nullopt, true);
  }

  // PUT ?at=OFFSET: one piece of an upload, written where it belongs as it arrives.
  void receive_piece(std::shared_ptr<Transfer> transfer, std::string_view query) {
    std::string method = "PUT";
    auto offset = piece_offset(query);
    if (!offset) return answer_text(400, method, "a piece needs its offset (at=N)");
    std::uint64_t at = *offset;
    auto length = parser_->content_length();
    if (!length && !parser_->is_done()) return answer_text(411, method, "a piece needs its length");
    std::uint64_t len = length.value_or(0);
    if (at > transfer->size || len > transfer->size - at)
      return answer_text(400, method, "the piece lies outside the file");
    auto file = server_->channel->file_for(transfer);
    if (!file) return answer_text(500, method, file.error());
    file_ = std::move(file).value();
    transfer_ = std::move(transfer);
    piece_length_ = len;
    offset_ = transfer_->base + at;
    // The reads take as much as the buffer has room for: room for a whole chunk, not the few
    // kilobytes a header needed (which made a read, a parse and a handler of every 2 KB).
    buffer_.reserve(kChunk);
    read_piece();
  }

  void read_piece() {
    if (parser_->is_done()) return piece_received();
    chunk_.resize(kChunk);
    auto& body = parser_->get().body();
    body.data = chunk_.data();
    body.size = chunk_.size();
    stream_.expires_after(kIdleTimeout);
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec == http::error::need_buffer) ec = {};
      // A piece cut off on the way: the connection is gone, and the upload waits for it again.
      if (ec) return self->finish(false);
      std::size_t got = self->chunk_.size() - self->parser_->get().body().size;
      const char* data = self->chunk_.data();
      while (got > 0) {
        ssize_t n = ::pwrite(self->file_.get(), data, got, static_cast<off_t>(self->offset_));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return self->piece_failed(os::os_error_text(n < 0 ? errno : EIO));
        data += n;
        got -= static_cast<std::size_t>(n);
        self->offset_ += static_cast<std::uint64_t>(n);
      }
      self->read_piece();
    });
  }

  void piece_failed(const std::string& text) {
    server_->channel->fail(transfer_, text);
    file_.reset();
    keep_alive_ = false;
    answer_text(500, "PUT", text);
  }

  void piece_received() {
    if (!file_.close()) return piece_failed(os::os_error_text(errno));
    PieceOutcome outcome = server_->channel->piece_written(transfer_, piece_length_);
    if (!outcome.failure.empty()) return answer_text(500, "PUT", outcome.failure);
    answer_status(204, "PUT", std::nullopt, true);
  }

  void finish(bool complete) {
    file_.reset();
    transfer_.reset();
    if (served_) server_->observe(*served_);
    served_.reset();
    if (complete && keep_alive_) return read_request();
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.close();
  }

  // Refusals and errors: a status and nothing that says why.
  void answer_status(int status, const std::string& method, const std::optional<std::string>& range,
                     bool may_continue) {
    keep_alive_ = may_continue && keep_alive_ && parser_ && (parser_->is_done() || status == 204);
    header_ = "HTTP/1.1 " + status_line(status) + "\r\n" + (status == 204 ? "" : "Content-Length: 0\r\n") + cors_ +
              "Cache-Control: no-store\r\n" + (status == 405 ? "Allow: GET, HEAD\r\n" : "") +
              (keep_alive_ ? "Connection: keep-alive\r\n" : "Connection: close\r\n") + "\r\n";
    write_answer(status, method, range);
  }

  // A transfer's failure, in the words the file commands use, for the page to reject with.
  void answer_text(int status, const std::string& method, const std::string& text) {
    keep_alive_ = keep_alive_ && parser_ && parser_->is_done();
    header_ = "HTTP/1.1 " + status_line(status) +
              "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(text.size()) + "\r\n" +
              cors_ + "Cache-Control: no-store\r\n" +
              (keep_alive_ ? "Connection: keep-alive\r\n" : "Connection: close\r\n") + "\r\n" + text;
    write_answer(status, method, std::nullopt);
  }

  void write_answer(int status, const std::string& method, const std::optional<std::string>& range) {
    served_ = MediaServer::Served{method, status, range};
    remaining_ = 0;
    stream_.expires_after(kIdleTimeout);
    asio::async_write(stream_, asio::buffer(header_),
                      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->finish(!ec); });
  }

  beast::tcp_stream stream_;
  std::shared_ptr<MediaServer::State> server_;
  beast::flat_buffer buffer_;
  std::optional<Parser> parser_;
  bool keep_alive_ = false, first_request_ = true;
  std::string header_, cors_;
  std::vector<char> chunk_;
  os::UniqueFd file_;
  std::uint64_t offset_ = 0, remaining_ = 0, piece_length_ = 0;
  std::shared_ptr<Transfer> transfer_;
  std::optional<MediaServer::Served> served_;
  std::atomic<bool> waiting_{false}, giving_way_{false};
  std::atomic<std::chrono::steady_clock::rep> waiting_since_{0};
};

// The connections are taken by the server itself rather than by the acceptor, so that each is
// born closed on exec: a process started meanwhile on another thread never holds one.
void MediaServer::State::accept() {
  acceptor.async_wait(tcp::acceptor::wait_read, [self = shared_from_this()](beast::error_code ec) {
    if (ec == asio::error::operation_aborted || !self->acceptor.is_open()) return;
    if (ec) return self->accept_failed();
    if (auto wait = self->make_room()) {
      // Left waiting in the system's queue, in the order they came, until one here gives way.
      self->retry.expires_after(*wait);
      return self->retry.async_wait([self](beast::error_code ec) {
        if (!ec && self->acceptor.is_open()) self->accept();
      });
    }
    int fd = ::accept4(self->acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      self->retry_after = std::chrono::milliseconds(0);
      self->take(fd);
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
      // Out of descriptors or memory: trying again at once would only spin.
      return self->accept_failed();
    }
    self->accept();
  });
}

void MediaServer::State::accept_failed() {
  ++accept_failures;
  retry_after = std::clamp(retry_after * 2, std::chrono::milliseconds(kAcceptRetryFirst),
                           std::chrono::milliseconds(kAcceptRetryMost));
  retry.expires_after(retry_after);
  retry.async_wait([self = shared_from_this()](beast::error_code ec) {
    if (!ec && self->acceptor.is_open()) self->accept();
  });
}

std::size_t MediaServer::State::open_sessions() const {
  std::size_t open = 0;
  for (const auto& w : sessions)
    if (auto s = w.lock(); s && !s->giving_way()) ++open;
  return open;
}

std::chrono::milliseconds MediaServer::State::header_time() {
  std::lock_guard l(mutex);
  return open_sessions() * 2 >= limits.sessions ? std::min(limits.header_timeout, limits.busy_header_timeout)
                                                : limits.header_timeout;
}

// When the server is full, the connection that has waited longest without sending a request head
// gives way to the next one, so that connections held open by someone else never keep the page's
// own requests out. A connection has a little while to send its head before it may be asked to
// give way: otherwise each connection closed and opened again at once would close the next, and
// a new one might be gone before its head was read.
std::optional<std::chrono::milliseconds> MediaServer::State::make_room() {
  std::lock_guard l(mutex);
  if (open_sessions() < limits.sessions) return std::nullopt;
  std::shared_ptr<MediaServerSession> oldest;
  for (const auto& w : sessions) {
    auto s = w.lock();
    if (s && s->waiting() && (!oldest || s->waiting_since() < oldest->waiting_since())) oldest = s;
  }
  // Every connection busy with a request: the new one is taken and closed.
  if (!oldest) return std::nullopt;
  auto waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - oldest->waiting_since());
  if (waited < limits.least_head_wait) return limits.least_head_wait - waited;
  oldest->give_way();
  return std::nullopt;
}

void MediaServer::State::take(int fd) {
  tcp::socket socket(asio::make_strand(io));
  beast::error_code ec;
  socket.assign(tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    return;
  }
  auto session = std::make_shared<MediaServerSession>(std::move(socket), shared_from_this());
  {
    std::lock_guard l(mutex);
    if (!running) return;
    sessions.remove_if([](const std::weak_ptr<MediaServerSession>& w) { return w.expired(); });
    // Still full (every connection busy with a request): the new one is closed (the socket goes
    // with the session).
    if (open_sessions() >= limits.sessions) return;
    sessions.push_back(session);
  }
  session->start();
}

MediaServer::MediaServer(asio::io_context& io, Admitted admitted)
    : state_(std::make_shared<State>(io, std::move(admitted))) {}

MediaServer::~MediaServer() { stop(); }

Result<void> MediaServer::start() {
  std::lock_guard l(state_->mutex);
  if (state_->running) return ok();
  // A stopped server's acceptor may still be closing on its strand; it is not opened again.
  if (state_->port != 0) return err("the media server has been stopped");
  auto token = random_token();
  if (!token) return err(token.error());
  beast::error_code ec;
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  // Opened here rather than by the acceptor, to be closed on exec from the start.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return err("the media server cannot listen on 127.0.0.1: " + os::os_error_text(errno));
  state_->acceptor.assign(endpoint.protocol(), fd, ec);
  if (ec) ::close(fd);
  if (!ec) state_->acceptor.native_non_blocking(true, ec);
  if (!ec) state_->acceptor.bind(endpoint, ec);
  if (!ec) state_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    beast::error_code ignored;
    state_->acceptor.close(ignored);
    return err("the media server cannot listen on 127.0.0.1: " + ec.message());
  }
  state_->token = std::move(token).value();
  state_->port = state_->acceptor.local_endpoint().port();
  state_->host = "127.0.0.1:" + std::to_string(state_->port);
  state_->running = true;
  asio::post(state_->acceptor.get_executor(), [s = state_] { s->accept(); });
  return ok();
}

void MediaServer::stop() {
  std::list<std::weak_ptr<MediaServerSession>> sessions;
  {
    std::lock_guard l(state_->mutex);
    if (!state_->running) return;
    state_->running = false;
    sessions.swap(state_->sessions);
  }
  state_->channel->close();
  // The acceptor belongs to its strand; closing it there keeps it off a running accept.
  auto s = state_;
  asio::post(state_->acceptor.get_executor(), [s] {
    beast::error_code ec;
    s->acceptor.close(ec);
    s->retry.cancel();
  });
  for (auto& w : sessions)
    if (auto session = w.lock()) session->close();
}

bool MediaServer::running() const {
  std::lock_guard l(state_->mutex);
  return state_->running;
}

std::uint16_t MediaServer::port() const { return state_->port; }
const std::string& MediaServer::token() const { return state_->token; }

std::string MediaServer::base_url() const {
  if (!running()) return {};
  return "http://" + state_->host + "/" + state_->token + "/";
}

std::string MediaServer::url_for(std::string_view path) const {
  std::string base = base_url();
  return base.empty() ? std::string() : base + percent_encode_component(path);
}

void MediaServer::set_observer(Observer observer) {
  std::lock_guard l(state_->mutex);
  state_->observer = std::move(observer);
}

void MediaServer::set_limits(Limits limits) {
  std::lock_guard l(state_->mutex);
  if (!state_->running) state_->limits = limits;
}

std::size_t MediaServer::accept_failures() const { return state_->accept_failures; }

void MediaServer::set_page_origin(std::string origin) { state_->channel->set_page_origin(std::move(origin)); }

std::string MediaServer::offer_upload(os::UniqueFd file, std::uint64_t base, std::uint64_t size, os::CreatedFile made) {
  if (!running()) return {};
  return state_->transfer_url(state_->channel->offer_upload(std::move(file), base, size, std::move(made)));
}

std::string MediaServer::offer_download(os::UniqueFd file, std::uint64_t base, std::uint64_t size) {
  if (!running()) return {};
  return state_->transfer_url(state_->channel->offer_download(std::move(file), base, size));
}

std::size_t MediaServer::open_transfers() const { return state_->channel->open(); }

// ---------------------------------------------------------------------------------------------

std::string media_type_for(std::string_view file_name) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {"wav", "audio/wav"},        {"wave", "audio/wav"},       {"mp3", "audio/mpeg"},      {"mpga", "audio/mpeg"},
      {"m4a", "audio/mp4"},        {"m4b", "audio/mp4"},        {"aac", "audio/aac"},       {"ogg", "audio/ogg"},
      {"oga", "audio/ogg"},        {"opus", "audio/ogg"},       {"flac", "audio/flac"},     {"weba", "audio/webm"},
      {"webm", "video/webm"},      {"mp4", "video/mp4"},        {"m4v", "video/mp4"},       {"mov", "video/quicktime"},
      {"mkv", "video/x-matroska"}, {"mka", "audio/x-matroska"}, {"avi", "video/x-msvideo"}, {"wma", "audio/x-ms-wma"},
      {"wmv", "video/x-ms-wmv"},   {"amr", "audio/amr"},        {"3gp", "video/3gpp"},      {"3g2", "video/3gpp2"},
      {"aif", "audio/aiff"},       {"aiff", "audio/aiff"},      {"caf", "audio/x-caf"},     {"mpeg", "video/mpeg"},
      {"mpg", "video/mpeg"},       {"ts", "video/mp2t"},        {"flv", "video/x-flv"},     {"ac3", "audio/ac3"},
      {"ape", "audio/x-ape"},
  };
  auto slash = file_name.rfind('/');
  std::string_view name = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  std::string ext = lowered(name.substr(dot + 1));
  for (const auto& [e, type] : kTypes)
    if (e == ext) return std::string(type);
  return "application/octet-stream";
}

std::optional<std::string> percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::string percent_encode_component(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '!' || c == '~' || c == '*' || c == '\'' ||
        c == '(' || c == ')') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace shell
