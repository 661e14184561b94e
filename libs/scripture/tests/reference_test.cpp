// Reference detection over the canon and vocabulary of the built-in database:
// what a preacher says, what speech recognition makes of it, and what must
// be found (or not) with which confidence.
#include "engine_support.h"
#include "reference.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace scripture {
namespace {

using testing::names_engine;
using U = std::optional<std::uint32_t>;
constexpr U none = std::nullopt;

struct Expected {
  const char* book;
  std::uint32_t chapter;
  U verse;
  U verse_end;
  int confidence;
};

std::string describe(const std::vector<DetectedReference>& refs) {
  std::string out;
  for (const auto& r : refs) {
    out += reference_key(r.book_id, r.chapter, r.verse);
    if (r.verse_end) out += "-" + std::to_string(*r.verse_end);
    out += " c" + std::to_string(r.confidence) + (r.at_end ? " end" : "") +
           (r.inexact ? " inexact" : "") + "; ";
  }
  return out;
}

// The first reference of each text, as the tables of the detector define it.
TEST(DetectReferences, FirstReferenceOfEachText) {
  struct Case {
    const char* text;
    Expected want;
  };
  const Case cases[] = {
      // Numbers as digits, as words, with chapter and verse words.
      {"John 3:16", {"JHN", 3, 16, none, 2}},
      {"John three sixteen", {"JHN", 3, 16, none, 2}},
      {"John chapter 3 verse 16", {"JHN", 3, 16, none, 2}},
      {"turn with me to Romans chapter eight verse twenty eight", {"ROM", 8, 28, none, 2}},
      // "and" joining the chapter to its verse.
      {"Psalm chapter ninety one and verse eleven", {"PSA", 91, 11, none, 2}},
      {"Romans chapter five and verse eight", {"ROM", 5, 8, none, 2}},
      {"John 3 and verse 16", {"JHN", 3, 16, none, 2}},
      {"Romans chapter five and verses eight to ten", {"ROM", 5, 8, 10, 2}},
      {"Romans 5 and 8", {"ROM", 5, 8, none, 2}},
      // Run-together digits; the cue word lifts an ambiguous name.
      {"John 316", {"JHN", 3, 16, none, 1}},
      {"turn to John 316", {"JHN", 3, 16, none, 2}},
      {"John 1011", {"JHN", 1, 11, none, 1}},
      {"John 99", {"JHN", 9, 9, none, 1}},
      // Whole chapters.
      {"John 3", {"JHN", 3, none, none, 0}},
      {"Romans 8", {"ROM", 8, none, none, 1}},
      {"read John 3", {"JHN", 3, none, none, 1}},
      {"John 3 99", {"JHN", 3, none, none, 0}},
      {"Psalm 119", {"PSA", 119, none, none, 1}},
      {"John chapter 3 people", {"JHN", 3, none, none, 1}},
      // Ranges: a range word and a greater verse after it.
      {"John 3 16 to 18", {"JHN", 3, 16, 18, 2}},
      {"John 3 to 16", {"JHN", 3, 16, none, 2}},
      {"John 3 16 to 12", {"JHN", 3, 16, none, 2}},
      {"1 Corinthians 13:4-7", {"1CO", 13, 4, none, 2}},
      {"1 Corinthians 13:4 to 7", {"1CO", 13, 4, 7, 2}},
      {"first corinthians thirteen four through seven", {"1CO", 13, 4, 7, 2}},
      // "to" for two, "for" for four.
      {"John to 16", {"JHN", 2, 16, none, 2}},
      {"John 3 for", {"JHN", 3, 4, none, 2}},
      {"John 3 for God so loved", {"JHN", 3, none, none, 0}},
      {"Romans 8 for Genesis 1 1", {"ROM", 8, 4, none, 2}},
      // One-chapter books.
      {"Jude 3", {"JUD", 1, 3, none, 1}},
      {"Jude 1 3", {"JUD", 1, 3, none, 2}},
      {"Philemon 1 to 4", {"PHM", 1, 4, none, 2}},  // range word between 1 and 4: no end
      // Psalms above 100 said in parts come first.
      {"Psalm one nineteen seven", {"PSA", 119, 7, none, 2}},
      {"Psalm 1 2 3", {"PSA", 102, 3, none, 2}},
      {"psalm twenty three", {"PSA", 23, none, none, 1}},
      {"psalm twenty three one", {"PSA", 23, 1, none, 2}},
      // Ordinal prefixes.
      {"first John 4 8", {"1JN", 4, 8, none, 2}},
      {"1st John 4:8", {"1JN", 4, 8, none, 2}},
      {"third John 4", {"3JN", 1, 4, none, 1}},
      {"fourth John 4", {"JHN", 4, none, none, 0}},
      {"second kings two eleven", {"2KI", 2, 11, none, 2}},
      // Misheard names: homophone, similar spelling, phrase fix.
      {"Exudus 3 14", {"EXO", 3, 14, none, 1}},
      {"Genesys 1 1", {"GEN", 1, 1, none, 1}},
      {"Genisis 1 1", {"GEN", 1, 1, none, 2}},
      {"song of songs two four", {"SNG", 2, 4, none, 2}},
      // Case and punctuation do not matter.
      {"JOHN 3:16!", {"JHN", 3, 16, none, 2}},
      {"(Romans 8:28)", {"ROM", 8, 28, none, 2}},
  };
  for (const Case& c : cases) {
    const auto refs = detect_references(names_engine(), c.text);
    ASSERT_FALSE(refs.empty()) << c.text;
    const DetectedReference& r = refs.front();
    EXPECT_EQ(r.book_id, c.want.book) << c.text << " -> " << describe(refs);
    EXPECT_EQ(r.chapter, c.want.chapter) << c.text << " -> " << describe(refs);
    EXPECT_EQ(r.verse, c.want.verse) << c.text << " -> " << describe(refs);
    EXPECT_EQ(r.verse_end, c.want.verse_end) << c.text << " -> " << describe(refs);
    EXPECT_EQ(r.confidence, c.want.confidence) << c.text << " -> " << describe(refs);
  }
}

TEST(DetectReferences, NothingWhereNoReferenceWasSaid) {
  const char* texts[] = {
      "",
      "John",                      // a name alone
      "Genesys",                   // no number follows
      "Genesys is a band",
      "Jude chapter 3",            // Jude has one chapter
      "Jude 30",                   // and 25 verses
      "John 0 3",
      "John 3 people",             // a quantity
      "Acts 2 years later",
      "we waited John 5 days",
      "Mark 10 dollars",
      "John 4294967295",           // no split names a verse
      "chapter 3 verse 16",        // no book
      "3:16",
      "the gospel of 3",
      "fifth Kings 2 3",           // only 1 to 3 lead a name
      "John : 3 16",               // a colon before any number stops the numbers
  };
  for (const char* text : texts)
    EXPECT_EQ(describe(detect_references(names_engine(), text)), "") << text;
}

TEST(DetectReferences, SeveralReferencesInTextOrder) {
  const auto refs = detect_references(
      names_engine(), "we read Genesis 1:1 and then John 3:16 to 18, and also Romans 8");
  EXPECT_EQ(describe(refs), "GEN 1:1 c2; JHN 3:16-18 c2; ROM 8 c1 end; ");

  // A confidence-0 find resumes right after the name, so its numbers are read
  // again: here the 3 leads "3 John".
  EXPECT_EQ(describe(detect_references(names_engine(), "John 3 John 3:16")),
            "JHN 3 c0; 3JN 1:3 c2 end; ");
  EXPECT_EQ(describe(detect_references(names_engine(), "Mark 4 and Mark 4:3")),
            "MRK 4 c0; MRK 4:3 c2 end; ");
}

TEST(DetectReferences, AtEndAndInexactFlags) {
  struct Case {
    const char* text;
    bool at_end;
    bool inexact;
  };
  const Case cases[] = {
      {"it ends with John 3 16", true, false},
      {"John 3 16 says", false, false},
      {"John 3 16 to 18", true, false},
      {"Exudus 3 14", true, true},
      {"Genesys 1 1 again", false, true},
  };
  for (const Case& c : cases) {
    const auto refs = detect_references(names_engine(), c.text);
    ASSERT_EQ(refs.size(), 1u) << c.text;
    EXPECT_EQ(refs[0].at_end, c.at_end) << c.text;
    EXPECT_EQ(refs[0].inexact, c.inexact) << c.text;
  }
}

TEST(DetectReferences, ConfidenceClassesOfAmbiguousAndInexactNames) {
  // Table of the confidence rules: the markers seen, verse or chapter, the
  // name's kind, and cue or colon.
  struct Case {
    const char* text;
    int confidence;
  };
  const Case cases[] = {
      {"Mark chapter 4", 1},          // chapter word, no verse, exact
      {"Exudus chapter 3", 0},        // chapter word, no verse, inexact
      {"Exudus chapter 3 verse 2", 2},
      {"see Exudus 3 14", 2},         // inexact, verse, cue
      {"Exudus 3:14", 2},             // inexact, verse, colon
      {"Mark 4 3", 2},                // ambiguous, verse, two numbers
      {"Mark 43", 1},                 // ambiguous, verse from a split, one number
      {"Romans 828", 2},              // not ambiguous
      {"Mark 4", 0},                  // ambiguous chapter, no cue
      {"gospel of Mark 4", 1},        // cue word
      {"Exudus 3", 0},                // inexact chapter
  };
  for (const Case& c : cases) {
    const auto refs = detect_references(names_engine(), c.text);
    ASSERT_FALSE(refs.empty()) << c.text;
    EXPECT_EQ(refs[0].confidence, c.confidence) << c.text << " -> " << describe(refs);
  }
}

TEST(DetectReferences, EveryFindLiesInsideTheCanon) {
  // Numbers beyond any book: chapters, verses and digit runs are checked
  // against the canon; verse_end alone may pass the chapter's end.
  const auto refs = detect_references(
      names_engine(),
      "John 22 1, John 21 26, John 3 37, Psalm 151, Psalm 1 51 1, Obadiah 1 22, Jude 4294967295, "
      "John 4294967295, Revelation 22 21 to 99");
  for (const auto& r : refs) {
    const auto& book = *std::find_if(names_engine().books.books.begin(), names_engine().books.books.end(),
                                     [&](const CanonBook& b) { return b.id == r.book_id; });
    ASSERT_GE(r.chapter, 1u);
    ASSERT_LE(r.chapter, book.last_verses.size());
    if (r.verse) {
      EXPECT_GE(*r.verse, 1u);
      EXPECT_LE(*r.verse, book.last_verses[r.chapter - 1]);
    }
  }
  EXPECT_EQ(describe(refs),
            "JHN 2:2 c2; JHN 21 c0; JHN 3 c0; PSA 15:1 c2; PSA 1 c1; REV 22:21-99 c2 end; ");
}

TEST(MatchBookAt, NamesOrdinalsAndFallbacks) {
  const ScriptureEngine& engine = names_engine();
  struct Case {
    const char* text;
    std::size_t position;
    std::optional<const char*> book;  // nothing: no match
    std::size_t next;
    bool inexact;
    bool ambiguous;
  };
  const Case cases[] = {
      {"john 3", 0, "JHN", 1, false, true},
      {"1 john 3", 0, "1JN", 2, false, true},
      {"romans 8", 0, "ROM", 1, false, false},
      {"song of songs 2", 0, "SNG", 3, false, false},
      {"song 2", 0, "SNG", 1, false, false},
      {"exudus 3", 0, "EXO", 1, true, false},
      {"genesys 1", 0, "GEN", 1, true, false},
      {"genesys chapter", 0, "GEN", 1, true, false},
      {"genesys verse", 0, "GEN", 1, true, false},
      {"genesys is", 0, std::nullopt, 0, false, false},
      {"genesys", 0, std::nullopt, 0, false, false},
      {"gens 1", 0, std::nullopt, 0, false, false},  // under 5 bytes: no similar spelling
      {"4 john", 0, std::nullopt, 0, false, false},
      {"1", 0, std::nullopt, 0, false, false},
      {"3 : 16", 1, std::nullopt, 0, false, false},
      {"john", 5, std::nullopt, 0, false, false},
      {"first corintheans 13", 0, "1CO", 2, true, false},
  };
  for (const Case& c : cases) {
    const auto tokens = tokenize(c.text);
    const auto match = match_book_at(engine, tokens, c.position);
    ASSERT_EQ(match.has_value(), c.book.has_value()) << c.text;
    if (!match) continue;
    EXPECT_EQ(engine.books[match->book_index].id, *c.book) << c.text;
    EXPECT_EQ(match->next, c.next) << c.text;
    EXPECT_EQ(match->inexact, c.inexact) << c.text;
    EXPECT_EQ(match->ambiguous, c.ambiguous) << c.text;
  }
}

TEST(ReferencesInText, SortedByteWiseEachKeyOnce) {
  const ScriptureEngine& engine = names_engine();
  using Keys = std::vector<std::string>;
  EXPECT_EQ(references_in_text(engine, "John 3:16 and Romans 8 and John 3:16"), Keys{"JHN 3:16"});
  EXPECT_EQ(references_in_text(engine, "Psalm 23:1 and Genesis 1:1"), (Keys{"GEN 1:1", "PSA 23:1"}));
  EXPECT_EQ(references_in_text(engine, "Psalm 23:1 and Psalm 119:1"), (Keys{"PSA 119:1", "PSA 23:1"}));
  EXPECT_EQ(references_in_text(engine, "John 3:16 to 18"), Keys{"JHN 3:16"});
  EXPECT_EQ(references_in_text(engine, "John 3"), Keys{});  // a chapter gives no key
  EXPECT_EQ(references_in_text(engine, ""), Keys{});
}

TEST(Similarity, JaroWinklerAndLevenshtein) {
  struct Case {
    const char32_t* a;
    const char32_t* b;
    double jw;
    double nl;
  };
  const Case cases[] = {
      {U"", U"", 1.0, 1.0},
      {U"", U"abc", 0.0, 0.0},
      {U"abc", U"abc", 1.0, 1.0},
      {U"martha", U"marhta", 0.9611111, 1.0 - 2.0 / 6},
      {U"dixon", U"dicksonx", 0.8133333, 1.0 - 4.0 / 8},
      {U"genesys", U"genesis", 0.9428571, 1.0 - 1.0 / 7},
      {U"abc", U"xyz", 0.0, 0.0},
      {U"\u00E9xodus", U"exodus", 0.8888889, 1.0 - 1.0 / 6},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(jaro_winkler(c.a, c.b), c.jw, 1e-6);
    EXPECT_NEAR(normalized_levenshtein(c.a, c.b), c.nl, 1e-9);
  }
}

}  // namespace
}  // namespace scripture
