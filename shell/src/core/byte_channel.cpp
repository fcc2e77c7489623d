/*
 * Holds the transfers that file commands hand over, in a ticket-keyed map under one mutex. A
 * request finds its transfer by ticket and gets its own descriptor from file_for. It then reports
 * its bytes through promise or piece_written, which end the transfer once its size is reached. A
 * timer-driven sweep drops idle transfers, and close empties the map and refuses new offers.
 */
#include "core/byte_channel.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "os/error.h"

namespace shell {

namespace {

// A transfer nobody has used for this long ends, and with it its hold on the file.
constexpr auto kTransferIdle = std::chrono::seconds(60);
// How often the unused transfers are looked for while any wait.
constexpr auto kSweepEvery = std::chrono::seconds(5);
// At most this many transfers wait at once; a new one ends the one unused the longest.
constexpr std::size_t kMaxTransfers = 64;

// F_DUPFD_CLOEXEC gives each request a descriptor of its own, closed on exec, while the transfer
// keeps the original.
Result<os::UniqueFd> duplicate(const os::UniqueFd& file) {
  int fd = ::fcntl(file.get(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return err(os::os_error_text(errno));
  return os::UniqueFd(fd);
}

}  // namespace

Result<std::string> random_token() {
  unsigned char bytes[32];
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked or be interrupted, so the loop retries on EINTR
  // until all 32 bytes are in.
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

std::optional<std::uint64_t> piece_offset(std::string_view query) {
  constexpr std::string_view kAt = "at=";
  // The query must start with "at=": "at=4096" gives 4096, while "at=", "at=12x" and "x=1&at=2"
  // give nullopt.
  if (query.substr(0, kAt.size()) != kAt) return std::nullopt;
  std::string_view digits = query.substr(kAt.size());
  std::uint64_t at = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), at);
  if (ec != std::errc() || p != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return at;
}

ByteChannel::ByteChannel(boost::asio::io_context& io) : sweeper_(io) {}

void ByteChannel::set_page_origin(std::string origin) {
  std::lock_guard l(mutex_);
  page_origin_ = std::move(origin);
}

bool ByteChannel::admits(std::optional<std::string_view> origin) const {
  std::lock_guard l(mutex_);
  return origin && !page_origin_.empty() && *origin == page_origin_;
}

std::string ByteChannel::cors_fields() const {
  std::lock_guard l(mutex_);
  return "Access-Control-Allow-Origin: " + page_origin_ + "\r\nVary: Origin\r\n";
}

std::string ByteChannel::offer_upload(os::UniqueFd file, std::uint64_t base, std::uint64_t size, os::CreatedFile made) {
  auto t = std::make_shared<Transfer>();
  t->kind = Transfer::Kind::upload;
  t->file = std::move(file);
  t->base = base;
  t->size = size;
  t->made = std::move(made);
  return offer(std::move(t));
}

std::string ByteChannel::offer_download(os::UniqueFd file, std::uint64_t base, std::uint64_t size) {
  auto t = std::make_shared<Transfer>();
  t->kind = Transfer::Kind::download;
  t->file = std::move(file);
  t->base = base;
  t->size = size;
  return offer(std::move(t));
}

std::string ByteChannel::offer(std::shared_ptr<Transfer> t) {
  // The ticket is drawn before the lock is taken, so reading random bytes happens outside the
  // mutex.
  auto ticket = random_token();
  if (!ticket) return {};
  t->last_use = std::chrono::steady_clock::now();
  std::lock_guard l(mutex_);
  if (!open_) return {};
  // Idle transfers go first so they do not count against the limit. Then, while 64 remain, a
  // linear scan finds and erases the one with the oldest last_use.
  sweep_locked();
  while (transfers_.size() >= kMaxTransfers) {
    auto oldest = transfers_.begin();
    for (auto it = transfers_.begin(); it != transfers_.end(); ++it)
      if (it->second->last_use < oldest->second->last_use) oldest = it;
    transfers_.erase(oldest);
  }
  transfers_.emplace(ticket.value(), std::move(t));
  // The second sweep arms the timer, which the first skipped when the map was empty.
  sweep_locked();
  return std::move(ticket).value();
}

std::shared_ptr<Transfer> ByteChannel::find(std::string_view ticket) {
  std::lock_guard l(mutex_);
  auto it = transfers_.find(std::string(ticket));
  if (it == transfers_.end()) return nullptr;
  it->second->last_use = std::chrono::steady_clock::now();
  return it->second;
}

Result<os::UniqueFd> ByteChannel::file_for(const std::shared_ptr<Transfer>& t) {
  std::lock_guard l(mutex_);
  if (!t->failure.empty()) return err(t->failure);
  return duplicate(t->file);
}

void ByteChannel::promise(const std::shared_ptr<Transfer>& t, std::uint64_t count) {
  std::lock_guard l(mutex_);
  t->done += count;
  // Erasing drops only the map's reference; the caller's shared_ptr keeps the Transfer alive.
  if (t->done >= t->size) erase_locked(t);
}

void ByteChannel::fail(const std::shared_ptr<Transfer>& t, const std::string& text) {
  std::lock_guard l(mutex_);
  if (t->failure.empty()) t->failure = text;
  t->file.reset();
  // A file the write made goes at once: the upload can no longer complete.
  t->made = os::CreatedFile();
}

PieceOutcome ByteChannel::piece_written(const std::shared_ptr<Transfer>& t, std::uint64_t length) {
  std::lock_guard l(mutex_);
  PieceOutcome outcome;
  outcome.failure = t->failure;
  t->done += length;
  // A 10-byte upload sent as pieces of 4 and 6 reaches done 4, then 10. At that point the file is
  // closed, kept only if the close succeeds, and the transfer is erased. A failed close becomes
  // the piece's failure.
  outcome.complete = outcome.failure.empty() && t->done >= t->size;
  if (outcome.complete && !t->file.close() && t->failure.empty())
    outcome.failure = t->failure = os::os_error_text(errno);
  if (outcome.complete && outcome.failure.empty()) t->made.keep();
  if (outcome.complete || !outcome.failure.empty()) erase_locked(t);
  return outcome;
}

void ByteChannel::close() {
  // Declared before the lock, so the map's references are released after the mutex is unlocked.
  std::map<std::string, std::shared_ptr<Transfer>> ended;
  std::lock_guard l(mutex_);
  open_ = false;
  ended.swap(transfers_);
  sweeper_.cancel();
}

std::size_t ByteChannel::open() const {
  std::lock_guard l(mutex_);
  return transfers_.size();
}

void ByteChannel::erase_locked(const std::shared_ptr<Transfer>& t) {
  for (auto it = transfers_.begin(); it != transfers_.end(); ++it)
    if (it->second == t) {
      transfers_.erase(it);
      return;
    }
}

void ByteChannel::sweep_locked() {
  auto now = std::chrono::steady_clock::now();
  for (auto it = transfers_.begin(); it != transfers_.end();)
    it = now - it->second->last_use >= kTransferIdle ? transfers_.erase(it) : std::next(it);
  // sweeping_ allows one pending wait at a time. The callback clears it and, unless cancelled or
  // closed, sweeps again, which rearms the timer while transfers remain.
  if (transfers_.empty() || sweeping_) return;
  sweeping_ = true;
  sweeper_.expires_after(kSweepEvery);
  // A weak pointer lets a pending wait neither keep the channel alive nor touch it once destroyed.
  sweeper_.async_wait([w = weak_from_this()](boost::system::error_code ec) {
    auto self = w.lock();
    if (!self) return;
    std::lock_guard l(self->mutex_);
    self->sweeping_ = false;
    if (!ec && self->open_) self->sweep_locked();
  });
}

}  // namespace shell
