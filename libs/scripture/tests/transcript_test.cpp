// Transcript detection as the speech worker drives it: interim and final
// segments with their segment times, the confirmation of interim finds, the
// memory of one utterance, the 30-second repeat window, the quotation
// thresholds, and in-book cues.
#include "engine_support.h"
#include "transcript_detection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace scripture {
namespace {

using testing::builtin_db;

// "JHN 3:16 Reference; ..." of what a call announced.
std::string announced(const std::vector<Detection>& detections) {
  // Each detection becomes its key, a "-end" suffix when verse_end is set, and its source name,
  // each followed by "; ". An empty string therefore means nothing was announced, and announcement
  // order is checked as well.
  std::string out;
  for (const Detection& d : detections) {
    out += detection_key(d);
    if (d.verse_end) out += "-" + std::to_string(*d.verse_end);
    out += " " + std::string(source_name(d.source)) + "; ";
  }
  return out;
}

// References only (no quote index): built in milliseconds.
LiveDetectionState reference_state() {
  return LiveDetectionState(testing::names_only_engine(builtin_db()));
}

struct Step {
  // Chooses detect_in_final_segment when true and detect_in_interim_segment when false.
  bool final;
  // Segment time in seconds; the repeat window compares these values.
  float t;
  const char* text;
  // Expected output of announced() for this step alone, "" when the step should announce nothing.
  const char* announces;
};

// All steps go through one shared state in order, so each expectation depends on every earlier
// step. The failure message names the scenario, the step index, the segment kind and the text.
void run_steps(LiveDetectionState& state, const std::vector<Step>& steps, const char* name) {
  for (std::size_t k = 0; k < steps.size(); ++k) {
    const Step& s = steps[k];
    const auto got = s.final ? detect_in_final_segment(state, s.text, s.t)
                             : detect_in_interim_segment(state, s.text, s.t);
    EXPECT_EQ(announced(got), s.announces)
        << name << ", step " << k << (s.final ? " final " : " interim ") << '"' << s.text << '"';
  }
}

TEST(TranscriptDetection, InterimSegmentsConfirmBeforeAnnouncing) {
  struct Scenario {
    const char* name;
    std::vector<Step> steps;
  };
  // Worked through: "John 3 16" ending the text waits at t=1 and is announced at t=2 once "for
  // God" follows. A weaker "John 316" needs two interim segments in a row, and an unrelated
  // segment or a final one in between resets that count. Chapter-only finds and confidence-0 finds
  // never come from interim text.
  const Scenario scenarios[] = {
      {"confident but at the end waits for more words",
       {{false, 1, "turn to John 3 16", ""},
        {false, 2, "turn to John 3 16 for God", "JHN 3:16 Reference; "},
        {true, 3, "turn to John 3 16 for God so loved the world", ""}}},
      {"confident with words after it goes at once",
       {{false, 1, "John 3 16 and then", "JHN 3:16 Reference; "},
        {false, 2, "John 3 16 and then we", ""}}},
      {"a weaker find needs two interim segments in a row",
       {{false, 1, "John 316", ""},
        {false, 2, "John 316 is", "JHN 3:16 Reference; "}}},
      {"a gap starts the count again",
       {{false, 1, "John 316", ""},
        {false, 2, "something else", ""},
        {false, 3, "John 316", ""},
        {false, 4, "John 316 yes", "JHN 3:16 Reference; "}}},
      {"a range is announced with its end",
       {{false, 1, "John 3 16 to 18 says", "JHN 3:16-18 Reference; "}}},
      {"chapters and confidence 0 are not announced from interim text",
       {{false, 1, "Romans 8", ""},
        {false, 2, "Romans 8", ""},
        {false, 3, "John 3", ""},
        {false, 4, "John 3", ""}}},
      {"a final segment clears the counts",
       {{false, 1, "John 316", ""},
        {true, 2, "amen", ""},
        {false, 3, "John 316", ""}}},
  };
  for (const Scenario& scenario : scenarios) {
    // A fresh state per scenario, so interim counts, utterance memory and the repeat window never
    // carry over from one scenario to the next.
    LiveDetectionState state = reference_state();
    run_steps(state, scenario.steps, scenario.name);
  }
}

TEST(TranscriptDetection, FinalSegments) {
  struct Scenario {
    const char* name;
    std::vector<Step> steps;
  };
  // In "verses first, then chapters", Genesis 1:1 is announced before Psalm 23 even though the
  // psalm is said first. A chapter already covered by a verse of the same utterance adds nothing.
  // An interim announcement keeps its key out of the final segment that follows.
  const Scenario scenarios[] = {
      {"a chapter alone is a chapter detection", {{true, 0, "Romans 8", "ROM 8 Reference; "}}},
      {"a chapter already covered by a verse is skipped",
       {{true, 0, "Romans 8:28 and later Romans 8", "ROM 8:28 Reference; "}}},
      {"confidence 0 is dropped", {{true, 0, "John 3", ""}, {true, 1, "Mark 4 3", "MRK 4:3 Reference; "}}},
      {"verses first, then chapters, in text order",
       {{true, 0, "Psalm 23 and Genesis 1:1 and Exodus 20",
         "GEN 1:1 Reference; PSA 23 Reference; EXO 20 Reference; "}}},
      {"a key said twice in one utterance is announced once",
       {{true, 0, "John 3:16 and again John 3:16", "JHN 3:16 Reference; "}}},
      {"an interim announcement is not repeated by its final segment",
       {{false, 0, "John 3:16 and", "JHN 3:16 Reference; "},
        {true, 1, "John 3:16 and Romans 8:28", "ROM 8:28 Reference; "}}},
  };
  for (const Scenario& scenario : scenarios) {
    LiveDetectionState state = reference_state();
    run_steps(state, scenario.steps, scenario.name);
  }
  // After one final segment, the utterance memory and the interim counts are expected to be empty,
  // while last_reported keeps the key and the segment time 0 for the repeat window.
  LiveDetectionState state = reference_state();
  EXPECT_TRUE(detect_in_final_segment(state, "John 3:16", 0).size() == 1);
  EXPECT_TRUE(state.recent.empty());
  EXPECT_TRUE(state.interim_counts.empty());
  ASSERT_TRUE(state.last_reported);
  EXPECT_EQ(state.last_reported->key, "JHN 3:16");
  EXPECT_EQ(state.last_reported->time, 0.0f);
}

TEST(TranscriptDetection, ThirtySecondRepeatWindow) {
  struct Scenario {
    const char* name;
    std::vector<Step> steps;
  };
  // First scenario traced: 0 announces. 10 is a repeat and moves the window start to 10. 39.5 is
  // 29.5 s after that, so it is suppressed and moves the start again. 69.5 is exactly 30 s after
  // 39.5, which counts as outside, so it is announced again.
  const Scenario scenarios[] = {
      {"a repeat inside the window restarts it",
       {{true, 0, "John 3:16", "JHN 3:16 Reference; "},
        {true, 10, "John 3:16", ""},
        {true, 39.5f, "John 3:16", ""},
        {true, 69.5f, "John 3:16", "JHN 3:16 Reference; "}}},
      {"exactly 30 seconds later is outside",
       {{true, 0, "John 3:16", "JHN 3:16 Reference; "}, {true, 30, "John 3:16", "JHN 3:16 Reference; "}}},
      {"another verse in between ends the window",
       {{true, 0, "John 3:16", "JHN 3:16 Reference; "},
        {true, 5, "Romans 8:28", "ROM 8:28 Reference; "},
        {true, 10, "John 3:16", "JHN 3:16 Reference; "}}},
      {"a smaller time is a new listening run's clock: not a repeat",
       {{true, 50, "John 3:16", "JHN 3:16 Reference; "}, {true, 2, "John 3:16", "JHN 3:16 Reference; "}}},
      {"interim and final segments share the window",
       {{true, 0, "John 3:16", "JHN 3:16 Reference; "},
        {false, 20, "John 3:16 and", ""},
        {false, 55, "John 3:16 and so", ""},
        {true, 56, "John 3:16 and so on", ""}}},
  };
  for (const Scenario& scenario : scenarios) {
    LiveDetectionState state = reference_state();
    run_steps(state, scenario.steps, scenario.name);
  }
}

TEST(TranscriptDetection, MergeKeepsMemoryEvenWhenSuppressed) {
  // The test calls merge_detection directly to show that suppression still updates memory: out,
  // recent and last_reported are checked after each call.
  LiveDetectionState state = reference_state();
  std::vector<Detection> out;
  const Detection a{"JHN", 3, 16, std::nullopt, Detection::Source::Reference};
  const Detection a_quote{"JHN", 3, 16, std::nullopt, Detection::Source::Quote};
  const Detection chapter{"PSA", 23, std::nullopt, std::nullopt, Detection::Source::Reference};
  EXPECT_EQ(detection_key(chapter), "PSA 23");

  merge_detection(state, a, 0, out);
  merge_detection(state, a_quote, 1, out);  // same key: dropped, time unchanged
  EXPECT_EQ(out.size(), 1u);
  EXPECT_EQ(state.recent.size(), 1u);
  EXPECT_EQ(state.last_reported->time, 0.0f);

  // A final segment with no text announces nothing but still empties recent. The suppressed merge
  // at t=5 then puts the key back into recent, and last_reported moves to 5 without out growing.
  detect_in_final_segment(state, "", 1);  // ends the utterance
  merge_detection(state, a_quote, 5, out);  // suppressed, yet remembered
  EXPECT_EQ(out.size(), 1u);
  EXPECT_EQ(state.recent.size(), 1u);
  EXPECT_EQ(state.last_reported->time, 5.0f);
  // A different key at t=6 is not a repeat, so out gains the chapter after the verse.
  merge_detection(state, chapter, 6, out);
  EXPECT_EQ(announced(out), "JHN 3:16 Reference; PSA 23 Reference; ");
}

TEST(TranscriptDetection, QuotationsAndTheirThresholds) {
  auto match = [](std::uint64_t words, float coverage, float score = 20) {
    QuoteMatch m;
    m.matched_words = words;
    m.coverage = coverage;
    m.score = score;
    return m;
  };
  // Final segments: the best match by its own rule, any match by the other.
  EXPECT_TRUE(final_quote_accepted(match(8, 0.5f), 0));
  EXPECT_TRUE(final_quote_accepted(match(7, 0.7f), 1));
  EXPECT_FALSE(final_quote_accepted(match(6, 0.9f), 1));
  EXPECT_TRUE(final_quote_accepted(match(6, 0.75f), 0));
  EXPECT_FALSE(final_quote_accepted(match(6, 0.6f), 0));
  EXPECT_FALSE(final_quote_accepted(match(7, 0.59f), 1));
  EXPECT_TRUE(final_quote_accepted(match(7, 0.6f), 1));
  // Interim segments: a strong best match that stands 1.2 times clear.
  const std::vector<QuoteMatch> alone = {match(8, 0.3f)};
  const std::vector<QuoteMatch> clear = {match(6, 0.7f, 25), match(9, 1, 20)};
  const std::vector<QuoteMatch> close = {match(20, 1, 23.9f), match(9, 1, 20)};
  const std::vector<QuoteMatch> weak = {match(7, 0.69f)};
  EXPECT_TRUE(interim_quote_accepted(alone));
  EXPECT_TRUE(interim_quote_accepted(clear));
  EXPECT_FALSE(interim_quote_accepted(close));
  EXPECT_FALSE(interim_quote_accepted(weak));
  EXPECT_FALSE(interim_quote_accepted({}));

  // Real quotations through the whole engine.
  LiveDetectionState state(testing::full_engine());
  const char* reading = "for God so loved the world that he gave his only begotten son";
  // The interim repeat at 40 is expected to announce nothing, the interim at 41 to announce the
  // quote, and its final at 42 not to repeat it. The psalm line at 100 is announced once, as a
  // Reference.
  run_steps(state,
            {{true, 0, reading, "JHN 3:16 Quote; "},
             {false, 40, reading, ""},
             {false, 41, "and he said for God so loved the world that he gave his only begotten son",
              "JHN 3:16 Quote; "},
             {true, 42, "and he said for God so loved the world that he gave his only begotten son", ""},
             // A reference and a quotation of one verse share a key.
             {true, 100, "Psalm 23:1 the Lord is my shepherd I shall not want", "PSA 23:1 Reference; "},
             {true, 101, "good morning everyone", ""}},
            "quotations");
}

TEST(ParseInBookCue, CuesSaidAsRequests) {
  struct Case {
    const char* text;
    InBookCue cue;
  };
  // The cases show the shapes: a chapter cue alone gets verse 1, and a verse cue has chapter 0.
  // When both words appear, the one said later decides the kind, and "verses 4 to 7" yields the
  // first verse. A bare keyword, an ordinal chapter or empty text gives None with zeros.
  const Case cases[] = {
      {"chapter five", {InBookCue::Chapter, 5, 1}},
      {"Chapter 3.", {InBookCue::Chapter, 3, 1}},
      {"chapter 5 verse 12", {InBookCue::Chapter, 5, 12}},
      {"chapter 5:12", {InBookCue::Chapter, 5, 12}},
      {"Chapter six, verse four.", {InBookCue::Chapter, 6, 4}},
      {"chapter five and verse eight", {InBookCue::Chapter, 5, 8}},
      {"chapter 3 verses 4 to 7", {InBookCue::Chapter, 3, 4}},
      {"let us look at chapter twenty one verses three", {InBookCue::Chapter, 21, 3}},
      {"turn with me to chapter five, where Paul answers them", {InBookCue::Chapter, 5, 1}},
      {"Okay, go to verse 20 please.", {InBookCue::Verse, 0, 20}},
      {"go back to chapter 3", {InBookCue::Chapter, 3, 1}},
      {"read verse 7 with me", {InBookCue::Verse, 0, 7}},
      {"Can we go to verse 5?", {InBookCue::Verse, 0, 5}},
      {"Then verse 6.", {InBookCue::Verse, 0, 6}},
      {"Shall we turn to chapter 2", {InBookCue::Chapter, 2, 1}},
      {"verse twelve", {InBookCue::Verse, 0, 12}},
      {"verse 16", {InBookCue::Verse, 0, 16}},
      {"chapter 5 then verse 12", {InBookCue::Verse, 0, 12}},
      {"verse 2 and chapter 7", {InBookCue::Chapter, 7, 1}},
      {"ch 2 v 3", {InBookCue::Chapter, 2, 3}},
      {"verse one hundred", {InBookCue::Verse, 0, 100}},
      {"chapters", {InBookCue::None, 0, 0}},
      {"verse", {InBookCue::None, 0, 0}},
      {"the third chapter", {InBookCue::None, 0, 0}},
      {"", {InBookCue::None, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_in_book_cue(c.text), c.cue) << c.text;
}

// A chapter or verse named inside a statement is no cue: each of these would
// move the projector in the middle of a sermon.
TEST(ParseInBookCue, MentionsInsideStatementsAreNoCue) {
  const char* const said[] = {
      "Last week we were back in chapter nine.",
      "We will pick this up in chapter seven next month.",
      "chapter seven next month",
      "Before this verse, Paul greets the church.",
      "In verse three he tells us why.",
      "By verse ten the whole city has heard.",
      "I read chapter two of that book on the plane.",
      "Back then, in chapter four, they had nothing.",
      "Next week we start chapter 5.",
      "My favourite is verse 28 of that chapter.",
      "Verse 4 is where it turns, and we will see why.",
      "chapter 3 of my life was hard",
      "Look, verse 5 is not easy.",
      "Can we agree that verse 3 is hard?",
      "We will go to chapter 7 next month.",
  };
  // Each statement must parse to a default-constructed InBookCue, the same value as None with
  // zeros.
  for (const char* text : said) EXPECT_EQ(parse_in_book_cue(text), InBookCue{}) << text;
}

}  // namespace
}  // namespace scripture
