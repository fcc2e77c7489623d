// The speech recogniser of the stand-in services, behind a small interface so that another
// engine can take the place of PocketSphinx: 16 kHz mono 16-bit samples go in, sentences with
// word times come out, intermediate ones while a sentence is spoken and a final one when it ends.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace standin {

inline constexpr int sample_rate = 16000;

struct Word {
  int64_t begin_ms = 0;  // from the start of the stream
  int64_t end_ms = 0;
  std::string text;
  std::string punctuation;  // what follows the word, possibly empty
};

struct Sentence {
  int id = 0;  // 1, 2, ... within one stream
  std::string text;
  int64_t begin_ms = 0;
  int64_t end_ms = 0;
  bool final = false;
  std::vector<Word> words;
  double decode_ms = 0;  // wall time the engine spent on this result once its audio was in
  int64_t heard_ms = 0;  // the stream's audio the engine had taken in when it gave this result
};

using SentenceSink = std::function<void(const Sentence&)>;

class Recognizer {
 public:
  virtual ~Recognizer() = default;
  // Takes the next samples of the stream; calls the sink for every result they complete.
  virtual void accept(std::span<const int16_t> samples, const SentenceSink& sink) = 0;
  // The stream has ended: the sentence under way, if any, becomes final.
  virtual void finish(const SentenceSink& sink) = 0;
};

struct RecognizerOptions {
  std::string acoustic_model;         // folder; empty: the installed US-English model
  std::string language_model;         // file; empty: the installed one
  std::string dictionary;             // file; empty: the installed one
  int max_sentence_silence_ms = 400;  // a pause this long ends a sentence
  int partial_interval_ms = 300;      // audio between two intermediate results; 0: none
};

// Fails with std::runtime_error when the model cannot be loaded.
std::unique_ptr<Recognizer> make_pocketsphinx_recognizer(const RecognizerOptions& options);

// Helpers shared by engines, tested on their own.
// A dictionary word without its pronunciation variant ("read(2)" -> "read"); fillers and
// markers ("<s>", "</s>", "<sil>", "[NOISE]", "++UM++") give "".
std::string clean_word(std::string_view raw);
// Words as the service writes English: the sentence's first word and the pronoun "I" (also in
// "I'm", "I'll", ...) capitalised, every other word as the dictionary has it.
void english_case(std::vector<Word>& words);
// The sentence text from its words: the first letter upper case, words joined by blanks, each
// followed by its punctuation.
std::string sentence_text(const std::vector<Word>& words);

}  // namespace standin
