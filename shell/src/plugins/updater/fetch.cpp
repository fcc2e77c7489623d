/*
 * Performs one blocking HTTP GET with libcurl's easy interface and collects the reply in memory
 * for the updater. http_get sets up a single handle and a Transfer on its stack that both
 * callbacks share. on_write fills the body, with begin_body reading the status and length at its
 * first call, while on_progress handles cancellation and stall detection. After curl_easy_perform
 * returns, the flags those callbacks set decide the error text, checked in a fixed order. Progress
 * is reported only for 2xx replies.
 */
#include "plugins/updater/fetch.h"

#include "os/tls_trust.h"
#include "plugins/cloexec_socket.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <chrono>
#include <filesystem>
#include <memory>

namespace shell::plugins::updater {

namespace {

// Lives on http_get's stack through the synchronous perform; its pointers refer to that call's
// arguments and response.
struct Transfer {
  CURL* curl = nullptr;
  const FetchOptions* options = nullptr;
  const FetchProgress* progress = nullptr;
  FetchResponse* response = nullptr;
  // too_large is set either from the declared length or from the bytes counted so far.
  bool body_started = false;
  bool success = false;
  bool too_large = false;
  // The last time a byte arrived (or the transfer began), and how many had then.
  std::chrono::steady_clock::time_point last_progress = std::chrono::steady_clock::now();
  curl_off_t received = 0;
  bool stalled = false;
};

bool success_status(long status) { return status >= 200 && status < 300; }

// Runs once: at the first body bytes, or after perform for a reply without any. A non-2xx status
// skips the length check, the reserve and the started report, but its body is still collected.
void begin_body(Transfer& t) {
  t.body_started = true;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &t.response->status);
  t.success = success_status(t.response->status);
  if (!t.success) return;
  curl_off_t length = -1;
  curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  // max_bytes of 0 means no limit. An unknown length (-1) or 0 is left to the running check in
  // on_write.
  if (t.options->max_bytes && length > 0 && static_cast<std::uint64_t>(length) > t.options->max_bytes) {
    t.too_large = true;
    return;
  }
  // Reserves only below 1 GiB, so a large declared length cannot force a huge allocation up front.
  constexpr curl_off_t reserve_limit = curl_off_t(1) << 30;
  if (length > 0 && length < reserve_limit) t.response->body.reserve(static_cast<std::size_t>(length));
  if (t.progress->started)
    t.progress->started(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt);
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  size_t length = size * count;
  if (!t.body_started) begin_body(t);
  // Compares against the remaining allowance, which cannot underflow because the body never grows
  // past max_bytes. For example, with max 100 and 90 stored, a 20-byte chunk exceeds the 10 bytes
  // left.
  if (t.too_large || (t.options->max_bytes && length > t.options->max_bytes - t.response->body.size())) {
    // Returning less than was handed over ends the transfer.
    t.too_large = true;
    // Swapping with an empty buffer frees the partial body's memory, not just its contents.
    Bytes().swap(t.response->body);
    return 0;
  }
  t.response->body.insert(t.response->body.end(), reinterpret_cast<std::uint8_t*>(data),
                          reinterpret_cast<std::uint8_t*>(data) + length);
  if (t.success && t.progress->chunk && length > 0) t.progress->chunk(length);
  return length;
}

// A nonzero return aborts with CURLE_ABORTED_BY_CALLBACK; http_get tells a stall from a cancel by
// the stalled flag.
int on_progress(void* user, curl_off_t, curl_off_t now_received, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.options->cancelled && t.options->cancelled->load()) return 1;
  const auto now = std::chrono::steady_clock::now();
  // Any change in the received count restarts the stall clock. The clock starts when Transfer is
  // built, so with stall_timeout_ms 30000, 30 s at the same count aborts, even while connecting.
  if (now_received != t.received) {
    t.received = now_received;
    t.last_progress = now;
  } else if (t.options->stall_timeout_ms &&
             now - t.last_progress >= std::chrono::milliseconds(*t.options->stall_timeout_ms)) {
    t.stalled = true;
    return 1;
  }
  return 0;
}

// Rounds up to whole seconds: 1500 ms gives "2 seconds", 1 ms gives "1 second" and 0 gives "0
// seconds".
std::string seconds(std::uint64_t ms) {
  const std::uint64_t s = (ms + 999) / 1000;
  return std::to_string(s) + (s == 1 ? " second" : " seconds");
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* s) const { curl_slist_free_all(s); }
};

}  // namespace

Result<FetchResponse> http_get(const std::string& url, const FetchOptions& options, const FetchProgress& progress) {
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return err("the HTTP client could not be created");
  CURL* c = curl.get();

  FetchResponse response;
  Transfer transfer{c, &options, &progress, &response};
  char error_text[CURL_ERROR_SIZE] = {0};
  // The same list limits the first request and every redirect, so https_only also refuses a
  // redirect to plain http.
  const char* protocols = options.https_only ? "https" : "http,https";

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  // Keeps libcurl from using signals, such as an alarm for name-lookup timeouts.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  use_cloexec_sockets(c);
  os::verify_tls(c, options.extra_ca_files);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
  // libcurl leaves progress callbacks off by default; without this line, on_progress, and with it
  // cancellation and stall detection, never runs.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "vlm_rec-updater");
  if (options.timeout_ms) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(*options.timeout_ms));
  if (options.connect_timeout_ms)
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(*options.connect_timeout_ms));
  if (options.proxy) curl_easy_setopt(c, CURLOPT_PROXY, options.proxy->c_str());

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const auto& [name, value] : options.headers) {
    // An empty value is written as "Name;", libcurl's form for sending a header empty, because
    // "Name:" would remove that header instead.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  }
  // The list stays owned here until http_get returns, since libcurl reads it during perform.
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  CURLcode code = curl_easy_perform(c);
  // Checked before the curl code, because the short return from on_write makes libcurl report a
  // write error.
  if (transfer.too_large)
    return err("the reply from " + url + " is larger than " + std::to_string(options.max_bytes) + " bytes");
  if (code != CURLE_OK) {
    // A stall is checked before the cancel text, since both abort through the callback.
    if (transfer.stalled)
      return err("the download from " + url + " made no progress for " + seconds(*options.stall_timeout_ms));
    if (code == CURLE_ABORTED_BY_CALLBACK) return err("the request to " + url + " was cancelled");
    if (code == CURLE_OPERATION_TIMEDOUT) {
      // Zero until the connection, TLS included, stood and the request could go out.
      curl_off_t connected = 0;
      // Stays 0 when the timeout came before the connection stood; only then, and only with a
      // connect timeout set, is the connect step blamed.
      curl_easy_getinfo(c, CURLINFO_PRETRANSFER_TIME_T, &connected);
      if (connected == 0 && options.connect_timeout_ms)
        return err("could not connect to " + url + " within " + seconds(*options.connect_timeout_ms));
      if (options.timeout_ms)
        return err("the request to " + url + " did not finish within " + seconds(*options.timeout_ms));
    }
    // Prefers libcurl's detailed buffer over the generic code text, and trims its trailing line
    // breaks.
    std::string detail = error_text[0] ? error_text : curl_easy_strerror(code);
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
    return err("the request to " + url + " failed: " + detail);
  }
  // A reply with no body bytes never calls on_write, so its status is read here.
  if (!transfer.body_started) begin_body(transfer);
  return response;
}

}  // namespace shell::plugins::updater
