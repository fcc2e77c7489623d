#include "core/media_server.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <cctype>
#include <charconv>
#include <chrono>
#include <list>
#include <mutex>

#include "core/permissions.h"

namespace shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// A connection that neither sends a request nor takes any of its answer for this long is closed.
constexpr auto kIdleTimeout = std::chrono::seconds(60);
constexpr std::size_t kChunk = 256 * 1024;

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

Result<std::string> random_token() {
  unsigned char bytes[32];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err("no random bytes for the media token");
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

std::string status_line(int status) {
  switch (status) {
    case 200: return "200 OK";
    case 206: return "206 Partial Content";
    case 400: return "400 Bad Request";
    case 403: return "403 Forbidden";
    case 404: return "404 Not Found";
    case 405: return "405 Method Not Allowed";
    case 416: return "416 Range Not Satisfiable";
    default: return "500 Internal Server Error";
  }
}

struct FileDescriptor {
  int fd = -1;
  FileDescriptor() = default;
  explicit FileDescriptor(int f) : fd(f) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// One connection; its handlers run one at a time on the connection's strand.
class MediaServerSession;

struct MediaServer::State : std::enable_shared_from_this<MediaServer::State> {
  explicit State(asio::io_context& io, Admitted a) : io(io), acceptor(asio::make_strand(io)), admitted(std::move(a)) {}

  asio::io_context& io;
  tcp::acceptor acceptor;
  Admitted admitted;
  std::string token;
  std::uint16_t port = 0;
  std::string host;  // "127.0.0.1:PORT"

  mutable std::mutex mutex;
  bool running = false;
  Observer observer;
  std::list<std::weak_ptr<MediaServerSession>> sessions;

  void accept();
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

 private:
  void read_request() {
    parser_.emplace();
    parser_->header_limit(16 * 1024);
    parser_->body_limit(0);
    stream_.expires_after(kIdleTimeout);
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        // A malformed request gets a plain refusal; a closed or idle connection just ends.
        if (ec != http::error::end_of_stream && ec != beast::error::timeout && ec != asio::error::operation_aborted &&
            ec != asio::error::connection_reset && ec != asio::error::eof)
          self->answer_status(400, "", std::nullopt, false);
        else
          self->stream_.close();
        return;
      }
      self->handle();
    });
  }

  void handle() {
    const auto& req = parser_->get();
    keep_alive_ = req.keep_alive();
    std::string method(sv(req.method_string()));
    std::optional<std::string> range;
    if (auto it = req.find(http::field::range); it != req.end()) range = std::string(sv(it->value()));

    bool head = req.method() == http::verb::head;
    if (req.method() != http::verb::get && !head) return answer_status(405, method, range, true);

    auto host = req.find(http::field::host);
    if (host == req.end() || lowered(sv(host->value())) != server_->host)
      return answer_status(403, method, range, true);

    // The target is "/TOKEN/<encoded absolute path>"; anything after "?" or "#" is no part of a file name.
    std::string_view target(req.target().data(), req.target().size());
    target = target.substr(0, target.find_first_of("?#"));
    const std::string& token = server_->token;
    if (target.size() < token.size() + 2 || target[0] != '/' || target[token.size() + 1] != '/' ||
        !same_secret(target.substr(1, token.size()), token))
      return answer_status(404, method, range, true);

    auto path = percent_decode(target.substr(token.size() + 1));
    std::optional<std::string> resolved;
    if (path) resolved = resolve_scope_path(*path);
    if (!resolved || !server_->admitted || !server_->admitted(*resolved))
      return answer_status(404, method, range, true);

    // The resolved path holds no links; one that turns into a link now is not followed.
    FileDescriptor file(::open(resolved->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat st;
    if (file.fd < 0 || fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return answer_status(404, method, range, true);
    std::uint64_t size = static_cast<std::uint64_t>(st.st_size);

    RangeRequest rr = range ? parse_range(*range, size) : RangeRequest{};
    std::string head_text;
    int status = 200;
    std::uint64_t first = 0, count = size;
    // The type follows the name the page asked for (the dropped file's), not where a link leads.
    std::string type = media_type_for(*path);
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
    header_ = "HTTP/1.1 " + status_line(status) + "\r\n" + head_text +
              "Accept-Ranges: bytes\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n" +
              (keep_alive_ ? "Connection: keep-alive\r\n" : "Connection: close\r\n") + "\r\n";
    served_ = MediaServer::Served{method, status, range};
    fd_ = std::exchange(file.fd, -1);
    offset_ = first;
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
      n = ::pread(fd_, chunk_.data(), chunk_.size(), static_cast<off_t>(offset_));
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

  void finish(bool complete) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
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
    keep_alive_ = may_continue && keep_alive_;
    header_ = "HTTP/1.1 " + status_line(status) + "\r\nContent-Length: 0\r\nCache-Control: no-store\r\n" +
              (status == 405 ? "Allow: GET, HEAD\r\n" : "") +
              (keep_alive_ ? "Connection: keep-alive\r\n" : "Connection: close\r\n") + "\r\n";
    served_ = MediaServer::Served{method, status, range};
    remaining_ = 0;
    stream_.expires_after(kIdleTimeout);
    asio::async_write(stream_, asio::buffer(header_),
                      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->finish(!ec); });
  }

 public:
  ~MediaServerSession() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  beast::tcp_stream stream_;
  std::shared_ptr<MediaServer::State> server_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  bool keep_alive_ = false;
  std::string header_;
  std::vector<char> chunk_;
  int fd_ = -1;
  std::uint64_t offset_ = 0, remaining_ = 0;
  std::optional<MediaServer::Served> served_;
};

void MediaServer::State::accept() {
  acceptor.async_accept(asio::make_strand(io), [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !self->acceptor.is_open()) return;
    if (!ec) {
      auto session = std::make_shared<MediaServerSession>(std::move(socket), self);
      {
        std::lock_guard l(self->mutex);
        if (!self->running) return;
        self->sessions.remove_if([](const std::weak_ptr<MediaServerSession>& w) { return w.expired(); });
        self->sessions.push_back(session);
      }
      session->start();
    }
    self->accept();
  });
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
  state_->acceptor.open(endpoint.protocol(), ec);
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
  // The acceptor belongs to its strand; closing it there keeps it off a running accept.
  auto s = state_;
  asio::post(state_->acceptor.get_executor(), [s] {
    beast::error_code ec;
    s->acceptor.close(ec);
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

}  // namespace shell
