// Session-notes checks over the whole engine of the built-in database: the
// prompts, the comparison of a note with its source, the repair or rejection
// of a note, and the log entries a summary leaves out.
#include "engine_support.h"
#include "session_notes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace scripture {
namespace {

using testing::full_engine;

std::string issues_of(std::string_view source, std::string_view note) {
  std::string out;
  for (const NoteIssue& issue : compare_note_citations(full_engine(), source, note))
    out += std::string(issue_kind_name(issue.kind)) + " [" + issue.text + "]; ";
  return out;
}

TEST(NotesSystemPrompt, OpeningRulesAndInstructions) {
  const std::string rules =
      "\nRefer to verses by reference only, and never write out the words of a verse unless the "
      "notes already quote them.\nNever add a reference, name or detail that is not in the notes.\n"
      "Output only the new note text, in plain text with no markdown symbols.";
  EXPECT_EQ(notes_system_prompt(NotesMode::Summarise, "ignored here"),
            "You summarise compiled session notes for a live Bible presentation operator. Produce a "
            "shorter version with the same facts; every scripture reference must remain." + rules);
  const std::string revise =
      "You revise compiled session notes for a live Bible presentation operator. Improve clarity, "
      "flow and organisation while keeping every scripture reference and every fact." + rules;
  EXPECT_EQ(notes_system_prompt(NotesMode::Revise, " \t shorter please \n"),
            revise + "\nFollow these revision instructions: shorter please");
  EXPECT_EQ(notes_system_prompt(NotesMode::Revise, " \n\t "), revise);
  EXPECT_EQ(notes_system_prompt(NotesMode::Revise, ""), revise);
}

TEST(CompareNoteCitations, ReferencesQuotationsAndVerseText) {
  struct Case {
    const char* source;
    const char* note;
    const char* issues;
  };
  const Case cases[] = {
      {"We read Romans 8:28.", "We read Romans 8:28.", ""},
      {"We read Romans 8:28.", "We read John 3:16 and Romans 8:28.", "ExtraReference [JHN 3:16]; "},
      {"", "Romans 8:28 and Genesis 1:1", "ExtraReference [GEN 1:1]; ExtraReference [ROM 8:28]; "},
      // A chapter alone is no citation.
      {"", "Read Romans 8 tonight", ""},
      // Quotations: contained whole-word in the source whatever the spelling.
      {"Jesus said you will love your neighbour as yourself",
       "He quoted \"Thou shalt love thy neighbour\" to us", ""},
      {"Jesus said you will love your neighbour",
       "He quoted \u201CThou shalt love thy neighbour\u201D to us", ""},
      {"we talked about love", "He said \"love one another as I have\" today",
       "UnsupportedQuote [love one another as I have]; "},
      {"we talked about love", "He said \"love one another\" today", ""},  // three words
      {"we talked about love", "He said \"love one another as I have", ""},  // never closed
      {"we talked about loveliness", "\"we talked about love\"",
       "UnsupportedQuote [we talked about love]; "},  // whole words only
      {"", "\"a b c d\" and \"a b c d\"", "UnsupportedQuote [a b c d]; "},  // equal runs collapse
      {"", "\u201Da b c d\u201D", ""},  // a closing mark opens nothing
      // Verse wording in a sentence needs the verse cited in the source.
      {"We spoke about love.", "God so loved the world that he gave his only begotten son.",
       "UncitedVerseText [JHN 3:16]; "},
      {"We read John 3:16.", "God so loved the world that he gave his only begotten son.", ""},
      {"We spoke about love.", "God so loved the world. That he gave his only begotten son.", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(issues_of(c.source, c.note), c.issues) << c.note;
}

TEST(StripQuotedVerseText, RepairsOrRejects) {
  struct Case {
    const char* source;
    const char* note;
    std::optional<std::string> kept;
  };
  const Case cases[] = {
      // No issue: unchanged, whatever it holds.
      {"anything", "   ", std::string("   ")},
      {"We read John 3:16", "We read John 3:16\r\nand prayed\n", std::string("We read John 3:16\r\nand prayed\n")},
      // The dangling introduction goes with the quotation.
      {"We read John 3:16 this morning",
       "John 3:16, which says \"For God so loved the world that he gave\"", std::string("John 3:16")},
      {"Romans 8:28 was read",
       "Paul writes in Romans 8:28, which states: \u201Call things work together for good\u201D\nAmen",
       std::string("Paul writes in Romans 8:28\nAmen")},
      {"Romans 8:28 was read", "Romans 8:28 reads - \"all things work together for good\"",
       std::string("Romans 8:28")},
      // Lines citing what the source lacks are dropped.
      {"We read Romans 8:28", "We read Romans 8:28\r\nAlso John 3:16\nPray daily",
       std::string("We read Romans 8:28\nPray daily")},
      {"We read Romans 8:28", "Also John 3:16\nand Genesis 1:1", std::nullopt},
      // Blank after the repair, or a quotation in mixed marks that cannot be removed.
      {"nothing", "\"one two three four\"", std::nullopt},
      {"nothing", "\u201Cone two three four\"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(strip_quoted_verse_text(full_engine(), c.source, c.note), c.kept) << c.note;
  }
}

TEST(FindMissingEntries, ReferencesThenQueries) {
  const std::vector<NoteEntry> entries = {
      {"John 3:16 For God so loved", std::nullopt},
      {"Romans 8:28", std::nullopt},
      {"worship", std::string("Grace")},
      {"announcements", std::nullopt},
      {"prayer", std::string("   ")},
      {"psalm reading", std::string(" Shepherd ")},
      {"Genesis 1:1 and John 3:16", std::nullopt},
  };
  EXPECT_EQ(find_missing_entries(full_engine(), entries, "We read John 3:16 and spoke about grace"),
            (std::vector<std::size_t>{1, 5, 6}));
  EXPECT_EQ(find_missing_entries(full_engine(), {}, "anything"), std::vector<std::size_t>{});
}

TEST(NoteWords, NormalisedFormAndCount) {
  EXPECT_EQ(normalized_note_form(""), "  ");
  EXPECT_EQ(normalized_note_form("Thou walkest, ye!"), " you walk you ");
  EXPECT_EQ(normalized_note_form("don\u2019t stop"), " dont stop ");
  EXPECT_EQ(note_word_count("one, two; three\u2014four"), 4u);
}

}  // namespace
}  // namespace scripture
