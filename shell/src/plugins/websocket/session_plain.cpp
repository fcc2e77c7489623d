/*
 * Starts a plain, unencrypted websocket session, running on a new strand of the given io_context.
 */
#include "plugins/websocket/session_impl.h"

namespace shell::plugins::websocket::detail {

void start_plain(net::io_context& io, Setup setup) {
  std::make_shared<Session<false>>(std::move(setup), nullptr, net::make_strand(io))->start();
}

}  // namespace shell::plugins::websocket::detail
