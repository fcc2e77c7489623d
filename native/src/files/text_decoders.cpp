// UTF-16, gb18030 and windows-1252 decoders producing UTF-8. They follow the browsers' decoders
// in their fatal mode: the first malformed sequence ends the attempt.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "encoding_tables.h"
#include "memory_hint.h"
#include "text_decoders.h"

namespace app::files {

namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// A code point's UTF-8 form packed for a single 4-byte store: the bytes in order from the low
// end, the length in the top byte. 0 stands for "no mapping".
using PackedUtf8 = std::uint32_t;
static_assert(std::endian::native == std::endian::little, "packed UTF-8 is stored low byte first");

constexpr PackedUtf8 pack_utf8(std::uint32_t cp) {
  if (cp < 0x80) return cp | (1u << 24);
  if (cp < 0x800) return (0xC0 | (cp >> 6)) | ((0x80 | (cp & 0x3F)) << 8) | (2u << 24);
  if (cp < 0x10000) {
    return (0xE0 | (cp >> 12)) | ((0x80 | ((cp >> 6) & 0x3F)) << 8) | ((0x80 | (cp & 0x3F)) << 16) | (3u << 24);
  }
  return 0;  // four-byte forms do not fit next to a length; put_code_point writes those
}

// Output buffer that is written through a raw pointer, with unchecked stores of up to 8 bytes
// at the current position; run_end says how far the caller may go before checking again.
class Utf8Writer {
 public:
  static constexpr std::size_t kSlack = 16;

  explicit Utf8Writer(std::size_t expected) { resize_buffer(out_, expected + kSlack); }

  // Where a run of decoding steps starting at input position `i` (of `n`) must end so that it
  // cannot overflow the buffer without checking: each step writes at most three bytes per byte
  // it consumes, and at most eight bytes in all. Near the end of the buffer a run is a single
  // step, for which room is made first; so the buffer only grows when the text needs it.
  std::size_t run_end(std::size_t i, std::size_t n) {
    // A run may end up to 5 bytes into the slack (its last step starts within the room), so
    // the free space can be less than the slack here.
    const std::size_t free = out_.size() - pos_;
    const std::size_t steps = free > kSlack ? (free - kSlack) / 3 : 0;
    if (steps >= 16) return i + std::min(n - i, steps);
    if (free < kSlack) resize_buffer(out_, std::max(out_.size() * 2, pos_ + 4 * kSlack));
    return i + 1;
  }

  void put_packed(PackedUtf8 packed) {
    std::memcpy(out_.data() + pos_, &packed, 4);
    pos_ += packed >> 24;
  }
  void put_code_point(std::uint32_t cp) {
    if (cp < 0x10000) {
      put_packed(pack_utf8(cp));
      return;
    }
    char* o = out_.data() + pos_;
    o[0] = static_cast<char>(0xF0 | (cp >> 18));
    o[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    o[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    o[3] = static_cast<char>(0x80 | (cp & 0x3F));
    pos_ += 4;
  }
  void put_byte(unsigned char b) { out_[pos_++] = static_cast<char>(b); }
  // The fast path of the byte-oriented decoders: eight input bytes copied at once when all of
  // them are ASCII, which gb18030 and windows-1252 leave as they are. True when it copied them and
  // moved `i` past them; the caller decodes the next byte on its own otherwise.
  bool copy_ascii_eight(const unsigned char* p, std::size_t& i, std::size_t n) {
    if (n - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      if ((word & kHighBits) == 0) {
        std::memcpy(out_.data() + pos_, &word, 8);
        pos_ += 8;
        i += 8;
        return true;
      }
    }
    return false;
  }

  std::string finish() && {
    out_.resize(pos_);
    // A generous first guess should not pin a large block of unused memory for as long as the
    // text lives.
    if (out_.capacity() - out_.size() > out_.size() / 4 + 4096) {
      std::string fitted;
      fitted.reserve(out_.size());
      advise_huge_pages(fitted.data(), fitted.capacity());
      fitted.append(out_);
      return fitted;
    }
    return std::move(out_);
  }

 private:
  std::string out_;
  std::size_t pos_ = 0;
};

// ---- UTF-16 ---------------------------------------------------------------------------------

template <bool BigEndian>
std::optional<std::string> decode_utf16(std::string_view bytes) {
  // A trailing odd byte is an unfinished code unit.
  if (bytes.size() % 2 != 0) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  // Two bytes never give more than three, four never more than four.
  Utf8Writer out(n / 2 * 3);
  auto unit_at = [p](std::size_t i) -> std::uint32_t {
    return BigEndian ? (p[i] << 8) | p[i + 1] : p[i] | (p[i + 1] << 8);
  };
  for (std::size_t i = 0; i < n; i += 2) {
    const std::uint32_t unit = unit_at(i);
    if (unit < 0xD800 || unit > 0xDFFF) {
      out.put_packed(pack_utf8(unit));
      continue;
    }
    // A trail surrogate on its own, or a lead surrogate not followed by a trail, is malformed.
    if (unit > 0xDBFF || i + 2 >= n) return std::nullopt;
    const std::uint32_t trail = unit_at(i + 2);
    if (trail < 0xDC00 || trail > 0xDFFF) return std::nullopt;
    out.put_code_point(0x10000 + ((unit - 0xD800) << 10) + (trail - 0xDC00));
    i += 2;
  }
  return std::move(out).finish();
}

// ---- gb18030 --------------------------------------------------------------------------------

// The two-byte index laid out by lead and trail byte, (lead - 0x80) * 256 + trail, so that the
// hot loop needs no pointer arithmetic. 0 wherever the two bytes are not a two-byte code: the
// leads 0x80 and 0xFF, bad trails, and the digits that start four-byte codes.
using TwoByteTable = std::array<PackedUtf8, 128 * 256>;

const TwoByteTable& gb18030_two_byte_utf8() {
  static const auto table = [] {
    auto t = std::make_unique<TwoByteTable>();
    t->fill(0);
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
      for (int trail = 0x40; trail <= 0xFE; ++trail) {
        if (trail == 0x7F) continue;
        const int pointer = (lead - 0x81) * 190 + (trail - (trail < 0x7F ? 0x40 : 0x41));
        const std::uint16_t cp = gb18030_index[pointer];
        (*t)[(lead - 0x80) * 256 + trail] = cp == 0 ? 0 : pack_utf8(cp);
      }
    }
    return t;
  }();
  return *table;
}

// The code point for a four-byte pointer, or 0 when the pointer maps to nothing.
std::uint32_t gb18030_ranges_code_point(std::uint32_t pointer) {
  if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return 0;
  // The one four-byte code that moved out of its range when U+1E3F took a two-byte code.
  if (pointer == 7457) return 0xE7C7;
  // The last range starting at or before the pointer.
  const Gb18030Range* begin = gb18030_ranges;
  std::size_t lo = 0, hi = kGb18030RangeCount;
  while (hi - lo > 1) {
    const std::size_t mid = (lo + hi) / 2;
    if (begin[mid].pointer <= pointer) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return begin[lo].code_point + (pointer - begin[lo].pointer);
}

bool in_range(unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; }

}  // namespace

std::optional<std::string> decode_utf16le(std::string_view bytes) { return decode_utf16<false>(bytes); }

std::optional<std::string> decode_utf16be(std::string_view bytes) { return decode_utf16<true>(bytes); }

namespace {

// Chinese text grows by half (two bytes become three); ASCII stays the same. Only the lone byte
// 0x80 grows more, and the writer grows if a file is full of it.
std::size_t gb18030_first_guess(std::size_t n) { return n + n / 2 + 16; }

// Decodes `n` bytes at `p` into `out`. With `more`, the input goes on past them, and a sequence
// they end in the middle of is left undecoded: the result is how many bytes were taken. Without,
// every byte is taken. std::nullopt: the bytes are not gb18030.
std::optional<std::size_t> decode_gb18030_run(Utf8Writer& out, const unsigned char* p, std::size_t n, bool more) {
  const auto& two_byte = gb18030_two_byte_utf8();
  std::size_t i = 0;
  while (i < n) {
    const std::size_t run_end = out.run_end(i, n);
    while (i < run_end) {
      if (out.copy_ascii_eight(p, i, n)) continue;
      // Runs of two-byte codes are the bulk of Chinese text; two at a time while both are.
      const std::size_t pairs_end = std::min(run_end, n - 1);
      while (i + 2 < pairs_end) {
        const unsigned lead0 = p[i] - 0x80u, lead1 = p[i + 2] - 0x80u;
        if ((lead0 | lead1) > 0x7F) break;
        const PackedUtf8 first = two_byte[(lead0 << 8) | p[i + 1]];
        const PackedUtf8 second = two_byte[(lead1 << 8) | p[i + 3]];
        if (first == 0 || second == 0) break;
        out.put_packed(first);
        out.put_packed(second);
        i += 4;
      }
      while (i < run_end && n - i >= 2) {
        const unsigned lead = p[i] - 0x80u;
        if (lead > 0x7F) break;
        const PackedUtf8 packed = two_byte[(lead << 8) | p[i + 1]];
        if (packed == 0) break;
        out.put_packed(packed);
        i += 2;
      }
      if (i >= run_end) continue;
      // Left over: the last byte, 0x80, four-byte codes and malformed input.
      const unsigned char b1 = p[i];
      if (b1 < 0x80) {
        out.put_byte(b1);
        ++i;
        continue;
      }
      if (b1 == 0x80) {
        out.put_packed(pack_utf8(0x20AC));
        ++i;
        continue;
      }
      if (b1 == 0xFF) return std::nullopt;
      // A sequence cut by the end of this piece is decoded with the next one.
      if (n - i < 4) return more ? std::optional<std::size_t>(i) : std::nullopt;
      // Four bytes: lead 81..FE, digit, 81..FE, digit. Any other trail is malformed.
      const unsigned char b2 = p[i + 1], b3 = p[i + 2], b4 = p[i + 3];
      if (!in_range(b2, 0x30, 0x39) || !in_range(b3, 0x81, 0xFE) || !in_range(b4, 0x30, 0x39)) {
        return std::nullopt;
      }
      const std::uint32_t pointer = (((b1 - 0x81) * 10 + (b2 - 0x30)) * 126 + (b3 - 0x81)) * 10 + (b4 - 0x30);
      const std::uint32_t cp = gb18030_ranges_code_point(pointer);
      if (cp == 0) return std::nullopt;
      out.put_code_point(cp);
      i += 4;
    }
  }
  return i;
}

// Mostly ASCII with some accented letters (two bytes each); the writer grows if needed.
std::size_t windows1252_first_guess(std::size_t n) { return n + n / 4 + 16; }

void decode_windows1252_run(Utf8Writer& out, const unsigned char* p, std::size_t n) {
  static const auto high = [] {
    std::array<PackedUtf8, 128> t{};
    for (int b = 0; b < 128; ++b) t[b] = pack_utf8(windows1252_high[b]);
    return t;
  }();
  std::size_t i = 0;
  while (i < n) {
    const std::size_t run_end = out.run_end(i, n);
    while (i < run_end) {
      if (out.copy_ascii_eight(p, i, n)) continue;
      const unsigned char b = p[i++];
      if (b < 0x80) {
        out.put_byte(b);
      } else {
        out.put_packed(high[b - 0x80]);
      }
    }
  }
}

// Input read piece by piece into one buffer that stays in the processor's caches; up to three
// bytes of a cut sequence are carried to the front for the next piece.
constexpr std::size_t kPieceSize = std::size_t{1} << 20;

class Pieces {
 public:
  explicit Pieces(const ReadPiece& read) : read_(read), buffer_(new unsigned char[kPieceSize]) {}

  // The next piece, after the carried bytes; empty (with nothing carried) at the end.
  std::pair<const unsigned char*, std::size_t> next() {
    const std::size_t got = read_(reinterpret_cast<char*>(buffer_.get()) + carried_, kPieceSize - carried_);
    length_ = carried_ + got;
    more_ = got != 0;
    carried_ = 0;
    return {buffer_.get(), length_};
  }
  bool more() const { return more_; }
  void carry(std::size_t from) {
    carried_ = length_ - from;
    std::memmove(buffer_.get(), buffer_.get() + from, carried_);
  }

 private:
  const ReadPiece& read_;
  std::unique_ptr<unsigned char[]> buffer_;
  std::size_t length_ = 0;
  std::size_t carried_ = 0;
  bool more_ = true;
};

}  // namespace

std::optional<std::string> decode_gb18030(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  Utf8Writer out(gb18030_first_guess(bytes.size()));
  if (!decode_gb18030_run(out, p, bytes.size(), false)) return std::nullopt;
  return std::move(out).finish();
}

std::string decode_windows1252(std::string_view bytes) {
  Utf8Writer out(windows1252_first_guess(bytes.size()));
  decode_windows1252_run(out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return std::move(out).finish();
}

std::optional<std::string> decode_gb18030(const ReadPiece& read, std::size_t expected) {
  Utf8Writer out(gb18030_first_guess(expected));
  Pieces pieces(read);
  for (;;) {
    auto [p, n] = pieces.next();
    auto taken = decode_gb18030_run(out, p, n, pieces.more());
    if (!taken) return std::nullopt;
    if (!pieces.more()) return std::move(out).finish();
    pieces.carry(*taken);
  }
}

std::string decode_windows1252(const ReadPiece& read, std::size_t expected) {
  Utf8Writer out(windows1252_first_guess(expected));
  Pieces pieces(read);
  for (;;) {
    auto [p, n] = pieces.next();
    decode_windows1252_run(out, p, n);
    if (!pieces.more()) return std::move(out).finish();
  }
}

}  // namespace app::files
