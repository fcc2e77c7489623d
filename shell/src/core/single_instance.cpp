/*
 * Keeps one running copy per data folder. claim takes a lock file in the folder and, when it gets
 * the lock, listens on a Unix socket beside it. When another process holds the lock, claim
 * connects to that socket, sends this start's paths as one JSON line and waits for "ok". On the
 * first copy, listen starts a thread running serve, which polls the socket together with a wake
 * pipe, so stop can end the thread by writing one byte and then join it. Each connection is
 * answered in turn on that thread, and hand_over_paths picks the arguments a later start passes
 * on.
 */
#include "core/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "os/error.h"
#include "os/instance_lock.h"

namespace shell {

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
// A line still without a line feed after 1,048,576 bytes is given up, so read_line's buffer stays
// bounded.
constexpr std::size_t kMostMessage = 1 << 20;
// Pause between rounds of claim while another process holds the lock but does not take the paths.
constexpr auto kRetryEvery = std::chrono::milliseconds(100);
// How long a connection may take to say what it wants.
constexpr int kReadWithinMs = 2000;

// Outcome of one attempt to pass the paths on: not_now covers no connection, a failed send, no
// answer in time and any answer other than "ok".
enum class HandOver { taken, not_now };

// Clamped at zero so that a past deadline makes poll return at once; a negative timeout would make
// poll wait forever.
int ms_until(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Reads up to the first line feed, within `within_ms`; false on an end, an error or a time-out.
bool read_line(int fd, std::string& line, int within_ms) {
  // The deadline is fixed once, so each poll waits only for what is left of `within_ms`, however
  // many partial reads arrive.
  const auto deadline = Clock::now() + std::chrono::milliseconds(within_ms);
  char buffer[4096];
  for (;;) {
    // Bytes after the first line feed are discarded along with it.
    if (auto nl = line.find('\n'); nl != std::string::npos) {
      line.resize(nl);
      return true;
    }
    if (line.size() > kMostMessage) return false;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, ms_until(deadline));
    // A signal that interrupts poll retries with the time still left instead of failing.
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // Zero bytes read means the peer closed before sending a line feed.
    if (got <= 0) return false;
    line.append(buffer, static_cast<std::size_t>(got));
  }
}

// Writes all of `text`, resuming after partial sends; false once the peer has gone or a send
// fails.
bool send_text(int fd, const std::string& text) {
  // A peer that went away must not end this process with SIGPIPE.
  for (std::size_t at = 0; at < text.size();) {
    ssize_t n = ::send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

// Sends one JSON object {"paths": [...]} ended by a line feed; only the exact answer "ok" counts
// as taken, awaited no later than claim's deadline.
HandOver try_hand_over(const std::string& socket_path, const std::vector<std::string>& paths,
                       Clock::time_point deadline) {
  auto connection = os::connect_unix(socket_path);
  if (!connection) return HandOver::not_now;
  if (!send_text(connection.value().get(), Json{{"paths", paths}}.dump() + "\n")) return HandOver::not_now;
  std::string answer;
  if (!read_line(connection.value().get(), answer, ms_until(deadline))) return HandOver::not_now;
  return answer == "ok" ? HandOver::taken : HandOver::not_now;
}

}  // namespace

// Loops until it has a result: holding the lock makes this the first copy, otherwise a hand-over
// is tried, then the lock again after kRetryEvery. A copy that is closing and lets the lock go is
// therefore replaced by this start. With `patience` of 0 there is one lock attempt and one
// hand-over, whose read gets no time.
Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(const std::string& folder,
                                                              const std::vector<std::string>& paths,
                                                              std::chrono::milliseconds patience) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return err("cannot make the data folder " + folder + ": " + ec.message());
  const std::string lock_path = folder + "/" + lock_name;
  const std::string socket_path = folder + "/" + socket_name;
  // Plain new because the constructor is private, which make_unique cannot reach.
  std::unique_ptr<SingleInstance> instance(new SingleInstance());
  const auto deadline = Clock::now() + patience;
  for (;;) {
    auto lock = os::try_lock_file(lock_path);
    // An error from the lock attempt itself ends the claim; only a lock held by someone else leads
    // to a hand-over.
    if (!lock) return err("cannot lock " + lock_path + ": " + lock.error());
    if (lock.value()) {
      // The socket is made only once the lock is held.
      auto listener = os::listen_unix(socket_path);
      if (!listener) return err("cannot listen at " + socket_path + ": " + listener.error());
      instance->role_ = Role::first;
      instance->lock_ = std::move(*lock.value());
      instance->listener_ = std::move(listener).value();
      return instance;
    }
    if (try_hand_over(socket_path, paths, deadline) == HandOver::taken) {
      instance->role_ = Role::handed_over;
      return instance;
    }
    // Checked after the attempts, so even an expired deadline gets one lock try and one hand-over.
    if (Clock::now() >= deadline)
      return err("another copy of the program runs on the data folder " + folder + " and does not answer");
    std::this_thread::sleep_for(kRetryEvery);
  }
}

// The listener thread uses this object, so it is stopped before any member is destroyed.
SingleInstance::~SingleInstance() { stop(); }

void SingleInstance::listen(Receive receive) {
  // Listening starts at most once, and only on the first copy with an open socket.
  if (role_ != Role::first || thread_.joinable() || !listener_.valid()) return;
  int wake[2];
  // serve's poll has no time limit; this pipe is how stop wakes it, and without it listening does
  // not start.
  if (::pipe2(wake, O_CLOEXEC) != 0) return;
  wake_read_.reset(wake[0]);
  wake_write_.reset(wake[1]);
  receive_ = std::move(receive);
  thread_ = std::thread([this] { serve(); });
}

void SingleInstance::stop() {
  // exchange makes every call after the first return at once.
  if (stopping_.exchange(true)) return;
  if (wake_write_.valid()) {
    char byte = 0;
    // Any event on the wake pipe ends serve, so the write's result is not checked.
    [[maybe_unused]] ssize_t n = ::write(wake_write_.get(), &byte, 1);
  }
  // Joined before the socket is closed, so serve never polls a closed descriptor.
  if (thread_.joinable()) thread_.join();
  // Later starts find nobody listening and wait for the lock to come free.
  listener_.reset();
}

void SingleInstance::serve() {
  for (;;) {
    pollfd p[2] = {{listener_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
    int ready = ::poll(p, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    // Checking stopping_ as well covers a connection that arrives together with the stop.
    if (ready < 0 || (p[1].revents != 0) || stopping_) return;
    // Events other than readable, such as an error on the listener, are skipped and polled again.
    if (!(p[0].revents & POLLIN)) continue;
    // Connections are answered one at a time on this thread, each read bounded by kReadWithinMs.
    int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    answer(os::UniqueFd(fd));
  }
}

void SingleInstance::answer(os::UniqueFd connection) {
  // Only the same user's starts: the socket's folder is the user's, but a copy of the folder's
  // permissions is no reason to trust a stranger's files.
  auto uid = os::peer_uid(connection.get());
  // A peer that fails the check, like one sending a malformed line, gets no reply; the closed
  // connection counts as not_now for the other start.
  if (!uid || *uid != ::geteuid()) return;
  std::string line;
  if (!read_line(connection.get(), line, kReadWithinMs)) return;
  // Parsing without exceptions: a malformed line gives a discarded value, which fails the object
  // test below.
  Json message = Json::parse(line, nullptr, false);
  std::vector<std::string> paths;
  // Non-string entries of "paths" are skipped instead of refusing the whole message.
  if (!message.is_object() || !message.contains("paths") || !message["paths"].is_array()) return;
  for (const auto& p : message["paths"])
    if (p.is_string()) paths.push_back(p.get<std::string>());
  // A stopping copy answers "not now", so the other start keeps trying until this one lets the
  // lock go.
  bool taken = !stopping_ && receive_ && receive_(paths);
  send_text(connection.get(), taken ? "ok\n" : "not now\n");
}

// Skips args[0], empty arguments and those starting with '-'. With cwd "/home/u", "docs/../a.txt"
// becomes "/home/u/a.txt" and is kept only if stat finds a regular file there. stat follows
// symbolic links, so a link to a file counts.
std::vector<std::string> hand_over_paths(const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<std::string> paths;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.empty() || arg.front() == '-') continue;
    std::filesystem::path path(arg);
    if (path.is_relative()) path = std::filesystem::path(cwd) / path;
    path = path.lexically_normal();
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) paths.push_back(path.string());
  }
  return paths;
}

}  // namespace shell
