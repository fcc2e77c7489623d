#pragma once
// A loopback HTTP/1.1 server that hands local files to the page's <audio> and <video> elements.
//
// The web engine's media stack loads only http, https and blob addresses, so a file the user
// dropped on the window cannot be played from a custom scheme. The shell serves such files from
// 127.0.0.1 instead, under an address that holds a random token drawn for this run:
//
//   http://127.0.0.1:PORT/TOKEN/<the absolute path, percent-encoded>
//
// Only GET and HEAD are answered, only with the exact Host "127.0.0.1:PORT", only under the
// token, and only for files the `admitted` test accepts; everything else is refused without a
// word about why. Range requests get 206 with Content-Range, so media elements can seek.
//
// The same server carries the byte channel of the file commands (byte_channel.h): their
// transfers live under "/TOKEN/transfer/TICKET" on this port, and its connections move their bytes.
//
// The server holds only so many connections at once. When it is full, the connection that has
// waited longest for a request head (and a quarter of a second at least) is closed to make room
// for the next new one, which waits in the system's queue meanwhile; so idle connections,
// however many another process keeps opening, never keep the page's own requests out. Only when
// every connection is busy with a request is a new one closed. A request's
// header has a few seconds to arrive, one second while half the connections or more are open.
// When taking a connection fails (the process out of descriptors), the server waits a little
// longer after each failure before it tries again.
// Its sockets are closed on exec: no process the program starts inherits them.
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "os/created_file.h"
#include "os/fd.h"

namespace shell {

class MediaServer {
 public:
  // Gets the resolved absolute path of a requested file (links followed, "." and ".." gone);
  // true when it may be served. Called on the server's worker threads.
  using Admitted = std::function<bool(const std::string& resolved_path)>;

  // What a test may observe about each answered request; never the path or the token.
  struct Served {
    std::string method;
    int status = 0;
    std::optional<std::string> range;  // the Range header as received
  };
  using Observer = std::function<void(const Served&)>;

  struct Limits {
    std::size_t sessions = 64;  // connections open at once
    // From a connection's start, or from the first byte of a later request, to its header's end.
    std::chrono::milliseconds header_timeout = std::chrono::seconds(10);
    // The same while half the connections or more are open.
    std::chrono::milliseconds busy_header_timeout = std::chrono::seconds(1);
    // How long a connection may wait for its head before it may be asked to give way.
    std::chrono::milliseconds least_head_wait = std::chrono::milliseconds(250);
  };

  MediaServer(boost::asio::io_context& io, Admitted admitted);
  ~MediaServer();
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  // Binds 127.0.0.1 on a port of the system's choosing, draws the token and starts accepting.
  // A server runs once: after stop() it does not start again.
  Result<void> start();
  // Stops accepting and closes every open connection. Safe to call more than once.
  void stop();

  bool running() const;
  std::uint16_t port() const;
  const std::string& token() const;
  // "http://127.0.0.1:PORT/TOKEN/": the address of a file is this followed by its
  // percent-encoded absolute path. Empty while the server is not running.
  std::string base_url() const;
  // The address of one file (absolute path).
  std::string url_for(std::string_view path) const;

  // Set before start or while running; called on worker threads after each answer.
  void set_observer(Observer observer);
  // Set before start (tests shorten the header's time).
  void set_limits(Limits limits);
  // How often taking a connection has failed (for tests).
  std::size_t accept_failures() const;

  // The origin of the program's own page ("scheme://host"); transfers answer no other.
  void set_page_origin(std::string origin);
  // An upload of `size` bytes into `file`, the piece at offset N going to file offset base + N.
  // The answer to the piece that completes it tells whether the file was written and closed.
  // `made` is the file when the write created it: an upload that fails or is given up takes it
  // back, so that no partial file is left. Empty while the server is not running.
  std::string offer_upload(os::UniqueFd file, std::uint64_t base, std::uint64_t size, os::CreatedFile made = {});
  // A download of the `size` bytes of `file` from file offset `base`.
  std::string offer_download(os::UniqueFd file, std::uint64_t base, std::uint64_t size);
  // The transfers not yet ended (for tests).
  std::size_t open_transfers() const;

 private:
  struct State;
  friend class MediaServerSession;
  std::shared_ptr<State> state_;
};

// The media type served for a file name, by its extension (any case); "application/octet-stream"
// for names the server does not know.
std::string media_type_for(std::string_view file_name);

// Percent-decoding of a URL path ("%2F" becomes "/", "+" stays "+"). Empty on a malformed escape.
std::optional<std::string> percent_decode(std::string_view text);
// Percent-encoding as the page's encodeURIComponent does it.
std::string percent_encode_component(std::string_view text);

}  // namespace shell
