#pragma once
// One WebSocket connection on the shell's runtime: connect (TCP, TLS, upgrade), a read loop that
// hands every incoming frame to the page's channel, and one write queue, so frames leave in the
// order the page handed them over.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/channel.h"
#include "plugins/websocket/endpoint.h"

namespace shell::plugins::websocket {

// A frame the page wants sent. The responder is answered once the frame has left (or failed).
struct Outgoing {
  enum class Kind { text, binary, ping, pong, close };
  Kind kind = Kind::text;
  std::string payload;           // text, binary data, ping or pong data, or the close reason
  std::uint16_t close_code = 0;  // 0: a close frame without a status code
  Responder responder;
};

// The codes a close frame may carry (1005, 1006 and 1015 only ever describe a close, never travel).
bool valid_close_code(std::uint16_t code);

// The page's text for a send on a connection that has ended.
inline constexpr const char* closed_text = "WebSocket protocol error: the connection is closed";

class Connection {
 public:
  virtual ~Connection() = default;
  // Thread-safe: queues the frames, in order, behind every frame handed over before.
  virtual void send(std::vector<Outgoing> frames) = 0;
  // Drops the connection without a close handshake (the shell is exiting).
  virtual void abort() = 0;
};

// The open connections by the id the page holds. Each page's connections make one generation:
// abort_all() ends it, and a connection opened by a page of an ended generation is refused.
class Registry {
 public:
  std::uint64_t generation() const;
  // The connection's id; 0 when the generation it was opened in has ended.
  std::uint32_t add(std::shared_ptr<Connection> c, std::uint64_t generation);
  std::shared_ptr<Connection> find(std::uint32_t id) const;
  void remove(std::uint32_t id);
  // An id that was handed out once (its connection may have ended since).
  bool issued(std::uint32_t id) const;
  void abort_all();

 private:
  mutable std::mutex mutex_;
  std::map<std::uint32_t, std::shared_ptr<Connection>> open_;
  std::uint32_t next_ = 1;
  std::uint64_t generation_ = 0;
};

// Opens a connection in the background. The responder gets the connection id once the upgrade
// has succeeded, or the failure's text; from then on every frame that arrives goes to `channel`,
// and the end of the connection arrives there as a Close. `tls` is used for wss:// only.
void open(boost::asio::io_context& io, std::shared_ptr<boost::asio::ssl::context> tls, Endpoint endpoint,
          HeaderList headers, Channel channel, Responder responder, std::shared_ptr<Registry> registry);

}  // namespace shell::plugins::websocket
