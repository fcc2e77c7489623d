/*
 * Answers requests from the embedded front end. A request path is percent-decoded into UTF-8 and
 * tried as up to four candidate names. Each candidate becomes a table key, which is searched in a
 * copy of the entries sorted once at construction, and every hit is decompressed from brotli
 * afresh. The file's MIME type then comes from a .svg suffix, its leading bytes or its extension,
 * in that order. After construction the table is only read, and the helpers keep no state between
 * calls.
 */
#include "core/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

namespace shell {

namespace {

// Size of each input slice offered to the decoder, and of the output buffer drained after each
// decoder call.
constexpr std::size_t kBlockSize = 4096;

// The one ordering shared by the sort and by lower_bound in find; the binary search is correct
// only while both use it.
bool key_less(const AssetEntry& a, const AssetEntry& b) { return a.key < b.key; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// The table

AssetTable::AssetTable(const AssetEntry* entries, std::size_t count, const std::string_view* script_hashes,
                       std::size_t hash_count)
    : sorted_(entries, entries + count), script_hashes_(script_hashes, hash_count) {
  // std::string_view compares through char_traits<char>, which orders bytes as unsigned values,
  // the same order the generator writes. Stable, so that a duplicated key keeps its first entry.
  std::stable_sort(sorted_.begin(), sorted_.end(), key_less);
}

const AssetEntry* AssetTable::find(std::string_view key) const {
  // A probe entry carrying only the key finds the first entry not less than it. With the stable
  // sort, that is the first of any duplicated key. Anything but an exact match gives nullptr.
  auto it = std::lower_bound(sorted_.begin(), sorted_.end(), AssetEntry{key, nullptr, 0}, key_less);
  if (it == sorted_.end() || it->key != key) return nullptr;
  return &*it;
}

std::optional<std::vector<unsigned char>> AssetTable::get(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (entry == nullptr) return std::nullopt;
  return decompress_asset({entry->data, entry->size});
}

std::span<const std::string_view> AssetTable::inline_script_hashes(std::string_view) const { return {}; }

std::optional<std::vector<unsigned char>> decompress_asset(std::span<const unsigned char> stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;

  std::vector<unsigned char> out;
  out.reserve(stream.size());
  std::array<std::uint8_t, kBlockSize> block;
  std::size_t consumed = 0;

  for (;;) {
    // Each pass offers at most one block of the remaining input: a 10,000-byte stream goes in as
    // 4,096, 4,096, then 1,808 bytes.
    const std::size_t offered = std::min(kBlockSize, stream.size() - consumed);
    const std::uint8_t* next_in = stream.data() + consumed;
    std::size_t available_in = offered;
    BrotliDecoderResult result;
    // Drains output one block at a time until the decoder wants input or stops. Input it left
    // unread stays in available_in and is subtracted when consumed advances.
    do {
      std::uint8_t* next_out = block.data();
      std::size_t available_out = block.size();
      result =
          BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
      out.insert(out.end(), block.data(), next_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    consumed += offered - available_in;

    // Success ends the loop even with input left in the block; the check after the loop then
    // rejects those trailing bytes.
    if (result == BROTLI_DECODER_RESULT_SUCCESS) break;
    if (result == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
    // Needs more input: a stream that ends here is truncated.
    if (consumed == stream.size()) return std::nullopt;
  }
  // Bytes after the end of the stream mean the entry is not what the build stored.
  if (consumed != stream.size()) return std::nullopt;
  return out;
}

// ---------------------------------------------------------------------------------------------
// Request paths

namespace {

// Value of one hex digit in either case, or -1, which makes percent_decode_lossy keep the escape
// as text.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Copies `bytes` to `out`, replacing each maximal subpart of an ill-formed UTF-8 sequence with
// one U+FFFD (the practice Unicode recommends, and what browsers do).
void append_utf8_lossy(std::string_view bytes, std::string& out) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // length stays 0 for bytes that never start a sequence (0x80 to 0xC1 and 0xF5 up). Each such
    // byte becomes one U+FFFD of its own.
    std::size_t length = 0;
    unsigned char second_lo = 0x80, second_hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) second_lo = 0xA0;  // overlong
      if (lead == 0xED) second_hi = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) second_lo = 0x90;  // overlong
      if (lead == 0xF4) second_hi = 0x8F;  // beyond U+10FFFF
    }
    if (length == 0) {
      out.append(kReplacement);
      ++i;
      continue;
    }
    // valid counts the lead plus each continuation byte within bounds; only the second byte has
    // narrowed bounds. The first byte out of range, or the end of input, stops the count without
    // being consumed.
    std::size_t valid = 1;
    while (valid < length && i + valid < bytes.size()) {
      const unsigned char c = byte(i + valid);
      const unsigned char lo = valid == 1 ? second_lo : 0x80;
      const unsigned char hi = valid == 1 ? second_hi : 0xBF;
      if (c < lo || c > hi) break;
      ++valid;
    }
    if (valid == length) {
      out.append(bytes.substr(i, length));
    } else {
      out.append(kReplacement);
    }
    // Skipping only the valid prefix re-reads the offending byte. E2 82 followed by "A" gives one
    // U+FFFD then "A". An overlong E0 80 gives two U+FFFD, one for E0 and one for the stray 80.
    i += valid;
  }
}

}  // namespace

std::string percent_decode_lossy(std::string_view text) {
  std::string raw;
  raw.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two characters after the "%". "%41" becomes "A", while "%4G" and a trailing
    // "%4" are copied unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        raw.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    raw.push_back(text[i]);
  }
  std::string out;
  out.reserve(raw.size());
  // UTF-8 is checked only after every escape is decoded, so "%C3%A9" forms one valid character
  // rather than two replacements.
  append_utf8_lossy(raw, out);
  return out;
}

std::string asset_key(std::string_view path) {
  std::string key;
  key.reserve(path.size() + 1);
  std::size_t start = 0;
  // The <= allows one last pass for the component after the final separator. a//b\c/ becomes
  // /a/b/c. An empty path yields no component, so the fallback below makes it "/".
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) {
      key.push_back('/');
      key.append(path.substr(start, end - start));
    }
    start = end + 1;
  }
  if (key.empty()) key.push_back('/');
  return key;
}

// ---------------------------------------------------------------------------------------------
// MIME types

namespace {

bool has_prefix(std::span<const unsigned char> bytes, std::string_view magic, std::size_t offset = 0) {
  // Returns false when the bytes end before offset plus the magic's length, so a short file never
  // matches.
  if (bytes.size() < offset + magic.size()) return false;
  return std::equal(magic.begin(), magic.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                    [](char m, unsigned char b) { return static_cast<unsigned char>(m) == b; });
}

std::uint32_t read_le32(std::span<const unsigned char> bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(bytes[offset]) | static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[offset + 2]) << 16 | static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

// Images and fonts recognised by their leading bytes. Text formats are left to the extension.
std::optional<std::string_view> sniff_type(std::span<const unsigned char> b) {
  using namespace std::string_view_literals;
  if (has_prefix(b, "\x89PNG\r\n\x1A\n"sv)) return "image/png";
  if (has_prefix(b, "\xFF\xD8\xFF"sv)) return "image/jpeg";
  if (has_prefix(b, "GIF87a"sv) || has_prefix(b, "GIF89a"sv)) return "image/gif";
  if (has_prefix(b, "RIFF"sv) && has_prefix(b, "WEBP"sv, 8)) return "image/webp";
  // "BM" alone would claim any text starting with those letters; the two reserved words of the
  // bitmap file header are zero.
  if (has_prefix(b, "BM"sv) && b.size() >= 14 && b[6] == 0 && b[7] == 0 && b[8] == 0 && b[9] == 0) return "image/bmp";
  // The icon magic also needs a non-zero word at bytes 4 and 5, so zero-filled data is not taken
  // for an icon.
  if (has_prefix(b, "\0\0\1\0"sv) && b.size() >= 6 && (b[4] != 0 || b[5] != 0)) return "image/vnd.microsoft.icon";
  if (has_prefix(b, "II*\0"sv) || has_prefix(b, "MM\0*"sv)) return "image/tiff";
  // Both brand groups need "ftyp" at offset 4 and the brand at offset 8; any other brand falls
  // through to the later checks.
  if (has_prefix(b, "ftyp"sv, 4)) {
    if (has_prefix(b, "avif"sv, 8) || has_prefix(b, "avis"sv, 8)) return "image/avif";
    if (has_prefix(b, "heic"sv, 8) || has_prefix(b, "heix"sv, 8) || has_prefix(b, "mif1"sv, 8)) return "image/heif";
  }
  if (has_prefix(b, "\xFF\x0A"sv) || has_prefix(b, "\0\0\0\x0CJXL \r\n\x87\n"sv)) return "image/jxl";

  if (has_prefix(b, "wOFF"sv)) return "font/woff";
  if (has_prefix(b, "wOF2"sv)) return "font/woff2";
  if (has_prefix(b, "\0\1\0\0\0"sv)) return "font/ttf";
  if (has_prefix(b, "OTTO"sv)) return "font/otf";
  if (has_prefix(b, "ttcf"sv)) return "font/collection";
  // Embedded OpenType: the "LP" magic at offset 34 and one of the three format versions.
  if (b.size() >= 36 && b[34] == 'L' && b[35] == 'P') {
    const std::uint32_t version = read_le32(b, 8);
    if (version == 0x00010000 || version == 0x00020001 || version == 0x00020002) return "application/vnd.ms-fontobject";
  }
  return std::nullopt;
}

// The extension of the last path component, without its dot; nullopt when the name has none
// (a name that only starts with a dot, like ".env", has none either).
std::optional<std::string_view> extension_of(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // dot == 0 covers a name that only starts with a dot. "a.tar.gz" gives "gz", and "dir.v2/readme"
  // gives nullopt because only the last component is searched.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string_view type_for_extension(std::string_view ext) {
  struct Mapping {
    std::string_view ext;
    std::string_view type;
  };
  static constexpr Mapping kTypes[] = {
      {"js", "text/javascript"}, {"mjs", "text/javascript"},   {"css", "text/css"},
      {"less", "text/css"},      {"sass", "text/css"},         {"styl", "text/css"},
      {"html", "text/html"},     {"json", "application/json"}, {"ico", "image/vnd.microsoft.icon"},
      {"csv", "text/csv"},       {"mp4", "video/mp4"},         {"rtf", "application/rtf"},
      {"txt", "text/plain"},
  };
  // The match is exact and case-sensitive, so "JS" falls through to text/html like any unlisted
  // extension.
  for (const auto& m : kTypes)
    if (m.ext == ext) return m.type;
  // Anything else is taken for a page.
  return "text/html";
}

}  // namespace

std::string asset_mime_type(std::string_view path, std::span<const unsigned char> bytes) {
  // SVG is text that sniffing cannot recognise, so its suffix is checked before the bytes. After
  // that, sniffing beats the extension: "logo.png" holding JPEG bytes is image/jpeg, a name
  // without an extension is application/octet-stream, and "data.xyz" is text/html.
  if (path.ends_with(".svg")) return "image/svg+xml";
  if (auto sniffed = sniff_type(bytes)) return std::string(*sniffed);
  const auto ext = extension_of(path);
  if (!ext) return "application/octet-stream";
  return std::string(type_for_extension(*ext));
}

// ---------------------------------------------------------------------------------------------
// Serving

Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path, const AssetLog& log) {
  // One trailing "/" is dropped before decoding. So "/docs/" is tried as "docs", "docs.html",
  // "docs/index.html", then "index.html", and a bare "/" becomes empty and thus "index.html".
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string path = percent_decode_lossy(request_path);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  const std::string candidates[] = {path, path + ".html", path + "/index.html", "index.html"};
  for (std::size_t i = 0; i < std::size(candidates); ++i) {
    const std::string& candidate = candidates[i];
    // Each candidate after the first logs the fallback at debug level; an empty logger is never
    // called.
    if (i > 0 && log) {
      log(AssetLogLevel::debug, "Asset `" + path + "` not found; fallback to " + candidate);
    }
    // asset_key normalises each candidate's separators separately. A missing key and a stream that
    // will not decode both move on to the next candidate.
    if (auto bytes = table.get(asset_key(candidate))) {
      std::string mime = asset_mime_type(candidate, *bytes);
      return ServedAsset{std::move(*bytes), std::move(mime)};
    }
  }
  std::string message = "asset not found: " + path;
  if (log) log(AssetLogLevel::error, message);
  return err(std::move(message));
}

}  // namespace shell
