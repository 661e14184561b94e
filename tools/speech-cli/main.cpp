// speech-cli: runs the speech library from the command line.
//
//   speech-cli devices
//       the input devices, one name a line, in the audio library's order
//   speech-cli transcribe --model M --vad V [--threads N] [--realtime] FILE.wav
//       plays the file through the capture callbacks (as a sound card would
//       deliver it), the resampler, the live segmenter and Whisper
//   speech-cli listen --model M --vad V [--threads N] [--device NAME] [--seconds S]
//       the same from a microphone, until Ctrl-C or S seconds
//
// transcribe and listen write one JSON line per transcript
//   {"text":..., "final":true|false, "start":s, "end":s}
// and then a summary line
//   {"summary":{"audioSeconds", "processingSeconds", "realTimeFactor",
//               "interims", "finals", "finalLatencySeconds":{"mean","max","values"}}}
// A final's latency runs from the moment the audio where its speech ended
// was recorded to the moment the transcript came out; it includes the silence
// that ends an utterance. It is null for a file read as fast as possible
// (without --realtime), where there is no recording time. Errors go to
// standard error with exit status 1.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "engine.h"
#include "json.h"
#include "live.h"
#include "mic.h"
#include "wav_source.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> g_interrupted{false};

int usage() {
  std::fputs(
      "usage: speech-cli devices\n"
      "       speech-cli transcribe --model M --vad V [--threads N] [--realtime] FILE.wav\n"
      "       speech-cli listen --model M --vad V [--threads N] [--device NAME] [--seconds S]\n",
      stderr);
  return 2;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return 1;
}

double round_ms(double seconds) { return static_cast<double>(std::llround(seconds * 1000.0)) / 1000.0; }

struct Options {
  std::string model;
  std::string vad;
  int threads = speech::EngineOptions{}.threads;
  bool realtime = false;
  std::optional<std::string> device;
  double seconds = 0.0;
  std::string file;
};

// Loads the models, then opens the input (as the speech worker does) and runs
// the listening loop until the input ends.
// `paced`: the input delivers audio as it is recorded, so sample s arrives
// s / 16,000 seconds after the input opened; a final's latency is measured
// from there.
template <typename Open>
int run(const Options& opt, Open open_input, std::optional<double> audio_seconds, bool paced) {
  auto engine = speech::Engine::load(opt.model, {opt.threads, 5, true});
  if (!engine.ok()) return fail(engine.error());
  auto vad = speech::VadModel::load(opt.vad);
  if (!vad.ok()) return fail(vad.error());
  rt::Result<speech::Microphone> opened = open_input();
  if (!opened.ok()) return fail(opened.error());
  const auto started = Clock::now();
  speech::Microphone mic = std::move(*opened);
  speech::LiveSegmenter segmenter(*engine, *vad, speech::SegmenterConfig{});

  std::size_t received = 0;
  std::size_t interims = 0;
  std::size_t finals = 0;
  std::vector<double> latencies;

  auto report = [&](const std::vector<speech::LiveResult>& results) {
    const auto now = Clock::now();
    for (const auto& r : results) {
      rt::Json line = {{"text", r.text},
                       {"final", r.kind == speech::LiveResult::Kind::Final},
                       {"start", round_ms(r.start)},
                       {"end", round_ms(r.end)}};
      std::cout << rt::to_compact(line) << '\n' << std::flush;
      if (r.kind == speech::LiveResult::Kind::Interim) {
        ++interims;
        continue;
      }
      ++finals;
      if (!paced) continue;
      const double speech_end = r.end - r.trailing_silence;
      latencies.push_back(std::chrono::duration<double>(now - started).count() - speech_end);
    }
  };

  const auto deadline = opt.seconds > 0 ? std::optional(started + std::chrono::duration_cast<Clock::duration>(
                                                                      std::chrono::duration<double>(opt.seconds)))
                                        : std::nullopt;
  for (;;) {
    std::vector<float> samples;
    const auto got = mic.receiver.recv_all(std::chrono::milliseconds(100), samples);
    const bool stop = g_interrupted.load() || (deadline && Clock::now() >= *deadline);
    if (got == speech::AudioReceiver::Recv::Closed || stop) break;
    received += samples.size();
    auto results = segmenter.push(samples);
    if (!results.ok()) return fail(results.error());
    report(*results);
  }
  mic.stream.reset();
  auto rest = segmenter.flush();
  if (!rest.ok()) return fail(rest.error());
  report(*rest);

  const double processing = std::chrono::duration<double>(Clock::now() - started).count();
  const double audio = audio_seconds.value_or(static_cast<double>(received) / speech::kSampleRate);
  rt::Json latency = nullptr;
  if (paced) {
    double mean = 0.0, max = 0.0;
    rt::Json values = rt::Json::array();
    for (double l : latencies) {
      mean += l / static_cast<double>(latencies.size());
      max = std::max(max, l);
      values.push_back(round_ms(l));
    }
    latency = {{"mean", round_ms(mean)}, {"max", round_ms(max)}, {"values", values}};
  }
  rt::Json summary = {{"audioSeconds", round_ms(audio)},
                      {"processingSeconds", round_ms(processing)},
                      {"realTimeFactor", audio > 0 ? static_cast<double>(std::llround(processing / audio * 1e4)) / 1e4 : 0.0},
                      {"interims", interims},
                      {"finals", finals},
                      {"finalLatencySeconds", latency}};
  std::cout << rt::to_compact(rt::Json{{"summary", summary}}) << '\n' << std::flush;
  return 0;
}

std::optional<Options> parse(int argc, char** argv, int first, bool file_expected) {
  Options o;
  for (int i = first; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (a == "--model" || a == "--vad" || a == "--threads" || a == "--device" || a == "--seconds") {
      auto v = value();
      if (!v) return std::nullopt;
      if (a == "--model") o.model = *v;
      else if (a == "--vad") o.vad = *v;
      else if (a == "--device") o.device = *v;
      else {
        char* end = nullptr;
        const double n = std::strtod(v->c_str(), &end);
        if (end == v->c_str() || *end != '\0' || !(n > 0)) return std::nullopt;
        if (a == "--threads") {
          if (n != static_cast<int>(n) || n > 256) return std::nullopt;
          o.threads = static_cast<int>(n);
        } else {
          o.seconds = n;
        }
      }
    } else if (a == "--realtime") {
      o.realtime = true;
    } else if (!a.empty() && a[0] != '-' && file_expected && o.file.empty()) {
      o.file = a;
    } else {
      return std::nullopt;
    }
  }
  if (o.model.empty() || o.vad.empty() || (file_expected && o.file.empty())) return std::nullopt;
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];

  if (command == "devices") {
    if (argc != 2) return usage();
    for (const auto& name : speech::list_input_devices()) std::cout << name << '\n';
    return 0;
  }

  if (command == "transcribe") {
    auto opt = parse(argc, argv, 2, true);
    if (!opt) return usage();
    auto info = speech::probe_wav(opt->file);
    speech::WavFileHost host({opt->file}, {opt->realtime, 0});
    return run(
        *opt, [&] { return speech::Microphone::open(host, std::nullopt); },
        info.ok() ? std::optional(info->seconds()) : std::nullopt, opt->realtime);
  }

  if (command == "listen") {
    auto opt = parse(argc, argv, 2, false);
    if (!opt) return usage();
    std::signal(SIGINT, [](int) { g_interrupted = true; });
    return run(*opt, [&] { return speech::Microphone::open(opt->device); }, std::nullopt, true);
  }

  return usage();
}
