/*
 * Tests the input reader and the text helpers in isolation, then the PocketSphinx engine through
 * its factory, which needs the installed model. The PcmInput tests feed bytes in uneven pieces,
 * down to one byte per call, to check that samples only come out whole and that a WAV header is
 * consumed however it is split. The PocketSphinx tests check only that silence yields no sentence
 * and that a bad model path throws.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "pcm_input.h"
#include "recognizer.h"

namespace {

using standin::PcmInput;

// Builds a WAV header for the given format, ending with the "data" chunk's tag and size so that
// sample bytes can be appended directly.
std::vector<uint8_t> wav_header(uint16_t channels, uint32_t rate, uint16_t bits, bool extra_chunk = false) {
  std::vector<uint8_t> h;
  auto put = [&](const void* p, size_t n) {
    h.insert(h.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
  };
  auto u32 = [&](uint32_t v) { put(&v, 4); };
  auto u16 = [&](uint16_t v) { put(&v, 2); };
  put("RIFF", 4);
  u32(0xFFFFFFFF);
  put("WAVE", 4);
  put("fmt ", 4);
  u32(16);
  u16(1);
  u16(channels);
  u32(rate);
  u32(rate * channels * bits / 8);
  u16(static_cast<uint16_t>(channels * bits / 8));
  u16(bits);
  // An extra chunk before "data" checks that the reader skips chunks it does not use, including
  // the padding byte after an odd size.
  if (extra_chunk) {
    put("LIST", 4);
    u32(3);
    put("abc\0", 4);
  }  // odd size: padded
  put("data", 4);
  u32(0xFFFFFFFF);
  return h;
}

TEST(PcmInput, RawSamplesArriveWhole) {
  PcmInput in;
  const uint8_t first[] = {0x01, 0x00, 0xff};
  // Nothing comes out yet; the next call completes 01 00 -> 1 and ff 7f -> 0x7fff (little-endian)
  // and leaves 02 waiting.
  EXPECT_TRUE(in.take(first, 3).empty());  // too few bytes to tell raw samples from a WAV file
  const uint8_t second[] = {0x7f, 0x02};
  EXPECT_EQ(in.take(second, 2), std::vector<int16_t>({1, 0x7fff}));
  const uint8_t third[] = {0x00};
  EXPECT_EQ(in.take(third, 1), std::vector<int16_t>({2}));  // the odd byte waited for its pair
  EXPECT_FALSE(in.is_wav());
}

TEST(PcmInput, WavHeaderIsSkippedEvenWhenSplit) {
  for (bool extra : {false, true}) {
    auto bytes = wav_header(1, 16000, 16, extra);
    // Little-endian sample bytes: 00 80 -> 0x8000, which is -32768 as int16, and 10 00 -> 16.
    bytes.insert(bytes.end(), {0x00, 0x80, 0x10, 0x00});
    PcmInput in;
    std::vector<int16_t> got;
    for (uint8_t b : bytes) {
      auto s = in.take(&b, 1);
      got.insert(got.end(), s.begin(), s.end());
    }
    EXPECT_TRUE(in.is_wav());
    EXPECT_EQ(got, std::vector<int16_t>({-32768, 16}));
  }
}

TEST(PcmInput, WavOfAnotherFormatIsRefused) {
  // Each header differs from 16 kHz mono 16-bit in one field: channels, rate or bits.
  for (auto header : {wav_header(2, 16000, 16), wav_header(1, 44100, 16), wav_header(1, 16000, 8)}) {
    PcmInput in;
    EXPECT_THROW(in.take(header.data(), header.size()), std::runtime_error);
  }
}

TEST(Words, MarkersAndVariants) {
  const std::pair<const char*, const char*> cases[] = {
      {"hello", "hello"}, {"read(2)", "read"}, {"<s>", ""},           {"</s>", ""}, {"<sil>", ""},
      {"[NOISE]", ""},    {"++UM++", ""},      {"don't(3)", "don't"}, {"(", "("},
  };
  for (auto [raw, want] : cases) EXPECT_EQ(standin::clean_word(raw), want) << raw;
}

TEST(Words, EnglishCase) {
  using W = std::vector<standin::Word>;
  const std::pair<W, std::string> cases[] = {
      {{{0, 10, "okay", ","}, {10, 20, "i", ""}, {20, 30, "got", ""}, {30, 40, "it", "."}}, "Okay, I got it."},
      {{{0, 10, "so", ""}, {10, 20, "i'm", ""}, {20, 30, "in", "."}}, "So I'm in."},
      {{{0, 10, "i", "."}}, "I."},
      {{{0, 10, "ice", ""}, {10, 20, "is", "."}}, "Ice is."},
  };
  for (auto [words, text] : cases) {
    standin::english_case(words);
    EXPECT_EQ(standin::sentence_text(words), text);
    // Each word's own text is cased as it stands in the sentence.
    std::string joined;
    for (const auto& w : words) joined += (joined.empty() ? "" : " ") + w.text + w.punctuation;
    EXPECT_EQ(joined, text);
  }
}

TEST(Words, SentenceText) {
  EXPECT_EQ(standin::sentence_text({{0, 10, "hello", ""}, {10, 20, "world", "."}}), "Hello world.");
  EXPECT_EQ(standin::sentence_text({}), "");
}

// Silence and a steady hum are not speech: no sentence comes out of them.
TEST(PocketSphinx, NoSentenceFromSilence) {
  auto r = standin::make_pocketsphinx_recognizer({});
  std::vector<int16_t> audio(standin::sample_rate * 3, 0);
  int sentences = 0;
  r->accept(audio, [&](const standin::Sentence&) { ++sentences; });
  r->finish([&](const standin::Sentence&) { ++sentences; });
  EXPECT_EQ(sentences, 0);
}

TEST(PocketSphinx, MissingModelIsAnError) {
  standin::RecognizerOptions o;
  o.acoustic_model = "/nonexistent/model";
  // The recogniser's constructor throws when the decoder cannot be created.
  EXPECT_THROW(standin::make_pocketsphinx_recognizer(o), std::runtime_error);
}

}  // namespace
