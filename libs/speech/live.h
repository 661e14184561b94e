// The live segmenter: cuts an endless 16 kHz mono stream into quarter-second
// chunks, asks the voice detector about each, gathers the chunks of one
// utterance (with half a second from before it began) and transcribes the
// segment once a second while it grows (interim) and once when the speaker
// pauses or the segment reaches 20 seconds (final).
//
// An interim runs on a thread of the segmenter's own, so the chunks go on
// being analysed meanwhile; while one runs, a due interim is skipped and
// tried again at the next chunk, never queued. The final of an utterance that
// ends in a pause is transcribed on that thread too, from the pause's first
// quiet chunk, over the segment up to that chunk: the rest of the closing
// silence is waited out meanwhile, and the `push` that ends the utterance
// waits for it and reports it. Speech before the end drops it (without
// waiting) and the pause after the next speech starts another. A forced
// final and `flush` transcribe the whole segment within the call. A running
// interim is stopped when a final begins: its audio is all in the final.
// An interim's text comes out of the first `push` after it finished.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine.h"
#include "result.h"

namespace speech {

struct SegmenterConfig {
  float chunk = 0.25f;             // seconds per analysis chunk
  float vad_context = 1.0f;        // seconds before a chunk the detector also sees
  float speech_threshold = 0.5f;   // a frame probability that makes a chunk speech
  float preroll = 0.5f;            // seconds before the first speech chunk a segment begins with
  float end_silence = 0.7f;        // non-speech seconds that end an utterance
  float partial_interval = 1.0f;   // segment seconds between interim transcripts
  float max_segment = 20.0f;       // segment seconds that force a final transcript
  float overlap = 1.0f;            // seconds kept after a forced final
  float min_speech = 0.3f;         // least speech worth transcribing
};

// d seconds as a sample count at 16 kHz: the product in 32-bit floats,
// truncated; 0 for a negative or not-a-number product, the largest count for
// one beyond the range.
std::size_t duration_samples(float seconds);

struct LiveResult {
  enum class Kind { Interim, Final };
  Kind kind = Kind::Interim;
  // Never empty; words separated by single spaces.
  std::string text;
  // Where the transcribed audio lies in the stream, in seconds from the first
  // sample pushed, and how much of its end is the silence that closed it.
  double start = 0.0;
  double end = 0.0;
  double trailing_silence = 0.0;
};

class LiveSegmenter {
 public:
  // The engine and the detector are the caller's; the segmenter must not
  // outlive them.
  LiveSegmenter(Transcriber& engine, SpeechDetector& vad, SegmenterConfig config);
  // Stops a running interim and waits for it.
  ~LiveSegmenter();
  LiveSegmenter(const LiveSegmenter&) = delete;
  LiveSegmenter& operator=(const LiveSegmenter&) = delete;

  // Feeds audio that continues the previous push; returns the transcripts it
  // led to, in order, or the first error (and then none of them).
  rt::Result<std::vector<LiveResult>> push(std::span<const float> samples);
  // At the end of the input: the final transcript of the open segment, if it
  // holds enough speech.
  rt::Result<std::vector<LiveResult>> flush();

  // Waits until no interim runs (its text comes with the next push): for
  // tools and tests that want every interim that keeping up would give.
  void wait_for_interim();

  // For inspection.
  bool in_speech() const { return in_speech_; }
  const std::string& previous_text() const { return previous_text_; }
  std::size_t pending_samples() const { return pending_.size() - pending_head_; }
  std::size_t analysed_samples() const { return analysed_; }
  std::size_t segment_samples() const { return segment_.size(); }

 private:
  class InterimRunner;
  // The final over the whole segment, now, on this thread.
  rt::Status finalize_segment(std::vector<LiveResult>& results);
  // At the end of the closing silence: the final that began at its first
  // chunk, or finalize_segment when none did.
  rt::Status end_utterance(std::vector<LiveResult>& results);
  void drop_early_final();
  // Cleans and stitches a final's text, remembers it as previous text, and
  // reports it at `where`.
  void add_final(std::vector<LiveResult>& results, LiveResult where, const std::string& text);
  // The text of an interim that finished, if any; its error, if it failed.
  rt::Status collect_interim(std::vector<LiveResult>& results);
  // Stops the running interim, since a final is about to cover its audio;
  // one that had already finished is still collected.
  rt::Status stop_interim(std::vector<LiveResult>& results);
  void close_segment();
  float speech_secs() const;
  LiveResult make_result(LiveResult::Kind kind, std::string text) const;

  Transcriber& engine_;
  SpeechDetector& vad_;
  SegmenterConfig config_;
  std::size_t chunk_samples_;
  std::size_t context_samples_;
  std::size_t preroll_samples_;
  std::size_t history_limit_;
  std::size_t max_segment_samples_;
  std::size_t overlap_samples_;

  std::vector<float> pending_;
  std::size_t pending_head_ = 0;
  std::vector<float> history_;
  std::vector<float> segment_;
  std::string previous_text_;
  bool in_speech_ = false;
  float silence_secs_ = 0.0f;
  float since_partial_secs_ = 0.0f;
  // Stream position (samples analysed so far) and that of the segment's first sample.
  std::size_t analysed_ = 0;
  std::size_t segment_start_ = 0;
  // The runner holds the final's transcription, begun at the closing
  // silence's first chunk, not an interim.
  bool early_final_ = false;
  std::unique_ptr<InterimRunner> interims_;
};

}  // namespace speech
