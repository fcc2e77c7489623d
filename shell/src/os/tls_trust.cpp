#include "os/tls_trust.h"

#include <curl/curl.h>

#include <cstdio>
#include <mutex>
#include <set>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace shell::os {

namespace {

// Says once per file and run that an extra authority is left out, however many clients try it.
void note_unloadable(const std::string& file) {
  static std::mutex mutex;
  static std::set<std::string> noted;
  std::lock_guard lock(mutex);
  if (!noted.insert(file).second) return;
  std::fprintf(stderr, "shell: the extra certificate authority %s cannot be read; only the system's are trusted\n",
               file.c_str());
}

}  // namespace

void add_extra_cas(void* ssl_ctx, const std::vector<std::string>& files) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  for (const auto& file : files) {
    if (X509_STORE_load_file(store, file.c_str()) != 1) {
      ERR_clear_error();
      note_unloadable(file);
    }
  }
}

namespace {

// Adds the extra authorities to the store curl has already filled from the system, so both are
// trusted; verification itself stays on.
CURLcode on_ssl_context(CURL*, void* ssl_context, void* files) {
  add_extra_cas(ssl_context, *static_cast<const std::vector<std::string>*>(files));
  return CURLE_OK;
}

}  // namespace

void verify_tls(void* curl_easy, const std::vector<std::string>& files) {
  CURL* c = static_cast<CURL*>(curl_easy);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (files.empty()) return;
  curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &on_ssl_context);
  curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, const_cast<std::vector<std::string>*>(&files));
}

}  // namespace shell::os
