/*
 * Turns a byte stream, either raw PCM or a WAV file, into 16-bit samples one piece at a time. take
 * keeps unused bytes in pending_ and, from the first four bytes, decides once whether a RIFF
 * header must be parsed before any samples are returned. After that, each call returns every
 * complete sample and keeps an odd trailing byte for the next call.
 */
#include "pcm_input.h"

#include <cstring>
#include <stdexcept>

namespace standin {
namespace {

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

std::optional<size_t> PcmInput::parse_header() {
  const uint8_t* p = pending_.data();
  const size_t n = pending_.size();
  if (n < 12) return std::nullopt;
  if (std::memcmp(p + 8, "WAVE", 4) != 0) throw std::runtime_error("not a WAVE file");
  bool format_seen = false;
  // Walks the chunks. In a usual header, "fmt " at 12 with size 16 leads to the next chunk at 36,
  // and "data" there returns 44.
  for (size_t at = 12; at + 8 <= n;) {
    const uint32_t size = le32(p + at + 4);
    if (std::memcmp(p + at, "data", 4) == 0) {
      if (!format_seen) throw std::runtime_error("WAV data before its format");
      return at + 8;
    }
    // Waits until the whole chunk has been buffered before reading its fields.
    if (at + 8 + size > n) return std::nullopt;
    if (std::memcmp(p + at, "fmt ", 4) == 0) {
      if (size < 16) throw std::runtime_error("WAV format chunk too short");
      const uint16_t tag = le16(p + at + 8), channels = le16(p + at + 10), bits = le16(p + at + 22);
      const uint32_t rate = le32(p + at + 12);
      if ((tag != 1 && tag != 0xFFFE) || channels != 1 || rate != 16000 || bits != 16)
        throw std::runtime_error("WAV input must be 16 kHz mono 16-bit PCM");
      format_seen = true;
    }
    // Chunks with an odd size are followed by one pad byte.
    at += 8 + size + (size & 1);
  }
  // Stops buffering after 1 MiB if no data chunk has appeared.
  if (n > (1 << 20)) throw std::runtime_error("WAV header without data");
  return std::nullopt;
}

std::vector<int16_t> PcmInput::take(const uint8_t* data, size_t size) {
  pending_.insert(pending_.end(), data, data + size);
  if (!decided_) {
    if (pending_.size() < 4) return {};
    decided_ = true;
    wav_ = std::memcmp(pending_.data(), "RIFF", 4) == 0;
    in_data_ = !wav_;
  }
  if (!in_data_) {
    const auto header = parse_header();
    if (!header) return {};
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(*header));
    in_data_ = true;
  }
  const size_t count = pending_.size() / 2;
  std::vector<int16_t> samples(count);
  for (size_t i = 0; i < count; ++i) samples[i] = static_cast<int16_t>(le16(pending_.data() + 2 * i));
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count * 2));
  return samples;
}

}  // namespace standin
