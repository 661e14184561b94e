// The whole pipeline on audio made here with espeak-ng and sox: a WAV file
// played through the capture callbacks, mixing, resampling, the segmenter
// with the real Silero detector, and the generated Whisper model (2 threads).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sys/wait.h>

#include "engine.h"
#include "json.h"
#include "live.h"
#include "test_support.h"
#include "wav_source.h"

namespace speech {
namespace {

using test::TempDir;

// Start and end, in seconds from the beginning of the composed file, of one spoken sentence.
struct Span {
  double onset, offset;
};

// Silence, then each sentence followed by silence, written as `rate` Hz with
// `channels` channels in `format` (sox options). Returns where each sentence is.
std::vector<Span> compose(const TempDir& dir, const std::vector<std::string>& sentences, double lead, double gap,
                          int rate, int channels, const std::string& format, const std::string& out) {
  // Sentence i begins at lead plus the durations of the earlier sentences plus i gaps. For
  // example, with lead 1.5, gap 2.0 and a first sentence of 3.2 s, the spans are {1.5, 4.7} and
  // then a second span that starts at 6.7.
  std::vector<Span> spans;
  std::string parts;
  const std::string pause = dir.file("pause.wav"), first = dir.file("lead.wav");
  // The pause and lead files are made at 22050 Hz, 16-bit mono; only the final sox call turns the
  // joined audio into the requested rate, channels and format.
  test::sh("sox -n -r 22050 -c 1 -b 16 '" + pause + "' trim 0 " + std::to_string(gap));
  test::sh("sox -n -r 22050 -c 1 -b 16 '" + first + "' trim 0 " + std::to_string(lead));
  parts = "'" + first + "'";
  double t = lead;
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    const std::string s = dir.file("s" + std::to_string(i) + ".wav");
    test::speak(sentences[i], s);
    const double d = test::wav_seconds(s);
    spans.push_back({t, t + d});
    t += d + gap;
    // A pause also follows the last sentence, so the file ends in silence that the segmenter must
    // see before it closes the utterance.
    parts += " '" + s + "' '" + pause + "'";
  }
  test::sh("sox " + parts + " -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " " + format + " '" +
           out + "'");
  return spans;
}

struct Models {
  Engine engine;
  VadModel vad;
};

Models& models() {
  // The models are built once, on the first call, and then shared by every test in the process.
  // They are deliberately never deleted, and the lambda throws if either model fails to load.
  static Models* m = [] {
    auto e = Engine::load(test::whisper_model(), {2, 5, true});
    auto v = VadModel::load(test::vad_model());
    if (!e.ok() || !v.ok()) throw std::runtime_error("the test models do not load");
    return new Models{std::move(*e), std::move(*v)};
  }();
  return *m;
}

// Runs a file through the pipeline as the speech worker does.
std::vector<LiveResult> transcribe_file(const std::string& wav) {
  // The file is fed through the same Microphone and channel as live capture, so mixing and
  // resampling to 16 kHz happen before the segmenter sees any samples.
  WavFileHost host({wav});
  auto mic = Microphone::open(host, std::nullopt);
  EXPECT_TRUE(mic.ok()) << mic.error();
  if (!mic.ok()) return {};
  LiveSegmenter seg(models().engine, models().vad, SegmenterConfig{});
  std::vector<LiveResult> all;
  // Each pass pushes whatever arrived within 100 ms. The loop ends when the channel closes, and
  // the pass count only keeps a stuck channel from looping forever.
  for (int pass = 0; pass < 100000; ++pass) {
    std::vector<float> samples;
    if (mic->receiver.recv_all(std::chrono::milliseconds(100), samples) == AudioReceiver::Recv::Closed) break;
    auto r = seg.push(samples);
    EXPECT_TRUE(r.ok()) << r.error();
    // After a failed push, the results gathered so far are returned, and the EXPECT above has
    // already recorded the error.
    if (!r.ok()) return all;
    all.insert(all.end(), r->begin(), r->end());
  }
  // Flushing emits the results of a segment still open when the audio ended.
  auto rest = seg.flush();
  EXPECT_TRUE(rest.ok()) << rest.error();
  if (rest.ok()) all.insert(all.end(), rest->begin(), rest->end());
  return all;
}

// Keeps only the Final results, in the order they were produced.
std::vector<LiveResult> finals(const std::vector<LiveResult>& all) {
  std::vector<LiveResult> f;
  for (const auto& r : all)
    if (r.kind == LiveResult::Kind::Final) f.push_back(r);
  return f;
}

TEST(Pipeline, SpeechBetweenSilencesGivesOneFinalPerUtterance) {
  TempDir dir;
  const std::string wav = dir.file("talk.wav");
  // The 44.1 kHz stereo input makes the audio go through both channel mixing and resampling.
  const auto spans = compose(dir,
                             {"In the beginning God created the heaven and the earth.",
                              "Turn with me to the gospel of John, chapter three."},
                             1.5, 2.0, 44100, 2, "-b 16", wav);
  const auto all = transcribe_file(wav);
  const auto f = finals(all);
  // Each sentence must give exactly one final, so extra or merged utterances fail here.
  ASSERT_EQ(f.size(), spans.size());
  for (std::size_t i = 0; i < f.size(); ++i) {
    EXPECT_EQ(f[i].text, test::kFixedText);
    // The segment begins half a second before the first speech chunk; the
    // final transcribes it up to the first quiet chunk after the last.
    EXPECT_GE(f[i].start, spans[i].onset - 0.8) << i;
    EXPECT_LE(f[i].start, spans[i].onset - 0.2) << i;
    // The trailing silence is a fixed 0.25 s, so subtracting it gives the end of the speech
    // itself.
    EXPECT_NEAR(f[i].trailing_silence, 0.25, 1e-6) << i;
    EXPECT_NEAR(f[i].end - f[i].trailing_silence, spans[i].offset, 0.5) << i;
  }
  for (const auto& r : all) {
    // Interims belong to an utterance and never reach into the silence after it.
    if (r.kind == LiveResult::Kind::Interim) {
      const bool inside = std::any_of(f.begin(), f.end(), [&](const LiveResult& x) {
        // An interim counts as inside a final when it shares the final's start and ends no later.
        return r.start == x.start && r.end <= x.end;
      });
      EXPECT_TRUE(inside) << r.start << " " << r.end;
    }
  }
}

TEST(Pipeline, SilenceAndNoiseGiveNothing) {
  TempDir dir;
  struct Row {
    std::string name, sox;
  };
  // Each row covers a different rate, channel count or noise kind, and each lasts 6 s. OUT is the
  // placeholder for the quoted output path.
  const Row rows[] = {
      {"digital-silence", "sox -n -r 16000 -c 1 -b 16 OUT trim 0 6"},
      {"hiss", "sox -n -r 48000 -c 2 -b 16 OUT synth 6 whitenoise vol 0.05"},
      {"white-noise", "sox -n -r 44100 -c 1 -b 16 OUT synth 6 whitenoise vol 0.3"},
      {"brown-noise", "sox -n -r 16000 -c 1 -b 16 OUT synth 6 brownnoise vol 0.3"},
      {"hum", "sox -n -r 8000 -c 1 -b 16 OUT synth 6 sine 50 vol 0.3"},
  };
  for (const auto& row : rows) {
    const std::string wav = dir.file(row.name + ".wav");
    std::string cmd = row.sox;
    cmd.replace(cmd.find("OUT"), 3, "'" + wav + "'");
    test::sh(cmd);
    // Not even an interim may come out of these files.
    EXPECT_TRUE(transcribe_file(wav).empty()) << row.name;
  }
}

// ---- speech-cli -------------------------------------------------------------

struct Output {
  // Stays -1 when popen fails or when the process does not exit normally.
  int status = -1;
  std::string out;
  std::string err;
};

Output cli(const std::string& args) {
  TempDir dir;
  const std::string err_file = dir.file("stderr");
  const std::string bin = (test::build_dir() / "bin" / "speech-cli").string();
  // Stdout is read through the pipe, while stderr goes to a file in a temporary folder. That
  // folder is removed when the function returns, after the file has been read.
  FILE* p = popen(("'" + bin + "' " + args + " 2>'" + err_file + "'").c_str(), "r");
  Output o;
  if (!p) return o;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) o.out.append(buf, n);
  const int st = pclose(p);
  o.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  const auto e = test::read_bytes(err_file);
  o.err.assign(e.begin(), e.end());
  return o;
}

std::string model_args() { return "--model '" + test::whisper_model() + "' --vad '" + test::vad_model() + "' --threads 2"; }

TEST(SpeechCli, TranscribeWritesSegmentsThenASummary) {
  TempDir dir;
  const std::string wav = dir.file("talk.wav");
  // A 48 kHz mono 32-bit float file exercises a sample format other than 16-bit.
  const auto spans = compose(dir, {"The Lord is my shepherd, I shall not want.", "Psalm twenty three, verse one."},
                             1.0, 1.5, 48000, 1, "-b 32 -e floating-point", wav);
  const auto o = cli("transcribe " + model_args() + " '" + wav + "'");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");

  std::vector<rt::Json> lines;
  std::size_t pos = 0;
  // Each line of stdout must parse as JSON. Every line but the last is a segment, and the last
  // holds the summary.
  while (pos < o.out.size()) {
    const auto nl = o.out.find('\n', pos);
    ASSERT_NE(nl, std::string::npos) << "every line ends";
    auto parsed = rt::parse_limited(o.out.substr(pos, nl - pos));
    ASSERT_TRUE(parsed.value.has_value()) << parsed.error;
    lines.push_back(*parsed.value);
    pos = nl + 1;
  }
  // At least one line per sentence's final plus the summary line.
  ASSERT_GE(lines.size(), 3u);
  std::size_t final_count = 0;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    const auto& l = lines[i];
    ASSERT_TRUE(l.contains("text") && l.contains("final") && l.contains("start") && l.contains("end")) << l.dump();
    EXPECT_EQ(l["text"], test::kFixedText);
    EXPECT_LT(l["start"].get<double>(), l["end"].get<double>());
    if (l["final"].get<bool>()) {
      ASSERT_LT(final_count, spans.size());
      // A final's start is expected near half a second before the sentence onset, within 0.4 s.
      EXPECT_NEAR(l["start"].get<double>(), spans[final_count].onset - 0.5, 0.4);
      ++final_count;
    }
  }
  EXPECT_EQ(final_count, spans.size());
  const auto& s = lines.back().at("summary");
  EXPECT_NEAR(s.at("audioSeconds").get<double>(), test::wav_seconds(wav), 0.01);
  EXPECT_GT(s.at("processingSeconds").get<double>(), 0.0);
  EXPECT_GT(s.at("realTimeFactor").get<double>(), 0.0);
  EXPECT_EQ(s.at("finals").get<std::size_t>(), spans.size());
  EXPECT_TRUE(s.at("finalLatencySeconds").is_null());  // read as fast as possible: no recording time
}

TEST(SpeechCli, BadInputFailsWithTheOperatorsMessage) {
  TempDir dir;
  const std::string wav24 = dir.file("deep.wav");
  // A 24-bit WAV file is rejected before any output is written, with exit status 1.
  test::sh("sox -n -r 16000 -c 1 -b 24 '" + wav24 + "' synth 1 sine 440");
  auto o = cli("transcribe " + model_args() + " '" + wav24 + "'");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "Unsupported microphone format: I24\n");
  EXPECT_EQ(o.out, "");

  const std::string wav = dir.file("ok.wav");
  test::sh("sox -n -r 16000 -c 1 -b 16 '" + wav + "' trim 0 1");
  const std::string missing = dir.file("missing.bin");
  o = cli("transcribe --model '" + missing + "' --vad '" + test::vad_model() + "' '" + wav + "'");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "Could not load " + missing + ": Failed to create a new whisper context.\n");
  // Passing the Whisper model file as the VAD model must fail to load it.
  o = cli("transcribe --model '" + test::whisper_model() + "' --vad '" + test::whisper_model() + "' '" + wav + "'");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "Could not load " + test::whisper_model() + ": Whisper returned a null pointer.\n");

  // Without --vad or an input file, the command prints usage and exits with status 2.
  o = cli("transcribe --model only.bin");
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("usage:"), std::string::npos);
}

}  // namespace
}  // namespace speech
