// The segmenter's decisions, chunk by chunk. The voice detector here is a
// level detector (a 512-sample frame is speech when its mean reaches 0.5),
// so a script of loud and quiet chunks says exactly which chunks are speech;
// the transcriber answers from a script and records what it was asked. The
// real models run in pipeline_test.cpp.
#include "live.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <set>

namespace speech {
namespace {

constexpr std::size_t kChunk = 4000;

class LevelDetector : public SpeechDetector {
 public:
  rt::Result<std::vector<float>> speech_probs(std::span<const float> samples) override {
    ++calls;
    windows.push_back(samples.size());
    if (fail) return rt::err("VAD failed: broken");
    std::vector<float> p;
    for (std::size_t i = 0; i < samples.size(); i += 512) {
      const std::size_t end = std::min(samples.size(), i + 512);
      double sum = 0;
      for (std::size_t k = i; k < end; ++k) sum += samples[k];
      p.push_back(nan_frames ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>(sum / 512.0));
    }
    return p;
  }
  int calls = 0;
  std::vector<std::size_t> windows;
  bool fail = false;
  bool nan_frames = false;
};

// Interims call it on the segmenter's own thread: the fields are read and
// changed by the test only while no interim runs (after wait_for_interim),
// except through the locked `held` gate.
class ScriptedTranscriber : public Transcriber {
 public:
  rt::Result<std::string> transcribe(std::span<const float> samples, std::string_view previous,
                                     std::stop_token stop) override {
    std::unique_lock lock(m);
    lengths.push_back(samples.size());
    previous_texts.emplace_back(previous);
    const std::size_t call = lengths.size();
    cv.notify_all();
    // A held call waits until released or stopped.
    cv.wait(lock, stop, [&] { return !held.contains(call); });
    if (stop.stop_requested()) {
      stopped.push_back(call);
      return rt::err("Whisper stopped.");
    }
    if (fail) return rt::err("Whisper failed: broken");
    if (answers.empty()) return std::string("words " + std::to_string(call));
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
  // Waits until the `n`th call has begun.
  void wait_for_call(std::size_t n) {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return lengths.size() >= n; });
  }
  void hold(std::size_t call) {
    std::lock_guard lock(m);
    held.insert(call);
  }
  void release(std::size_t call) {
    {
      std::lock_guard lock(m);
      held.erase(call);
    }
    cv.notify_all();
  }
  std::deque<std::string> answers;
  std::vector<std::size_t> lengths;
  std::vector<std::string> previous_texts;
  std::vector<std::size_t> stopped;  // calls that saw a stop request
  bool fail = false;

 private:
  std::mutex m;
  std::condition_variable_any cv;
  std::set<std::size_t> held;
};

// 'S' a speech chunk, '.' a quiet one.
std::vector<float> chunks(const std::string& script) {
  std::vector<float> s;
  for (char c : script) s.insert(s.end(), kChunk, c == 'S' ? 1.0f : 0.0f);
  return s;
}

struct Feed {
  LevelDetector vad;
  ScriptedTranscriber engine;
  LiveSegmenter seg{engine, vad, SegmenterConfig{}};

  // Pushes one chunk at a time, each after the interim before it has ended
  // (the segmenter always catches up), and then nothing, for the text of an
  // interim that the last chunk started.
  std::vector<LiveResult> feed(const std::string& script) {
    std::vector<LiveResult> all;
    auto push = [&](std::span<const float> samples) {
      seg.wait_for_interim();
      auto r = seg.push(samples);
      EXPECT_TRUE(r.ok()) << r.error();
      if (r.ok()) all.insert(all.end(), r->begin(), r->end());
      seg.wait_for_interim();
    };
    for (char c : script) push(chunks(std::string(1, c)));
    push({});
    return all;
  }
  // The text of an interim started by an earlier push.
  std::vector<LiveResult> drain() { return feed(""); }
};

std::string kinds(const std::vector<LiveResult>& results) {
  std::string s;
  for (const auto& r : results) s += r.kind == LiveResult::Kind::Final ? 'F' : 'I';
  return s;
}

TEST(SegmenterConfig, DurationsBecomeExactSampleCounts) {
  EXPECT_EQ(duration_samples(0.25f), 4000u);
  EXPECT_EQ(duration_samples(1.0f), 16000u);
  EXPECT_EQ(duration_samples(0.5f), 8000u);
  EXPECT_EQ(duration_samples(20.0f), 320000u);
  EXPECT_EQ(duration_samples(-1.0f), 0u);
  EXPECT_EQ(duration_samples(std::nanf("")), 0u);
  EXPECT_EQ(duration_samples(std::numeric_limits<float>::infinity()), std::numeric_limits<std::size_t>::max());
  const SegmenterConfig c;
  EXPECT_EQ(c.end_silence, 0.7f);
  EXPECT_EQ(c.min_speech, 0.3f);
}

TEST(LiveSegmenter, AnalysesOnlyWholeChunks) {
  Feed run;
  auto r = run.seg.push(std::vector<float>(3999, 1.0f));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(run.vad.calls, 0);
  EXPECT_EQ(run.seg.pending_samples(), 3999u);
  ASSERT_TRUE(run.seg.push({}).ok());
  EXPECT_EQ(run.vad.calls, 0);
  ASSERT_TRUE(run.seg.push(std::vector<float>(1, 1.0f)).ok());
  EXPECT_EQ(run.vad.calls, 1);
  EXPECT_EQ(run.seg.analysed_samples(), 4000u);
  EXPECT_TRUE(run.seg.in_speech());
}

TEST(LiveSegmenter, DetectorSeesUpToOneSecondBeforeTheChunk) {
  Feed run;
  run.feed("......");
  EXPECT_EQ(run.vad.windows, (std::vector<std::size_t>{4000, 8000, 12000, 16000, 20000, 20000}));
  EXPECT_TRUE(run.engine.lengths.empty());
}

TEST(LiveSegmenter, NotANumberNeverCounts) {
  Feed run;
  run.vad.nan_frames = true;
  run.feed("SSSS");
  EXPECT_FALSE(run.seg.in_speech());
}

TEST(LiveSegmenter, UtteranceDecisionsChunkByChunk) {
  struct Row {
    std::string script;
    std::string kinds;                        // results, in order
    std::vector<std::size_t> transcribed;     // samples of each transcription
  };
  const Row rows[] = {
      // First chunk of the run: no pre-roll; 0.25 s of speech is discarded.
      {"S...", "", {}},
      // Speech from the second chunk: one chunk of pre-roll, 0.5 s of speech.
      // The final's transcription begins at the first quiet chunk and covers
      // the segment up to it.
      {".S...", "F", {3 * kChunk}},
      // The third quiet chunk (0.75 s) ends it, not the second: the final
      // begun at the first is not reported before.
      {"..SS..", "", {2 * kChunk + 3 * kChunk}},
      {"..SS...", "F", {2 * kChunk + 3 * kChunk}},
      {"..S....", "F", {4 * kChunk}},
      // A pause shorter than 0.75 s does not end it: speech drops the final
      // begun at the pause; the seventh chunk of the segment brings the first
      // interim, and the next pause another final, over all the speech.
      {"..SS..SS...", "IF", {5 * kChunk, 7 * kChunk, 9 * kChunk}},
      // Interims on the fifth chunk of the segment, then every fourth.
      {"..SSSSSSSSS", "II", {2 * kChunk + 5 * kChunk, 2 * kChunk + 9 * kChunk}},
      {"..SSSSS..", "I", {7 * kChunk, 8 * kChunk}},
      {"..SSSSS...", "IF", {7 * kChunk, 8 * kChunk}},
  };
  for (const auto& row : rows) {
    Feed run;
    const auto results = run.feed(row.script);
    EXPECT_EQ(kinds(results), row.kinds) << row.script;
    EXPECT_EQ(run.engine.lengths, row.transcribed) << row.script;
  }
}

TEST(LiveSegmenter, ResultsCarryTheirPlaceInTheStream) {
  Feed run;
  const auto r = run.feed("....SS...");
  ASSERT_EQ(kinds(r), "F");
  EXPECT_DOUBLE_EQ(r[0].start, 0.5);   // speech at 1.0 s, half a second of pre-roll
  EXPECT_DOUBLE_EQ(r[0].end, 1.75);    // the transcribed audio ends with the pause's first chunk
  EXPECT_DOUBLE_EQ(r[0].trailing_silence, 0.25);
  EXPECT_EQ(r[0].text, "words 1");
  EXPECT_FALSE(run.seg.in_speech());
  EXPECT_EQ(run.seg.segment_samples(), 0u);
}

TEST(LiveSegmenter, InterimWaitsUntilCaughtUp) {
  // All at once: only the last chunk analysed may start an interim (whose
  // text comes with this push or the next).
  auto at_once = [](Feed& run, const std::string& script) {
    auto r = run.seg.push(chunks(script));
    EXPECT_TRUE(r.ok());
    std::string k = r.ok() ? kinds(*r) : "?";
    return k + kinds(run.drain());
  };
  Feed run;
  EXPECT_EQ(at_once(run, "..SSSSSSSSSS"), "I");
  EXPECT_EQ(run.engine.lengths, (std::vector<std::size_t>{2 * kChunk + 10 * kChunk}));
  // With a whole chunk still waiting, the due interim is put off.
  Feed behind;
  EXPECT_EQ(at_once(behind, "..SSSSS"), "I");
  EXPECT_EQ(at_once(behind, "SSSSSSS"), "I");  // 7 more: due on the 4th, still 3 waiting
  EXPECT_EQ(behind.engine.lengths.back(), 2 * kChunk + 12 * kChunk);
}

TEST(LiveSegmenter, AnInterimIsSkippedWhileOneRunsAndAFinalStopsIt) {
  Feed run;
  run.engine.hold(1);
  auto first = run.seg.push(chunks("..SSSSS"));  // the first interim starts on the 7th chunk
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(first->empty());
  run.engine.wait_for_call(1);
  // Due again on the 11th chunk while the first still runs: skipped, and not
  // queued behind it either.
  for (int i = 0; i < 4; ++i) {
    auto r = run.seg.push(chunks("S"));
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->empty());
  }
  run.engine.release(1);
  run.seg.wait_for_interim();
  EXPECT_EQ(run.engine.lengths, (std::vector<std::size_t>{7 * kChunk}));
  // The next chunk brings the first interim's text and tries the skipped one
  // again, over the segment as it is now.
  run.engine.hold(2);
  auto next = run.seg.push(chunks("S"));
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(kinds(*next), "I");
  EXPECT_EQ((*next)[0].text, "words 1");
  EXPECT_DOUBLE_EQ((*next)[0].end, 7 * 0.25);
  run.engine.wait_for_call(2);
  EXPECT_EQ(run.engine.lengths.back(), 12 * kChunk);
  // The pause begins while the second interim still runs: it is stopped,
  // its text never comes, and the final goes first.
  auto end = run.seg.push(chunks("..."));
  ASSERT_TRUE(end.ok());
  EXPECT_EQ(kinds(*end), "F");
  EXPECT_EQ((*end)[0].text, "words 3");
  EXPECT_EQ(run.engine.stopped, (std::vector<std::size_t>{2}));
  EXPECT_EQ(run.engine.lengths, (std::vector<std::size_t>{7 * kChunk, 12 * kChunk, 13 * kChunk}));
  EXPECT_TRUE(run.drain().empty());
}

TEST(LiveSegmenter, TheFinalBeginsAtThePauseAndSpeechBeforeTheEndDropsIt) {
  Feed run;
  run.engine.hold(1);
  auto pause = run.seg.push(chunks("..SS."));
  ASSERT_TRUE(pause.ok());
  EXPECT_TRUE(pause->empty());
  // Begun while the utterance is still open, over the segment up to the
  // pause's first chunk.
  run.engine.wait_for_call(1);
  EXPECT_TRUE(run.seg.in_speech());
  auto still = run.seg.push(chunks("."));
  ASSERT_TRUE(still.ok());
  EXPECT_TRUE(still->empty());
  run.engine.release(1);
  auto end = run.seg.push(chunks("."));
  ASSERT_TRUE(end.ok());
  ASSERT_EQ(kinds(*end), "F");
  EXPECT_EQ((*end)[0].text, "words 1");
  EXPECT_DOUBLE_EQ((*end)[0].end, 5 * 0.25);
  EXPECT_FALSE(run.seg.in_speech());
  EXPECT_EQ(run.seg.previous_text(), "words 1");

  // Speech comes back before the end: the running final is stopped without
  // a text and the next pause begins another over all the speech.
  run.engine.hold(2);
  ASSERT_TRUE(run.seg.push(chunks("SS.")).ok());
  run.engine.wait_for_call(2);
  auto resumed = run.seg.push(chunks("S"));
  ASSERT_TRUE(resumed.ok());
  EXPECT_TRUE(resumed->empty());
  run.seg.wait_for_interim();
  EXPECT_EQ(run.engine.stopped, (std::vector<std::size_t>{2}));
  const auto rest = run.feed("...");
  ASSERT_EQ(kinds(rest), "F");
  EXPECT_EQ(rest[0].text, "words 3");
  EXPECT_EQ(run.engine.lengths, (std::vector<std::size_t>{5 * kChunk, 5 * kChunk, 7 * kChunk}));
  EXPECT_EQ(run.engine.previous_texts.back(), "words 1");
}

TEST(LiveSegmenter, DroppingTheSegmenterStopsItsInterim) {
  ScriptedTranscriber engine;
  LevelDetector vad;
  engine.hold(1);
  {
    LiveSegmenter seg(engine, vad, SegmenterConfig{});
    ASSERT_TRUE(seg.push(chunks("..SSSSS")).ok());
    engine.wait_for_call(1);
  }
  EXPECT_EQ(engine.stopped, (std::vector<std::size_t>{1}));
}

TEST(LiveSegmenter, LongSpeechIsCutAtTwentySecondsKeepingOne) {
  Feed run;
  // 2 quiet chunks, then speech until the segment holds 20 s (80 chunks with
  // the pre-roll of 2), then 4 more and an end.
  run.engine.answers = {"first", "first", "first", "first"};
  auto r = run.seg.push(chunks(".." + std::string(78, 'S')));
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(kinds(*r), "F");
  EXPECT_EQ(run.engine.lengths.back(), 320000u);
  EXPECT_DOUBLE_EQ((*r)[0].start, 0.0);
  EXPECT_DOUBLE_EQ((*r)[0].end, 20.0);
  EXPECT_TRUE(run.seg.in_speech());
  EXPECT_EQ(run.seg.segment_samples(), 16000u);
  EXPECT_EQ(run.seg.previous_text(), "first");

  run.engine.answers = {"first and then more"};
  auto end = run.seg.push(chunks("SS..."));
  ASSERT_TRUE(end.ok());
  ASSERT_EQ(kinds(*end), "F");
  // The kept second is transcribed again; stitching removes the repeat.
  EXPECT_EQ((*end)[0].text, "and then more");
  EXPECT_EQ(run.engine.lengths.back(), 16000u + 3 * kChunk);
  EXPECT_DOUBLE_EQ((*end)[0].start, 19.0);
  EXPECT_EQ(run.seg.previous_text(), "first and then more");
}

TEST(LiveSegmenter, PreviousTextKeepsTheLastFortyWords) {
  auto words = [](const std::string& stem, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? " " : "") + stem + std::to_string(i);
    return s;
  };
  Feed run;
  run.engine.answers = {"[music] " + words("a", 30), words("b", 20)};
  run.feed("..SS...");
  EXPECT_EQ(run.seg.previous_text(), words("a", 30));
  run.feed("SS...");
  ASSERT_EQ(run.engine.previous_texts.size(), 2u);
  EXPECT_EQ(run.engine.previous_texts[1], words("a", 30));
  std::string expected;
  for (int i = 10; i < 30; ++i) expected += "a" + std::to_string(i) + " ";
  expected += words("b", 20);
  EXPECT_EQ(run.seg.previous_text(), expected);
}

TEST(LiveSegmenter, EmptyOrRepeatedTranscriptsGiveNothing) {
  Feed run;
  run.engine.answers = {"(music)", "amen and amen", "Amen, and amen.", "  "};
  EXPECT_TRUE(run.feed("..SS...").empty());  // nothing after cleaning
  EXPECT_EQ(run.seg.previous_text(), "");
  EXPECT_EQ(kinds(run.feed("SS...")), "F");
  EXPECT_TRUE(run.feed("SS...").empty());    // every word repeats the end
  EXPECT_EQ(run.seg.previous_text(), "amen and amen");
  EXPECT_TRUE(run.feed("..SSSSS").empty());  // an empty interim is not reported
  EXPECT_EQ(run.engine.lengths.size(), 4u);
}

TEST(LiveSegmenter, FlushFinalizesOnlyWhatHoldsEnoughSpeech) {
  Feed none;
  auto r0 = none.seg.flush();
  ASSERT_TRUE(r0.ok());
  EXPECT_TRUE(r0->empty());

  // The final begun at the pause gives way to one over the whole segment.
  Feed open;
  open.feed("..SS..");
  auto r1 = open.seg.flush();
  ASSERT_TRUE(r1.ok());
  EXPECT_EQ(kinds(*r1), "F");
  EXPECT_EQ((*r1)[0].text, "words 2");
  EXPECT_EQ(open.engine.lengths, (std::vector<std::size_t>{5 * kChunk, 6 * kChunk}));
  EXPECT_FALSE(open.seg.in_speech());
  auto again = open.seg.flush();
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->empty());

  Feed little;
  little.feed("S..");  // 0.25 s of speech in 0.75 s of segment
  auto r2 = little.seg.flush();
  ASSERT_TRUE(r2.ok());
  EXPECT_TRUE(r2->empty());
  EXPECT_TRUE(little.engine.lengths.empty());
  EXPECT_FALSE(little.seg.in_speech());
}

TEST(LiveSegmenter, ErrorsDiscardTheCallsResultsAndKeepTheirState) {
  // A detector failure: the chunk is gone, nothing else changed.
  Feed vad;
  vad.feed("..SS");
  const auto held = vad.seg.segment_samples();
  vad.vad.fail = true;
  auto r = vad.seg.push(chunks("S"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "VAD failed: broken");
  EXPECT_EQ(vad.seg.segment_samples(), held);
  EXPECT_EQ(vad.seg.pending_samples(), 0u);

  // A final that fails in the middle of a push: earlier results of the same
  // push are not returned, and the segment stays open and whole.
  Feed fin;
  fin.engine.answers = {"one"};
  fin.feed("..SSSSSSSS");  // one interim on the way
  fin.engine.fail = true;
  auto f = fin.seg.push(chunks("..."));
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error(), "Whisper failed: broken");
  EXPECT_TRUE(fin.seg.in_speech());
  EXPECT_EQ(fin.seg.segment_samples(), 2 * kChunk + 11 * kChunk);
  auto flushed = fin.seg.flush();
  ASSERT_FALSE(flushed.ok());
  EXPECT_TRUE(fin.seg.in_speech());  // still open after a failed flush
}

}  // namespace
}  // namespace speech
