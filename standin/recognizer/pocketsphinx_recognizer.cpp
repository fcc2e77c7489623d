// PocketSphinx (5prealpha API) behind the Recognizer interface. One decoder per stream: its
// voice activity detector cuts the stream into sentences, word times come from the segment
// iterator in stream-wide frames of 10 ms.
#include <err.h>
#include <pocketsphinx.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "recognizer.h"

#ifndef STANDIN_MODEL_DIR
#define STANDIN_MODEL_DIR "/usr/share/pocketsphinx/model"
#endif

namespace standin {
namespace {

constexpr int samples_per_frame = sample_rate / 100;  // the decoder's 10 ms frame
constexpr int64_t max_sentence_ms = 20000;            // a sentence without pauses is cut here
constexpr int64_t kept_silence_ms = 1000;             // audio kept before speech for a second pass

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

class PocketSphinxRecognizer final : public Recognizer {
 public:
  explicit PocketSphinxRecognizer(const RecognizerOptions& o) : options_(o) {
    err_set_logfp(nullptr);
    const std::string models = STANDIN_MODEL_DIR;
    const std::string hmm = o.acoustic_model.empty() ? models + "/en-us/en-us" : o.acoustic_model;
    const std::string lm = o.language_model.empty() ? models + "/en-us/en-us.lm.bin" : o.language_model;
    const std::string dict = o.dictionary.empty() ? models + "/en-us/cmudict-en-us.dict" : o.dictionary;
    // The detector declares the end of speech after this many silent frames.
    const std::string post_speech = std::to_string(std::max(10, o.max_sentence_silence_ms / 10));
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict",
                                   dict.c_str(), "-vad_postspeech", post_speech.c_str(), nullptr);
    if (!config) throw std::runtime_error("invalid recogniser configuration");
    decoder_ = ps_init(config);
    cmd_ln_free_r(config);
    if (!decoder_) throw std::runtime_error("cannot load the speech model from " + hmm);
    ps_start_stream(decoder_);
    start_utterance();
  }

  ~PocketSphinxRecognizer() override {
    if (decoder_) ps_free(decoder_);
  }

  void accept(std::span<const int16_t> samples, const SentenceSink& sink) override {
    // Feed in 100 ms pieces so that the end of speech is noticed close to where it happens.
    constexpr size_t piece = sample_rate / 10;
    for (size_t at = 0; at < samples.size(); at += piece) {
      auto part = samples.subspan(at, std::min(piece, samples.size() - at));
      ps_process_raw(decoder_, part.data(), part.size(), FALSE, FALSE);
      utterance_audio_.insert(utterance_audio_.end(), part.begin(), part.end());
      fed_ += part.size();
      const bool speech = ps_get_in_speech(decoder_);
      if (speech && !in_speech_) {
        in_speech_ = true;
        speech_started_at_ = fed_;
        since_partial_ = 0;
      }
      if (in_speech_ && !speech) {
        end_sentence(sink);
        continue;
      }
      if (in_speech_) {
        since_partial_ += part.size();
        if (static_cast<int64_t>((fed_ - speech_started_at_) * 1000 / sample_rate) >= max_sentence_ms) {
          end_sentence(sink);
          continue;
        }
        if (options_.partial_interval_ms > 0 &&
            since_partial_ * 1000 >= static_cast<uint64_t>(options_.partial_interval_ms) * sample_rate) {
          since_partial_ = 0;
          emit_partial(sink);
        }
      } else {
        trim_silence();
      }
    }
  }

  void finish(const SentenceSink& sink) override { end_sentence(sink); }

 private:
  void start_utterance() {
    ps_start_utt(decoder_);
    utterance_audio_.clear();
    utterance_start_ = fed_;
  }

  // Keeps only the last second of audio while nobody speaks: enough for the detector's
  // lead-in when the first sentence is decoded again.
  void trim_silence() {
    const size_t keep = kept_silence_ms * sample_rate / 1000;
    if (utterance_audio_.size() > 2 * keep) {
      const size_t drop = utterance_audio_.size() - keep;
      utterance_audio_.erase(utterance_audio_.begin(), utterance_audio_.begin() + drop);
      utterance_start_ += drop;
    }
  }

  // Words of the current hypothesis in stream time. The decoder counts frames over everything
  // it was given, second passes included; `shift_frames` more are taken off during one.
  std::vector<Word> words(int64_t shift_frames = 0) {
    std::vector<Word> out;
    shift_frames += static_cast<int64_t>(replayed_ / samples_per_frame);
    for (ps_seg_t* seg = ps_seg_iter(decoder_); seg; seg = ps_seg_next(seg)) {
      std::string text = clean_word(ps_seg_word(seg));
      if (text.empty()) continue;
      int sf = 0, ef = 0;
      ps_seg_frames(seg, &sf, &ef);
      // A second pass counts frames a little differently at its edges: never before the stream.
      const int64_t begin = std::max<int64_t>(0, (sf - shift_frames) * 10);
      const int64_t end = std::max<int64_t>(begin + 10, (ef + 1 - shift_frames) * 10);
      out.push_back({begin, end, std::move(text), ""});
    }
    return out;
  }

  Sentence sentence_of(std::vector<Word> w, bool final) {
    Sentence s;
    s.id = next_id_;
    s.final = final;
    if (final && !w.empty()) w.back().punctuation = ".";
    english_case(w);
    s.words = std::move(w);
    s.text = sentence_text(s.words);
    if (!s.words.empty()) {
      s.begin_ms = s.words.front().begin_ms;
      s.end_ms = s.words.back().end_ms;
    }
    return s;
  }

  void emit_partial(const SentenceSink& sink) {
    const auto t = Clock::now();
    Sentence s = sentence_of(words(), false);
    if (s.words.empty() || s.text == last_partial_) return;
    last_partial_ = s.text;
    s.decode_ms = ms_since(t);
    s.heard_ms = static_cast<int64_t>(fed_ * 1000 / sample_rate);
    sink(s);
  }

  void end_sentence(const SentenceSink& sink) {
    const auto t = Clock::now();
    ps_end_utt(decoder_);
    std::vector<Word> w = words();
    // The first sentence was heard before the decoder had learnt the channel (its cepstral
    // mean), which spoils it; now that it has, the same audio is decoded once more.
    if (!w.empty() && !channel_learnt_) {
      channel_learnt_ = true;
      const int64_t shift = static_cast<int64_t>(fed_ - utterance_start_) / samples_per_frame;
      ps_start_utt(decoder_);
      ps_process_raw(decoder_, utterance_audio_.data(), utterance_audio_.size(), FALSE, FALSE);
      ps_end_utt(decoder_);
      auto second = words(shift);
      replayed_ += utterance_audio_.size();
      if (!second.empty()) w = std::move(second);
    }
    const bool had_partial = !last_partial_.empty();
    in_speech_ = false;
    last_partial_.clear();
    if (!w.empty() || had_partial) {
      Sentence s = sentence_of(std::move(w), true);
      s.decode_ms = ms_since(t);
      s.heard_ms = static_cast<int64_t>(fed_ * 1000 / sample_rate);
      sink(s);
      ++next_id_;
    }
    start_utterance();
  }

  RecognizerOptions options_;
  ps_decoder_t* decoder_ = nullptr;
  std::vector<int16_t> utterance_audio_;
  uint64_t fed_ = 0;              // samples of the stream given to the decoder
  uint64_t replayed_ = 0;         // samples given again for second passes
  uint64_t utterance_start_ = 0;  // stream position of utterance_audio_[0]
  uint64_t speech_started_at_ = 0;
  uint64_t since_partial_ = 0;
  bool in_speech_ = false;
  bool channel_learnt_ = false;
  int next_id_ = 1;
  std::string last_partial_;
};

}  // namespace

std::unique_ptr<Recognizer> make_pocketsphinx_recognizer(const RecognizerOptions& options) {
  return std::make_unique<PocketSphinxRecognizer>(options);
}

}  // namespace standin
