// UTF-8 validation. Every file read is checked for UTF-8 first, so this runs over whole
// documents of any size; it has to keep up with memory bandwidth.
//
// The vector path classifies each byte together with the byte before it by three table lookups
// (the high nibble of the previous byte, its low nibble, the high nibble of the current byte).
// Each lookup returns a set of error kinds still possible for that nibble; an error kind that
// survives all three lookups is a real error. Continuation bytes that follow a continuation byte
// are only legal as the third or fourth byte of a sequence, which is checked by looking two and
// three bytes back.
#include <cstdint>
#include <cstring>

#include "text_decoders.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define APP_FILES_HAVE_AVX2_PATH 1
#endif

namespace app::files {

namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

bool is_valid_utf8_scalar(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    if (n - i >= 16) {
      std::uint64_t a, b;
      std::memcpy(&a, p + i, 8);
      std::memcpy(&b, p + i + 8, 8);
      if (((a | b) & kHighBits) == 0) {
        i += 16;
        continue;
      }
    }
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    // The bounds on the second byte rule out overlong forms, surrogates and code points past
    // U+10FFFF, exactly as the leading byte allows.
    unsigned char lower = 0x80, upper = 0xBF;
    std::size_t length;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) lower = 0xA0;
      if (c == 0xED) upper = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) lower = 0x90;
      if (c == 0xF4) upper = 0x8F;
    } else {
      return false;
    }
    if (n - i < length) return false;
    if (p[i + 1] < lower || p[i + 1] > upper) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if (!is_continuation(p[i + k])) return false;
    }
    i += length;
  }
  return true;
}

#ifdef APP_FILES_HAVE_AVX2_PATH

namespace {

// Error kinds, one bit each. A pair of bytes is an error when some bit is set in all three
// lookups; each kind below is a plain "this high nibble, this low nibble, that next nibble" rule.
constexpr std::uint8_t kTooShort = 1 << 0;             // lead byte, then no continuation byte
constexpr std::uint8_t kTooLong = 1 << 1;              // ASCII, then a continuation byte
constexpr std::uint8_t kOverlong3 = 1 << 2;            // E0, then 80..9F
constexpr std::uint8_t kTooLarge = 1 << 3;             // F4..FF, then 90..BF
constexpr std::uint8_t kSurrogate = 1 << 4;            // ED, then A0..BF
constexpr std::uint8_t kOverlong2 = 1 << 5;            // C0 or C1, then a continuation byte
constexpr std::uint8_t kOverlong4OrTooLarge = 1 << 6;  // F0 or F5..FF, then 80..8F
constexpr std::uint8_t kTwoContinuations = 1 << 7;     // a continuation byte, then another
constexpr std::uint8_t kAnyLow = kTooShort | kTooLong | kTwoContinuations;

__attribute__((target("avx2"))) inline __m256i table16(std::uint8_t v0, std::uint8_t v1, std::uint8_t v2,
                                                       std::uint8_t v3, std::uint8_t v4, std::uint8_t v5,
                                                       std::uint8_t v6, std::uint8_t v7, std::uint8_t v8,
                                                       std::uint8_t v9, std::uint8_t v10, std::uint8_t v11,
                                                       std::uint8_t v12, std::uint8_t v13, std::uint8_t v14,
                                                       std::uint8_t v15) {
  // Both 128-bit lanes hold the same table, since the byte shuffle works within a lane.
  return _mm256_setr_epi8(v0, v1, v2, v3, v4, v5, v6, v7, v8, v9, v10, v11, v12, v13, v14, v15, v0, v1, v2, v3, v4, v5,
                          v6, v7, v8, v9, v10, v11, v12, v13, v14, v15);
}

struct Tables {
  __m256i previous_high, previous_low, current_high, incomplete_limits;
};

__attribute__((target("avx2"))) Tables make_tables() {
  Tables t;
  t.previous_high = table16(
      // 0..7: ASCII
      kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
      // 8..B: continuation bytes
      kTwoContinuations, kTwoContinuations, kTwoContinuations, kTwoContinuations,
      // C, D, E, F: lead bytes
      kTooShort | kOverlong2, kTooShort, kTooShort | kOverlong3 | kSurrogate,
      kTooShort | kTooLarge | kOverlong4OrTooLarge);
  t.previous_low = table16(kAnyLow | kOverlong2 | kOverlong3 | kOverlong4OrTooLarge,  // C0 E0 F0
                           kAnyLow | kOverlong2,                                      // C1
                           kAnyLow, kAnyLow,
                           kAnyLow | kTooLarge,  // F4
                           kAnyLow | kTooLarge | kOverlong4OrTooLarge, kAnyLow | kTooLarge | kOverlong4OrTooLarge,
                           kAnyLow | kTooLarge | kOverlong4OrTooLarge, kAnyLow | kTooLarge | kOverlong4OrTooLarge,
                           kAnyLow | kTooLarge | kOverlong4OrTooLarge, kAnyLow | kTooLarge | kOverlong4OrTooLarge,
                           kAnyLow | kTooLarge | kOverlong4OrTooLarge, kAnyLow | kTooLarge | kOverlong4OrTooLarge,
                           kAnyLow | kTooLarge | kOverlong4OrTooLarge | kSurrogate,  // ED
                           kAnyLow | kTooLarge | kOverlong4OrTooLarge, kAnyLow | kTooLarge | kOverlong4OrTooLarge);
  constexpr std::uint8_t kAnyContinuation = kTooLong | kTwoContinuations | kOverlong2;
  t.current_high = table16(kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
                           kAnyContinuation | kOverlong3 | kOverlong4OrTooLarge,  // 80..8F
                           kAnyContinuation | kOverlong3 | kTooLarge,             // 90..9F
                           kAnyContinuation | kSurrogate | kTooLarge,             // A0..AF
                           kAnyContinuation | kSurrogate | kTooLarge,             // B0..BF
                           kTooShort, kTooShort, kTooShort, kTooShort);
  // A block whose last three bytes start a sequence that needs more bytes than remain in it.
  t.incomplete_limits = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                         -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1),
                                         static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));
  return t;
}

// The input shifted towards higher positions by N bytes, the gap filled from the previous block.
template <int N>
__attribute__((target("avx2"))) inline __m256i previous_bytes(__m256i input, __m256i prior) {
  return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(prior, input, 0x21), 16 - N);
}

__attribute__((target("avx2"))) inline __m256i block_errors(const Tables& t, __m256i input, __m256i prior) {
  const __m256i low_nibble = _mm256_set1_epi8(0x0F);
  const __m256i prev1 = previous_bytes<1>(input, prior);
  const __m256i prev1_high = _mm256_and_si256(_mm256_srli_epi16(prev1, 4), low_nibble);
  const __m256i prev1_low = _mm256_and_si256(prev1, low_nibble);
  const __m256i current_high = _mm256_and_si256(_mm256_srli_epi16(input, 4), low_nibble);
  const __m256i pair_errors = _mm256_and_si256(_mm256_and_si256(_mm256_shuffle_epi8(t.previous_high, prev1_high),
                                                                _mm256_shuffle_epi8(t.previous_low, prev1_low)),
                                               _mm256_shuffle_epi8(t.current_high, current_high));
  // Third and fourth bytes: a continuation after a continuation is right exactly when a three-
  // or four-byte lead sits two or three bytes back. Saturating subtraction leaves the high bit
  // set only for bytes from E0 (two back) or F0 (three back) upwards.
  const __m256i prev2 = previous_bytes<2>(input, prior);
  const __m256i prev3 = previous_bytes<3>(input, prior);
  const __m256i third = _mm256_subs_epu8(prev2, _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)));
  const __m256i fourth = _mm256_subs_epu8(prev3, _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
  const __m256i expected_continuations =
      _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
  return _mm256_xor_si256(pair_errors, expected_continuations);
}

struct State {
  __m256i prior;             // the block before the current one
  __m256i errors;            // every error found so far
  __m256i prior_incomplete;  // whether the block before ends inside a sequence
};

__attribute__((target("avx2"))) inline void check_block(const Tables& t, State& s, __m256i input) {
  if (_mm256_movemask_epi8(input) == 0) {
    // All ASCII: the only possible error is a sequence left open by the block before.
    s.errors = _mm256_or_si256(s.errors, s.prior_incomplete);
    s.prior_incomplete = _mm256_setzero_si256();
  } else {
    s.errors = _mm256_or_si256(s.errors, block_errors(t, input, s.prior));
    s.prior_incomplete = _mm256_subs_epu8(input, t.incomplete_limits);
  }
  s.prior = input;
}

__attribute__((target("avx2"))) bool is_valid_utf8_avx2(std::string_view bytes) {
  static const Tables t = make_tables();
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  State s{_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
    if (_mm256_movemask_epi8(_mm256_or_si256(a, b)) == 0) {
      s.errors = _mm256_or_si256(s.errors, s.prior_incomplete);
      s.prior_incomplete = _mm256_setzero_si256();
      s.prior = b;
    } else {
      check_block(t, s, a);
      check_block(t, s, b);
    }
    // Stop at the first bad block: text in another encoding usually fails within a few bytes.
    if (!_mm256_testz_si256(s.errors, s.errors)) return false;
  }
  for (; i + 32 <= n; i += 32) {
    check_block(t, s, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)));
  }
  if (i < n) {
    // The tail is padded with ASCII zeros, so a sequence cut off by the end shows as an error.
    alignas(32) unsigned char last[32] = {};
    std::memcpy(last, p + i, n - i);
    check_block(t, s, _mm256_load_si256(reinterpret_cast<const __m256i*>(last)));
  }
  s.errors = _mm256_or_si256(s.errors, s.prior_incomplete);
  return _mm256_testz_si256(s.errors, s.errors);
}

bool cpu_has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

}  // namespace

bool utf8_validation_is_vectorised() { return cpu_has_avx2(); }

bool is_valid_utf8(std::string_view bytes) {
  return cpu_has_avx2() ? is_valid_utf8_avx2(bytes) : is_valid_utf8_scalar(bytes);
}

#else

bool utf8_validation_is_vectorised() { return false; }

bool is_valid_utf8(std::string_view bytes) { return is_valid_utf8_scalar(bytes); }

#endif

}  // namespace app::files
