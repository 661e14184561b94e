// make-bible-db: writes the built-in bible.db from the SWORD modules of
// Debian's sword-text-kjv and sword-text-web.
//
//   make-bible-db OUTPUT [--sword-dir DIR]
//
// The output is byte-identical for the same modules and SQLite version: rows
// go in a fixed order, nothing time-dependent is stored, and the file is
// vacuumed with a fixed page size. It is written under a temporary name and
// renamed, so an interrupted run never leaves a partial database behind.
#include <sqlite3.h>
#include <unistd.h>

#include <swlog.h>
#include <swmgr.h>
#include <swmodule.h>
#include <versekey.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "books.h"
#include "osis_text.h"

namespace fs = std::filesystem;

namespace {

// id becomes the translationId of every row, the two names go into the Translation row, and module
// is the SWORD module name looked up in the manager.
struct TranslationSource {
  const char* id;
  const char* english_name;
  const char* short_name;
  const char* module;
};

// Translations are read and written in this order, and write_db indexes this array by each
// translation's position, so the two lists line up. The closing summary reports entries 0 and 1.
constexpr TranslationSource kTranslations[] = {
    {"eng_kjv", "King James Version", "KJV", "engKJV2006eb"},
    {"eng_web", "World English Bible", "WEB", "engWEB2015eb"},
};

// chapter and number come from the module's versification, except verses made by a split, which
// get the split's numbers.
struct Verse {
  int chapter;
  int number;
  std::string text;
};

// info points into kBooks, and chapters is the last chapter that holds any non-empty verse, not
// the versification's chapter count.
struct Book {
  const bibledb::BookInfo* info;
  int chapters = 0;
  std::vector<Verse> verses;
};

// The WEB numbers the Romans doxology 14:24-26 (its own note at 16:25 says
// so), but the module's versification has no such verses and packs all three
// into 14:23. Split them back at the words each verse starts with.
struct VerseSplit {
  const char* translation;
  const char* book;
  int chapter;
  int verse;
  std::vector<std::pair<int, const char*>> parts;  // verse number, first words
};

// Each part's words must occur exactly once in the text that remains, and not at its very start.
const std::vector<VerseSplit> kSplits = {
    {"eng_web", "ROM", 14, 23,
     {{24, "Now to him who is able to establish you"},
      {25, "but now is revealed"},
      {26, "to the only wise God"}}},
};

// Every error is thrown as runtime_error, which main reports before exiting with 1.
[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// Given 14:23 as "A Now to him... B but now is revealed C to the only wise God D", the pieces are
// 23 "A", 24 "Now to him... B", 25 "but now is revealed C" and 26 "to the only wise God D", with
// trailing spaces trimmed from each piece except the last.
void apply_splits(const char* translation, Book& book) {
  for (const VerseSplit& split : kSplits) {
    if (std::strcmp(split.translation, translation) != 0 || book.info->code != split.book) continue;
    auto it = book.verses.begin();
    while (it != book.verses.end() && !(it->chapter == split.chapter && it->number == split.verse)) ++it;
    if (it == book.verses.end()) fail(std::string("verse to split not found in ") + split.book);
    std::vector<Verse> pieces;
    std::string rest = it->text;
    int number = split.verse;
    for (const auto& [next_number, start] : split.parts) {
      std::size_t pos = rest.find(start);
      // A match at position 0 would leave an empty verse, and a second match would make the cut
      // ambiguous, so both abort the run.
      if (pos == std::string::npos || pos == 0 || rest.find(start, pos + 1) != std::string::npos)
        fail(std::string("cannot split ") + split.book + " " + std::to_string(split.chapter) + ":" +
             std::to_string(split.verse) + " at \"" + start + "\"; has the module changed?");
      std::string head = rest.substr(0, pos);
      while (!head.empty() && head.back() == ' ') head.pop_back();
      pieces.push_back({split.chapter, number, head});
      rest = rest.substr(pos);
      number = next_number;
    }
    pieces.push_back({split.chapter, number, rest});
    auto next = it + 1;
    // A following verse in the same chapter numbered at or below the last piece would repeat a
    // location.
    if (next != book.verses.end() && next->chapter == split.chapter && next->number <= number)
      fail("split verses would collide with existing verses");
    // erase returns the position after the removed verse, so inserting there keeps the verses in
    // order.
    it = book.verses.erase(it);
    book.verses.insert(it, pieces.begin(), pieces.end());
  }
}

std::vector<Book> read_module(sword::SWMgr& mgr, const TranslationSource& source) {
  sword::SWModule* module = mgr.getModule(source.module);
  if (!module) fail(std::string("SWORD module ") + source.module + " is not installed");
  const char* markup = module->getConfigEntry("SourceType");
  // Only OSIS markup is accepted, because the raw entries are converted by osis_to_text.
  if (!markup || std::strcmp(markup, "OSIS") != 0) fail(std::string(source.module) + " is not an OSIS module");

  std::unique_ptr<sword::SWKey> key(module->createKey());
  auto* vk = dynamic_cast<sword::VerseKey*>(key.get());
  if (!vk) fail(std::string(source.module) + " is not a Bible text");
  // Intros off keeps book and chapter headings out of the walk, and normalizing off keeps set
  // positions from rolling into the next book or chapter.
  vk->setIntros(false);
  vk->setAutoNormalize(false);

  // Where each of our books sits in the module's versification.
  std::map<std::string, std::pair<int, int>, std::less<>> positions;
  // This maps each OSIS book name to its testament and book index. The std::less<> comparator lets
  // find take the string_view from kBooks directly.
  for (int testament = 1; testament <= 2; ++testament) {
    vk->setTestament(static_cast<char>(testament));
    for (int b = 1; b <= vk->getBookMax(); ++b) {
      vk->setBook(static_cast<char>(b));
      positions[vk->getOSISBookName()] = {testament, b};
    }
  }

  std::vector<Book> books;
  for (const bibledb::BookInfo& info : bibledb::kBooks) {
    auto pos = positions.find(info.osis);
    // Every canon book must be present; books the module has beyond these are ignored.
    if (pos == positions.end()) fail(std::string(source.module) + " has no book " + std::string(info.osis));
    Book book{&info, 0, {}};
    vk->setTestament(static_cast<char>(pos->second.first));
    vk->setBook(static_cast<char>(pos->second.second));
    int chapter_max = vk->getChapterMax();
    for (int c = 1; c <= chapter_max; ++c) {
      vk->setChapter(c);
      int verse_max = vk->getVerseMax();
      for (int v = 1; v <= verse_max; ++v) {
        vk->setVerse(v);
        module->setKey(*vk);
        // The raw entry skips SWORD's render filters, leaving all conversion to osis_to_text.
        std::string text = bibledb::osis_to_text(module->getRawEntry());
        // Verses the translation leaves out (their entry holds only a note).
        if (text.empty()) continue;
        book.verses.push_back({c, v, std::move(text)});
        book.chapters = c;
      }
    }
    // Splits run before validation, so the new pieces are checked too.
    apply_splits(source.id, book);
    for (const Verse& verse : book.verses) {
      // An empty result means the text is fine; anything else aborts with the full reference and
      // the text.
      std::string problem = bibledb::text_problem(verse.text);
      if (!problem.empty())
        fail(std::string(source.id) + " " + std::string(info.code) + " " + std::to_string(verse.chapter) + ":" +
             std::to_string(verse.number) + ": " + problem + ": " + verse.text);
    }
    if (book.verses.empty()) fail(std::string(source.id) + " has no verses in " + std::string(info.code));
    books.push_back(std::move(book));
  }
  return books;
}

class Db {
 public:
  explicit Db(const fs::path& path) {
    // A failed open can still set db_, which is why sqlite3_errmsg can report the cause.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
      fail("cannot create " + path.string() + ": " + sqlite3_errmsg(db_));
  }
  ~Db() { sqlite3_close(db_); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  void exec(const char* sql) {
    char* error = nullptr;
    // SQLite's message is copied before it is freed and the error is thrown.
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      std::string message = error ? error : sqlite3_errmsg(db_);
      sqlite3_free(error);
      fail(std::string("SQL failed: ") + message);
    }
  }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK) fail(sqlite3_errmsg(db_));
    return stmt;
  }
  // Each insert must finish in one step, and the statement is reset with its bindings cleared so
  // the next row starts unbound.
  void step_reset(sqlite3_stmt* stmt) {
    if (sqlite3_step(stmt) != SQLITE_DONE) fail(std::string("insert failed: ") + sqlite3_errmsg(db_));
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }

 private:
  sqlite3* db_ = nullptr;
};

void bind_text(sqlite3_stmt* stmt, int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, and the explicit length means no terminator is
  // needed.
  sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void write_db(const fs::path& path, const std::vector<std::vector<Book>>& translations) {
  Db db(path);
  // The page size is set before any table exists so that it takes effect. Journaling and syncing
  // are off because the file is a temporary that is deleted on failure, and BEGIN opens one
  // transaction for all the inserts.
  db.exec(
      "PRAGMA page_size = 4096;"
      "PRAGMA journal_mode = OFF;"
      "PRAGMA synchronous = OFF;"
      "CREATE TABLE Translation ("
      "\n  id TEXT NOT NULL PRIMARY KEY,"
      "\n  englishName TEXT,"
      "\n  shortName TEXT);"
      "\nCREATE TABLE Book ("
      "\n  id TEXT NOT NULL,"
      "\n  translationId TEXT NOT NULL,"
      "\n  commonName TEXT,"
      "\n  \"order\" INTEGER NOT NULL,"
      "\n  numberOfChapters INTEGER NOT NULL,"
      "\n  PRIMARY KEY (translationId, id));"
      "\nCREATE TABLE ChapterVerse ("
      "\n  translationId TEXT NOT NULL,"
      "\n  bookId TEXT NOT NULL,"
      "\n  chapterNumber INTEGER NOT NULL,"
      "\n  number INTEGER NOT NULL,"
      "\n  text TEXT NOT NULL);"
      "BEGIN;");
  // Each statement is prepared once and reused for every row.
  sqlite3_stmt* ins_translation = db.prepare("INSERT INTO Translation (id, englishName, shortName) VALUES (?, ?, ?)");
  sqlite3_stmt* ins_book = db.prepare(
      "INSERT INTO Book (id, translationId, commonName, \"order\", numberOfChapters) VALUES (?, ?, ?, ?, ?)");
  sqlite3_stmt* ins_verse = db.prepare(
      "INSERT INTO ChapterVerse (translationId, bookId, chapterNumber, number, text) VALUES (?, ?, ?, ?, ?)");
  for (std::size_t t = 0; t < translations.size(); ++t) {
    const TranslationSource& source = kTranslations[t];
    bind_text(ins_translation, 1, source.id);
    bind_text(ins_translation, 2, source.english_name);
    bind_text(ins_translation, 3, source.short_name);
    db.step_reset(ins_translation);
    int order = 0;
    for (const Book& book : translations[t]) {
      bind_text(ins_book, 1, book.info->code);
      bind_text(ins_book, 2, source.id);
      bind_text(ins_book, 3, book.info->name);
      // Order counts from 1 within each translation, following kBooks.
      sqlite3_bind_int(ins_book, 4, ++order);
      sqlite3_bind_int(ins_book, 5, book.chapters);
      db.step_reset(ins_book);
      for (const Verse& verse : book.verses) {
        bind_text(ins_verse, 1, source.id);
        bind_text(ins_verse, 2, book.info->code);
        sqlite3_bind_int(ins_verse, 3, verse.chapter);
        sqlite3_bind_int(ins_verse, 4, verse.number);
        bind_text(ins_verse, 5, verse.text);
        db.step_reset(ins_verse);
      }
    }
  }
  // The statements are finalized so that none is still open when the closing statements run.
  for (sqlite3_stmt* stmt : {ins_translation, ins_book, ins_verse}) sqlite3_finalize(stmt);
  // VACUUM cannot run inside a transaction, so it follows COMMIT. Building the unique index after
  // the data is one pass over the rows, and a repeated location fails the build.
  db.exec(
      "COMMIT;"
      // Chapter reads, single verses and the per-chapter verse counts.
      "CREATE UNIQUE INDEX ChapterVerse_location ON ChapterVerse (translationId, bookId, chapterNumber, number);"
      "VACUUM;");
}

int run(int argc, char** argv) {
  fs::path output;
  std::string sword_dir = "/usr/share/sword";
  // The arguments are one positional output and --sword-dir with its value. A second positional,
  // any other option or a --sword-dir with no value prints the usage and exits with 2.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--sword-dir" && i + 1 < argc) {
      sword_dir = argv[++i];
    } else if (!arg.empty() && arg[0] != '-' && output.empty()) {
      output = arg;
    } else {
      std::fprintf(stderr, "usage: make-bible-db OUTPUT [--sword-dir DIR]\n");
      return 2;
    }
  }
  if (output.empty()) {
    std::fprintf(stderr, "usage: make-bible-db OUTPUT [--sword-dir DIR]\n");
    return 2;
  }

  auto started = std::chrono::steady_clock::now();
  // SWORD messages below error level are silenced.
  sword::SWLog::getSystemLog()->setLogLevel(sword::SWLog::LOG_ERROR);
  // Only the given folder: modules in a user's ~/.sword must not change the build.
  sword::SWMgr mgr(sword_dir.c_str(), true, nullptr, false, false);

  std::vector<std::vector<Book>> translations;
  std::vector<std::size_t> counts;
  // Both translations are read in full before anything is written, so a module problem stops the
  // run before any file is touched.
  for (const TranslationSource& source : kTranslations) {
    translations.push_back(read_module(mgr, source));
    std::size_t n = 0;
    for (const Book& book : translations.back()) n += book.verses.size();
    counts.push_back(n);
  }

  fs::path temp = output;
  // The process id keeps concurrent runs from sharing a temporary, and any stale one is removed
  // first, with a missing file ignored through ec.
  temp += ".tmp" + std::to_string(getpid());
  std::error_code ec;
  fs::remove(temp, ec);
  try {
    write_db(temp, translations);
    // The temporary sits beside the output, so the rename replaces the output in one step.
    fs::rename(temp, output);
  } catch (...) {
    // On any exception the temporary is removed and the error passes on to main.
    fs::remove(temp, ec);
    throw;
  }

  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  std::printf("bible.db: %s %zu verses, %s %zu verses, %ju bytes, %lld ms\n", kTranslations[0].id, counts[0],
              kTranslations[1].id, counts[1], static_cast<std::uintmax_t>(fs::file_size(output)),
              static_cast<long long>(ms));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    // The exception's message goes to stderr, and the exit status is 1.
    std::fprintf(stderr, "make-bible-db: %s\n", e.what());
    return 1;
  }
}
