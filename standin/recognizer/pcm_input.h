// Reads the recogniser's input: raw 16 kHz mono 16-bit little-endian samples, or the same
// inside a WAV file (its header is recognised by the leading "RIFF" and checked).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace standin {

class PcmInput {
 public:
  // Takes the next bytes as they arrive; returns the whole samples they complete.
  // Throws std::runtime_error for a WAV header that does not describe the expected format.
  std::vector<int16_t> take(const uint8_t* data, size_t size);
  // Whether a WAV header was found (known once the first bytes are in).
  bool is_wav() const { return wav_; }

 private:
  std::optional<size_t> parse_header();  // bytes of header, once complete

  bool decided_ = false;
  bool wav_ = false;
  bool in_data_ = false;
  std::vector<uint8_t> pending_;
};

}  // namespace standin
