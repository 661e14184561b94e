// The speech worker on real models (the scripted Whisper test model and the
// real Silero detector) and real audio made here with espeak-ng and sox,
// played through the capture path from WAV files; and the result handling
// on a real scripture engine.
#include "bible_fixture.h"
#include "core_fixture.h"
#include "models.h"
#include "speech.h"
#include "test_util.h"
#include "windows.h"
#include "wav_source.h"

#include <condition_variable>
#include <cstring>
#include <cstdlib>
#include <mutex>

using namespace lumarion;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Reads the build directory from LUMARION_BUILD_DIR and falls back to the working directory, so
// tests run from inside the build tree need no variable.
fs::path build_dir() {
  const char* b = std::getenv("LUMARION_BUILD_DIR");
  return b ? fs::path(b) : fs::current_path();
}
fs::path test_model(const std::string& name) { return build_dir() / "test-models" / name; }
fs::path builtin_db() { return build_dir() / "bin" / "resources" / "bible.db"; }

// The transcript the tests expect from the scripted test model for any spoken input; it is longer
// than the words espeak-ng speaks, so matching it shows the text came from the model.
const std::string kScripted = "Please turn with me to John chapter three verse sixteen for our reading today.";

// Runs the command through the shell with all output discarded; any nonzero exit throws with the
// command text, so a missing espeak-ng or sox fails the test loudly instead of leaving a stale WAV
// behind.
void sh(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Speech between silences, at the rate and channel count asked for.
void spoken_wav(const fs::path& out, const std::string& text, int rate = 16000, int channels = 1,
                double lead = 0.5, double tail = 1.5) {
  // The raw espeak-ng output goes to a side file next to the target and is removed once sox has
  // converted it.
  const fs::path speech = out.string() + ".speech.wav";
  sh("espeak-ng -w '" + speech.string() + "' '" + text + "'");
  // sox resamples to `rate`, remixes to `channels` and pads `lead` seconds of silence before and
  // `tail` after; with the defaults that is 0.5 s before and 1.5 s after the speech.
  sh("sox '" + speech.string() + "' -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " '" +
     out.string() + "' pad " + std::to_string(lead) + " " + std::to_string(tail));
  fs::remove(speech);
}

// Every event the worker sends, with waits.
class Recorder {
 public:
  // The callback captures `this`, so the Recorder must outlive the worker; it appends under the
  // lock and notifies after releasing it, so woken waiters can take the lock at once.
  SpeechEmit emit() {
    return [this](const std::string& event, const Json& payload) {
      {
        std::lock_guard g(m_);
        events_.emplace_back(event, payload);
      }
      cv_.notify_all();
    };
  }
  // Waits until `count` statuses have come in.
  bool wait_statuses(std::size_t count, std::chrono::seconds limit = 60s) {
    std::unique_lock lock(m_);
    // The predicate recounts statuses from all recorded events on each wake; counts are cumulative
    // since the last clear(), and a timeout returns false.
    return cv_.wait_for(lock, limit, [&] { return statuses_locked().size() >= count; });
  }
  std::vector<std::string> statuses() {
    std::lock_guard g(m_);
    return statuses_locked();
  }
  std::vector<Json> payloads(const std::string& event) {
    std::lock_guard g(m_);
    std::vector<Json> out;
    for (auto& [e, p] : events_)
      if (e == event) out.push_back(p);
    return out;
  }
  std::vector<std::string> names() {
    std::lock_guard g(m_);
    std::vector<std::string> out;
    for (auto& [e, p] : events_) out.push_back(e);
    return out;
  }
  void clear() {
    std::lock_guard g(m_);
    events_.clear();
  }

 private:
  // Needs `m_` held by the caller; `get<std::string>` throws if a status payload lacks a string
  // "status".
  std::vector<std::string> statuses_locked() const {
    std::vector<std::string> out;
    for (auto& [e, p] : events_)
      if (e == "speech-status") out.push_back(p["status"].get<std::string>());
    return out;
  }
  std::mutex m_;
  std::condition_variable cv_;
  // Kept in arrival order, so names() shows the order in which the worker emitted events.
  std::vector<std::pair<std::string, Json>> events_;
};

class SpeechWorker : public ::testing::Test {
 protected:
  // The default member initializers for `db` and `wav` have already run when these two paths are
  // set.
  SpeechWorker() {
    model = test_model("ggml-tiny-test.bin");
    vad = test_model("ggml-silero.bin");
  }
  ~SpeechWorker() override { sender.reset(); }  // joins the worker

  // The worker reads `wav` (fast unless told otherwise) as its microphone.
  SpeechWorkerEnv env() {
    SpeechWorkerEnv e;
    e.db_path = db;
    e.emit = recorder.emit();
    e.engine_options.threads = 2;
    // Reads the fixture's flags each time a microphone is opened, so a test can change them
    // between starts; a throw is checked before a returned error, and otherwise a WavFileHost
    // plays `wav` at its own pace or in real time.
    e.open_microphone = [this](const std::optional<std::string>& device) -> rt::Result<speech::Microphone> {
      if (mic_throws) throw std::runtime_error("the audio host failed");
      if (mic_error) return rt::err(*mic_error);
      speech::WavFileHost::Options o;
      o.realtime = realtime;
      speech::WavFileHost host({wav.string()}, o);
      return speech::Microphone::open(host, device);
    };
    return e;
  }
  rt::Status send(SpeechCommand c) {
    // Hands over a factory rather than a ready environment, so a worker made by this command sees
    // the fixture fields as they are at that moment, such as a changed `db`.
    return send_speech_command(sender, [this] { return env(); }, std::move(c));
  }
  StartCommand start(fs::path model_path = {}) {
    // An empty path means the fixture's scripted model; the device is left unset.
    return StartCommand{model_path.empty() ? model : model_path, vad, std::nullopt};
  }

  testutil::TempDir dir;
  fs::path db = builtin_db();
  fs::path model, vad;
  fs::path wav = dir / "input.wav";
  bool realtime = false;
  std::optional<std::string> mic_error;
  std::atomic<bool> mic_throws{false};
  Recorder recorder;
  std::shared_ptr<SpeechCommandSender> sender;
};

using Statuses = std::vector<std::string>;

}  // namespace

TEST_F(SpeechWorker, FromASpokenReferenceToTheSpot) {
  spoken_wav(wav, "turn to John chapter three verse sixteen");
  ASSERT_TRUE(send(start()).ok());
  // Four statuses are expected: a first start loads the models, opens the input, listens and
  // finishes when the WAV ends.
  ASSERT_TRUE(recorder.wait_statuses(4));
  EXPECT_EQ(recorder.statuses(), (Statuses{"loading", "opening", "listening", "finished"}));
  EXPECT_EQ(recorder.payloads("speech-status")[0]["detail"], "Loading the speech model\u2026");

  auto heard = recorder.payloads("speech-heard");
  ASSERT_FALSE(heard.empty());
  // The last speech-heard is the final transcript; "inBook" is null because the text holds a full
  // reference.
  EXPECT_EQ(rt::to_compact(heard.back()), R"({"text":")" + kScripted + R"(","final":true,"inBook":null})");
  auto spots = recorder.payloads("speech-spot");
  ASSERT_EQ(spots.size(), 1u);
  EXPECT_EQ(rt::to_compact(spots[0]),
            R"({"bookId":"JHN","chapter":3,"verse":16,"verseEnd":null,"source":"Reference","key":"JHN 3:16"})");
  // The spot comes after the speech-heard of its transcript, before finished.
  auto names = recorder.names();
  // Index of the first speech-spot; the earlier size check proves one exists, and ASSERT_GT keeps
  // `names[spot_at - 1]` in range.
  auto spot_at = std::find(names.begin(), names.end(), "speech-spot") - names.begin();
  ASSERT_GT(spot_at, 0);
  EXPECT_EQ(names[spot_at - 1], "speech-heard");
  EXPECT_FALSE(recorder.payloads("speech-level").empty());
  // Each level payload is a bare non-negative number, not an object.
  for (const auto& level : recorder.payloads("speech-level")) {
    EXPECT_TRUE(level.is_number());
    EXPECT_GE(level.get<double>(), 0.0);
  }

  // The models stay loaded: the next start opens at once; a stop is answered.
  recorder.clear();
  ASSERT_TRUE(send(start()).ok());
  // Only three statuses this time: no "loading" because the models from the first run stay loaded.
  ASSERT_TRUE(recorder.wait_statuses(3));
  ASSERT_TRUE(send(StopCommand{}).ok());
  ASSERT_TRUE(recorder.wait_statuses(4));
  EXPECT_EQ(recorder.statuses(), (Statuses{"opening", "listening", "finished", "stopped"}));
  // A new run's clock starts at 0: the verse said again is offered again,
  // not dropped as a repeat of the last run's.
  EXPECT_EQ(recorder.payloads("speech-spot").size(), 1u);
}

TEST_F(SpeechWorker, AWorkerThatThrowsSaysSoAndTheNextStartMakesANewOne) {
  spoken_wav(wav, "turn to John chapter three verse sixteen");
  // The microphone factory now throws on the worker thread, which the worker reports as an "error"
  // status with the prefix "The speech engine stopped: " before it dies.
  mic_throws = true;
  ASSERT_TRUE(send(start()).ok());
  ASSERT_TRUE(recorder.wait_statuses(3));
  EXPECT_EQ(recorder.statuses(), (Statuses{"loading", "opening", "error"}));
  EXPECT_EQ(recorder.payloads("speech-status")[2]["detail"], "The speech engine stopped: the audio host failed");
  EXPECT_FALSE(sender->worker_alive());
  mic_throws = false;
  recorder.clear();
  ASSERT_TRUE(send(start()).ok());  // not "sending on a closed channel"
  ASSERT_TRUE(recorder.wait_statuses(4));
  EXPECT_EQ(recorder.statuses(), (Statuses{"loading", "opening", "listening", "finished"}));
  EXPECT_EQ(recorder.payloads("speech-spot").size(), 1u);
}

TEST_F(SpeechWorker, StopFirstCreatesTheWorker) {
  // Sending stop with no worker still creates one, which answers with a single "stopped" and stays
  // alive.
  ASSERT_TRUE(send(StopCommand{}).ok());
  ASSERT_TRUE(recorder.wait_statuses(1));
  EXPECT_EQ(recorder.statuses(), Statuses{"stopped"});
  EXPECT_TRUE(sender->worker_alive());
}

TEST_F(SpeechWorker, RestartAndModelSwitchWhileListening) {
  // A long input at its own pace, so that the worker is still listening.
  sh("sox -n -r 16000 -c 1 -b 16 '" + wav.string() + "' synth 30 whitenoise vol 0.02");
  realtime = true;
  const fs::path other = dir / "other-model.bin";
  // A copy at another path counts as a different model, so the third start must load again.
  fs::copy_file(model, other);

  ASSERT_TRUE(send(start()).ok());
  ASSERT_TRUE(recorder.wait_statuses(3));
  // Status counts: 3 for the first run, then +2 (opening, listening) for the same-model restart,
  // +3 (loading, opening, listening) for the switch, and +1 for stop, giving 9; a restart emits no
  // "finished".
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(send(start()).ok());  // same model: no loading
  ASSERT_TRUE(recorder.wait_statuses(5));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(send(start(other)).ok());  // another model: loading first
  ASSERT_TRUE(recorder.wait_statuses(8));
  ASSERT_TRUE(send(StopCommand{}).ok());
  ASSERT_TRUE(recorder.wait_statuses(9));
  EXPECT_EQ(recorder.statuses(), (Statuses{"loading", "opening", "listening", "opening", "listening", "loading",
                                           "opening", "listening", "stopped"}));
}

TEST_F(SpeechWorker, FailedLoadsAndMicrophonesAreReportedAndRecovered) {
  spoken_wav(wav, "turn to John chapter three verse sixteen", 16000, 1, 0.2, 0.8);
  const fs::path broken = dir / "broken.bin";
  {
    auto bytes = testutil::read_file(model);
    // Half of the model file, so loading fails.
    testutil::write_file(broken, bytes.substr(0, bytes.size() / 2));
  }
  // A model that cannot load leaves none loaded: the good one loads afresh.
  ASSERT_TRUE(send(start(broken)).ok());
  // Waits for "loading" then "error" from the broken model.
  ASSERT_TRUE(recorder.wait_statuses(2));
  // A good model with a VAD file that does not exist also fails at loading, bringing the count to
  // 4.
  ASSERT_TRUE(send(StartCommand{model, dir / "no-vad.bin", std::nullopt}).ok());
  ASSERT_TRUE(recorder.wait_statuses(4));
  // A microphone that cannot open keeps the models.
  ASSERT_TRUE(send(start()).ok());
  // Statuses 5 to 8 are loading, opening, listening and finished: "loading" appears again because
  // the failed loads left no model loaded.
  ASSERT_TRUE(recorder.wait_statuses(8));
  mic_error = "No microphone found.";
  ASSERT_TRUE(send(start()).ok());
  // The microphone error keeps the models: only opening then error, up to 10; the last start gives
  // opening, listening and finished, up to 13.
  ASSERT_TRUE(recorder.wait_statuses(10));
  mic_error.reset();
  ASSERT_TRUE(send(start()).ok());
  ASSERT_TRUE(recorder.wait_statuses(13));
  EXPECT_EQ(recorder.statuses(), (Statuses{"loading", "error", "loading", "error", "loading", "opening", "listening",
                                           "finished", "opening", "error", "opening", "listening", "finished"}));
  auto st = recorder.payloads("speech-status");
  // `rfind(prefix, 0) == 0` is a starts-with test on the error detail.
  EXPECT_EQ(st[1]["detail"].get<std::string>().rfind("Could not load " + broken.string(), 0), 0u) << st[1];
  EXPECT_EQ(st[3]["detail"].get<std::string>().rfind("Could not load", 0), 0u) << st[3];
  EXPECT_EQ(st[9]["detail"], "No microphone found.");
}

TEST_F(SpeechWorker, AnUnreadableBibleEndsTheWorker) {
  // A database path inside a directory that does not exist; since stop is the first command, the
  // worker made for it fails when it opens the database.
  db = dir / "missing" / "bible.db";
  ASSERT_TRUE(send(StopCommand{}).ok());
  ASSERT_TRUE(recorder.wait_statuses(1));
  auto st = recorder.payloads("speech-status");
  EXPECT_EQ(st[0]["status"], "error");
  EXPECT_EQ(st[0]["detail"], "unable to open database file");
  // Polls for up to 2 s (200 × 10 ms) for the worker thread to end after reporting the error.
  for (int i = 0; i < 200 && sender->worker_alive(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(sender->worker_alive());
  // The next command makes a new worker, which says the same.
  ASSERT_TRUE(send(start()).ok());
  ASSERT_TRUE(recorder.wait_statuses(2));
  EXPECT_EQ(recorder.payloads("speech-status")[1]["detail"], "unable to open database file");
}

TEST_F(SpeechWorker, AnyRateChannelsSilenceNoiseAndClippingEndCleanly) {
  struct Case {
    const char* what;
    std::string sox;  // OUT is the file
  } cases[] = {
      {"8 kHz mono speech", ""},
      {"44.1 kHz stereo speech", ""},
      {"96 kHz, 6 channels, float", "sox -n -r 96000 -c 6 -e floating-point -b 32 OUT synth 2 sine 300"},
      {"digital silence", "sox -D -n -r 16000 -c 1 -b 16 OUT trim 0 3"},
      {"white noise", "sox -n -r 48000 -c 2 -b 16 OUT synth 3 whitenoise vol 0.5"},
      {"clipped square wave", "sox -n -r 22050 -c 1 -b 16 OUT synth 3 square 200 vol 4"},
      {"an empty data chunk", "sox -n -r 16000 -c 1 -b 16 OUT trim 0 0"},
  };
  // The stop creates the worker up front, so its "stopped" is status 1 and `expected` starts
  // there.
  ASSERT_TRUE(send(StopCommand{}).ok());
  std::size_t expected = 1;
  for (const auto& k : cases) {
    const std::string what = k.what;
    if (what == "8 kHz mono speech")
      spoken_wav(wav, "verse sixteen", 8000, 1);
    else if (what == "44.1 kHz stereo speech")
      spoken_wav(wav, "verse sixteen", 44100, 2);
    else {
      std::string cmd = k.sox;
      // Puts the quoted WAV path in place of the first "OUT"; each non-spoken case contains "OUT",
      // otherwise `find` would give npos and `replace` would throw.
      cmd.replace(cmd.find("OUT"), 3, "'" + wav.string() + "'");
      sh(cmd);
    }
    ASSERT_TRUE(send(start()).ok()) << what;
    // The first start adds loading, opening, listening and finished (1 + 4 = 5); each later case
    // adds three, so the seven cases end at 23.
    expected += (expected == 1 ? 4 : 3);  // loading only the first time
    ASSERT_TRUE(recorder.wait_statuses(expected)) << what;
    EXPECT_EQ(recorder.statuses().back(), "finished") << what;
  }
  // Only the spoken files hold speech; the test model hears its sentence there.
  for (const auto& h : recorder.payloads("speech-heard")) EXPECT_EQ(h["text"], kScripted);
}

// ---- the result handling ----

class LiveResults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The scripture engine is built once for the suite from the built-in database and held by raw
    // pointer until TearDownTestSuite deletes it.
    auto built = scripture::build_scripture_engine(builtin_db());
    ASSERT_TRUE(built.ok()) << built.error();
    engine_ = new scripture::ScriptureEngine(std::move(*built));
  }
  static void TearDownTestSuite() { delete engine_; }

  // A fresh detection state per test, so repeat suppression never carries over from an earlier
  // test.
  void SetUp() override { state.emplace(*engine_); }

  // The events of one result, as compact JSON lines.
  // One listening run's clock unless told otherwise.
  std::vector<std::string> handle(speech::LiveResult::Kind kind, const std::string& text,
                                  std::optional<SpeechClock::time_point> opened = std::nullopt) {
    // By default every call shares `run_opened_at`, fixed when the fixture is built, so calls fall
    // in one run; an earlier open time makes the same result arrive later in segment time.
    const SpeechClock::time_point opened_at = opened.value_or(run_opened_at);
    std::vector<std::string> out;
    speech::LiveResult r;
    r.kind = kind;
    r.text = text;
    // Each emitted event is kept as its name, a space and its compact JSON payload.
    handle_live_result([&](const std::string& e, const Json& p) { out.push_back(e + " " + rt::to_compact(p)); },
                       *state, r, opened_at);
    return out;
  }
  std::vector<std::string> final_(const std::string& text) { return handle(speech::LiveResult::Kind::Final, text); }
  const SpeechClock::time_point run_opened_at = SpeechClock::now();

  static scripture::ScriptureEngine* engine_;
  std::optional<scripture::LiveDetectionState> state;
};
scripture::ScriptureEngine* LiveResults::engine_ = nullptr;

TEST_F(LiveResults, InBookCuesOnlyForFinalTextsWithoutAReference) {
  struct Case {
    const char* text;
    const char* in_book;
  } cases[] = {
      {"Chapter 3", R"({"chapter":3,"verse":1})"},
      {"chapter 3 verse 4", R"({"chapter":3,"verse":4})"},
      {"CHAPTER 3:4", R"({"chapter":3,"verse":4})"},
      {"verse 16", R"({"chapter":null,"verse":16})"},
      {"chapter 3 then verse 7", R"({"chapter":null,"verse":7})"},
      {"and so we pray", "null"},
      {"", "null"},
  };
  for (const auto& k : cases) {
    // Resets the state for each case so one case's text cannot affect the next.
    state.emplace(*engine_);
    auto ev = final_(k.text);
    ASSERT_EQ(ev.size(), 1u) << k.text;
    EXPECT_EQ(ev[0], "speech-heard " + rt::to_compact(Json{{"text", k.text}, {"final", true},
                                                            {"inBook", Json::parse(k.in_book)}}))
        << k.text;
  }
  // A reference in the text: no cue even with "verse 5" in it.
  auto ev = final_("John 3:16 and verse 5");
  // At least the speech-heard and one speech-spot; the heard payload comes first.
  ASSERT_GE(ev.size(), 2u);
  EXPECT_EQ(ev[0], R"(speech-heard {"text":"John 3:16 and verse 5","final":true,"inBook":null})");
  EXPECT_EQ(ev[1], R"(speech-spot {"bookId":"JHN","chapter":3,"verse":16,"verseEnd":null,"source":"Reference",)"
                   R"("key":"JHN 3:16"})");
  // Interim texts never carry a cue.
  EXPECT_EQ(handle(speech::LiveResult::Kind::Interim, "verse 16")[0],
            R"(speech-heard {"text":"verse 16","final":false,"inBook":null})");
}

TEST_F(LiveResults, RangesQuotesAndRepeats) {
  // A spoken range keeps the first verse in "verse" and "key" and puts the last in "verseEnd".
  auto ev = final_("Psalm 23 verses 1 to 2");
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[1], R"(speech-spot {"bookId":"PSA","chapter":23,"verse":1,"verseEnd":2,"source":"Reference",)"
                   R"("key":"PSA 23:1"})");

  // No reference in the words, so the spot comes from matching the quoted text, with source
  // "Quote".
  ev = final_("for God so loved the world that he gave his only begotten Son");
  ASSERT_EQ(ev.size(), 2u) << ev.back();
  EXPECT_EQ(ev[1], R"(speech-spot {"bookId":"JHN","chapter":3,"verse":16,"verseEnd":null,"source":"Quote",)"
                   R"("key":"JHN 3:16"})");

  // The same key again at once is suppressed; 30 s of segment time later it
  // is offered again.
  state.emplace(*engine_);
  EXPECT_EQ(final_("John 11:35").size(), 2u);
  EXPECT_EQ(final_("John 11:35").size(), 1u);
  // Opening the run 31 s earlier puts this result past the 30 s window, so the spot is offered
  // again.
  EXPECT_EQ(handle(speech::LiveResult::Kind::Final, "John 11:35", run_opened_at - 31s).size(), 2u);
}

TEST(SpeechSessionParts, SegmentTimeLevelAndStatusTexts) {
  const auto t0 = SpeechClock::now();
  // An open time after `t0` clamps to 0 rather than giving a negative time; 1500 ms after gives
  // 1.5 s.
  EXPECT_EQ(segment_time(t0, t0 - 1s), 0.0f);
  EXPECT_FLOAT_EQ(segment_time(t0, t0 + 1500ms), 1.5f);
  // The values fit a root mean square: {0.5, -0.5} gives sqrt((0.25 + 0.25) / 2) = 0.5 and {1, 0,
  // 0, 0} gives sqrt(1 / 4) = 0.5; empty or all-zero input gives 0.
  EXPECT_EQ(speech_level(std::vector<float>{}), 0.0f);
  EXPECT_EQ(speech_level(std::vector<float>{0, 0, 0}), 0.0f);
  EXPECT_FLOAT_EQ(speech_level(std::vector<float>{0.5f, -0.5f}), 0.5f);
  EXPECT_FLOAT_EQ(speech_level(std::vector<float>{1, 0, 0, 0}), 0.5f);
  EXPECT_EQ(speech_status_detail("silent"),
            "No sound from the microphone. Check it is connected and allowed in System Settings, Privacy & Security, "
            "Microphone.");
  EXPECT_EQ(speech_status_detail("listening"), "Listening\u2026");
  EXPECT_EQ(speech_status_detail("finished"), "Input ended.");
}

// ---- the channels ----

class SpeechChannels : public coretest::CoreApp {
 protected:
  // An empty file resized to the catalogue size: zero bytes of the right length, so a size check
  // passes but the contents are not the published file.
  void install(const ModelFile& f) {
    fs::create_directories(shared().stt_models_dir);
    testutil::write_file(shared().stt_models_dir / f.file_name, "");
    fs::resize_file(shared().stt_models_dir / f.file_name, f.size);
  }
};

// Both null and "base.en" produce the error naming 'small.en'; the last case installs nothing and
// relies on the file installed by the third case, which stays in the models directory.
TEST_F(SpeechChannels, StartRefusedWithoutItsModelsAndNoWorkerIsMade) {
  const ModelCatalog& c = model_catalog();
  struct Case {
    const char* stored;
    std::function<void()> install;
    const char* error;
  } cases[] = {
      {R"(null)", [] {}, "Speech model 'small.en' is not downloaded."},
      {R"("base.en")", [] {}, "Speech model 'small.en' is not downloaded."},
      {R"("medium.en-q5_0")", [&] { install(c.stt[0]); }, "Speech model 'medium.en-q5_0' is not downloaded."},
      // A file of the right size that is not the published one never reaches whisper.
      {R"(5)", [] {},
       "The model file ggml-small.en.bin is damaged: its contents differ from the published file. Download it "
       "again in Settings."},
  };
  for (const auto& k : cases) {
    (void)shared().settings.lock()->set("sttModel", Json::parse(k.stored));
    k.install();
    // The same error must come back whatever the device argument: none, null, a name or a number.
    for (const Json& args : {Json::array(), Json::array({nullptr}), Json::array({"Some Mic"}), Json::array({7})}) {
      auto r = call("speech-start", args);
      EXPECT_EQ(r.error, k.error) << k.stored << " " << args;
    }
    // A refused start leaves no sender, so no worker is made.
    EXPECT_FALSE(*shared().speech_sender.lock()) << k.stored;
  }
}

TEST_F(SpeechChannels, StopStartsTheWorkerAndStartQueues) {
  // The main window must exist for the shell to record the worker's events under "main".
  ASSERT_TRUE(lumarion::create_main_window(*app).ok());
  auto r = call("speech-stop");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(rt::to_compact(r.value), R"({"ok":true})");
  EXPECT_TRUE(*shared().speech_sender.lock());
  // Files of the right sizes, not the published ones: refused before whisper
  // sees them; health says "error".
  install(model_catalog().stt[0]);
  install(model_catalog().vad);
  const std::string damaged = "The model file ggml-small.en.bin is damaged: its contents differ from the published "
                              "file. Download it again in Settings.";
  // The start is refused before any command reaches the worker, and the health check reports the
  // same damaged-file text.
  EXPECT_EQ(call("speech-start", Json::array({""})).error, damaged);
  EXPECT_EQ(rt::to_compact(value_of("check-stt-health")),
            R"({"ok":false,"status":"error","model":"small.en","error":")" + damaged + R"("})");
  std::vector<std::string> statuses;
  // Polls for up to 6 s (600 × 10 ms); only the stop's "stopped" should arrive, showing the
  // refused start queued nothing.
  for (int i = 0; i < 600 && statuses.empty(); ++i) {
    std::this_thread::sleep_for(10ms);
    for (const auto& e : shell.events_for("main"))
      if (e.event == "speech-status") statuses.push_back(e.payload["status"].get<std::string>());
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"stopped"}));
}

TEST(DamagedModels, NeverInstalledAndTheTextSaysWhy) {
  const fs::path good = test_model("ggml-tiny-test.bin");
  const std::string bytes = testutil::read_file(good);
  testutil::TempDir dir;
  ModelFile record = builtin_catalog().stt[0];
  auto set_ftype = [](std::string b, std::int32_t v) {
    // Overwrites the 32-bit field at byte 44 (a 4-byte magic plus ten 4-byte sizes) in native byte
    // order.
    std::memcpy(b.data() + 44, &v, sizeof v);  // magic, then ten sizes, then ftype
    return b;
  };
  std::string flipped = bytes;
  // Flipping bits in one byte near the end changes the contents but not the size.
  flipped[flipped.size() - 10] ^= 0x55;  // inside the last tensor's data
  struct Case {
    const char* what;
    std::string file;
    bool own_digest;  // the catalogue names this file's own digest and size
    std::string problem;
  } cases[] = {
      {"sound", bytes, true, ""},
      {"ftype 999", set_ftype(bytes, 999), true, "its weight type 999 is unknown"},
      {"a truncated tensor", bytes.substr(0, bytes.size() - 100), true, "is cut short"},
      {"wrong digest at the right size", flipped, false, "its contents differ from the published file"},
  };
  for (const auto& k : cases) {
    // Each case gets its own file, named by its index in `cases`.
    const fs::path path = dir / (std::string("m-") + std::to_string(&k - cases) + ".bin");
    testutil::write_file(path, k.file);
    record.file_name = path.filename().string();
    record.size = k.file.size();
    // In the wrong-digest case the record keeps the sound file's digest at the same size, so only
    // the hash check can catch it.
    record.sha256 = testutil::sha256_hex(k.own_digest ? k.file : bytes);
    auto problem = model_file_problem(path, record);
    if (k.problem.empty()) {
      EXPECT_FALSE(problem) << k.what << ": " << *problem;
      EXPECT_TRUE(installed_model_path(dir.path(), record)) << k.what;
      continue;
    }
    ASSERT_TRUE(problem) << k.what;
    EXPECT_NE(problem->find(k.problem), std::string::npos) << k.what << ": " << *problem;
    EXPECT_FALSE(installed_model_path(dir.path(), record)) << k.what;
    // For a damaged file, damaged_model gives exactly the text damaged_model_text builds from the
    // problem that was found.
    EXPECT_EQ(damaged_model(dir.path(), record), damaged_model_text(record, *problem)) << k.what;
  }
}

TEST_F(SpeechChannels, ListAudioInputsAnswersAList) {
  // The list may be empty on a machine without inputs; only its shape is checked.
  auto r = call("list-audio-inputs");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.value.is_array());
  for (const auto& name : r.value) EXPECT_TRUE(name.is_string());
}
