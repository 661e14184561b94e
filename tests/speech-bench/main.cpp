// speech-bench [--reps N] [--threads A,B,...] WHISPER_MODEL... : how long after
// the end of a spoken reference the speech worker announces it.
//
// The utterance is made here with espeak-ng ("turn to John chapter three verse
// sixteen"), padded with silence by sox and written at 44.1 kHz stereo, the way
// a USB microphone delivers it. The end of speech is the last sample of the
// espeak-ng output above -40 dBFS, plus the lead-in.
//
// 1. The session: the real speech worker (its scripture engine on the built-in
//    Bible beside this program, bin/resources/bible.db; the model; the real
//    Silero detector) hears the file at its own pace through the WAV input.
//    Measured from the moment the input opened: end of speech -> the final
//    speech-heard, and -> speech-spot (and whether the spot came from an
//    interim or the final transcript). A fresh worker per run, since one
//    worker does not announce the same verse twice within 30 s.
// 2. The split of that time: the same audio through the live segmenter with
//    the real voice detector (each chunk timed) and a transcriber that only
//    keeps the audio it is given, which shows how many transcriptions the
//    utterance takes, what the final gets, how long after the end of speech
//    its transcription begins (at the pause's first quiet chunk) and when the
//    closing silence ends the utterance (the final's text is out at the later
//    of that and the end of its transcription); then Whisper on that final
//    audio (spectrogram, encoder, decoder) and the detection of its text,
//    each timed; and Whisper again with one beam and with flash attention,
//    for their share.
//
// Threads: by default what the worker chooses (the cores this process may
// use, less one), so `taskset` decides; --threads gives fixed counts.
// Figures only; nothing here passes or fails on time. Exit 1 when a model or
// the database is missing or a run ends in an error.
#include "engine.h"
#include "live.h"
#include "scripture_engine.h"
#include "speech.h"
#include "wav_source.h"
#include "whisper.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using lumarion::Json;
using Clock = std::chrono::steady_clock;

namespace {

const char* kUtterance = "turn to John chapter three verse sixteen";
constexpr double kLead = 1.0;  // seconds of silence before the speech
constexpr double kTail = 3.0;  // after it: room for the closing silence and a slow final

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
// CPU seconds of this process so far, every thread.
double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
double ms(Clock::duration d) { return seconds(d) * 1000.0; }

int cores_allowed() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

bool sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Seconds from the start of a 16-bit mono WAV to the end of its last sample
// above -40 dBFS.
std::optional<double> end_of_speech(const fs::path& wav) {
  auto info = speech::probe_wav(wav.string());
  if (!info || info->bits != 16 || info->channels != 1) return std::nullopt;
  std::ifstream in(wav, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(info->data_offset));
  std::vector<std::int16_t> samples(info->data_bytes / 2);
  in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
  const auto last = std::find_if(samples.rbegin(), samples.rend(), [](std::int16_t s) { return std::abs(s) > 327; });
  if (last == samples.rend()) return std::nullopt;
  const auto index = static_cast<double>(samples.rend() - last);
  return index / info->sample_rate;
}

struct Summary {
  double median = 0, min = 0, max = 0;
  std::size_t n = 0;
};
Summary summarize(std::vector<double> v) {
  Summary s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.n = v.size();
  s.min = v.front();
  s.max = v.back();
  s.median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  return s;
}
std::string show(const Summary& s, int digits = 2) {
  if (s.n == 0) return "-";
  char buf[96];
  std::snprintf(buf, sizeof buf, "%.*f (%.*f..%.*f)", digits, s.median, digits, s.min, digits, s.max);
  return buf;
}

// ---- 1. the session ----

struct Event {
  std::string name;
  Json payload;
  Clock::time_point at;
};

struct SessionRun {
  bool ok = false;
  std::string error;
  double engine_build = 0, model_load = 0;  // seconds
  std::optional<double> to_final, to_spot;  // seconds after the end of speech
  bool spot_from_final = false;
  std::size_t interims = 0, spots = 0;
};

SessionRun run_session(const fs::path& db, const fs::path& model, const fs::path& vad, const fs::path& wav,
                       double speech_end, int threads) {
  std::mutex m;
  std::condition_variable cv;
  std::vector<Event> events;
  std::optional<Clock::time_point> opened;

  lumarion::SpeechWorkerEnv env;
  env.db_path = db;
  env.emit = [&](const std::string& event, const Json& payload) {
    const auto now = Clock::now();
    {
      std::lock_guard g(m);
      events.push_back({event, payload, now});
    }
    cv.notify_all();
  };
  auto host = std::make_shared<speech::WavFileHost>(std::vector<std::string>{wav.string()},
                                                    speech::WavFileHost::Options{true, 0});
  env.open_microphone = [&, host](const std::optional<std::string>& device) {
    auto mic = speech::Microphone::open(*host, device);
    std::lock_guard g(m);
    opened = Clock::now();
    return mic;
  };
  env.engine_options.threads = threads;

  SessionRun run;
  const auto begun = Clock::now();
  auto sender = lumarion::SpeechCommandSender::start(env);
  if (!sender) {
    run.error = sender.error();
    return run;
  }
  (void)(*sender)->send(lumarion::StartCommand{model, vad, wav.string()});
  const auto ended = [&] {
    for (const auto& e : events)
      if (e.name == "speech-status" && (e.payload["status"] == "finished" || e.payload["status"] == "error"))
        return true;
    return false;
  };
  {
    std::unique_lock lock(m);
    if (!cv.wait_for(lock, std::chrono::seconds(300), ended)) run.error = "no end of input within 300 s";
  }
  sender->reset();  // waits for the worker

  const auto status_at = [&](const std::string& status) -> std::optional<Clock::time_point> {
    for (const auto& e : events)
      if (e.name == "speech-status" && e.payload["status"] == status) return e.at;
    return std::nullopt;
  };
  for (const auto& e : events)
    if (e.name == "speech-status" && e.payload["status"] == "error") run.error = e.payload["detail"].get<std::string>();
  if (!run.error.empty()) return run;
  if (!opened || !status_at("loading") || !status_at("opening")) {
    run.error = "the worker never opened the input";
    return run;
  }
  run.engine_build = seconds(*status_at("loading") - begun);
  run.model_load = seconds(*status_at("opening") - *status_at("loading"));
  const Clock::time_point end = *opened + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(speech_end));
  bool last_heard_final = false;
  for (const auto& e : events) {
    if (e.name == "speech-heard") {
      last_heard_final = e.payload["final"].get<bool>();
      if (!last_heard_final) ++run.interims;
      if (last_heard_final && !run.to_final) run.to_final = seconds(e.at - end);
    } else if (e.name == "speech-spot") {
      ++run.spots;
      if (!run.to_spot) {
        run.to_spot = seconds(e.at - end);
        run.spot_from_final = last_heard_final;
      }
    }
  }
  run.ok = true;
  return run;
}

// ---- 2. the split ----

class TimedDetector : public speech::SpeechDetector {
 public:
  explicit TimedDetector(speech::VadModel& vad) : vad_(vad) {}
  rt::Result<std::vector<float>> speech_probs(std::span<const float> samples) override {
    const auto t0 = Clock::now();
    auto r = vad_.speech_probs(samples);
    times.push_back(ms(Clock::now() - t0));
    return r;
  }
  std::vector<double> times;

 private:
  speech::VadModel& vad_;
};

// Keeps what it is asked to transcribe and answers a word, so the segmenter
// shows which audio the worker's transcriptions would get, at no cost, and
// where in the stream the final was asked for.
class RecordingTranscriber : public speech::Transcriber {
 public:
  rt::Result<std::string> transcribe(std::span<const float> samples, std::string_view, std::stop_token) override {
    segments.emplace_back(samples.begin(), samples.end());
    return std::string("heard");
  }
  std::vector<std::vector<float>> segments;
};

struct Split {
  bool ok = false;
  std::string error;
  std::size_t transcriptions = 0;  // interims and the final, when every one keeps up
  double final_seconds = 0;        // audio in the final transcription
  double silence_wait = 0;         // end of speech -> the chunk that begins the final's transcription, in stream seconds
  double utterance_end = 0;        // end of speech -> the chunk that ends the utterance
  int audio_context = 0;
  std::vector<double> vad_ms, final_ms, final_cpu_ms, mel_ms, encoder_ms, prompt_ms, decoder_ms, detect_ms;
  std::vector<double> passes;
  std::vector<double> one_beam_ms, flash_ms;  // the same final with one beam, with flash attention
};

// The 16 kHz mono samples the worker would get from the file.
std::vector<float> captured_samples(const fs::path& wav) {
  speech::WavFileHost host({wav.string()});
  auto mic = speech::Microphone::open(host, std::nullopt);
  std::vector<float> all;
  if (!mic) return all;
  while (mic->receiver.recv_all(std::chrono::milliseconds(100), all) != speech::AudioReceiver::Recv::Closed) {
  }
  return all;
}

// Whisper on `audio` `reps` times (within a minute) with these options.
template <typename Each>
std::optional<std::string> time_whisper(const fs::path& model, speech::EngineOptions options,
                                        const std::vector<float>& audio, int reps, Each each) {
  auto engine = speech::Engine::load(model.string(), options);
  if (!engine) return engine.error();
  // Repeats stop once a minute has gone into them (a large model on a busy machine).
  const auto budget = Clock::now() + std::chrono::seconds(60);
  for (int rep = 0; rep < reps && (rep == 0 || Clock::now() < budget); ++rep) {
    const auto t0 = Clock::now();
    const double cpu0 = cpu_seconds();
    auto text = engine->transcribe(audio, "");
    if (!text) return text.error();
    each(ms(Clock::now() - t0), (cpu_seconds() - cpu0) * 1000.0, engine->last_split(), *text);
  }
  return std::nullopt;
}

// The voice detector on every chunk as the segmenter asks for it; then
// Whisper, `reps` times, on the audio of the final transcription, and the
// detection on its text.
Split run_split(scripture::LiveDetectionState& state, const fs::path& model, const fs::path& vad_path,
                const std::vector<float>& samples, double speech_end, int threads, int reps) {
  Split split;
  auto vad = speech::VadModel::load(vad_path.string());
  if (!vad) {
    split.error = vad.error();
    return split;
  }
  TimedDetector detector(*vad);
  RecordingTranscriber recorder;
  speech::LiveSegmenter segmenter(recorder, detector, speech::SegmenterConfig{});
  std::optional<speech::LiveResult> final;
  // The worker's passes are 100 ms of audio when it keeps up.
  for (std::size_t at = 0; at < samples.size(); at += 1600) {
    const std::size_t n = std::min<std::size_t>(1600, samples.size() - at);
    auto r = segmenter.push(std::span<const float>(samples.data() + at, n));
    if (!r) {
      split.error = r.error();
      return split;
    }
    segmenter.wait_for_interim();
    for (const auto& result : *r)
      if (result.kind == speech::LiveResult::Kind::Final && !final) final = result;
  }
  split.vad_ms = detector.times;
  split.transcriptions = recorder.segments.size();
  if (!final) {
    split.error = "the voice detector found no utterance";
    return split;
  }
  const std::vector<float>& final_audio = recorder.segments.back();
  split.final_seconds = static_cast<double>(final_audio.size()) / speech::kSampleRate;
  split.silence_wait = final->end - speech_end;
  const speech::SegmenterConfig config;
  split.utterance_end = final->end - final->trailing_silence +
                        std::ceil(config.end_silence / config.chunk) * config.chunk - speech_end;

  const lumarion::SpeechEmit ignore = [](const std::string&, const Json&) {};
  speech::EngineOptions options{threads, 5, true, false};
  auto failed = time_whisper(model, options, final_audio, reps,
                             [&](double wall, double cpu, const speech::TranscriptionSplit& t, const std::string& text) {
                               split.final_ms.push_back(wall);
                               split.final_cpu_ms.push_back(cpu);
                               split.audio_context = t.audio_context;
                               split.mel_ms.push_back(t.mel_ms);
                               split.encoder_ms.push_back(t.encoder_ms);
                               split.prompt_ms.push_back(t.prompt_ms);
                               split.decoder_ms.push_back(t.decoder_ms);
                               split.passes.push_back(t.decoder_passes);
                               speech::LiveResult result;
                               result.kind = speech::LiveResult::Kind::Final;
                               result.text = speech::clean_transcript(text);
                               const auto t1 = Clock::now();
                               lumarion::handle_live_result(ignore, state, result, t1);
                               split.detect_ms.push_back(ms(Clock::now() - t1));
                             });
  const auto wall_only = [](std::vector<double>& into) {
    return [&into](double wall, double, const speech::TranscriptionSplit&, const std::string&) { into.push_back(wall); };
  };
  if (!failed) failed = time_whisper(model, {threads, 1, true, false}, final_audio, reps, wall_only(split.one_beam_ms));
  if (!failed) failed = time_whisper(model, {threads, 5, true, true}, final_audio, reps, wall_only(split.flash_ms));
  if (failed) {
    split.error = *failed;
    return split;
  }
  split.ok = true;
  return split;
}

std::vector<int> parse_threads(const std::string& text) {
  std::vector<int> out;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    const int n = std::atoi(item.c_str());
    if (n >= 1 && n <= 64) out.push_back(n);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures appear as they are made, also in a log
  int reps = 3;
  std::vector<int> thread_counts = {speech::default_transcription_threads()};
  std::vector<fs::path> models;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--reps" && i + 1 < argc) {
      reps = std::clamp(std::atoi(argv[++i]), 1, 20);
    } else if (a == "--threads" && i + 1 < argc) {
      thread_counts = parse_threads(argv[++i]);
    } else if (!a.empty() && a[0] != '-') {
      models.emplace_back(a);
    } else {
      std::fputs("usage: speech-bench [--reps N] [--threads A,B,...] WHISPER_MODEL...\n", stderr);
      return 2;
    }
  }
  if (models.empty() || thread_counts.empty()) {
    std::fputs("usage: speech-bench [--reps N] [--threads A,B,...] WHISPER_MODEL...\n", stderr);
    return 2;
  }
  const fs::path exe_dir = fs::canonical("/proc/self/exe").parent_path();
  const fs::path db = exe_dir / "resources" / "bible.db";
  const fs::path vad = exe_dir.parent_path() / "test-models" / "ggml-silero.bin";
  for (const fs::path& p : {db, vad}) {
    if (!fs::is_regular_file(p)) {
      std::fprintf(stderr, "speech-bench: %s is missing (build bible_db and test_models)\n", p.c_str());
      return 1;
    }
  }

  std::string tmpl = (fs::temp_directory_path() / "speech-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path work = tmpl;
  const fs::path spoken = work / "spoken.wav", wav = work / "utterance.wav";
  if (!sh("espeak-ng -w '" + spoken.string() + "' '" + kUtterance + "'") ||
      !sh("sox '" + spoken.string() + "' -r 44100 -c 2 '" + wav.string() + "' pad " + std::to_string(kLead) + " " +
          std::to_string(kTail))) {
    std::fputs("speech-bench: espeak-ng or sox failed\n", stderr);
    fs::remove_all(work);
    return 1;
  }
  const auto spoken_end = end_of_speech(spoken);
  if (!spoken_end) {
    std::fputs("speech-bench: the espeak-ng output holds no speech\n", stderr);
    fs::remove_all(work);
    return 1;
  }
  const double speech_end = kLead + *spoken_end;

  std::printf("speech-bench: \"%s\", speech %.2f..%.2f s of %.2f s, 44.1 kHz stereo; %d of %u cores; load %s\n",
              kUtterance, kLead, speech_end, kLead + *spoken_end + kTail, cores_allowed(),
              std::thread::hardware_concurrency(), load_average().c_str());
  std::printf("figures: median (min..max) over %d runs; seconds after the end of speech unless said\n", reps);

  int status = 0;
  const std::vector<float> samples = captured_samples(wav);
  auto built = scripture::build_scripture_engine(db);
  if (!built) {
    std::fprintf(stderr, "speech-bench: %s\n", built.error().c_str());
    fs::remove_all(work);
    return 1;
  }
  scripture::LiveDetectionState state(std::move(*built));

  for (const fs::path& model : models) {
    if (!fs::is_regular_file(model)) {
      std::printf("\n%s: missing, skipped\n", model.filename().c_str());
      continue;
    }
    std::printf("\n%s (%.0f MB)\n", model.filename().c_str(), static_cast<double>(fs::file_size(model)) / 1e6);
    for (const int threads : thread_counts) {
      std::vector<double> to_final, to_spot, builds, loads;
      std::size_t spot_final = 0, spot_interim = 0, no_spot = 0, interims = 0;
      for (int rep = 0; rep < reps; ++rep) {
        const SessionRun run = run_session(db, model, vad, wav, speech_end, threads);
        if (!run.ok) {
          std::printf("  %d threads: run %d failed: %s\n", threads, rep + 1, run.error.c_str());
          status = 1;
          break;
        }
        builds.push_back(run.engine_build);
        loads.push_back(run.model_load);
        interims += run.interims;
        if (run.to_final) to_final.push_back(*run.to_final);
        if (run.to_spot) {
          to_spot.push_back(*run.to_spot);
          ++(run.spot_from_final ? spot_final : spot_interim);
        } else {
          ++no_spot;
        }
      }
      if (builds.empty()) continue;  // not worth the split either
      const Split split = run_split(state, model, vad, samples, speech_end, threads, reps);
      if (!split.ok) {
        std::printf("  %d threads: split failed: %s\n", threads, split.error.c_str());
        status = 1;
      }
      std::printf("  %d threads on %d cores, load %s\n", threads, cores_allowed(), load_average().c_str());
      std::printf("    session: end of speech -> final speech-heard %s; -> speech-spot %s"
                  " (from the final %zu, from an interim %zu, none %zu); interims %zu\n",
                  show(summarize(to_final)).c_str(), show(summarize(to_spot)).c_str(), spot_final, spot_interim,
                  no_spot, interims);
      std::printf("    worker start: scripture engine %s s, models %s s\n", show(summarize(builds)).c_str(),
                  show(summarize(loads)).c_str());
      std::printf("    split: voice detection %s ms per 0.25 s chunk; silence wait %.2f s (end of speech to the"
                  " chunk that begins the final's transcription; the utterance ends at %.2f s);"
                  " transcriptions per utterance when keeping up %zu\n",
                  show(summarize(split.vad_ms), 1).c_str(), split.silence_wait, split.utterance_end,
                  split.transcriptions);
      std::printf("    whisper on the final's %.2f s (%d encoder frames): %s ms (CPU %s) = mel %s + encoder %s"
                  " + decoder %s (prompt pass %s, %s passes)\n",
                  split.final_seconds, split.audio_context, show(summarize(split.final_ms), 0).c_str(),
                  show(summarize(split.final_cpu_ms), 0).c_str(), show(summarize(split.mel_ms), 0).c_str(),
                  show(summarize(split.encoder_ms), 0).c_str(), show(summarize(split.decoder_ms), 0).c_str(),
                  show(summarize(split.prompt_ms), 0).c_str(), show(summarize(split.passes), 0).c_str());
      if (!split.final_ms.empty())
        std::printf("    the first of them, the engine's first transcription after it loaded: %.0f ms\n",
                    split.final_ms.front());
      std::printf("    the same with one beam %s ms, with flash attention %s ms; detection of the final %s ms\n",
                  show(summarize(split.one_beam_ms), 0).c_str(), show(summarize(split.flash_ms), 0).c_str(),
                  show(summarize(split.detect_ms), 2).c_str());
    }
  }
  const speech::SegmenterConfig config;
  std::printf("\nthe utterance ends after %.2f s of non-speech (%.2f s chunks, closing silence %.2f s); the final's"
              " transcription begins at its first quiet chunk; the worker takes audio in passes of up to 0.1 s\n",
              std::ceil(config.end_silence / config.chunk) * config.chunk, config.chunk, config.end_silence);
  std::printf("load at the end %s\n", load_average().c_str());
  fs::remove_all(work);
  return status;
}
