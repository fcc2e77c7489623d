#pragma once
// HTTPS GET for the manifest and the package: libcurl with TLS always verified, against the
// system's trust store plus an optional extra certificate-authority file.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/invocation.h"
#include "core/result.h"

namespace shell::plugins::updater {

// The bounds the updater holds every request to. A feed that never answers, or answers a byte
// at a time, must not hold the check: after these the next feed is tried.
inline constexpr std::uint64_t connect_bound_ms = 10'000;   // reaching the host, TLS included
inline constexpr std::uint64_t manifest_bound_ms = 15'000;  // a whole manifest request
// A package may take long on a slow line, but not arrive at all for this long.
inline constexpr std::uint64_t stall_bound_ms = 20'000;

struct FetchOptions {
  std::map<std::string, std::string> headers;
  std::optional<std::uint64_t> timeout_ms;          // the whole transfer
  std::optional<std::uint64_t> connect_timeout_ms;  // until the connection (and TLS) stands
  std::optional<std::uint64_t> stall_timeout_ms;    // the longest wait for the next byte
  std::optional<std::string> proxy;
  std::vector<std::string> extra_ca_files;  // PEM files trusted besides the system store
  bool https_only = true;                   // also for redirects
  std::uint64_t max_bytes = 0;              // the most a reply's body may hold; 0: no limit
  const std::atomic<bool>* cancelled = nullptr;
};

struct FetchResponse {
  long status = 0;
  Bytes body;
};

// Called once before the first body byte of a success reply (with the announced length, when
// there is one), then once per piece received.
struct FetchProgress {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::size_t chunk_length)> chunk;
};

// Any reply counts as a result; the caller judges the status. Transport failures are errors, and
// so are a body larger than options.max_bytes (refused as soon as its length is announced, or
// once that many bytes have arrived), none of which is kept, and a bound of the options passed.
Result<FetchResponse> http_get(const std::string& url, const FetchOptions& options, const FetchProgress& progress = {});

}  // namespace shell::plugins::updater
