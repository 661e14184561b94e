#include "live.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "resample.h"

namespace speech {
namespace {

constexpr std::size_t kPreviousWords = 40;

}  // namespace

// One interim transcription at a time on a thread of its own (made at the
// first interim); the segmenter's thread only hands over a copy of the
// segment and takes the outcome. The engine is used by one thread at a time:
// a final is transcribed only after `stop` has waited for the interim.
class LiveSegmenter::InterimRunner {
 public:
  struct Outcome {
    rt::Result<std::string> text;
    LiveResult where;  // the transcribed audio's place; no text yet
  };

  explicit InterimRunner(Transcriber& engine) : engine_(engine) {}
  ~InterimRunner() {
    {
      std::lock_guard lock(m_);
      quit_ = true;
      job_.reset();
      stop_.request_stop();
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  bool running() {
    std::lock_guard lock(m_);
    return job_ || busy_;
  }

  void start(std::vector<float> audio, std::string previous, LiveResult where) {
    if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
    {
      std::lock_guard lock(m_);
      stop_ = std::stop_source();
      job_.emplace(Job{std::move(audio), std::move(previous), std::move(where)});
    }
    cv_.notify_all();
  }

  std::optional<Outcome> take() {
    std::lock_guard lock(m_);
    return std::exchange(done_, std::nullopt);
  }

  // Drops the running or finished transcription's text without waiting for
  // it to end.
  void cancel() {
    std::lock_guard lock(m_);
    job_.reset();
    done_.reset();
    stop_.request_stop();
  }

  // Ends the running interim without a text and waits for it.
  void stop() {
    std::unique_lock lock(m_);
    job_.reset();
    stop_.request_stop();
    cv_.wait(lock, [&] { return !busy_; });
  }

  void wait() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return !job_ && !busy_; });
  }

 private:
  struct Job {
    std::vector<float> audio;
    std::string previous;
    LiveResult where;
  };

  void loop() {
    std::unique_lock lock(m_);
    for (;;) {
      cv_.wait(lock, [&] { return quit_ || job_; });
      if (quit_) return;
      Job job = std::move(*job_);
      job_.reset();
      busy_ = true;
      const std::stop_token stop = stop_.get_token();
      lock.unlock();
      auto text = engine_.transcribe(job.audio, job.previous, stop);
      lock.lock();
      busy_ = false;
      if (!stop.stop_requested()) done_.emplace(Outcome{std::move(text), std::move(job.where)});
      cv_.notify_all();
    }
  }

  Transcriber& engine_;
  std::mutex m_;
  std::condition_variable cv_;
  std::optional<Job> job_;
  std::optional<Outcome> done_;
  std::stop_source stop_;
  bool busy_ = false;
  bool quit_ = false;
  std::thread thread_;
};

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
      overlap_samples_(duration_samples(config.overlap)),
      interims_(std::make_unique<InterimRunner>(engine)) {}

LiveSegmenter::~LiveSegmenter() = default;

void LiveSegmenter::wait_for_interim() { interims_->wait(); }

rt::Status LiveSegmenter::collect_interim(std::vector<LiveResult>& results) {
  if (early_final_) return rt::ok_status();  // the runner's outcome is the final's
  auto done = interims_->take();
  if (!done) return rt::ok_status();
  if (!done->text.ok()) return rt::err(done->text.error());
  std::string stitched = stitch_transcript(previous_text_, clean_transcript(*done->text));
  if (stitched.empty()) return rt::ok_status();
  done->where.text = std::move(stitched);
  results.push_back(std::move(done->where));
  return rt::ok_status();
}

rt::Status LiveSegmenter::stop_interim(std::vector<LiveResult>& results) {
  interims_->stop();
  return collect_interim(results);
}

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

void LiveSegmenter::drop_early_final() {
  if (!early_final_) return;
  interims_->cancel();
  early_final_ = false;
}

rt::Status LiveSegmenter::finalize_segment(std::vector<LiveResult>& results) {
  drop_early_final();
  if (auto stopped = stop_interim(results); !stopped.ok()) return stopped;
  auto text = engine_.transcribe(segment_, previous_text_, {});
  if (!text.ok()) return rt::err(text.error());
  add_final(results, make_result(LiveResult::Kind::Final, std::string()), *text);
  return rt::ok_status();
}

rt::Status LiveSegmenter::end_utterance(std::vector<LiveResult>& results) {
  if (!early_final_) return finalize_segment(results);
  interims_->wait();
  auto done = interims_->take();
  early_final_ = false;
  if (!done) return finalize_segment(results);
  if (!done->text.ok()) return rt::err(done->text.error());
  add_final(results, std::move(done->where), *done->text);
  return rt::ok_status();
}

void LiveSegmenter::add_final(std::vector<LiveResult>& results, LiveResult where, const std::string& text) {
  std::string stitched = stitch_transcript(previous_text_, clean_transcript(text));
  if (stitched.empty()) return;
  const auto words = split_words(previous_text_ + " " + stitched);
  const std::size_t keep = std::min(words.size(), kPreviousWords);
  previous_text_ = join_words(std::span<const std::string>(words).last(keep));
  where.text = std::move(stitched);
  results.push_back(std::move(where));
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
    bool pause_begins = false;
    if (auto done = collect_interim(results); !done.ok()) return rt::err(done.error());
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
      pause_begins = !speech && silence_secs_ == 0.0f;
      silence_secs_ = speech ? 0.0f : silence_secs_ + config_.chunk;
      since_partial_secs_ += config_.chunk;
      if (speech) drop_early_final();  // the pause was not the end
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
        if (auto done = end_utterance(results); !done.ok()) return rt::err(done.error());
      }
      close_segment();
    } else if (segment_.size() >= max_segment_samples_) {
      if (auto done = finalize_segment(results); !done.ok()) return rt::err(done.error());
      const std::size_t keep = std::min(overlap_samples_, segment_.size());
      const std::size_t drop = segment_.size() - keep;
      segment_.erase(segment_.begin(), segment_.begin() + static_cast<std::ptrdiff_t>(drop));
      segment_start_ += drop;
      since_partial_secs_ = 0.0f;
    } else if (pause_begins && speech_secs() >= config_.min_speech) {
      // The rest of the closing silence carries nothing for the model: the
      // final's transcription starts at the pause's first chunk, on the
      // interim thread, and runs while the silence is waited out. Speech
      // before the utterance ends drops it.
      if (auto stopped = stop_interim(results); !stopped.ok()) return rt::err(stopped.error());
      interims_->start(segment_, previous_text_, make_result(LiveResult::Kind::Final, std::string()));
      early_final_ = true;
    } else if (since_partial_secs_ >= config_.partial_interval && pending_samples() < chunk_samples_ &&
               !early_final_ && !interims_->running()) {
      // Only once caught up with the audio and with no interim running:
      // when transcription is slower than real time, interims are skipped
      // (and tried again at the next chunk) rather than delaying the
      // analysis or the final.
      since_partial_secs_ = 0.0f;
      interims_->start(segment_, previous_text_, make_result(LiveResult::Kind::Interim, std::string()));
    }
  }
  if (auto done = collect_interim(results); !done.ok()) return rt::err(done.error());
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
