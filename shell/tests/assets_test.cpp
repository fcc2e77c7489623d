/*
 * Tests the embedded-asset layer end to end: brotli streams are decompressed or refused, the table
 * looks keys up byte-exactly and lists them in unsigned byte order, request paths are
 * percent-decoded and joined into keys, serve_asset falls back through page names to index.html
 * and logs each step, and MIME types come from the name, the leading bytes or the extension.
 * TableBuilder owns the keys and compressed streams that an AssetTable's entries point into, so
 * every builder must outlive the tables it builds. Test content is compressed by a helper that
 * uses the build's own brotli settings.
 */
#include "core/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace shell {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }
std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Compressed the way the build compresses the front end: one stream with a 22-bit window.
Bytes brotli(std::string_view content) {
  // The worst-case bound sizes the buffer so compression cannot run out of room; size is then
  // in/out and holds the real length afterwards.
  std::size_t size = BrotliEncoderMaxCompressedSize(content.size());
  Bytes out(size);
  // Quality 5 with a 22-bit window, compressed as one generic-mode stream.
  const bool ok = BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, content.size(),
                                        reinterpret_cast<const std::uint8_t*>(content.data()), &size, out.data());
  // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
  // returning void.
  EXPECT_TRUE(ok);
  out.resize(size);
  return out;
}

std::string pseudo_random(std::size_t size) {
  // A fixed seed gives the same bytes on every run, and raw generator output truncated to char
  // compresses poorly, so the stream stays close to the input size.
  std::mt19937 gen(42);
  std::string s(size, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// Owns the keys and streams that a table's entries point into.
class TableBuilder {
 public:
  // add compresses the content; add_stream stores the bytes as given, which is how tests plant
  // streams that fail to decode.
  TableBuilder& add(std::string key, std::string_view content) { return add_stream(std::move(key), brotli(content)); }
  TableBuilder& add_stream(std::string key, Bytes stream) {
    // Deques never move existing elements on push_back, so the key view and data pointer stored in
    // earlier entries stay valid as more are added; a vector could reallocate and leave them
    // dangling.
    keys_.push_back(std::move(key));
    streams_.push_back(std::move(stream));
    entries_.push_back({keys_.back(), streams_.back().data(), streams_.back().size()});
    return *this;
  }
  // The table holds only pointers into this builder's storage and into hashes_, so the builder
  // must stay alive as long as any table built from it; build can be called more than once.
  AssetTable build() const { return AssetTable(entries_.data(), entries_.size(), hashes_.data(), hashes_.size()); }
  // Public so a test can assign script hashes directly; the views must outlive the table just as
  // the keys do.
  std::vector<std::string_view> hashes_;

 private:
  std::deque<std::string> keys_;
  std::deque<Bytes> streams_;
  std::vector<AssetEntry> entries_;
};

// ---------------------------------------------------------------------------------------------
// Decompression

TEST(AssetDecompression, RoundTripsContentOfEverySize) {
  // About 1 MiB of one repeated line compresses very well, so the decompressed output is far
  // larger than the stream and the output buffer has to grow many times.
  std::string repeated;
  while (repeated.size() < (1u << 20)) repeated += "<p>一段反复出现的文字</p>\n";
  const std::string cases[] = {
      "", "x",
      repeated,                // output grows far past the compressed length
      pseudo_random(100'000),  // input spans many 4 KiB blocks
  };
  for (const auto& content : cases) {
    const auto out = decompress_asset(brotli(content));
    ASSERT_TRUE(out.has_value()) << content.size();
    EXPECT_EQ(text_of(*out), content) << content.size();
  }
}

TEST(AssetDecompression, StreamsThatDoNotDecodeAreAbsent) {
  const Bytes valid = brotli(pseudo_random(20'000));
  // A valid stream followed by one extra zero byte must be refused, so the decoder has to reject
  // data left after the end of the stream as well as a stream that stops too soon.
  Bytes trailing = valid;
  trailing.push_back(0);
  const struct {
    const char* name;
    Bytes stream;
  } cases[] = {
      {"empty", {}},
      {"garbage", bytes_of("\xff\xff\xff\xff not brotli at all")},
      {"truncated", Bytes(valid.begin(), valid.begin() + valid.size() / 2)},
      {"last byte missing", Bytes(valid.begin(), valid.end() - 1)},
      {"stray byte after the stream", trailing},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(decompress_asset(c.stream).has_value()) << c.name;
  }
}

// ---------------------------------------------------------------------------------------------
// The table

TEST(AssetTable, LooksKeysUpExactlyAndListsEntriesByKey) {
  TableBuilder b;
  // Entries are added out of key order; the table is still expected to list them sorted.
  b.add("/js/b.js", "b").add("/index.html", "index").add("/assets/a.js", "a");
  // Present in the table but undecodable, so get reports it as absent even though it still appears
  // in the listing.
  b.add_stream("/broken.js", bytes_of("nope"));
  const std::string_view hashes[] = {"'sha256-a'", "'sha256-b'"};
  b.hashes_.assign(std::begin(hashes), std::end(hashes));
  const AssetTable table = b.build();

  EXPECT_EQ(text_of(*table.get("/index.html")), "index");
  EXPECT_EQ(text_of(*table.get("/js/b.js")), "b");
  // Lookups match bytes exactly: nothing adds a leading slash, folds case, drops a trailing slash
  // or adds an extension.
  for (std::string_view miss : {"index.html", "/Index.html", "/index.html/", "/index", "", "/"}) {
    EXPECT_FALSE(table.get(miss).has_value()) << miss;
    EXPECT_EQ(table.find(miss), nullptr) << miss;
  }
  EXPECT_FALSE(table.get("/broken.js").has_value());

  std::vector<std::string_view> keys;
  for (const auto& e : table.entries()) keys.push_back(e.key);
  // Sorted by key, with the undecodable entry still listed.
  EXPECT_EQ(keys, (std::vector<std::string_view>{"/assets/a.js", "/broken.js", "/index.html", "/js/b.js"}));
  ASSERT_EQ(table.script_hashes().size(), 2u);
  EXPECT_EQ(table.script_hashes()[1], "'sha256-b'");
  // Only script hashes were supplied, so no page has inline hashes.
  EXPECT_TRUE(table.inline_script_hashes("index.html").empty());
}

TEST(AssetTable, KeysOrderAsUnsignedBytes) {
  TableBuilder b;
  // Ordering compares unsigned bytes: 'A' (0x41) < 'z' (0x7A) < 0xE4. A signed char comparison
  // would treat 0xE4 as negative and put the UTF-8 name first.
  b.add("/\xE4\xB8\xAD.txt", "zh").add("/z.txt", "z").add("/A.txt", "A");
  const AssetTable table = b.build();
  ASSERT_EQ(table.entries().size(), 3u);
  EXPECT_EQ(table.entries()[0].key, "/A.txt");
  EXPECT_EQ(table.entries()[2].key, "/\xE4\xB8\xAD.txt");
  EXPECT_EQ(text_of(*table.get("/\xE4\xB8\xAD.txt")), "zh");
}

// ---------------------------------------------------------------------------------------------
// Request paths

TEST(AssetPaths, PercentDecodingReplacesInvalidUtf8) {
  // '+' stays '+', and incomplete or non-hex escapes are kept literally. %2F decodes to a real
  // slash. Each invalid UTF-8 stretch becomes U+FFFD (EF BF BD): a truncated but well-started
  // sequence yields one replacement, while bytes that can never start a valid sequence of that
  // form yield one each, for example overlong C0 AF gives two.
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"a%20b", "a b"},
      {"%e4%b8%ad%E6%96%87", "\xE4\xB8\xAD\xE6\x96\x87"},
      {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
      {"a+b", "a+b"},
      {"100%", "100%"},
      {"%4", "%4"},
      {"%zz%2", "%zz%2"},
      {"%2F%5C", "/\\"},
      {"%FF.txt", "\xEF\xBF\xBD.txt"},
      {"%E4%B8x", "\xEF\xBF\xBDx"},                                          // truncated sequence: one
      {"%C0%AF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                // overlong: two
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                 // surrogate: three
      {"%F4%90%80%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"%F0%9F%98", "\xEF\xBF\xBD"},
      {"\xE4\xB8", "\xEF\xBF\xBD"},  // raw bytes are checked too
  };
  // The same check applies to bytes that arrive undecoded, not only to those that come from
  // escapes.
  for (const auto& c : cases) EXPECT_EQ(percent_decode_lossy(c.in), c.out) << c.in;
}

// Backslashes become slashes, runs of separators collapse, a trailing separator is dropped and
// exactly one leading slash is added; "." and ".." segments are left as they are.
TEST(AssetPaths, KeysJoinComponentsBehindOneSlash) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"index.html", "/index.html"},
      {"/index.html", "/index.html"},
      {"tinymce/", "/tinymce"},
      {"a\\b//c\\\\d", "/a/b/c/d"},
      {"", "/"},
      {"//", "/"},
      {"a/./../B", "/a/./../B"},  // nothing but separators is normalised
  };
  for (const auto& c : cases) EXPECT_EQ(asset_key(c.in), c.out) << c.in;
}

// ---------------------------------------------------------------------------------------------
// Serving

constexpr std::string_view kIndex = "<!doctype html><title>app</title>";

// b_ is declared before table_, so it is constructed first and filled by site() when table_ is
// initialised; members initialise in declaration order.
class ServeAsset : public ::testing::Test {
 protected:
  static AssetTable site(TableBuilder& b) {
    b.add("/index.html", kIndex)
        .add("/about.html", "about")
        .add("/docs/index.html", "docs")
        .add("/assets/index-4f2a.js", "export const a = 1;")
        .add("/tinymce/langs/zh_CN.js", "tinymce.addI18n('zh_CN', {});")
        .add("/a b.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>")
        .add("/\xE4\xB8\xAD\xE6\x96\x87.txt", "utf-8 name")
        .add("/\xEF\xBF\xBD.txt", "replacement")
        .add("/img/logo.png", "\x89PNG\r\n\x1A\n rest of the image")
        .add("/assets/fontawesome-webfont.woff2", "wOF2 rest of the font")
        .add_stream("/broken.js", Bytes(3, 0xff));
    return b.build();
  }
  TableBuilder b_;
  AssetTable table_ = site(b_);
};

// Without a direct hit, one trailing '/' is removed and name+".html", then name+"/index.html",
// then index.html are tried. For "/docs//", "docs/" + "/index.html" collapses to the key
// "/docs/index.html" and is found. For "/about//", "about/.html" and "about//index.html" both
// miss, so index.html is served.
TEST_F(ServeAsset, ServesEveryRequestFromTheTableOrTheFallbacks) {
  const struct {
    std::string_view request, content, mime;
  } cases[] = {
      {"/", kIndex, "text/html"},
      {"", kIndex, "text/html"},
      {"/index.html", kIndex, "text/html"},
      {"/tinymce/", kIndex, "text/html"},
      {"/records", kIndex, "text/html"},
      {"/Index.html", kIndex, "text/html"},
      {"/broken.js", kIndex, "text/html"},  // undecodable counts as absent
      {"/about", "about", "text/html"},
      {"/about/", "about", "text/html"},
      {"/docs", "docs", "text/html"},
      {"/docs/", "docs", "text/html"},
      {"/docs//", "docs", "text/html"},
      {"/about//", kIndex, "text/html"},  // only one trailing "/" goes
      {"/a%20b.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>", "image/svg+xml"},
      {"/%E4%B8%AD%E6%96%87.txt", "utf-8 name", "text/plain"},
      {"/%FF.txt", "replacement", "text/plain"},
      {"/assets/index-4f2a.js", "export const a = 1;", "text/javascript"},
      {"/assets/index-4f2a.js/", "export const a = 1;", "text/javascript"},
      {"/assets\\index-4f2a.js", "export const a = 1;", "text/javascript"},
      {"//assets//index-4f2a.js", "export const a = 1;", "text/javascript"},
      {"/assets%2Findex-4f2a.js", "export const a = 1;", "text/javascript"},
      {"/tinymce/langs/zh_CN.js", "tinymce.addI18n('zh_CN', {});", "text/javascript"},
      {"/img/logo.png", "\x89PNG\r\n\x1A\n rest of the image", "image/png"},
      {"/assets/fontawesome-webfont.woff2", "wOF2 rest of the font", "font/woff2"},
  };
  for (const auto& c : cases) {
    const auto served = serve_asset(table_, c.request);
    // error() is streamed only when the assertion fails, which is the only time it is valid.
    ASSERT_TRUE(served.ok()) << c.request << ": " << served.error();
    EXPECT_EQ(text_of(served.value().bytes), c.content) << c.request;
    EXPECT_EQ(served.value().mime_type, c.mime) << c.request;
  }
}

// Every fallback is logged at debug level before it is tried: three lines when only the last
// fallback succeeds, one when the first does, and none on a direct hit.
TEST_F(ServeAsset, LogsEachFallbackBeforeTryingIt) {
  std::vector<std::string> lines;
  const AssetLog log = [&](AssetLogLevel level, const std::string& line) {
    EXPECT_EQ(level, AssetLogLevel::debug);
    lines.push_back(line);
  };
  ASSERT_TRUE(serve_asset(table_, "/tinymce/", log).ok());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Asset `tinymce` not found; fallback to tinymce.html",
                       "Asset `tinymce` not found; fallback to tinymce/index.html",
                       "Asset `tinymce` not found; fallback to index.html",
                   }));

  lines.clear();
  ASSERT_TRUE(serve_asset(table_, "/about", log).ok());
  EXPECT_EQ(lines, (std::vector<std::string>{"Asset `about` not found; fallback to about.html"}));

  lines.clear();
  ASSERT_TRUE(serve_asset(table_, "/index.html", log).ok());
  EXPECT_TRUE(lines.empty());
}

// Serving fails only after index.html itself is missing or undecodable. The log then holds the
// three debug fallback lines and one error line whose text is the returned error, which names the
// request without its leading slash.
TEST(ServeAssetFailure, FailsOnlyWhenTheIndexPageCannotBeServed) {
  TableBuilder without_index;
  without_index.add("/app.js", "x");
  TableBuilder broken_index;
  broken_index.add_stream("/index.html", bytes_of("not a stream"));

  for (const TableBuilder* builder : {&without_index, &broken_index}) {
    const AssetTable table = builder->build();
    std::vector<std::pair<AssetLogLevel, std::string>> lines;
    const auto served = serve_asset(
        table, "/records", [&](AssetLogLevel level, const std::string& line) { lines.emplace_back(level, line); });
    ASSERT_FALSE(served.ok());
    EXPECT_EQ(served.error(), "asset not found: records");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines.back(), std::make_pair(AssetLogLevel::error, served.error()));
    // Without a log, serving the existing asset still works.
    EXPECT_EQ(builder == &without_index, serve_asset(table, "/app.js").ok());
  }
}

// Eight threads each serve the 64 KiB asset and a fallback page fifty times against one table.
// Each thread counts failures only in its own slot, so the counters are never written
// concurrently.
TEST(ServeAssetConcurrency, RequestsOnManyThreadsShareTheTable) {
  const std::string big = pseudo_random(64 * 1024);
  TableBuilder b;
  b.add("/index.html", kIndex).add("/assets/big.js", big);
  const AssetTable table = b.build();

  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        const auto js = serve_asset(table, "/assets/big.js");
        const auto page = serve_asset(table, "/records");
        if (!js.ok() || text_of(js.value().bytes) != big) ++failures[t];
        if (!page.ok() || text_of(page.value().bytes) != kIndex) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(8, 0));
}

// ---------------------------------------------------------------------------------------------
// MIME types

TEST(AssetMimeType, SvgByNameThenContentThenExtension) {
  using namespace std::string_literals;
  // Forty zero bytes with the fields that let content detection recognise the font placed at their
  // offsets.
  const std::string eot = [] {
    std::string s(40, '\0');
    s.replace(8, 4, "\x01\x00\x02\x00", 4);  // format version 0x00020001
    s.replace(34, 2, "LP");
    return s;
  }();
  // The name is checked for ".svg" first, then the content signatures, then the extension. "BMW
  // X5..." begins with "BM" but is still text/plain, so the BMP check needs more than those two
  // bytes. A .woff2 name whose content is not a font falls through to text/html, because font
  // types come only from content. "v1.2/LICENSE" and ".env" count as having no extension and give
  // application/octet-stream.
  const struct {
    std::string_view path;
    std::string content;
    std::string_view mime;
  } cases[] = {
      // ".svg" beats the content
      {"icons.svg", "\x89PNG\r\n\x1A\n", "image/svg+xml"},
      {"fontawesome-webfont.svg", "<?xml version='1.0'?><svg/>", "image/svg+xml"},
      // images and fonts by their leading bytes, whatever the name says
      {"logo.png", "\x89PNG\r\n\x1A\nxxxx", "image/png"},
      {"picture.txt", "\x89PNG\r\n\x1A\nxxxx", "image/png"},
      {"photo", "\xFF\xD8\xFF\xE0xxxx", "image/jpeg"},
      {"a.gif", "GIF89a....", "image/gif"},
      {"a.webp", "RIFF\x10\0\0\0WEBPVP8 "s, "image/webp"},
      {"a.bmp", "BM\x36\0\0\0\0\0\0\0\x36\0\0\0"s, "image/bmp"},
      {"favicon.ico", "\0\0\1\0\1\0 icon"s, "image/vnd.microsoft.icon"},
      {"fa.woff", "wOFF....", "font/woff"},
      {"fa.woff2", "wOF2....", "font/woff2"},
      {"fa.ttf", "\0\1\0\0\0\x0c...."s, "font/ttf"},
      {"fa.otf", "OTTO....", "font/otf"},
      {"fa.eot", eot, "application/vnd.ms-fontobject"},
      // text content: the extension decides
      {"notes.txt", "BMW X5 and other cars", "text/plain"},
      {"index-4f2a.js", "export {}", "text/javascript"},
      {"worklet.mjs", "export {}", "text/javascript"},
      {"index.css", "a{}", "text/css"},
      {"a.less", "a{}", "text/css"},
      {"a.sass", "a{}", "text/css"},
      {"a.styl", "a{}", "text/css"},
      {"index.html", "<!doctype html>", "text/html"},
      {"data.json", "{}", "application/json"},
      {"favicon.ico", "not an icon", "image/vnd.microsoft.icon"},
      {"table.csv", "a,b", "text/csv"},
      {"clip.mp4", "....", "video/mp4"},
      {"letter.rtf", "{\\rtf1}", "application/rtf"},
      {"LICENSE", "MIT", "application/octet-stream"},
      {"v1.2/LICENSE", "MIT", "application/octet-stream"},
      {".env", "A=1", "application/octet-stream"},
      {"module.wasm", "\0asm"s, "text/html"},  // unknown extensions are taken for pages
      {"broken.woff2", "not a font", "text/html"},
  };
  for (const auto& c : cases) {
    const Bytes content = bytes_of(c.content);
    EXPECT_EQ(asset_mime_type(c.path, content), c.mime) << c.path;
  }
}

}  // namespace
}  // namespace shell
