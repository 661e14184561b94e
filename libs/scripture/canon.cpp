/*
 * Loads one translation's book canon from a SQLite database and builds the lookup that turns book
 * names into book indexes. Canon::load checks the path, opens the file read-only and hands the
 * connection to canon_query, which runs the book statement once and then reruns one prepared
 * chapter statement for each book. build_book_names normalises each common name and files it, the
 * built-in aliases and the homophones through add_book_name, then orders every candidate list by
 * word count. first_fitting_candidate scans those lists in order, so longer names are tried before
 * shorter ones.
 */
#include "canon.h"

#include "sqlite_rows.h"
#include "unicode.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <memory>

namespace scripture {

namespace {

using namespace std::string_view_literals;
using sqlite::DbHandle;
using sqlite::read_text;
using sqlite::read_u16;
using sqlite::StmtHandle;

std::string db_error(sqlite3* db) { return sqlite3_errmsg(db); }

// On failure the partly built statement is finalized (finalize on null does nothing) and the
// connection's message is returned; on success the handle owns the statement.
rt::Result<StmtHandle> prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) !=
      SQLITE_OK) {
    sqlite3_finalize(stmt);
    return rt::err(db_error(db));
  }
  return StmtHandle(stmt);
}

// The explicit length means `text` need not be nul-terminated, and SQLITE_TRANSIENT makes SQLite
// copy the bytes, so the view may die before the statement steps.
bool bind_text(sqlite3_stmt* stmt, int index, std::string_view text) {
  return sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()),
                           SQLITE_TRANSIENT) == SQLITE_OK;
}

// "order" is quoted because it is an SQL keyword; the row order fixes every book index.
constexpr std::string_view kBooksSql =
    "SELECT id, commonName FROM Book WHERE translationId = ?1 ORDER BY \"order\"";
// One row per chapter that has verses, carrying its highest verse number; a chapter with no rows
// gets no entry at all.
constexpr std::string_view kChaptersSql =
    "SELECT chapterNumber, MAX(number) FROM ChapterVerse\n"
    "             WHERE translationId = ?1 AND bookId = ?2\n"
    "             GROUP BY chapterNumber ORDER BY chapterNumber";

// `names` views one of the namespace-scope arrays below, which live for the whole program.
struct AliasEntry {
  std::string_view id;
  std::span<const std::string_view> names;
};

constexpr std::array<std::string_view, 2> kPsa{"psalm"sv, "psalms"sv};
constexpr std::array<std::string_view, 2> kAct{"act"sv, "acts"sv};
constexpr std::array<std::string_view, 5> kSng{"song of solomon"sv, "song of songs"sv,
                                               "songs of solomon"sv, "song"sv, "canticles"sv};
constexpr std::array<std::string_view, 2> kRev{"revelations"sv, "revelation"sv};
constexpr std::array<std::string_view, 2> kPro{"proverb"sv, "proverbs"sv};
constexpr std::array<std::string_view, 1> kEcc{"ecclesiastes"sv};
constexpr std::array<std::string_view, 1> kPhm{"philemon"sv};
constexpr std::array<std::string_view, 1> kPhp{"philippians"sv};

// Searched linearly by exact id, so "psa" finds nothing where "PSA" does.
const std::array<AliasEntry, 8> kAliases{{
    {"PSA"sv, kPsa}, {"ACT"sv, kAct}, {"SNG"sv, kSng}, {"REV"sv, kRev},
    {"PRO"sv, kPro}, {"ECC"sv, kEcc}, {"PHM"sv, kPhm}, {"PHP"sv, kPhp},
}};

// `at` keeps the byte offset before next_code_point advances `i`, so a word ends at the first byte
// of the white space. Example: "  song  of " gives {"song", "of"}; runs and edges of white space
// yield no empty words.
std::vector<std::string> split_white_space(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  std::size_t start = 0;
  bool in_word = false;
  while (i < text.size()) {
    const std::size_t at = i;
    const bool space = unicode::is_white_space(unicode::next_code_point(text, i));
    if (space && in_word) {
      words.emplace_back(text.substr(start, at - start));
      in_word = false;
    } else if (!space && !in_word) {
      start = at;
      in_word = true;
    }
  }
  if (in_word) words.emplace_back(text.substr(start));
  return words;
}

// Allows one leading '+', then ASCII digits only. The value is built in 64 bits and rejected as
// soon as it passes 4294967295, so "4294967296" fails instead of wrapping; "" and "+" give
// nothing.
std::optional<std::uint32_t> parse_ordinal(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char ch : piece) {
    if (ch < '0' || ch > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(ch - '0');
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

rt::Result<Canon> Canon::load(const std::filesystem::path& db_path,
                              std::string_view translation_id) {
  const std::string& path = db_path.native();
  // A nul would cut the path short at c_str() and open a different file.
  if (const auto nul = path.find('\0'); nul != std::string::npos)
    return rt::err("nul byte found in provided data at position: " + std::to_string(nul));
  if (!unicode::is_valid_utf8(path)) return rt::err("Invalid path: " + unicode::sanitize_utf8(path));

  // Read-only: opening with creation allowed would leave an empty bible.db
  // behind a missing file and turn "cannot open" into a misleading
  // "no such table" on every later start.
  sqlite3* raw = nullptr;
  // SQLITE_OPEN_URI also accepts file: URIs; SQLITE_OPEN_NOMUTEX leaves this connection
  // unserialised, so one thread at a time may use it.
  const int rc = sqlite3_open_v2(path.c_str(), &raw,
                                 SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  // Taken even on failure, because sqlite3_open_v2 can return a handle that still must be closed
  // and that holds the best error text.
  DbHandle db(raw);
  if (rc != SQLITE_OK) return rt::err(raw ? db_error(raw) : std::string(sqlite3_errstr(rc)));
  return canon_query(db.get(), translation_id);
}

rt::Result<Canon> canon_query(sqlite3* db, std::string_view translation_id) {
  Canon canon;
  {
    auto stmt = prepare(db, kBooksSql);
    if (!stmt) return rt::err(stmt.error());
    if (!bind_text(stmt->get(), 1, translation_id)) return rt::err(db_error(db));
    while (true) {
      const int step = sqlite3_step(stmt->get());
      if (step == SQLITE_DONE) break;
      if (step != SQLITE_ROW) return rt::err(db_error(db));
      auto id = read_text(stmt->get(), 0);
      if (!id) return rt::err(id.error());
      auto name = read_text(stmt->get(), 1);
      if (!name) return rt::err(name.error());
      // last_verses stays empty here; the second statement fills it.
      canon.books.push_back({std::string(*id), std::string(*name), {}});
    }
  }

  auto stmt = prepare(db, kChaptersSql);
  if (!stmt) return rt::err(stmt.error());
  for (CanonBook& book : canon.books) {
    // Reset and cleared before each book so the one prepared statement reruns with fresh
    // parameters.
    sqlite3_reset(stmt->get());
    sqlite3_clear_bindings(stmt->get());
    if (!bind_text(stmt->get(), 1, translation_id) || !bind_text(stmt->get(), 2, book.id))
      return rt::err(db_error(db));
    while (true) {
      const int step = sqlite3_step(stmt->get());
      if (step == SQLITE_DONE) break;
      if (step != SQLITE_ROW) return rt::err(db_error(db));
      // Only column 1 is kept; the chapter number itself is implied by the entry's position.
      auto last = read_u16(stmt->get(), 1);
      if (!last) return rt::err(last.error());
      book.last_verses.push_back(*last);
    }
  }
  return canon;
}

// Splits only at the first space. Example: "1 Samuel" gives ordinal 1 and "samuel"; "Song of
// Solomon" keeps "song of solomon", since "song" is no number; a name starting with a space or
// having none is kept whole.
NormalizedBookName normalize_book_name(std::string_view common_name) {
  std::string lowered = unicode::to_lower(common_name);
  const std::size_t space = lowered.find(' ');
  if (space == std::string::npos || space == 0) return {std::nullopt, std::move(lowered)};
  auto ordinal = parse_ordinal(std::string_view(lowered).substr(0, space));
  if (!ordinal) return {std::nullopt, std::move(lowered)};
  return {ordinal, lowered.substr(space + 1)};
}

std::span<const std::string_view> builtin_book_aliases(std::string_view book_id) {
  // Every id in kAliases has three bytes, so other sizes cannot match.
  if (book_id.size() != 3) return {};
  for (const AliasEntry& entry : kAliases)
    if (entry.id == book_id) return entry.names;
  return {};
}

void add_book_name(NameLookup& lookup, std::string_view name, std::size_t book_index,
                   std::optional<std::uint32_t> ordinal, bool from_homophone) {
  std::vector<std::string> words = split_white_space(name);
  if (words.empty()) return;
  std::string key = words.front();
  // The whole word list is stored so matching can compare the later tokens too.
  lookup[std::move(key)].push_back({std::move(words), ordinal, book_index, from_homophone});
}

std::vector<std::pair<std::size_t, std::optional<std::uint32_t>>> books_named(
    const Canon& canon, std::string_view word) {
  std::vector<std::pair<std::size_t, std::optional<std::uint32_t>>> found;
  for (std::size_t index = 0; index < canon.books.size(); ++index) {
    const CanonBook& book = canon.books[index];
    NormalizedBookName normal = normalize_book_name(book.common_name);
    // A book is added at most once, even when several of its aliases equal `word`.
    bool named = normal.name == word;
    if (!named) {
      for (std::string_view alias : builtin_book_aliases(book.id))
        if (alias == word) named = true;
    }
    if (named) found.emplace_back(index, normal.ordinal);
  }
  return found;
}

BookNames build_book_names(const Canon& canon,
                           const std::map<std::string, std::string>& homophones) {
  BookNames out;
  out.book_names.reserve(canon.books.size());
  for (std::size_t index = 0; index < canon.books.size(); ++index) {
    const CanonBook& book = canon.books[index];
    NormalizedBookName normal = normalize_book_name(book.common_name);
    add_book_name(out.name_lookup, normal.name, index, normal.ordinal, false);
    for (std::string_view alias : builtin_book_aliases(book.id))
      add_book_name(out.name_lookup, alias, index, normal.ordinal, false);
    out.book_names.push_back({std::move(normal.name), index, normal.ordinal});
  }
  // A homophone reaches a book only when its correct word is a whole normalised name or alias, and
  // it takes that book's ordinal.
  for (const auto& [misheard, correct] : homophones) {
    for (const auto& [index, ordinal] : books_named(canon, correct))
      add_book_name(out.name_lookup, misheard, index, ordinal, true);
  }
  for (auto& [word, candidates] : out.name_lookup) {
    // Stable, so among names of equal length under one first word, common names stay before
    // aliases and aliases before homophones.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const NameCandidate& a, const NameCandidate& b) {
                       return a.words.size() > b.words.size();
                     });
  }
  return out;
}

const NameCandidate* first_fitting_candidate(const NameLookup& lookup,
                                             std::span<const Token> tokens,
                                             std::size_t position,
                                             std::optional<std::uint32_t> ordinal) {
  // Each candidate list is longest first, so the first fit is the longest one. Example: for tokens
  // "song of solomon 3", "song of solomon" is tried and returned before "song".
  if (position >= tokens.size() || !tokens[position].is_word()) return nullptr;
  const auto it = lookup.find(tokens[position].text);
  if (it == lookup.end()) return nullptr;
  for (const NameCandidate& candidate : it->second) {
    if (candidate.ordinal != ordinal) continue;
    // Skips names that would run past the last token.
    if (position + candidate.words.size() > tokens.size()) continue;
    bool fits = true;
    for (std::size_t k = 0; k < candidate.words.size() && fits; ++k)
      fits = tokens[position + k].is_word(candidate.words[k]);
    if (fits) return &candidate;
  }
  return nullptr;
}

}  // namespace scripture
