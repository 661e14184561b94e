#include "engine.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "ggml.h"
#include "model_files.h"
#include "resample.h"
#include "whisper.h"

namespace speech {
namespace {

// whisper.cpp and ggml report every step of their work on the console; the
// program shows its own errors instead.
void silence_library_logs() {
  static std::once_flag once;
  std::call_once(once, [] {
    whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    ggml_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  });
}

bool valid_utf8(std::string_view s) { return decode_utf8_lossy(s) == s; }

const char* const kNewContextFailed = "Failed to create a new whisper context.";
const char* const kNullPointer = "Whisper returned a null pointer.";
const char* const kTokenizeFailed = "Whisper failed to convert the provided text into tokens.";

std::string generic_error(int code) {
  return "Generic whisper error. Varies depending on the function. Error code: " + std::to_string(code);
}

}  // namespace

// The linked whisper.cpp reports a failed spectrogram as -2, a failed encoder
// as -6 and a failed decoder as -8 (prompt) or -9 (sampling); the older codes
// -1, 7 and 8 keep their texts.
std::string whisper_full_error_detail(int code) {
  switch (code) {
    case -1:
    case -2: return "Failed to calculate the spectrogram for some reason.";
    case -6:
    case 7: return "Failed to run the encoder.";
    case -8:
    case -9:
    case 8: return "Failed to run the decoder.";
    default: return generic_error(code);
  }
}

int audio_context_for(std::size_t samples) {
  const double seconds = static_cast<double>(samples) / kSampleRate + kAudioContextMarginSeconds;
  const double frames = std::ceil(std::max<double>(seconds, kAudioContextFloorSeconds) * kAudioFramesPerSecond);
  return frames >= kAudioContextFrames ? kAudioContextFrames : static_cast<int>(frames);
}

std::int32_t default_transcription_threads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  int cores = 0;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cores = CPU_COUNT(&set);
  if (cores <= 0) cores = static_cast<int>(std::thread::hardware_concurrency());
  // The audio and the voice detector take a few milliseconds a quarter
  // second: on two cores leaving one to them made Whisper take half as long
  // again (3.35 s against 4.12 s from the end of speech to the verse, small
  // model, quiet machine). OpenMP's threads sleep rather than spin, so they
  // yield to that work.
  return cores <= 2 ? std::max(1, cores) : cores - 1;
}

// ---- Engine -----------------------------------------------------------------

rt::Result<Engine> Engine::load(const std::string& path, EngineOptions options) {
  silence_library_logs();
  if (!valid_utf8(path)) return rt::err("Model path is not valid text.");
  const std::string load_error = "Could not load " + path + ": " + kNewContextFailed;
  if (!whisper_file_looks_valid(path)) return rt::err(load_error);

  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = options.use_gpu;
  params.flash_attn = options.flash_attn;
  params.gpu_device = 0;
  params.dtw_token_timestamps = false;
  params.dtw_aheads_preset = WHISPER_AHEADS_NONE;
  params.dtw_mem_size = std::size_t{128} * 1024 * 1024;

  Engine engine;
  engine.threads_ = options.threads;
  engine.beam_size_ = options.beam_size;
  try {
    engine.context_ = whisper_init_from_file_with_params_no_state(path.c_str(), params);
  } catch (const std::exception&) {
    engine.context_ = nullptr;
  }
  if (!engine.context_) return rt::err(load_error);
  try {
    engine.state_ = whisper_init_state(engine.context_);
  } catch (const std::exception&) {
    engine.state_ = nullptr;
  }
  if (!engine.state_) return rt::err(std::string("Could not start Whisper: ") + kNewContextFailed);
  if (engine.count_tokens(std::string(kDefaultPrompt), kPromptTokenBuffer) < 0) return rt::err(kTokenizeFailed);
  engine.warm_up();
  return engine;
}

Engine::Engine(Engine&& other) noexcept
    : context_(std::exchange(other.context_, nullptr)),
      state_(std::exchange(other.state_, nullptr)),
      threads_(other.threads_),
      beam_size_(other.beam_size_),
      split_(other.split_) {}

Engine& Engine::operator=(Engine&& other) noexcept {
  if (this != &other) {
    release();
    context_ = std::exchange(other.context_, nullptr);
    state_ = std::exchange(other.state_, nullptr);
    threads_ = other.threads_;
    beam_size_ = other.beam_size_;
    split_ = other.split_;
  }
  return *this;
}

Engine::~Engine() { release(); }

void Engine::release() {
  // The state refers to the context: it goes first.
  if (state_) whisper_free_state(state_);
  if (context_) whisper_free(context_);
  state_ = nullptr;
  context_ = nullptr;
}

int Engine::count_tokens(const std::string& text, int max_tokens) {
  std::vector<whisper_token> tokens(static_cast<std::size_t>(max_tokens));
  const int n = whisper_tokenize(context_, text.c_str(), tokens.data(), max_tokens);
  return n < 0 ? -1 : n;
}

std::string Engine::prompt_for(std::string_view previous_text) {
  const auto words = split_words(previous_text);
  std::size_t n = words.size();
  while (n > 0) {
    std::string candidate(kDefaultPrompt);
    candidate += ' ';
    candidate += join_words(std::span<const std::string>(words).last(n));
    const int count = count_tokens(candidate, kPromptTokenBuffer);
    if (count >= 0 && count <= kPromptTokenLimit) return candidate;
    n = n < kPromptWordStep ? 0 : n - kPromptWordStep;
  }
  return std::string(kDefaultPrompt);
}

namespace {

// Marks the stages of one whisper_full call: the encoder begins after the
// spectrogram, and whisper.cpp asks whether to abort after the encoder and
// after every decoder pass.
struct Stages {
  using Clock = std::chrono::steady_clock;
  std::stop_token stop;
  const whisper_state* state = nullptr;
  std::int64_t runs = 0;  // whisper_state_n_runs at the last call
  Clock::time_point begun = Clock::now();
  Clock::time_point encoder_begun, encoder_done, prompt_done, last_pass;
  int checks = 0;

  static bool before_encoder(whisper_context*, whisper_state*, void* self) {
    auto& s = *static_cast<Stages*>(self);
    s.encoder_begun = Clock::now();
    return !s.stop.stop_requested();
  }
  // Called between the nodes of every graph, so that a stop ends even the
  // encoder at once, and after each encoder and decoder run, which the state's
  // run count tells apart.
  static bool after_pass(void* self) {
    auto& s = *static_cast<Stages*>(self);
    const std::int64_t runs = whisper_state_n_runs(s.state);
    if (runs == s.runs) return s.stop.stop_requested();
    s.runs = runs;
    const auto now = Clock::now();
    if (s.checks == 0) s.encoder_done = now;
    if (s.checks == 1) s.prompt_done = now;
    s.last_pass = now;
    ++s.checks;
    return s.stop.stop_requested();
  }
  static double ms(Clock::time_point from, Clock::time_point to) {
    return from.time_since_epoch().count() == 0 || to < from ? 0.0
                                                             : std::chrono::duration<double, std::milli>(to - from).count();
  }
  TranscriptionSplit split(int audio_context) const {
    TranscriptionSplit t;
    t.audio_context = audio_context;
    t.mel_ms = ms(begun, encoder_begun);
    t.encoder_ms = ms(encoder_begun, encoder_done);
    t.prompt_ms = ms(encoder_done, prompt_done);
    t.decoder_ms = ms(encoder_done, last_pass);
    t.decoder_passes = std::max(0, checks - 1);
    return t;
  }
};

}  // namespace

whisper_full_params Engine::params_for(const std::string& prompt, std::size_t samples) const {
  whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
  p.beam_search.beam_size = beam_size_ < 1 ? 1 : beam_size_;
  p.beam_search.patience = -1.0f;
  p.n_threads = threads_;
  p.translate = false;
  p.no_context = true;
  p.no_timestamps = true;
  p.print_special = false;
  p.print_progress = false;
  p.print_realtime = false;
  p.print_timestamps = false;
  p.suppress_blank = true;
  p.language = "en";
  p.initial_prompt = prompt.c_str();
  p.vad = false;
  // The encoder over the segment and a margin, not the whole 30 s window.
  p.audio_ctx = std::min(audio_context_for(samples), whisper_n_audio_ctx(context_));
  return p;
}

// The first transcription on a state pays for more than its audio: whisper.cpp
// makes the decoding cache for every beam then (about 130 MB written for the
// small model) and the first runs touch their buffers; on two cores that cost
// the first utterance ~0.6 s. One short transcription of silence, shaped like
// the live ones (the built-in prompt, the same beams and threads, the smallest
// encoder window), pays it here. Its text is not wanted, so it stops after
// the first beam pass and never falls back to sampling.
void Engine::warm_up() {
  const std::string prompt = prompt_for("");
  const std::vector<float> silence(kSampleRate, 0.0f);
  whisper_full_params p = params_for(prompt, silence.size());
  p.max_tokens = 1;
  p.temperature_inc = 0.0f;
  try {
    (void)whisper_full_with_state(context_, state_, p, silence.data(), static_cast<int>(silence.size()));
  } catch (const std::exception&) {
    // A transcription that fails here fails again, with its error, when asked for.
  }
}

rt::Result<std::string> Engine::transcribe(std::span<const float> samples, std::string_view previous_text,
                                           std::stop_token stop) {
  const std::string prompt = prompt_for(previous_text);
  whisper_full_params p = params_for(prompt, samples.size());
  Stages stages;
  stages.stop = std::move(stop);
  stages.state = state_;
  stages.runs = whisper_state_n_runs(state_);
  p.encoder_begin_callback = &Stages::before_encoder;
  p.encoder_begin_callback_user_data = &stages;
  p.abort_callback = &Stages::after_pass;
  p.abort_callback_user_data = &stages;

  if (samples.empty()) return rt::err("Whisper failed: Input sample buffer was empty.");
  if (samples.size() > static_cast<std::size_t>(INT_MAX)) return rt::err("Whisper failed: " + generic_error(-1));

  int rc;
  try {
    rc = whisper_full_with_state(context_, state_, p, samples.data(), static_cast<int>(samples.size()));
  } catch (const std::exception&) {
    rc = INT_MIN;
  }
  split_ = stages.split(p.audio_ctx);
  if (stages.stop.stop_requested()) return rt::err("Whisper stopped.");
  if (rc != 0) return rt::err("Whisper failed: " + whisper_full_error_detail(rc));

  std::string text;
  const int n = whisper_full_n_segments_from_state(state_);
  for (int i = 0; i < n; ++i) {
    const char* segment = whisper_full_get_segment_text_from_state(state_, i);
    if (!segment) return rt::err(kNullPointer);
    text += decode_utf8_lossy(segment);
  }
  return trim_white_space(text);
}

// ---- VadModel -----------------------------------------------------------------

rt::Result<VadModel> VadModel::load(const std::string& path) {
  silence_library_logs();
  if (!valid_utf8(path)) return rt::err("VAD model path is not valid text.");
  const std::string load_error = "Could not load " + path + ": " + kNullPointer;
  if (!vad_file_looks_valid(path)) return rt::err(load_error);

  whisper_vad_context_params params = whisper_vad_default_context_params();
  params.n_threads = 1;
  params.use_gpu = false;
  params.gpu_device = 0;
  VadModel model;
  try {
    model.context_ = whisper_vad_init_from_file_with_params(path.c_str(), params);
  } catch (const std::exception&) {
    model.context_ = nullptr;
  }
  if (!model.context_) return rt::err(load_error);
  return model;
}

VadModel::VadModel(VadModel&& other) noexcept : context_(std::exchange(other.context_, nullptr)) {}

VadModel& VadModel::operator=(VadModel&& other) noexcept {
  if (this != &other) {
    if (context_) whisper_vad_free(context_);
    context_ = std::exchange(other.context_, nullptr);
  }
  return *this;
}

VadModel::~VadModel() {
  if (context_) whisper_vad_free(context_);
}

rt::Result<std::vector<float>> VadModel::speech_probs(std::span<const float> samples) {
  const std::string failed = "VAD failed: " + generic_error(-1);
  if (samples.size() > static_cast<std::size_t>(INT_MAX)) return rt::err(failed);
  bool ok;
  try {
    ok = whisper_vad_detect_speech(context_, samples.data(), static_cast<int>(samples.size()));
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) return rt::err(failed);
  const int n = whisper_vad_n_probs(context_);
  const float* probs = whisper_vad_probs(context_);
  if (n <= 0 || !probs) return std::vector<float>{};
  return std::vector<float>(probs, probs + n);
}

}  // namespace speech
