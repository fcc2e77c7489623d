// The decoders one by one: UTF-8 validation against an independent oracle, the gb18030 points
// that distinguish the browsers' decoder from older tables, windows-1252's upper half, UTF-16.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "text_decoders.h"

namespace app::files {
namespace {

std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// UTF-8 for a code point, written the straightforward way (also for surrogates).
std::string utf8(std::uint32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

// A code point forced into `length` bytes, overlong if it would fit in fewer.
std::string utf8_forced(std::uint32_t cp, int length) {
  static constexpr unsigned char kLead[] = {0, 0, 0xC0, 0xE0, 0xF0};
  std::string s(length, '\0');
  for (int k = length - 1; k > 0; --k) {
    s[k] = static_cast<char>(0x80 | (cp & 0x3F));
    cp >>= 6;
  }
  s[0] = static_cast<char>(kLead[length] | cp);
  return s;
}

// Both validators, with the sequence placed at every offset around a 32-byte block boundary and
// at the very end, where the vector code pads and where sequences get cut off.
void expect_validity(const std::string& sequence, bool valid) {
  for (std::size_t prefix : {0, 1, 29, 30, 31, 32, 61, 63}) {
    for (std::size_t suffix : {0, 1, 40, 130}) {
      const std::string text = std::string(prefix, 'a') + sequence + std::string(suffix, 'b');
      ASSERT_EQ(is_valid_utf8(text), valid) << "prefix " << prefix << " suffix " << suffix;
      ASSERT_EQ(is_valid_utf8_scalar(text), valid) << "prefix " << prefix << " suffix " << suffix;
    }
  }
}

std::string hex(const std::string& s) {
  std::string out;
  char buffer[4];
  for (unsigned char c : s) {
    std::snprintf(buffer, sizeof buffer, "%02X ", c);
    out += buffer;
  }
  return out;
}

TEST(Utf8Validation, EveryCodePointInShortestFormIsValidExceptSurrogates) {
  // Short sequences exercise the checks across a block boundary; a whole run of characters
  // exercises the vector path on full blocks.
  std::string run;
  for (std::uint32_t cp = 0; cp < 0x110000; ++cp) {
    const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
    const std::string s = utf8(cp);
    if (cp % 997 == 0 || (surrogate && cp % 64 == 0) || cp < 0x100 || (cp & 0xFFFF) >= 0xFFFE) {
      expect_validity(s, !surrogate);
    } else {
      ASSERT_EQ(is_valid_utf8(s), !surrogate) << std::hex << cp;
    }
    if (!surrogate) run += s;
  }
  EXPECT_TRUE(is_valid_utf8(run));
  EXPECT_TRUE(is_valid_utf8_scalar(run));
}

TEST(Utf8Validation, OverlongTooLargeAndSurrogateFormsAreRejected) {
  for (std::uint32_t cp = 0; cp < 0x80; ++cp) ASSERT_FALSE(is_valid_utf8(utf8_forced(cp, 2))) << cp;
  for (std::uint32_t cp = 0; cp < 0x800; ++cp) ASSERT_FALSE(is_valid_utf8(utf8_forced(cp, 3))) << cp;
  for (std::uint32_t cp = 0; cp < 0x10000; ++cp) ASSERT_FALSE(is_valid_utf8(utf8_forced(cp, 4))) << cp;
  for (std::uint32_t cp = 0x110000; cp < 0x200000; cp += 0x101) {
    ASSERT_FALSE(is_valid_utf8(utf8_forced(cp, 4))) << std::hex << cp;
  }
  const std::vector<std::string> rejected = {bytes({0xC0, 0x80}),
                                             bytes({0xC1, 0xBF}),
                                             bytes({0xE0, 0x9F, 0xBF}),
                                             bytes({0xED, 0xA0, 0x80}),
                                             bytes({0xED, 0xBF, 0xBF}),
                                             bytes({0xF0, 0x8F, 0xBF, 0xBF}),
                                             bytes({0xF4, 0x90, 0x80, 0x80}),
                                             bytes({0xF5, 0x80, 0x80, 0x80}),
                                             bytes({0xFF}),
                                             bytes({0xFE}),
                                             bytes({0xF8, 0x88, 0x80, 0x80, 0x80})};
  for (const auto& s : rejected) expect_validity(s, false);
}

TEST(Utf8Validation, MisplacedAndUnfinishedSequencesAreRejected) {
  const std::vector<std::string> rejected = {
      bytes({0x80}),                    // continuation without a lead
      bytes({0xE4, 0xB8, 0xAD, 0x80}),  // one continuation too many
      bytes({0xC3}),                    // cut off after the lead
      bytes({0xE4, 0xB8}),              // cut off after two of three
      bytes({0xF0, 0x9F, 0x98}),        // cut off after three of four
      bytes({0xE4, 0x41, 0x41}),        // lead followed by ASCII
      bytes({0xE4, 0xB8, 0x41}),        // second continuation missing
      bytes({0xF0, 0x9F, 0x98, 0x41}),  // third continuation missing
      bytes({0xC3, 0xC3, 0xA9}),        // lead followed by a lead
  };
  for (const auto& s : rejected) expect_validity(s, false);
  expect_validity(bytes({0xF0, 0x9F, 0x98, 0x80, 0xC3, 0xA9, 0xE4, 0xB8, 0xAD}), true);
  EXPECT_TRUE(is_valid_utf8(""));
}

TEST(Utf8Validation, VectorAndScalarAgreeOnDamagedText) {
  // Valid mixed text with a few bytes changed at random: the vector answer must match the
  // byte-by-byte one on every sample.
  std::mt19937 random(12345);
  const std::vector<std::uint32_t> alphabet = {'a',    ' ',     '\n',     0xE9,   0x4E2D, 0x6587,
                                               0xFF0C, 0x1F600, 0x10FFFF, 0xFFFD, 0x7FF,  0x800};
  int invalid = 0;
  for (int sample = 0; sample < 20000; ++sample) {
    std::string text;
    const int characters = static_cast<int>(random() % 120);
    for (int c = 0; c < characters; ++c) text += utf8(alphabet[random() % alphabet.size()]);
    const int damage = static_cast<int>(random() % 3);
    for (int d = 0; d < damage && !text.empty(); ++d) {
      text[random() % text.size()] = static_cast<char>(random() % 256);
    }
    if (random() % 4 == 0 && !text.empty()) text.resize(random() % text.size());
    const bool expected = is_valid_utf8_scalar(text);
    invalid += !expected;
    ASSERT_EQ(is_valid_utf8(text), expected) << hex(text);
  }
  EXPECT_GT(invalid, 5000);  // the samples do reach the error paths
}

TEST(Utf8Validation, UsesTheVectorPathExactlyWhenTheProcessorHasIt) {
  // On a processor without AVX2 the comparison test above compares the scalar path with
  // itself; this says which of the two ran.
#if defined(__x86_64__) || defined(__i386__)
  EXPECT_EQ(utf8_validation_is_vectorised(), static_cast<bool>(__builtin_cpu_supports("avx2")));
#else
  EXPECT_FALSE(utf8_validation_is_vectorised());
#endif
  RecordProperty("vectorised", utf8_validation_is_vectorised() ? "yes" : "no");
}

// ---- gb18030 ------------------------------------------------------------------------------------

struct Gb18030Case {
  const char* what;
  std::string input;
  std::optional<std::u32string> expected;  // nullopt: the decoder reports an error
};

std::string utf8(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) out += utf8(static_cast<std::uint32_t>(c));
  return out;
}

TEST(Gb18030, DecodesLikeTheBrowsers) {
  const std::vector<Gb18030Case> cases = {
      {"ASCII", "abc 123", U"abc 123"},
      {"two-byte text", bytes({0xD6, 0xD0, 0xCE, 0xC4}), U"中文"},
      {"lone 0x80 is the euro sign", bytes({0x80}), U"\u20AC"},
      {"A2E3 is the euro sign too", bytes({0xA2, 0xE3}), U"\u20AC"},
      {"A1A1 ideographic space", bytes({0xA1, 0xA1}), U"\u3000"},
      {"A3A0 decodes to U+3000, not U+E5E5", bytes({0xA3, 0xA0}), U"\u3000"},
      {"A8BC is U+1E3F", bytes({0xA8, 0xBC}), U"\u1E3F"},
      {"first two-byte pointer", bytes({0x81, 0x40}), U"\u4E02"},
      {"user-defined area", bytes({0xAA, 0xA1}), U"\uE000"},
      {"last two-byte pointer", bytes({0xFE, 0xFE}), U"\uE4C5"},
      // The vertical forms and ideographs that GB18030-2022 moved out of the private use area.
      {"A6D9 vertical comma", bytes({0xA6, 0xD9}), U"\uFE10"},
      {"A6DA", bytes({0xA6, 0xDA}), U"\uFE12"},
      {"A6DB", bytes({0xA6, 0xDB}), U"\uFE11"},
      {"A6DF", bytes({0xA6, 0xDF}), U"\uFE16"},
      {"A6EC", bytes({0xA6, 0xEC}), U"\uFE17"},
      {"A6F3", bytes({0xA6, 0xF3}), U"\uFE19"},
      {"FE59", bytes({0xFE, 0x59}), U"\u9FB4"},
      {"FE61", bytes({0xFE, 0x61}), U"\u9FB5"},
      {"FE90", bytes({0xFE, 0x90}), U"\u9FBA"},
      {"FEA0", bytes({0xFE, 0xA0}), U"\u9FBB"},
      {"FE51 stays private use", bytes({0xFE, 0x51}), U"\uE816"},
      {"FE91 stays private use", bytes({0xFE, 0x91}), U"\uE855"},
      // Four-byte sequences.
      {"first four-byte code", bytes({0x81, 0x30, 0x81, 0x30}), U"\u0080"},
      {"pointer 7457 special case", bytes({0x81, 0x35, 0xF4, 0x37}), U"\uE7C7"},
      {"pointers around 7457 follow the range", bytes({0x81, 0x35, 0xF4, 0x36, 0x81, 0x35, 0xF4, 0x38}),
       U"\u1E3E\u1E40"},
      {"old code of U+FE10 still decodes to it", bytes({0x84, 0x31, 0x82, 0x36}), U"\uFE10"},
      {"old code of U+9FB4 still decodes to it", bytes({0x82, 0x35, 0x90, 0x37}), U"\u9FB4"},
      {"last BMP code", bytes({0x84, 0x31, 0xA4, 0x39}), U"\uFFFF"},
      {"first supplementary code", bytes({0x90, 0x30, 0x81, 0x30}), U"\U00010000"},
      {"U+1F600", bytes({0x94, 0x39, 0xFC, 0x36}), U"\U0001F600"},
      {"last code", bytes({0xE3, 0x32, 0x9A, 0x35}), U"\U0010FFFF"},
      {"mixed", std::string("a") + bytes({0xD6, 0xD0, 0x80, 0x81, 0x30, 0x81, 0x30}) + "z", U"a中\u20AC\u0080z"},
      // Errors.
      {"FF is never valid", bytes({0xFF}), std::nullopt},
      {"lead byte at the end", bytes({0x41, 0xD6}), std::nullopt},
      {"two-byte with a bad trail", bytes({0xD6, 0x7F}), std::nullopt},
      {"two-byte with trail FF", bytes({0xD6, 0xFF}), std::nullopt},
      {"lead followed by ASCII", bytes({0xD6, 0x20}), std::nullopt},
      {"four-byte cut after two", bytes({0x81, 0x30}), std::nullopt},
      {"four-byte cut after three", bytes({0x81, 0x30, 0x81}), std::nullopt},
      {"four-byte with a bad third byte", bytes({0x81, 0x30, 0x7F, 0x30}), std::nullopt},
      {"four-byte with a bad fourth byte", bytes({0x81, 0x30, 0x81, 0x41}), std::nullopt},
      {"pointer between the BMP and the supplementary planes", bytes({0x84, 0x31, 0xA5, 0x30}), std::nullopt},
      {"past U+10FFFF", bytes({0xE3, 0x32, 0x9A, 0x36}), std::nullopt},
      {"highest four-byte code", bytes({0xFE, 0x39, 0xFE, 0x39}), std::nullopt},
      {"error after much good text", std::string(1000, 'x') + bytes({0xD6, 0xD0, 0xFF}), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = decode_gb18030(c.input);
    if (!c.expected) {
      EXPECT_FALSE(got.has_value()) << c.what;
    } else {
      ASSERT_TRUE(got.has_value()) << c.what;
      EXPECT_EQ(*got, utf8(*c.expected)) << c.what;
    }
  }
}

TEST(Gb18030, EveryTwoBytePointerDecodesToOneCharacter) {
  // The whole two-byte area is mapped, each code to a single BMP character, and long runs of
  // such codes come out whole (the output buffer grows correctly).
  std::string all;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      const std::string code = bytes({lead, trail});
      const auto text = decode_gb18030(code);
      ASSERT_TRUE(text.has_value()) << std::hex << lead << " " << trail;
      ASSERT_TRUE(is_valid_utf8(*text));
      ASSERT_TRUE(text->size() == 2 || text->size() == 3) << std::hex << lead << " " << trail;
      all += code;
    }
  }
  const auto text = decode_gb18030(all);
  ASSERT_TRUE(text.has_value());
  EXPECT_TRUE(is_valid_utf8(*text));
}

TEST(Gb18030, TextDecodesAsItsPiecesInAnyMixAndLength) {
  // Random mixes of every kind of code, cut at every length up to a few hundred bytes, decode
  // to the concatenation of the pieces decoded alone: no kind of code is mishandled at the end
  // of the input or where the decoder changes between its fast and careful paths.
  const std::vector<std::pair<std::string, std::string>> pieces = {
      {"a", "a"},
      {"0123456789", "0123456789"},
      {bytes({0xD6, 0xD0}), "中"},
      {bytes({0xA3, 0xAC}), "，"},
      {bytes({0xA8, 0xA6}), "\u00E9"},  // é, two bytes in UTF-8
      {bytes({0x80}), "\u20AC"},
      {bytes({0x81, 0x30, 0x81, 0x30}), "\u0080"},
      {bytes({0x94, 0x39, 0xFC, 0x36}), "\U0001F600"},
  };
  std::mt19937 random(7);
  for (int sample = 0; sample < 3000; ++sample) {
    std::string input, expected;
    const int count = static_cast<int>(random() % 150);
    for (int k = 0; k < count; ++k) {
      const auto& [code, text] = pieces[random() % pieces.size()];
      input += code;
      expected += text;
    }
    const auto got = decode_gb18030(input);
    ASSERT_TRUE(got.has_value()) << sample;
    ASSERT_EQ(*got, expected) << sample;
  }
}

// The input handed over a few bytes at a time, so that pieces end inside every kind of code.
ReadPiece in_small_pieces(const std::string& input, std::mt19937& random) {
  return [&input, &random, at = std::size_t{0}](char* into, std::size_t room) mutable {
    const std::size_t n = std::min({room, input.size() - at, std::size_t{1} + random() % 9});
    input.copy(into, n, at);
    at += n;
    return n;
  };
}

TEST(Gb18030, PieceByPieceDecodesAsTheWhole) {
  // Mixes of every kind of code, some ending cut off or with a bad trail, read in pieces of
  // 1 to 9 bytes: the same text, or the same refusal, as the whole input decoded at once.
  const std::vector<std::string> codes = {"a",
                                          "0123456789",
                                          bytes({0xD6, 0xD0}),
                                          bytes({0x80}),
                                          bytes({0x81, 0x30, 0x81, 0x30}),
                                          bytes({0x94, 0x39, 0xFC, 0x36})};
  const std::vector<std::string> endings = {"", bytes({0xD6}), bytes({0x81, 0x30, 0x81}), bytes({0xD6, 0x20}),
                                            bytes({0xFF})};
  std::mt19937 random(11);
  for (int sample = 0; sample < 3000; ++sample) {
    std::string input;
    for (int k = static_cast<int>(random() % 120); k > 0; --k) input += codes[random() % codes.size()];
    input += endings[random() % endings.size()];
    ASSERT_EQ(decode_gb18030(in_small_pieces(input, random), input.size()), decode_gb18030(input)) << hex(input);
    ASSERT_EQ(decode_windows1252(in_small_pieces(input, random), 4), decode_windows1252(input)) << hex(input);
  }
}

TEST(Gb18030, OutputGrowsPastTheFirstGuess) {
  // 0x80 turns one byte into three, more than the decoder first allows for.
  const auto text = decode_gb18030(std::string(300000, '\x80'));
  ASSERT_TRUE(text.has_value());
  ASSERT_EQ(text->size(), 900000u);
  EXPECT_EQ(text->substr(text->size() - 3), "\u20AC");
}

// ---- windows-1252 ----------------------------------------------------------------------------

TEST(Windows1252, UpperHalfAndTheFiveUndefinedBytes) {
  EXPECT_EQ(decode_windows1252(bytes({0x80})), "\u20AC");
  EXPECT_EQ(decode_windows1252(bytes({0x8A, 0x9C, 0x9F})), "\u0160\u0153\u0178");
  // The bytes Microsoft leaves undefined map to the C1 controls of the same value.
  EXPECT_EQ(decode_windows1252(bytes({0x81, 0x8D, 0x8F, 0x90, 0x9D})), "\u0081\u008D\u008F\u0090\u009D");
  EXPECT_EQ(decode_windows1252(bytes({0x63, 0x61, 0x66, 0xE9})), "café");
  EXPECT_EQ(decode_windows1252(bytes({0xA0, 0xFF})), "\u00A0\u00FF");
  std::string every;
  for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
  const std::string text = decode_windows1252(every + every);
  EXPECT_TRUE(is_valid_utf8(text));
  EXPECT_EQ(text.substr(0, 128), every.substr(0, 128));
}

TEST(Windows1252, OutputGrowsPastTheFirstGuess) {
  const std::string text = decode_windows1252(std::string(100000, '\x80'));
  EXPECT_EQ(text.size(), 300000u);
}

// ---- UTF-16 ------------------------------------------------------------------------------------

TEST(Utf16, DecodesBothByteOrders) {
  EXPECT_EQ(decode_utf16le(bytes({0x41, 0x00, 0x2D, 0x4E, 0x3D, 0xD8, 0x00, 0xDE})), "A中\U0001F600");
  EXPECT_EQ(decode_utf16be(bytes({0x00, 0x41, 0x4E, 0x2D, 0xD8, 0x3D, 0xDE, 0x00})), "A中\U0001F600");
  EXPECT_EQ(decode_utf16le(""), "");
  EXPECT_EQ(decode_utf16le(bytes({0x00, 0x00, 0xFF, 0xFE, 0xFF, 0xFF})), std::string("\0", 1) + "\uFEFF\uFFFF");
}

TEST(Utf16, RejectsUnpairedSurrogatesAndOddLengths) {
  EXPECT_FALSE(decode_utf16le(bytes({0x41, 0x00, 0x42})));                    // odd byte
  EXPECT_FALSE(decode_utf16le(bytes({0x3D, 0xD8})));                          // lead at the end
  EXPECT_FALSE(decode_utf16le(bytes({0x3D, 0xD8, 0x41, 0x00})));              // lead, no trail
  EXPECT_FALSE(decode_utf16le(bytes({0x00, 0xDE, 0x41, 0x00})));              // trail alone
  EXPECT_FALSE(decode_utf16le(bytes({0x3D, 0xD8, 0x3D, 0xD8, 0x00, 0xDE})));  // two leads
  EXPECT_FALSE(decode_utf16be(bytes({0xDC, 0x00})));
}

}  // namespace
}  // namespace app::files
