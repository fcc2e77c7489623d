#pragma once
// Decoder tables for gb18030 and windows-1252. The definitions are generated at build time by
// gen/make_encoding_tables.mjs; nothing here is typed by hand.
#include <cstdint>

namespace app::files {

// gb18030 two-byte index, by pointer (lead - 0x81) * 190 + (trail - offset). Every pointer maps
// to a BMP code point; 0 would mean "no mapping".
inline constexpr int kGb18030IndexSize = 23940;
extern const std::uint16_t gb18030_index[kGb18030IndexSize];

// gb18030 four-byte ranges: each entry starts a run of consecutive pointers mapping to consecutive
// code points. Sorted by pointer; the last entry (189000, U+10000) covers the supplementary planes.
struct Gb18030Range {
  std::uint32_t pointer;
  std::uint32_t code_point;
};
inline constexpr int kGb18030RangeCount = 207;
extern const Gb18030Range gb18030_ranges[kGb18030RangeCount];

// windows-1252 code points for the bytes 0x80..0xFF (the lower half is ASCII).
extern const std::uint16_t windows1252_high[128];

}  // namespace app::files
