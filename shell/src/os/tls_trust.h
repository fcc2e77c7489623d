#pragma once
// Adding the program's extra certificate authorities to a TLS context, for every client that
// verifies servers (HTTP, WebSocket, the updater), and the one TLS set-up of a libcurl transfer. Which files they are
// is decided in one place, core/tls.h.
#include <string>
#include <vector>

namespace shell::os {

// Loads each PEM file into the store of an OpenSSL SSL_CTX, besides what it trusts already. A file
// that cannot be read adds nothing (the log says so once): the system's authorities still apply,
// as on a machine the build-time file never reached.
void add_extra_cas(void* ssl_ctx, const std::vector<std::string>& files);

// A libcurl transfer verifies its server's certificate and name, trusting the system's authorities
// and the extra ones in `files`, which must outlive the transfer.
void verify_tls(void* curl_easy, const std::vector<std::string>& files);

}  // namespace shell::os
