/*
 * Tracks open WebSocket connections by id under one mutex and starts new ones; open() records the
 * registry's generation first, so a session whose upgrade finishes after abort_all() is refused by
 * add().
 */
#include "plugins/websocket/connection.h"

#include "plugins/websocket/session.h"

namespace shell::plugins::websocket {

namespace net = boost::asio;

std::uint64_t Registry::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

std::uint32_t Registry::add(std::shared_ptr<Connection> c, std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  // A connection from an ended generation gets no id; ids start at 1, so 0 never names a
  // connection.
  if (generation != generation_) return 0;
  std::uint32_t id = next_++;
  open_[id] = std::move(c);
  return id;
}

std::shared_ptr<Connection> Registry::find(std::uint32_t id) const {
  std::lock_guard lock(mutex_);
  auto it = open_.find(id);
  return it == open_.end() ? nullptr : it->second;
}

void Registry::remove(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  open_.erase(id);
}

bool Registry::issued(std::uint32_t id) const {
  std::lock_guard lock(mutex_);
  // Ids are handed out in rising order, so every id from 1 up to next_ - 1 was issued once.
  return id != 0 && id < next_;
}

void Registry::abort_all() {
  std::map<std::uint32_t, std::shared_ptr<Connection>> all;
  {
    std::lock_guard lock(mutex_);
    // Emptying the map and bumping the generation in one locked step refuses late adds; each
    // abort() then runs after the lock is released.
    all.swap(open_);
    ++generation_;
  }
  for (auto& [_, c] : all) c->abort();
}

void open(net::io_context& io, std::shared_ptr<net::ssl::context> tls, Endpoint endpoint, HeaderList headers,
          Channel channel, Responder responder, std::shared_ptr<Registry> registry) {
  detail::Setup setup{std::move(endpoint),  std::move(headers), std::move(channel),
                      std::move(responder), registry,           registry->generation()};
  if (setup.endpoint.tls)
    detail::start_tls(io, std::move(tls), std::move(setup));
  else
    detail::start_plain(io, std::move(setup));
}

bool valid_close_code(std::uint16_t code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

}  // namespace shell::plugins::websocket
