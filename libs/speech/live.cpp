#include "live.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "resample.h"

namespace speech {
namespace {

constexpr std::size_t kPreviousWords = 40;

}  // namespace

std::size_t duration_samples(float seconds) {
  const float product = seconds * static_cast<float>(kSampleRate);
  if (!(product > 0.0f)) return 0;
  if (product >= static_cast<float>(std::numeric_limits<std::size_t>::max()))
    return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(product);
}

LiveSegmenter::LiveSegmenter(Transcriber& engine, SpeechDetector& vad, SegmenterConfig config)
    : engine_(engine),
      vad_(vad),
      config_(config),
      // A chunk of no samples would never leave the queue.
      chunk_samples_(std::max<std::size_t>(1, duration_samples(config.chunk))),
      context_samples_(duration_samples(config.vad_context)),
      preroll_samples_(duration_samples(config.preroll)),
      history_limit_(duration_samples(std::fmax(config.vad_context, config.preroll))),
      max_segment_samples_(duration_samples(config.max_segment)),
      overlap_samples_(duration_samples(config.overlap)) {}

float LiveSegmenter::speech_secs() const {
  return static_cast<float>(segment_.size()) / static_cast<float>(kSampleRate) - silence_secs_;
}

LiveResult LiveSegmenter::make_result(LiveResult::Kind kind, std::string text) const {
  LiveResult r;
  r.kind = kind;
  r.text = std::move(text);
  r.start = static_cast<double>(segment_start_) / kSampleRate;
  r.end = static_cast<double>(segment_start_ + segment_.size()) / kSampleRate;
  r.trailing_silence = silence_secs_;
  return r;
}

void LiveSegmenter::close_segment() {
  segment_.clear();
  in_speech_ = false;
  silence_secs_ = 0.0f;
}

rt::Status LiveSegmenter::finalize_segment(std::vector<LiveResult>& results) {
  auto text = engine_.transcribe(segment_, previous_text_);
  if (!text.ok()) return rt::err(text.error());
  std::string stitched = stitch_transcript(previous_text_, clean_transcript(*text));
  if (stitched.empty()) return rt::ok_status();
  const auto words = split_words(previous_text_ + " " + stitched);
  const std::size_t keep = std::min(words.size(), kPreviousWords);
  previous_text_ = join_words(std::span<const std::string>(words).last(keep));
  results.push_back(make_result(LiveResult::Kind::Final, std::move(stitched)));
  return rt::ok_status();
}

rt::Result<std::vector<LiveResult>> LiveSegmenter::push(std::span<const float> samples) {
  if (pending_head_ > 0) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pending_head_));
    pending_head_ = 0;
  }
  pending_.insert(pending_.end(), samples.begin(), samples.end());
  std::vector<LiveResult> results;
  std::vector<float> window;

  while (pending_samples() >= chunk_samples_) {
    const std::span<const float> chunk(pending_.data() + pending_head_, chunk_samples_);
    pending_head_ += chunk_samples_;
    analysed_ += chunk_samples_;

    // Judge the chunk with up to a second of audio before it, so that the
    // detector's recurrent state has warmed up when the chunk begins.
    const std::size_t context = std::min(context_samples_, history_.size());
    window.assign(history_.end() - static_cast<std::ptrdiff_t>(context), history_.end());
    window.insert(window.end(), chunk.begin(), chunk.end());
    auto probs = vad_.speech_probs(window);
    if (!probs.ok()) return rt::err(probs.error());
    bool speech = false;
    if (const std::size_t n = probs->size(); n > 0) {
      const std::size_t first = std::min(context * n / window.size(), n - 1);
      speech = std::any_of(probs->begin() + static_cast<std::ptrdiff_t>(first), probs->end(),
                           [&](float p) { return p >= config_.speech_threshold; });
    }

    if (in_speech_) {
      segment_.insert(segment_.end(), chunk.begin(), chunk.end());
      silence_secs_ = speech ? 0.0f : silence_secs_ + config_.chunk;
      since_partial_secs_ += config_.chunk;
    } else if (speech) {
      const std::size_t pre = std::min(preroll_samples_, history_.size());
      segment_.assign(history_.end() - static_cast<std::ptrdiff_t>(pre), history_.end());
      segment_.insert(segment_.end(), chunk.begin(), chunk.end());
      segment_start_ = analysed_ - chunk_samples_ - pre;
      in_speech_ = true;
      silence_secs_ = 0.0f;
      since_partial_secs_ = 0.0f;
    }

    history_.insert(history_.end(), chunk.begin(), chunk.end());
    if (history_.size() > history_limit_)
      history_.erase(history_.begin(), history_.end() - static_cast<std::ptrdiff_t>(history_limit_));

    if (!in_speech_) continue;
    if (silence_secs_ >= config_.end_silence) {
      if (speech_secs() >= config_.min_speech) {
        if (auto done = finalize_segment(results); !done.ok()) return rt::err(done.error());
      }
      close_segment();
    } else if (segment_.size() >= max_segment_samples_) {
      if (auto done = finalize_segment(results); !done.ok()) return rt::err(done.error());
      const std::size_t keep = std::min(overlap_samples_, segment_.size());
      const std::size_t drop = segment_.size() - keep;
      segment_.erase(segment_.begin(), segment_.begin() + static_cast<std::ptrdiff_t>(drop));
      segment_start_ += drop;
      since_partial_secs_ = 0.0f;
    } else if (since_partial_secs_ >= config_.partial_interval && pending_samples() < chunk_samples_) {
      // Only once caught up with the audio: when transcription is slower than
      // real time, interims are dropped rather than delaying the analysis.
      since_partial_secs_ = 0.0f;
      auto text = engine_.transcribe(segment_, previous_text_);
      if (!text.ok()) return rt::err(text.error());
      std::string stitched = stitch_transcript(previous_text_, clean_transcript(*text));
      if (!stitched.empty()) results.push_back(make_result(LiveResult::Kind::Interim, std::move(stitched)));
    }
  }
  return results;
}

rt::Result<std::vector<LiveResult>> LiveSegmenter::flush() {
  std::vector<LiveResult> results;
  if (in_speech_) {
    if (speech_secs() >= config_.min_speech) {
      if (auto done = finalize_segment(results); !done.ok()) return rt::err(done.error());
    }
    close_segment();
  }
  return results;
}

}  // namespace speech
