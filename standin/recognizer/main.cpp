// vlm_recognizer: the stand-in services' speech recogniser.
//
// Reads 16 kHz mono 16-bit little-endian PCM, raw or as a WAV file of that format, from standard
// input (or from the file named by --input) and writes one JSON object per line to standard
// output, as soon as each is known:
//   {"type":"ready"}                                   the model is loaded; send audio
//   {"type":"result","sentence":{...},"decode_ms":n,"heard_ms":n}
//                                                      an intermediate or final sentence, the
//                                                      engine's time on it, and how much of the
//                                                      stream it had heard when it gave it
//   {"type":"end","audio_ms":n}                        the input has ended; nothing follows
//   {"type":"error","message":"..."}                   the run failed (exit status 1)
// A sentence has the fields of the real-time recognition protocol: sentence_id, text,
// begin_time and end_time (milliseconds from the start of the audio), sentence_end (true when
// final) and words [{begin_time, end_time, text, punctuation}].
//
// Real time: the recognition service pipes each run's audio in as it arrives and reads results
// as they come. Whole files: `vlm_recognizer --input speech.wav --finals-only` (or the file on
// standard input) prints the final sentences of the whole recording and ends; other formats
// are converted first, e.g. `ffmpeg -i talk.mp3 -ac 1 -ar 16000 -f s16le - | vlm_recognizer
// --finals-only`.
//
// Options: --input FILE, --finals-only, --max-silence MS (pause that ends a sentence, 400),
// --partial-interval MS (audio between intermediate results, 300), --hmm DIR, --lm FILE,
// --dict FILE (the model; the installed US-English one by default).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "pcm_input.h"
#include "recognizer.h"

namespace {

using nlohmann::json;

void emit(const json& j) {
  std::fputs((j.dump() + "\n").c_str(), stdout);
  std::fflush(stdout);
}

json sentence_json(const standin::Sentence& s) {
  json words = json::array();
  for (const auto& w : s.words)
    words.push_back(
        {{"begin_time", w.begin_ms}, {"end_time", w.end_ms}, {"text", w.text}, {"punctuation", w.punctuation}});
  return {{"sentence_id", s.id},  {"text", s.text},          {"begin_time", s.begin_ms},
          {"end_time", s.end_ms}, {"sentence_end", s.final}, {"words", std::move(words)}};
}

int fail(const std::string& message) {
  emit({{"type", "error"}, {"message", message}});
  return 1;
}

int to_int(const char* text, const char* option) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (!end || *end || v < 0 || v > 600000) throw std::invalid_argument(std::string("bad value for ") + option);
  return static_cast<int>(v);
}

}  // namespace

int main(int argc, char** argv) {
  standin::RecognizerOptions options;
  std::string input;
  bool finals_only = false;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      auto value = [&]() -> const char* {
        if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
        return argv[++i];
      };
      if (a == "--input")
        input = value();
      else if (a == "--finals-only")
        finals_only = true;
      else if (a == "--max-silence")
        options.max_sentence_silence_ms = to_int(value(), "--max-silence");
      else if (a == "--partial-interval")
        options.partial_interval_ms = to_int(value(), "--partial-interval");
      else if (a == "--hmm")
        options.acoustic_model = value();
      else if (a == "--lm")
        options.language_model = value();
      else if (a == "--dict")
        options.dictionary = value();
      else
        throw std::invalid_argument("unknown option " + a);
    }
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  if (finals_only) options.partial_interval_ms = 0;

  int fd = 0;
  if (!input.empty()) {
    fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(input + ": " + std::strerror(errno));
  }

  std::unique_ptr<standin::Recognizer> recognizer;
  try {
    recognizer = standin::make_pocketsphinx_recognizer(options);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  emit({{"type", "ready"}});

  auto sink = [&](const standin::Sentence& s) {
    emit({{"type", "result"},
          {"sentence", sentence_json(s)},
          {"decode_ms", static_cast<int64_t>(s.decode_ms + 0.5)},
          {"heard_ms", s.heard_ms}});
  };
  standin::PcmInput pcm;
  uint64_t samples = 0;
  uint8_t buffer[16384];
  try {
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(std::string("read: ") + std::strerror(errno));
      if (n == 0) break;
      auto got = pcm.take(buffer, static_cast<size_t>(n));
      samples += got.size();
      recognizer->accept(got, sink);
    }
    recognizer->finish(sink);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  emit({{"type", "end"}, {"audio_ms", samples * 1000 / standin::sample_rate}});
  return 0;
}
