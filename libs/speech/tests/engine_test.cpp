/*
 * GoogleTest checks of the speech engine against the test models from test_support: a Whisper
 * model whose transcript is test::kFixedText for the audio used here, and a VAD model. They cover
 * the built-in prompt, greedy and beam-search transcription, the encoder's audio context,
 * stopping, the thread count, prompt trimming, the load errors of both models, VAD frame
 * probabilities and the texts for whisper_full's return codes. EngineTest loads one Engine per
 * suite and shares it, so its tests also show the engine staying usable after a stopped or failed
 * call.
 */
#include "engine.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <cmath>
#include <random>

#include "test_support.h"
#include "whisper.h"

namespace speech {
namespace {

using test::TempDir;

std::vector<float> noise(std::size_t n, float amp, unsigned seed = 1) {
  // A fixed seed makes each call with the same arguments return the same samples, so results
  // repeat across runs.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-amp, amp);
  std::vector<float> s(n);
  for (auto& x : s) x = d(rng);
  return s;
}

class EngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto e = Engine::load(test::whisper_model(), {2, 5, true});
    ASSERT_TRUE(e.ok()) << e.error();
    // Loaded once for the whole suite and kept on the heap until TearDownTestSuite deletes it.
    engine_ = new Engine(std::move(*e));
  }
  static void TearDownTestSuite() {
    delete engine_;
    engine_ = nullptr;
  }
  static Engine* engine_;
};
Engine* EngineTest::engine_ = nullptr;

TEST_F(EngineTest, BuiltInPromptIsExactly550Bytes) {
  EXPECT_EQ(kDefaultPrompt.size(), 550u);
  EXPECT_EQ(kDefaultPrompt.substr(0, 19), "Scripture reading. ");
  EXPECT_EQ(kDefaultPrompt.substr(kDefaultPrompt.size() - 13), "Psalm 119:11.");
}

TEST_F(EngineTest, TranscribesAnyAudioAsTheModelsText) {
  // Noise and silence, with and without previous words, must all give the same text.
  auto a = engine_->transcribe(noise(16000 * 2, 0.3f), "");
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(*a, test::kFixedText);  // the segment's leading space is trimmed
  auto b = engine_->transcribe(std::vector<float>(16000 * 7, 0.0f), "and the previous words");
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_EQ(*b, test::kFixedText);
  // Too short for whisper.cpp to decode anything (under 100 ms): no text.
  auto c = engine_->transcribe(std::vector<float>(800, 0.1f), "");
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(*c, "");
}

// The first word comes from the logits of the prompt's last token alone, the
// next ones from every beam's: both roads give the model's text, with a
// prompt that carries previous words too.
TEST(EngineBeams, GreedyAndBeamSearchGiveTheModelsText) {
  // Runs with one beam and with five; each loads its own Engine.
  for (const int beams : {1, 5}) {
    auto engine = Engine::load(test::whisper_model(), {2, beams, true});
    ASSERT_TRUE(engine.ok()) << engine.error();
    for (const char* previous : {"", "and the previous words of the sermon"}) {
      auto text = engine->transcribe(noise(16000 * 3, 0.3f), previous);
      ASSERT_TRUE(text.ok()) << text.error();
      EXPECT_EQ(*text, test::kFixedText) << beams << " beams, previous \"" << previous << '"';
    }
  }
}

TEST(AudioContext, FollowsTheSegmentWithAMarginAndAFloor) {
  const struct {
    std::size_t samples;
    int frames;
  } rows[] = {
      {0, 150},      {16000, 150},  {32000, 150},  // the floor: 3 s
      {40100, 176},  {56000, 225},  {160000, 550}, // the length and 1 s, at 50 frames a second, rounded up
      {464000, 1500}, {640000, 1500},              // never more than the 30 s window
  };
  // E.g. 40100 samples are 2.50625 s, plus 1 s is 3.50625 s, times 50 is 175.3, rounded up to 176;
  // 464000 samples reach exactly 30 s and 1500 frames.
  for (const auto& row : rows) EXPECT_EQ(audio_context_for(row.samples), row.frames) << row.samples;
}

TEST_F(EngineTest, TheEncoderSeesTheSegmentAndItsMargin) {
  // 29.5 s plus the margin passes 30 s, so that case is capped at 1500 frames.
  for (const double seconds : {1.5, 6.0, 12.0, 29.5}) {
    const std::size_t n = static_cast<std::size_t>(seconds * 16000);
    auto text = engine_->transcribe(noise(n, 0.3f), "");
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(*text, test::kFixedText) << seconds;
    EXPECT_EQ(engine_->last_split().audio_context, audio_context_for(n)) << seconds;
    EXPECT_GT(engine_->last_split().decoder_passes, 1) << seconds;  // the prompt and the words
  }
}

TEST_F(EngineTest, AStoppedTranscriptionEndsWithoutText) {
  std::stop_source stop;
  // The stop is requested before transcribe is called.
  stop.request_stop();
  auto r = engine_->transcribe(noise(16000 * 2, 0.3f), "", stop.get_token());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Whisper stopped.");
  EXPECT_EQ(engine_->last_split().decoder_passes, 0);  // stopped before the encoder
  // The same engine then transcribes normally, so a stop leaves no lasting effect.
  auto again = engine_->transcribe(noise(16000 * 2, 0.3f), "");
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, test::kFixedText);
}

// A stop must not wait for the rest of the encoder: the abort callback is
// asked between the graph's nodes, so one that answers at its first call ends
// the run before any encoder or decoder run has finished.
TEST(WhisperAbort, TheFirstAskComesFromInsideTheEncoderAndEndsIt) {
  whisper_context_params cp = whisper_context_default_params();
  cp.use_gpu = false;
  whisper_context* ctx = whisper_init_from_file_with_params(test::whisper_model().c_str(), cp);
  ASSERT_NE(ctx, nullptr);
  whisper_state* state = whisper_init_state(ctx);
  ASSERT_NE(state, nullptr);
  struct Probe {
    const whisper_state* state;
    int calls = 0;
    std::int64_t runs_at_first = -1;
  } probe{state};
  whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
  p.n_threads = 2;
  p.print_progress = false;
  // Records how many runs the state had finished at the first call, and asks to abort every time.
  p.abort_callback = [](void* data) {
    auto& pr = *static_cast<Probe*>(data);
    if (pr.calls++ == 0) pr.runs_at_first = whisper_state_n_runs(pr.state);
    return true;
  };
  p.abort_callback_user_data = &probe;
  const auto audio = noise(16000 * 2, 0.3f);
  // A non-zero return means the run did not complete.
  EXPECT_NE(whisper_full_with_state(ctx, state, p, audio.data(), static_cast<int>(audio.size())), 0);
  EXPECT_EQ(probe.runs_at_first, 0);
  EXPECT_EQ(probe.calls, 1);
  EXPECT_EQ(whisper_state_n_runs(state), 0);  // the encoder never finished
  whisper_free_state(state);
  whisper_free(ctx);
}

TEST(TranscriptionThreads, EveryCoreTheProcessMayUseButOneFromThreeCoresUp) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  std::vector<int> allowed;
  // Collects the CPUs the process may run on, in ascending order.
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &saved)) allowed.push_back(cpu);
  // Pins to the first n allowed CPUs for n from 1 to 4 (fewer if fewer are allowed); the expected
  // counts are 1, 2, 2, 3.
  for (std::size_t n = 1; n <= std::min<std::size_t>(allowed.size(), 4); ++n) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (std::size_t i = 0; i < n; ++i) CPU_SET(allowed[i], &set);
    ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
    EXPECT_EQ(default_transcription_threads(), n <= 2 ? static_cast<int>(n) : static_cast<int>(n) - 1) << n << " cores";
    EXPECT_EQ(EngineOptions{}.threads, default_transcription_threads());
  }
  // Restores the saved affinity so later tests run on every allowed core.
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
}

TEST_F(EngineTest, NoSamplesIsAnError) {
  // An empty span reaches whisper, and its error text is carried in the message.
  auto r = engine_->transcribe({}, "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Whisper failed: Input sample buffer was empty.");
  // The engine stays usable.
  EXPECT_TRUE(engine_->transcribe(noise(16000, 0.1f), "").ok());
}

TEST_F(EngineTest, PromptCarriesAsManyPreviousWordsAsFit) {
  EXPECT_EQ(engine_->prompt_for(""), kDefaultPrompt);
  // Whitespace-only previous text counts as none.
  EXPECT_EQ(engine_->prompt_for(" \n "), kDefaultPrompt);
  EXPECT_EQ(engine_->prompt_for("amen"), std::string(kDefaultPrompt) + " amen");
  // Runs of spaces and tabs collapse to single spaces and the ends are trimmed.
  EXPECT_EQ(engine_->prompt_for("  in   the\tbeginning "), std::string(kDefaultPrompt) + " in the beginning");

  // 40 words of 9 letters that the vocabulary spells letter by letter: the
  // prompt keeps the largest multiple-of-4 tail (40, 36, ...) within 224 tokens.
  std::vector<std::string> words;
  // Letters 'q' to 'x' in turn, nine of one letter per word.
  for (int i = 0; i < 40; ++i) words.push_back(std::string(9, static_cast<char>('q' + i % 8)));
  const std::string previous = join_words(words);
  const std::string prompt = engine_->prompt_for(previous);
  ASSERT_NE(prompt, kDefaultPrompt);
  const std::string tail = prompt.substr(kDefaultPrompt.size() + 1);
  const auto kept = split_words(tail);
  // Words are dropped from the front four at a time.
  ASSERT_EQ((40 - kept.size()) % 4, 0u);
  EXPECT_EQ(tail, join_words(std::span<const std::string>(words).last(kept.size())));
  EXPECT_LE(engine_->count_tokens(prompt, kPromptTokenBuffer), kPromptTokenLimit);
  const std::string longer = std::string(kDefaultPrompt) + " " +
                             join_words(std::span<const std::string>(words).last(kept.size() + 4));
  const int longer_tokens = engine_->count_tokens(longer, kPromptTokenBuffer);
  // Four more words must exceed the limit; a negative count also means they do not fit.
  EXPECT_TRUE(longer_tokens < 0 || longer_tokens > kPromptTokenLimit);

  // When even four words do not fit (nor into the tokenizer's buffer), the
  // built-in prompt goes alone.
  EXPECT_EQ(engine_->prompt_for(std::string(200, 'x') + " " + std::string(200, 'y')), kDefaultPrompt);
}

TEST(EngineLoad, BadPathsAndFilesGiveTheLoadErrors) {
  TempDir dir;
  const auto good = test::read_bytes(test::whisper_model());
  const auto vad = test::read_bytes(test::vad_model());
  ASSERT_GT(good.size(), 100000u);

  std::vector<std::pair<std::string, std::vector<char>>> files;
  // Cut inside the header, the mel filters, the vocabulary, a tensor header
  // and tensor data, and one byte short of the end.
  for (std::size_t cut : {std::size_t{0}, std::size_t{3}, std::size_t{30}, std::size_t{4000},
                          std::size_t{66000}, std::size_t{70000}, good.size() / 2, good.size() - 1})
    files.emplace_back("cut" + std::to_string(cut), std::vector<char>(good.begin(), good.begin() + cut));
  // The VAD model, a run of text and a good model with one extra byte must each fail too.
  files.emplace_back("vad-as-whisper", vad);
  std::vector<char> text(5000, 'a');
  files.emplace_back("text", text);
  auto bad_tail = good;
  bad_tail.push_back('x');
  files.emplace_back("trailing-byte", bad_tail);

  for (const auto& [name, bytes] : files) {
    const std::string path = dir.file(name + ".bin");
    test::write_bytes(path, bytes.data(), bytes.size());
    auto e = Engine::load(path, {2, 5, true});
    ASSERT_FALSE(e.ok()) << name;
    // Every bad file gives the same message with its path, whichever check rejected it.
    EXPECT_EQ(e.error(), "Could not load " + path + ": Failed to create a new whisper context.") << name;
  }
  const std::string missing = dir.file("absent.bin");
  auto e = Engine::load(missing, {});
  ASSERT_FALSE(e.ok());
  // A missing file gives the same message as a broken one.
  EXPECT_EQ(e.error(), "Could not load " + missing + ": Failed to create a new whisper context.");

  auto not_text = Engine::load(dir.file("model-\xFF.bin"), {});
  ASSERT_FALSE(not_text.ok());
  EXPECT_EQ(not_text.error(), "Model path is not valid text.");
}

TEST(VadModelLoad, BadPathsAndFilesGiveTheLoadErrors) {
  TempDir dir;
  const auto good = test::read_bytes(test::vad_model());
  const auto whisper = test::read_bytes(test::whisper_model());
  std::vector<std::pair<std::string, std::vector<char>>> files;
  // Cut points near the start of the file, in its middle and one byte short of the end.
  for (std::size_t cut : {std::size_t{0}, std::size_t{2}, std::size_t{20}, std::size_t{100}, std::size_t{150},
                          good.size() / 2, good.size() - 1})
    files.emplace_back("cut" + std::to_string(cut), std::vector<char>(good.begin(), good.begin() + cut));
  files.emplace_back("whisper-as-vad", whisper);
  files.emplace_back("text", std::vector<char>(3000, 'z'));
  for (const auto& [name, bytes] : files) {
    const std::string path = dir.file(name + ".bin");
    test::write_bytes(path, bytes.data(), bytes.size());
    auto v = VadModel::load(path);
    ASSERT_FALSE(v.ok()) << name;
    // Every bad VAD file gives one message naming its path.
    EXPECT_EQ(v.error(), "Could not load " + path + ": Whisper returned a null pointer.") << name;
  }
  auto not_text = VadModel::load(dir.file("\xC3(.bin"));
  ASSERT_FALSE(not_text.ok());
  EXPECT_EQ(not_text.error(), "VAD model path is not valid text.");
}

TEST(VadModel, OneProbabilityPerFrameAndSpeechStandsOut) {
  auto vad = VadModel::load(test::vad_model());
  ASSERT_TRUE(vad.ok()) << vad.error();

  auto none = vad->speech_probs({});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  // One probability per started 512-sample frame: 1, 511 and 512 samples give 1, 513 gives 2,
  // 20000 gives 40; zeros stay below 0.5.
  for (std::size_t n : {1u, 511u, 512u, 513u, 20000u}) {
    auto p = vad->speech_probs(std::vector<float>(n, 0.0f));
    ASSERT_TRUE(p.ok()) << p.error();
    EXPECT_EQ(p->size(), (n + 511) / 512) << n;
    for (float x : *p) EXPECT_LT(x, 0.5f);
  }

  // The recorded speech sample: most frames are speech, digital silence none.
  const auto jfk = test::capture_file((test::source_dir() / "third_party" / "samples" / "jfk.wav").string());
  ASSERT_GT(jfk.size(), 16000u * 10);
  auto p = vad->speech_probs(jfk);
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(p->size(), (jfk.size() + 511) / 512);
  const auto speech = std::count_if(p->begin(), p->end(), [](float x) { return x >= 0.5f; });
  // More than half of the frames must reach 0.5.
  EXPECT_GT(static_cast<double>(speech) / static_cast<double>(p->size()), 0.5);
  // A fresh call starts from a reset state: the same input, the same answer.
  auto again = vad->speech_probs(jfk);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *p);
}

}  // namespace
}  // namespace speech

namespace speech {
namespace {

// The codes whisper_full really returns, provoked where the library allows:
// an abort request during the encoder is reported as the encoder failing.
TEST(WhisperErrors, CodesOfTheLinkedLibraryMapToTheirTexts) {
  whisper_context_params cp = whisper_context_default_params();
  cp.use_gpu = false;
  whisper_context* ctx = whisper_init_from_file_with_params(test::whisper_model().c_str(), cp);
  ASSERT_NE(ctx, nullptr);
  whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  p.n_threads = 1;
  p.print_progress = false;
  // Aborting at every ask makes whisper_full fail inside the encoder.
  p.abort_callback = [](void*) { return true; };
  std::vector<float> audio(16000, 0.1f);
  const int rc = whisper_full(ctx, p, audio.data(), static_cast<int>(audio.size()));
  whisper_free(ctx);
  // -6 is the code the linked library returns for this abort.
  EXPECT_EQ(rc, -6);
  EXPECT_EQ(whisper_full_error_detail(rc), "Failed to run the encoder.");

  struct Case {
    int code;
    const char* detail;
  } cases[] = {
      {-2, "Failed to calculate the spectrogram for some reason."},
      {-1, "Failed to calculate the spectrogram for some reason."},
      {-8, "Failed to run the decoder."},
      {-9, "Failed to run the decoder."},
      {7, "Failed to run the encoder."},
      {8, "Failed to run the decoder."},
      {-7, "Generic whisper error. Varies depending on the function. Error code: -7"},
      {-3, "Generic whisper error. Varies depending on the function. Error code: -3"},
  };
  // Each listed code maps to its text; -7 and -3 get the generic text with the code appended.
  for (const auto& k : cases) EXPECT_EQ(whisper_full_error_detail(k.code), k.detail) << k.code;
}

}  // namespace
}  // namespace speech
