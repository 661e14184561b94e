// Figures for the text paths that run over whole translations (index
// building) or on every transcript segment. Prints timings; asserts only that
// the work happened.
#include "canon.h"
#include "normalize.h"
#include "terms.h"
#include "tokens.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace scripture {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Times the text functions over every verse of the built-in database and over a typical transcript
// segment, and prints each figure; it asserts only that rows, rules, books and output exist. The
// database path comes from the build directory environment variable, falling back to build
// relative to the working directory, and the test skips when the file is absent. Verse texts are
// read once and reused by text_words and tokenize. The parsed terms then feed both book-name
// building and the segment rewrites.
fs::path builtin_db() {
  const char* build = std::getenv("LUMARION_BUILD_DIR");
  return fs::path(build ? build : "build") / "bin" / "resources" / "bible.db";
}

// Reads the text column of every ChapterVerse row, across all translations. A failed open or
// prepare gives an empty list, and a NULL text is kept as an empty string so row counts stay
// whole. Finalize and close run on every path; SQLite accepts a null handle in both, and an open
// that fails can still hand back a handle that needs closing.
std::vector<std::string> verse_texts() {
  std::vector<std::string> texts;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(builtin_db().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT text FROM ChapterVerse", -1, &stmt, nullptr) == SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        texts.emplace_back(text ? text : "");
      }
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return texts;
}

// Elapsed wall time in fractional milliseconds, from a steady clock so the figures are not
// affected by clock changes.
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

TEST(ScriptureBenchmark, WholeTranslationsAndTranscripts) {
  if (!fs::exists(builtin_db())) GTEST_SKIP() << "built-in database not generated";
  auto start = Clock::now();
  const std::vector<std::string> texts = verse_texts();
  std::printf("read %zu verses: %.1f ms\n", texts.size(), ms_since(start));
  // Guards that the whole table was read rather than a fragment, before any timing of the text
  // functions is printed.
  ASSERT_GT(texts.size(), 60000u);

  start = Clock::now();
  std::size_t words = 0;
  for (const std::string& text : texts) words += text_words(text).size();
  const double words_ms = ms_since(start);
  std::printf("text_words over every verse: %zu words, %.1f ms (%.0f ns/word)\n", words, words_ms,
              words_ms * 1e6 / static_cast<double>(words));

  start = Clock::now();
  std::size_t tokens = 0;
  for (const std::string& text : texts) tokens += tokenize(text).size();
  std::printf("tokenize over every verse: %zu tokens, %.1f ms\n", tokens, ms_since(start));

  start = Clock::now();
  auto terms = parse_terms(embedded_terms_text());
  ASSERT_TRUE(terms) << terms.error();
  std::printf("parse_terms: %zu rules, %.2f ms\n", terms->rules.size(), ms_since(start));

  start = Clock::now();
  auto canon = Canon::load(builtin_db(), "eng_kjv");
  ASSERT_TRUE(canon) << canon.error();
  std::printf("Canon::load eng_kjv: %zu books, %.2f ms\n", canon->size(), ms_since(start));

  start = Clock::now();
  const BookNames names = build_book_names(*canon, terms->homophones);
  std::printf("build_book_names: %zu first words, %.2f ms\n", names.name_lookup.size(),
              ms_since(start));

  // A transcript segment as the speech session hands it over, about once a second.
  const std::string segment =
      "and if you turn with me to first corinthians thirteen four to seven and then jon 3 16 "
      "the lord is my shepherd psalm twenty three verse one";
  // Enough rounds that one round's time is measurable. The total in ms times 1000 / kRounds gives
  // microseconds per segment.
  constexpr int kRounds = 2000;
  start = Clock::now();
  std::size_t bytes = 0;
  // Sums token counts so the loop's result is used and checked below.
  for (int i = 0; i < kRounds; ++i) bytes += tokenize(apply_rules(terms->rules, segment)).size();
  const double per_segment = ms_since(start) * 1000.0 / kRounds;
  std::printf("apply_rules + tokenize of a %zu-byte segment: %.1f us\n", segment.size(),
              per_segment);
  EXPECT_GT(bytes, 0u);

  // Repeats the segment plus a space until the string reaches at least 1 MiB.
  const std::string megabyte = [&] {
    std::string out;
    while (out.size() < (1u << 20)) out += segment + ' ';
    return out;
  }();
  start = Clock::now();
  const std::string rewritten = apply_rules(terms->rules, megabyte);
  std::printf("apply_rules over 1 MiB: %.1f ms\n", ms_since(start));
  EXPECT_FALSE(rewritten.empty());
}

}  // namespace
}  // namespace scripture
