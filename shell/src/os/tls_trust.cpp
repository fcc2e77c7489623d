#include "os/tls_trust.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace shell::os {

Result<void> add_extra_cas(void* ssl_ctx, const std::vector<std::string>& files) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  for (const auto& file : files) {
    if (X509_STORE_load_file(store, file.c_str()) != 1) {
      ERR_clear_error();
      return err("cannot load the extra CA file " + file);
    }
  }
  return ok();
}

}  // namespace shell::os
