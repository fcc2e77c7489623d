/*
 * Starts a TLS websocket session on a new strand, sharing ownership of the TLS context with it.
 */
#include "plugins/websocket/session_impl.h"

namespace shell::plugins::websocket::detail {

void start_tls(net::io_context& io, std::shared_ptr<net::ssl::context> tls, Setup setup) {
  // Take the context reference before the shared_ptr is moved into the session, so the session
  // receives both the owner and a reference to what it owns.
  auto& ctx = *tls;
  std::make_shared<Session<true>>(std::move(setup), std::move(tls), net::make_strand(io), ctx)->start();
}

}  // namespace shell::plugins::websocket::detail
