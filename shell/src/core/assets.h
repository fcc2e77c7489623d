#pragma once
// The embedded front end: a static table of brotli-compressed files keyed by their path in the
// build folder, and the rules by which the web view's requests are answered from it.
//
// The table is built once from constant data and never changes, so any thread may read it without
// a lock. Lookups are exact byte-for-byte matches on the key: a sorted array searched by binary
// search, which costs a handful of comparisons and allocates nothing.
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace shell {

// One file of the front-end build. `key` is its path relative to the build folder with forward
// slashes and a leading "/" ("/index.html"); `data` holds `size` bytes of one brotli stream.
struct AssetEntry {
  std::string_view key;
  const unsigned char* data;
  std::size_t size;
};

class AssetTable {
 public:
  // The entries may come in any order; the table keeps its own sorted copy of them (the keys and
  // the data stay where they are and must outlive the table). `script_hashes` are kept as given:
  // the generator already orders them by key.
  AssetTable(const AssetEntry* entries, std::size_t count, const std::string_view* script_hashes,
             std::size_t hash_count);

  // The entry stored under exactly this key, or nullptr.
  const AssetEntry* find(std::string_view key) const;

  // The uncompressed bytes of the file stored under exactly this key. Decompressed afresh on every
  // call (nothing is cached); a missing key and a stream that does not decode both give nullopt.
  std::optional<std::vector<unsigned char>> get(std::string_view key) const;

  // "'sha256-<base64>'" for every key ending in ".js", ordered by key.
  std::span<const std::string_view> script_hashes() const { return script_hashes_; }

  // Hashes of the inline scripts of one page. The pages carry no inline scripts that a policy
  // would need to admit, so this is always empty.
  std::span<const std::string_view> inline_script_hashes(std::string_view page) const;

  // Every entry, ordered by key.
  std::span<const AssetEntry> entries() const { return sorted_; }

 private:
  std::vector<AssetEntry> sorted_;
  std::span<const std::string_view> script_hashes_;
};

// Decodes one brotli stream, feeding it in 4,096-byte blocks into a buffer first sized to the
// compressed length. A stream that is malformed, truncated or followed by stray bytes gives
// nullopt.
std::optional<std::vector<unsigned char>> decompress_asset(std::span<const unsigned char> stream);

// Decodes "%XX" escapes; an escape without two hex digits stays as it is. Byte sequences that are
// not valid UTF-8 become U+FFFD, one for each maximal invalid subsequence.
std::string percent_decode_lossy(std::string_view text);

// The table key for a request path: its components (split on "/" and "\", empty ones dropped)
// joined by "/" behind a leading "/". Nothing else ("." or "..", case) is touched.
std::string asset_key(std::string_view path);

// The MIME type a response carries for the file at `path` with content `bytes`.
std::string asset_mime_type(std::string_view path, std::span<const unsigned char> bytes);

struct ServedAsset {
  std::vector<unsigned char> bytes;
  std::string mime_type;
};

enum class AssetLogLevel { debug, error };
// Receives the lines serving would log. Serving never needs one; tests and a future logger do.
using AssetLog = std::function<void(AssetLogLevel, const std::string&)>;

// Answers a request of the web view for `request_path` (the URL's path, not yet percent-decoded).
// A path that names no asset falls back to path + ".html", path + "/index.html" and finally
// "index.html", so a single-page application never sees a not-found answer; only when
// "index.html" itself cannot be served does this fail.
Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path, const AssetLog& log = {});

}  // namespace shell
