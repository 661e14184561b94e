// The bridge to whisper.cpp: Whisper transcription of 16 kHz mono segments,
// the Silero voice detector, and the clean-up and stitching of transcripts.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

struct whisper_context;
struct whisper_state;
struct whisper_vad_context;
struct whisper_full_params;

namespace speech {

// The built-in prompt: Bible book names steer the model towards them.
inline constexpr std::string_view kDefaultPrompt =
    "Scripture reading. Genesis, Exodus, Leviticus, Numbers, Deuteronomy, Joshua, Judges, Ruth, Samuel, Kings, "
    "Chronicles, Ezra, Nehemiah, Esther, Job, Psalms, Proverbs, Ecclesiastes, Song of Solomon, Isaiah, Jeremiah, "
    "Lamentations, Ezekiel, Daniel, Hosea, Joel, Amos, Obadiah, Jonah, Micah, Nahum, Habakkuk, Zephaniah, Haggai, "
    "Zechariah, Malachi, Matthew, Mark, Luke, John, Acts, Romans, Corinthians, Galatians, Ephesians, Philippians, "
    "Colossians, Thessalonians, Timothy, Titus, Philemon, Hebrews, James, Peter, Jude, Revelation. John 3:16, "
    "Psalm 119:11.";

// Tokens the tokenizer may write for a prompt, and the most a prompt that
// carries previous words may have.
inline constexpr int kPromptTokenBuffer = 448;
inline constexpr int kPromptTokenLimit = 224;
// Previous words are given up this many at a time when the prompt is too long.
inline constexpr std::size_t kPromptWordStep = 4;
// The longest overlap `stitch_transcript` looks for, in words.
inline constexpr std::size_t kStitchLimit = 12;

// ---- text -------------------------------------------------------------------

// Valid UTF-8 of `bytes`, each invalid sequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);
// Maximal runs of characters that are not Unicode white space.
std::vector<std::string> split_words(std::string_view text);
std::string join_words(std::span<const std::string> words);
// `text` without Unicode white space at either end.
std::string trim_white_space(std::string_view text);

// Drops everything inside (round) and [square] brackets, with one nesting depth
// shared by both, and the brackets themselves; then rejoins the words with
// single spaces.
std::string clean_transcript(std::string_view text);
// `next` without the words at its start that repeat the end of `previous`
// (the longest overlap up to 12 words, compared by `normalize_token`);
// `next` unchanged when nothing overlaps.
std::string stitch_transcript(std::string_view previous, std::string_view next);
bool words_equal(std::span<const std::string> a, std::span<const std::string> b);
// The letters (Alphabetic) and numbers (general category N) of `word`, in full
// lower case: "God," -> "god", "3:16" -> "316".
std::string normalize_token(std::string_view word);

// The operator's text for a non-zero return code of whisper_full.
std::string whisper_full_error_detail(int code);

// ---- models -----------------------------------------------------------------

// The encoder's window: Whisper's 30 s at 50 frames a second.
inline constexpr int kAudioContextFrames = 1500;
inline constexpr int kAudioFramesPerSecond = 50;
// The encoder runs over the segment and this much after it, and never over
// less than the floor: the rest of the 30 s window would be padding, nine
// tenths of the encoder's work for an utterance of a few seconds. The margin
// keeps the model's view of the end of the speech as it was trained.
inline constexpr float kAudioContextMarginSeconds = 1.0f;
inline constexpr float kAudioContextFloorSeconds = 3.0f;
// Encoder frames for a segment of `samples` at 16 kHz: its length plus the
// margin, at least the floor, at most the whole window.
int audio_context_for(std::size_t samples);

// Threads for a transcription: the cores this process may run on (its
// affinity), less one for the audio, the voice detector and the pages when
// there are more than two; every core on one or two.
std::int32_t default_transcription_threads();

// What the live segmenter needs of a speech engine and a voice detector.
class Transcriber {
 public:
  virtual ~Transcriber() = default;
  // A stop request makes a running transcription end early with an error;
  // the caller no longer wants its text.
  virtual rt::Result<std::string> transcribe(std::span<const float> samples, std::string_view previous_text,
                                             std::stop_token stop) = 0;
};

class SpeechDetector {
 public:
  virtual ~SpeechDetector() = default;
  // One speech probability per fixed frame of the detector, in time order.
  virtual rt::Result<std::vector<float>> speech_probs(std::span<const float> samples) = 0;
};

struct EngineOptions {
  std::int32_t threads = default_transcription_threads();
  std::int32_t beam_size = 5;
  bool use_gpu = true;
  bool flash_attn = false;  // off in the app; the benchmark measures it
};

// Where the last transcription's time went, for the benchmark.
struct TranscriptionSplit {
  int audio_context = 0;    // encoder frames
  double mel_ms = 0;        // the spectrogram
  double encoder_ms = 0;    // the encoder and its cross-attention keys
  double prompt_ms = 0;     // the first decoder pass, over the prompt
  double decoder_ms = 0;    // every decoder pass, the prompt's included
  int decoder_passes = 0;
};

// A loaded Whisper model with one decoding state, used for every
// transcription: an engine transcribes one segment at a time.
class Engine : public Transcriber {
 public:
  static rt::Result<Engine> load(const std::string& path, EngineOptions options);

  Engine(Engine&&) noexcept;
  Engine& operator=(Engine&&) noexcept;
  ~Engine() override;

  // English text of 16 kHz mono `samples` (possibly empty), steered by the
  // built-in prompt and the last words of `previous_text`. The encoder sees
  // `audio_context_for(samples)` frames. A stop is noticed between the
  // spectrogram, the encoder and each decoder pass.
  rt::Result<std::string> transcribe(std::span<const float> samples, std::string_view previous_text,
                                     std::stop_token stop) override;
  rt::Result<std::string> transcribe(std::span<const float> samples, std::string_view previous_text) {
    return transcribe(samples, previous_text, {});
  }
  const TranscriptionSplit& last_split() const { return split_; }

  // The initial prompt for `previous_text`: the built-in prompt, then as many
  // of the last previous words (in steps of 4) as keep it within 224 tokens.
  std::string prompt_for(std::string_view previous_text);
  // Tokens of `text`, or -1 when they do not fit into `max_tokens`.
  int count_tokens(const std::string& text, int max_tokens);

 private:
  Engine() = default;
  void release();
  // whisper.cpp's parameters for a transcription of `samples` with `prompt`,
  // which must outlive them.
  whisper_full_params params_for(const std::string& prompt, std::size_t samples) const;
  void warm_up();
  whisper_context* context_ = nullptr;
  whisper_state* state_ = nullptr;
  std::int32_t threads_ = 4;
  std::int32_t beam_size_ = 5;
  TranscriptionSplit split_;
};

// The Silero voice-activity model, loaded through whisper.cpp.
class VadModel : public SpeechDetector {
 public:
  static rt::Result<VadModel> load(const std::string& path);

  VadModel(VadModel&&) noexcept;
  VadModel& operator=(VadModel&&) noexcept;
  ~VadModel() override;

  // One probability per 512-sample frame (the last one padded with zeros);
  // the detector's recurrent state starts afresh for every call.
  rt::Result<std::vector<float>> speech_probs(std::span<const float> samples) override;

 private:
  VadModel() = default;
  whisper_vad_context* context_ = nullptr;
};

}  // namespace speech
