// Checks of the generated built-in bible.db: what the Bible library, the
// scripture engine and the pages rely on.
#include <sqlite3.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bible_fixture.h"

namespace fs = std::filesystem;

namespace {

// Owns one read-only SQLite handle for a test; an open failure is reported without stopping the
// test, and later queries then fail on their own.
class ReadOnlyDb {
 public:
  explicit ReadOnlyDb(const fs::path& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(db_);
    }
  }
  ~ReadOnlyDb() { sqlite3_close(db_); }

  // All rows of a query, each column as text ("NULL" for NULL).
  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    // A statement that fails to prepare is reported and yields no rows.
    std::vector<std::vector<std::string>> out;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return out;
    }
    // Steps until the result is no longer a row; a step error ends the loop the same way as the
    // end of the results.
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        // Length comes from sqlite3_column_bytes, read after sqlite3_column_text, so embedded
        // marker bytes are kept; a real NULL and the text "NULL" look the same.
        row.push_back(text ? std::string(text, sqlite3_column_bytes(stmt, i)) : "NULL");
      }
      out.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    return out;
  }
  std::string value(const std::string& sql) {
    auto r = rows(sql);
    // "<no row>" makes a missing row show up as a readable mismatch in EXPECT_EQ.
    return r.empty() || r[0].empty() ? "<no row>" : r[0][0];
  }

 private:
  sqlite3* db_ = nullptr;
};

// Both paths come from build-time macros: the generated database and its generator.
const fs::path kDb = LUMARION_BIBLE_DB;
const fs::path kGenerator = MAKE_BIBLE_DB;
// The marker bytes kJesusStart and kJesusEnd as strings, for building expected texts.
const std::string S = "\x1e", E = "\x1f";

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Whole file in binary mode, for a byte-for-byte comparison.
  return {std::istreambuf_iterator<char>(in), {}};
}

int run(const std::string& command) {
  int status = std::system(command.c_str());
  // A command stopped by a signal gives -1 instead of an exit code.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Book codes in canon order with their chapter counts.
const std::array<std::pair<const char*, int>, 66> kCanon{{
    {"GEN", 50}, {"EXO", 40}, {"LEV", 27}, {"NUM", 36}, {"DEU", 34}, {"JOS", 24}, {"JDG", 21}, {"RUT", 4},
    {"1SA", 31}, {"2SA", 24}, {"1KI", 22}, {"2KI", 25}, {"1CH", 29}, {"2CH", 36}, {"EZR", 10}, {"NEH", 13},
    {"EST", 10}, {"JOB", 42}, {"PSA", 150}, {"PRO", 31}, {"ECC", 12}, {"SNG", 8}, {"ISA", 66}, {"JER", 52},
    {"LAM", 5}, {"EZK", 48}, {"DAN", 12}, {"HOS", 14}, {"JOL", 3}, {"AMO", 9}, {"OBA", 1}, {"JON", 4},
    {"MIC", 7}, {"NAM", 3}, {"HAB", 3}, {"ZEP", 3}, {"HAG", 2}, {"ZEC", 14}, {"MAL", 4}, {"MAT", 28},
    {"MRK", 16}, {"LUK", 24}, {"JHN", 21}, {"ACT", 28}, {"ROM", 16}, {"1CO", 16}, {"2CO", 13}, {"GAL", 6},
    {"EPH", 6}, {"PHP", 4}, {"COL", 4}, {"1TH", 5}, {"2TH", 3}, {"1TI", 6}, {"2TI", 4}, {"TIT", 3},
    {"PHM", 1}, {"HEB", 13}, {"JAS", 5}, {"1PE", 5}, {"2PE", 3}, {"1JN", 5}, {"2JN", 1}, {"3JN", 1},
    {"JUD", 1}, {"REV", 22},
}};

TEST(BibleDb, HoldsTwoTranslationsWithTheirVerseCounts) {
  ReadOnlyDb db(kDb);
  EXPECT_EQ(db.rows("SELECT id, englishName, shortName FROM Translation ORDER BY englishName"),
            (std::vector<std::vector<std::string>>{{"eng_kjv", "King James Version", "KJV"},
                                                   {"eng_web", "World English Bible", "WEB"}}));
  // 31102 KJV verses minus the 7 keys missing from the WEB plus the 3 it alone has gives the 31098
  // expected here, matching the lists checked in KnownVerses.
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM ChapterVerse WHERE translationId = 'eng_kjv'"), "31102");
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM ChapterVerse WHERE translationId = 'eng_web'"), "31098");
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM ChapterVerse WHERE translationId NOT IN ('eng_kjv', 'eng_web')"), "0");
  // Each (translation, book, chapter, verse) key occurs at most once.
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM (SELECT 1 FROM ChapterVerse "
                     "GROUP BY translationId, bookId, chapterNumber, number HAVING COUNT(*) > 1)"),
            "0");
}

TEST(BibleDb, AllBooksInCanonOrderWithChapterCounts) {
  ReadOnlyDb db(kDb);
  for (const char* translation : {"eng_kjv", "eng_web"}) {
    SCOPED_TRACE(translation);
    auto books = db.rows(std::string("SELECT id, \"order\", numberOfChapters, commonName FROM Book "
                                     "WHERE translationId = '") + translation + "' ORDER BY \"order\"");
    // Row i must be book i+1 of kCanon with its chapter count and a non-NULL name.
    ASSERT_EQ(books.size(), 66u);
    for (std::size_t i = 0; i < books.size(); ++i) {
      EXPECT_EQ(books[i][0], kCanon[i].first);
      EXPECT_EQ(books[i][1], std::to_string(i + 1));
      EXPECT_EQ(books[i][2], std::to_string(kCanon[i].second)) << books[i][0];
      EXPECT_NE(books[i][3], "NULL");
    }
    // Every chapter from 1 to numberOfChapters has verses, and none beyond.
    EXPECT_EQ(db.value(std::string("SELECT COUNT(*) FROM Book b WHERE b.translationId = '") + translation +
                       "' AND b.numberOfChapters <> (SELECT COUNT(DISTINCT chapterNumber) FROM ChapterVerse cv "
                       "WHERE cv.translationId = b.translationId AND cv.bookId = b.id AND cv.chapterNumber "
                       "BETWEEN 1 AND b.numberOfChapters)"),
              "0");
    // Verses with no matching book, a chapter past numberOfChapters, or a verse number below 1.
    EXPECT_EQ(db.value(std::string("SELECT COUNT(*) FROM ChapterVerse cv LEFT JOIN Book b ON b.id = cv.bookId "
                                   "AND b.translationId = cv.translationId WHERE cv.translationId = '") +
                       translation + "' AND (b.id IS NULL OR cv.chapterNumber > b.numberOfChapters OR cv.number < 1)"),
              "0");
  }
  EXPECT_EQ(db.rows("SELECT commonName FROM Book WHERE id IN ('PSA', 'SNG', '1JN', 'REV') AND translationId = "
                    "'eng_kjv' ORDER BY \"order\""),
            (std::vector<std::vector<std::string>>{{"Psalms"}, {"Song of Solomon"}, {"1 John"}, {"Revelation"}}));
}

TEST(BibleDb, VerseTextsArePlain) {
  ReadOnlyDb db(kDb);
  auto verses = db.rows("SELECT translationId || ' ' || bookId || ' ' || chapterNumber || ':' || number, text, "
                        "typeof(text) FROM ChapterVerse");
  // 31102 + 31098 = 62200, both translations together.
  ASSERT_EQ(verses.size(), 62200u);
  int bad = 0;
  for (const auto& v : verses) {
    const std::string& t = v[1];
    std::string why;
    // typeof catches text stored as a BLOB, which rows would still return as a string.
    if (v[2] != "text" || t.empty()) why = "empty or not text";
    else if (t.find_first_of("<>\\") != std::string::npos) why = "markup or USFM code";
    else if (t.find("lemma") != std::string::npos || t.find("strong:H") != std::string::npos ||
             t.find("strong:G") != std::string::npos)
      why = "Strong's tag";
    else if (t.find("  ") != std::string::npos || t.front() == ' ' || t.back() == ' ') why = "spacing";
    else if (t.find("\xC2\xB6") != std::string::npos) why = "pilcrow";
    else {
      // Stricter than text_problem: any H or G followed by a digit counts, whatever comes before
      // it.
      for (std::size_t i = 0; i + 1 < t.size() && why.empty(); ++i) {
        if ((t[i] == 'H' || t[i] == 'G') && std::isdigit(static_cast<unsigned char>(t[i + 1]))) why = "Strong's number";
        if (static_cast<unsigned char>(t[i]) < 0x20 && t[i] != S[0] && t[i] != E[0]) why = "control character";
      }
      int depth = 0;
      for (char c : t) {
        // Depth counting catches nesting, an end before a start, and a run left open.
        if (c == S[0] && ++depth > 1) why = "nested marker";
        if (c == E[0] && --depth < 0) why = "unopened marker";
      }
      if (depth > 0) why = "unclosed marker";
    }
    // Every bad verse is counted but only the first 10 are printed.
    if (!why.empty() && ++bad <= 10) ADD_FAILURE() << v[0] << ": " << why << ": " << t;
  }
  EXPECT_EQ(bad, 0);
}

TEST(BibleDb, KnownVerses) {
  ReadOnlyDb db(kDb);
  struct Known {
    const char* translation;
    const char* book;
    int chapter, verse;
    std::string text;
  };
  const Known known[] = {
      {"eng_kjv", "GEN", 1, 1, "In the beginning God created the heaven and the earth."},
      {"eng_kjv", "PSA", 23, 1, "The LORD is my shepherd; I shall not want."},
      {"eng_kjv", "JHN", 3, 16,
       S + "For God so loved the world, that he gave his only begotten Son, that whosoever believeth in him should "
           "not perish, but have everlasting life." + E},
      {"eng_kjv", "JHN", 11, 35, "Jesus wept."},
      // A stray USFM code in the module.
      {"eng_kjv", "EXO", 6, 3,
       "And I appeared unto Abraham, unto Isaac, and unto Jacob, by the name of God Almighty, but by my name "
       "JEHOVAH was I not known to them."},
      {"eng_kjv", "ROM", 16, 27, "To God only wise, be glory through Jesus Christ for ever. Amen."},
      // A removed note glued these words in the module.
      {"eng_web", "GEN", 1, 1, "In the beginning, God created the heavens and the earth."},
      {"eng_web", "PSA", 23, 1, "Yahweh is my shepherd; I shall lack nothing."},
      {"eng_web", "JHN", 3, 16,
       S + "For God so loved the world, that he gave his only born Son, that whoever believes in him should not "
           "perish, but have eternal life." + E},
      // No space after the closing quote in the module.
      {"eng_web", "MAT", 3, 15,
       "But Jesus, answering, said to him, " + S +
           "\u201cAllow it now, for this is the fitting way for us to fulfill all righteousness.\u201d" + E +
           " Then he allowed him."},
      // The doxology the module packs into 14:23.
      {"eng_web", "ROM", 14, 23,
       "But he who doubts is condemned if he eats, because it isn\u2019t of faith; and whatever is not of faith is "
       "sin."},
      {"eng_web", "ROM", 14, 26, "to the only wise God, through Jesus Christ, to whom be the glory forever! Amen."},
      // The glossary the module appends.
      {"eng_web", "REV", 22, 21, "The grace of the Lord Jesus Christ be with all the saints. Amen."},
  };
  for (const Known& k : known) {
    // Each expected text must equal the stored one exactly, marker bytes included.
    EXPECT_EQ(db.value(std::string("SELECT text FROM ChapterVerse WHERE translationId = '") + k.translation +
                       "' AND bookId = '" + k.book + "' AND chapterNumber = " + std::to_string(k.chapter) +
                       " AND number = " + std::to_string(k.verse)),
              k.text)
        << k.translation << " " << k.book << " " << k.chapter << ":" << k.verse;
  }
  // Where the verse numbering of the two differs: verses the WEB leaves out,
  // and the doxology it numbers Romans 14:24-26.
  auto only_in = [&](const char* a, const char* b) {
    // EXCEPT keeps the keys of translation a that b lacks; ORDER BY 1, 2, 3 sorts chapter and
    // verse as numbers, so "ACT 8:37" comes before "ACT 15:34".
    return db.value(std::string("SELECT group_concat(bookId || ' ' || chapterNumber || ':' || number, ', ') FROM ("
                                "SELECT bookId, chapterNumber, number FROM ChapterVerse WHERE translationId = '") +
                    a + "' EXCEPT SELECT bookId, chapterNumber, number FROM ChapterVerse WHERE translationId = '" + b +
                    "' ORDER BY 1, 2, 3)");
  };
  EXPECT_EQ(only_in("eng_kjv", "eng_web"), "ACT 8:37, ACT 15:34, ACT 24:7, LUK 17:36, ROM 16:25, ROM 16:26, ROM 16:27");
  EXPECT_EQ(only_in("eng_web", "eng_kjv"), "ROM 14:24, ROM 14:25, ROM 14:26");
}

TEST(BibleDb, ChapterReadsUseTheIndex) {
  ReadOnlyDb db(kDb);
  // The query shape used to read one chapter with its book name.
  auto plan = db.rows(
      "EXPLAIN QUERY PLAN SELECT cv.number, cv.text, b.commonName, cv.bookId, cv.chapterNumber "
      "FROM ChapterVerse cv JOIN Book b ON b.id = cv.bookId AND b.translationId = cv.translationId "
      "WHERE cv.translationId = 'eng_kjv' AND cv.bookId = 'GEN' AND cv.chapterNumber = 1 ORDER BY cv.number");
  std::string text;
  // The last column of each plan row is its detail text.
  for (const auto& row : plan) text += row.back() + "\n";
  EXPECT_NE(text.find("SEARCH cv USING INDEX"), std::string::npos) << text;
  // A temporary B-tree would mean ORDER BY cv.number is sorted separately instead of coming from
  // the index.
  EXPECT_EQ(text.find("TEMP B-TREE"), std::string::npos) << text;
}

TEST(BibleDb, SampleFixtureMatchesTheRealTexts) {
  ReadOnlyDb db(kDb);
  // Each translation, book and verse in the fixture must match the generated database field for
  // field.
  fixtures::BibleSpec sample = fixtures::sample_bible();
  for (const auto& t : sample.translations)
    EXPECT_EQ(db.value("SELECT englishName || '|' || shortName FROM Translation WHERE id = '" + *t.id + "'"),
              *t.englishName + "|" + *t.shortName);
  for (const auto& b : sample.books)
    EXPECT_EQ(db.value("SELECT commonName || '|' || \"order\" || '|' || numberOfChapters FROM Book WHERE id = '" +
                       *b.id + "' AND translationId = '" + *b.translationId + "'"),
              *b.commonName + "|" + std::to_string(b.order) + "|" + std::to_string(b.numberOfChapters));
  for (const auto& v : sample.verses)
    EXPECT_EQ(db.value("SELECT text FROM ChapterVerse WHERE translationId = '" + *v.translationId +
                       "' AND bookId = '" + *v.bookId + "' AND chapterNumber = " + std::to_string(v.chapterNumber) +
                       " AND number = " + std::to_string(v.number)),
              *v.text)
        << *v.translationId << " " << *v.bookId << " " << v.chapterNumber << ":" << v.number;
}

TEST(BibleDb, GenerationIsDeterministicAndAtomic) {
  fs::path dir = fixtures::make_temp_dir("bible-db-test");
  fs::path again = dir / "bible.db";
  // A second run into a fresh directory must reproduce the built file byte for byte.
  ASSERT_EQ(run(kGenerator.string() + " " + again.string() + " > /dev/null"), 0);
  EXPECT_TRUE(file_bytes(again) == file_bytes(kDb)) << "a second run wrote different bytes";

  // A failing run (no modules) leaves neither a file nor a temporary behind.
  fs::path empty_sword = dir / "sword";
  // A SWORD directory with an empty mods.d gives the generator no modules, so it must exit
  // non-zero.
  fs::create_directories(empty_sword / "mods.d");
  fs::path failed = dir / "failed.db";
  EXPECT_NE(run(kGenerator.string() + " " + failed.string() + " --sword-dir " + empty_sword.string() +
                " > /dev/null 2>&1"),
            0);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  // Only the first run's file and the SWORD directory may remain: no failed.db and no temporary
  // file.
  EXPECT_EQ(names, (std::vector<std::string>{"bible.db", "sword"}));
  fs::remove_all(dir);
}

}  // namespace
