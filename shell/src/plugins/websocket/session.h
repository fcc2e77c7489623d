#pragma once
// Internal to the WebSocket plugin: starting one session, over TCP with or without TLS. The two
// kinds are compiled in separate files (session_plain.cpp, session_tls.cpp), so that a build
// compiles them side by side.
#include <memory>

#include "plugins/websocket/connection.h"

namespace shell::plugins::websocket::detail {

struct Setup {
  Endpoint endpoint;
  HeaderList headers;
  Channel channel;
  Responder responder;
  std::weak_ptr<Registry> registry;
  std::uint64_t generation = 0;  // the registry's, when the page asked for the connection
};

void start_plain(boost::asio::io_context& io, Setup setup);
void start_tls(boost::asio::io_context& io, std::shared_ptr<boost::asio::ssl::context> tls, Setup setup);

}  // namespace shell::plugins::websocket::detail
