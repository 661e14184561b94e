/*
 * Reads, lists and fetches Bible databases. Each Bible is an SQLite file opened read-only, and its
 * tables are checked before it is used. refresh_translations rebuilds the library's translation
 * list from the built-in database and the user's Bibles folder, and it drops every cached
 * connection. connection_for then opens one BibleDb per file when it is first needed, and that
 * BibleDb keeps its prepared statements. Book, chapter, verse and search queries run through
 * for_each_row or step_once, which wrap each statement in a QueryBound time limit and a row cap.
 * The catalogue and download paths take the caller's library_lock only around library access, so
 * network transfers run without it.
 */
#include "bible.h"

#include "download.h"
#include "http.h"
#include "shell.h"

#include <sqlite3.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <system_error>

#ifndef LUMARION_CATALOG_HOST
// Build-time override of the catalogue host; default_catalog_url builds an https URL from it.
#define LUMARION_CATALOG_HOST "api.lumarionsys.com"
#endif

namespace lumarion {
namespace {

// ---- text helpers ----

// Decodes one UTF-8 code point at `i`; nothing when the bytes there are not
// valid UTF-8 (overlong forms, surrogates and values past U+10FFFF included).
std::optional<char32_t> decode_utf8(std::string_view s, size_t i, size_t& len) {
  // Precondition: i < s.size(). len is written only when a code point is returned, so a caller
  // that keeps scanning after a failure must set len itself, as lossy_utf8 and sanitize_file_name
  // do.
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    len = 1;
    return c;
  }
  size_t n;
  char32_t cp;
  // The lead byte gives the sequence length and its payload bits. For example, 0xC3 matches
  // 110xxxxx, so n = 2 and cp starts as 0x03.
  if ((c & 0xE0) == 0xC0) {
    n = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    cp = c & 0x07;
  } else {
    return std::nullopt;
  }
  // A sequence cut off by the end of the string fails rather than reading past it.
  if (i + n > s.size()) return std::nullopt;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // kMin is indexed by the sequence length. For the bytes C0 80, cp comes out as 0, which is below
  // kMin[2] = 0x80, so this overlong form is rejected.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  len = n;
  return cp;
}

// An empty string counts as valid. The first byte that does not decode makes the whole string
// invalid.
bool valid_utf8(std::string_view s) {
  for (size_t i = 0, len = 0; i < s.size(); i += len)
    if (!decode_utf8(s, i, len)) return false;
  return true;
}

// Invalid sequences become U+FFFD, one per undecodable byte.
std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0, len = 0; i < s.size(); i += len) {
    if (decode_utf8(s, i, len)) {
      out.append(s.substr(i, len));
    } else {
      out.append("\xEF\xBF\xBD");
      // Advancing by one byte gives one replacement per bad byte. "a\xFFb" becomes a, U+FFFD, b,
      // and a 3-byte sequence cut to 2 bytes gives two replacements.
      len = 1;
    }
  }
  return out;
}

// The Unicode White_Space code points, listed explicitly so that no locale or library is
// consulted.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Removes Unicode White_Space from both ends.
std::string_view trim_unicode(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t len = 0;
    auto cp = decode_utf8(s, start, len);
    // An undecodable byte at the front stops the trim, so it is kept along with everything after
    // it.
    if (!cp || !is_white_space(*cp)) break;
    start += len;
  }
  size_t end = s.size();
  while (end > start) {
    // Step back to the start of the last code point.
    size_t k = end - 1;
    while (k > start && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
    size_t len = 0;
    auto cp = decode_utf8(s, k, len);
    // The last code point must decode and end exactly at `end`. Otherwise trimming stops, so an
    // invalid tail is left in place.
    if (!cp || k + len != end || !is_white_space(*cp)) break;
    end = k;
  }
  return s.substr(start, end - start);
}

std::string lower_unicode(const std::string& s) {
  std::string out;
  // ICU lowercasing with the root locale applies no language-specific rules, so the result is the
  // same on every system.
  icu::UnicodeString::fromUTF8(s).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

// The path's native byte string, unchanged. Only file names pass through lossy_utf8 before they
// reach JSON.
std::string path_text(const fs::path& p) { return p.string(); }

std::optional<std::string> file_name_text(const fs::path& p) {
  // A path that ends in a separator has no file name; it gives nothing here and null in
  // file_name_json.
  if (!p.has_filename()) return std::nullopt;
  return lossy_utf8(p.filename().string());
}

Json file_name_json(const fs::path& p) {
  auto name = file_name_text(p);
  return name ? Json(*name) : Json(nullptr);
}

// ---- SQLite helpers ----

std::string db_error(sqlite3* db) { return sqlite3_errmsg(db); }

// A statement prepared for one use, finalised when it goes out of scope.
class OneShotStmt {
 public:
  // stmt_ stays null when preparing fails, and sqlite3_finalize on null is a no-op, so early
  // returns need no cleanup of their own.
  ~OneShotStmt() { sqlite3_finalize(stmt_); }
  sqlite3_stmt** out() { return &stmt_; }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// Resets a cached statement when the query is done, so it holds no read lock.
class ResetGuard {
 public:
  // Also clears the bindings, so no value from this query is left on the cached statement for its
  // next user.
  explicit ResetGuard(sqlite3_stmt* s) : s_(s) {}
  ~ResetGuard() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }

 private:
  sqlite3_stmt* s_;
};

// Used only to build the text of column type errors.
const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

rt::Error column_type_error(sqlite3_stmt* s, int i) {
  const char* name = sqlite3_column_name(s, i);
  return rt::err(std::string("Invalid column type ") + type_name(sqlite3_column_type(s, i)) +
                 " at index: " + std::to_string(i) + ", name: " + (name ? name : ""));
}

// Columns are read with fixed types: a value of another type fails the query.
rt::Result<std::string> col_text(sqlite3_stmt* s, int i) {
  // A NULL value fails here as well; columns that may hold NULL go through col_text_or_null. The
  // length comes from sqlite3_column_bytes, so embedded NUL bytes are kept, and it is read after
  // sqlite3_column_text as SQLite requires.
  if (sqlite3_column_type(s, i) != SQLITE_TEXT) return column_type_error(s, i);
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
  return std::string(p, static_cast<size_t>(sqlite3_column_bytes(s, i)));
}

rt::Result<std::optional<std::string>> col_text_or_null(sqlite3_stmt* s, int i) {
  if (sqlite3_column_type(s, i) == SQLITE_NULL) return std::optional<std::string>();
  auto t = col_text(s, i);
  if (!t) return rt::err(t.error());
  return std::optional<std::string>(std::move(*t));
}

// A REAL column fails even when its value is a whole number.
rt::Result<std::int64_t> col_int(sqlite3_stmt* s, int i) {
  if (sqlite3_column_type(s, i) != SQLITE_INTEGER) return column_type_error(s, i);
  return static_cast<std::int64_t>(sqlite3_column_int64(s, i));
}

Json opt_text_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

void bind_text(sqlite3_stmt* s, int i, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need not outlive the step.
  sqlite3_bind_text64(s, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// Bounds one query on a database from outside: SQLite's progress handler
// interrupts it once it has run past the time limit, so a slow or endless
// statement fails instead of holding the library lock.
class QueryBound {
 public:
  QueryBound(sqlite3* db, const QueryLimits& limits)
      : db_(db), limits_(limits), deadline_(std::chrono::steady_clock::now() + limits.time) {
    // The handler runs every kProgressSteps virtual machine steps, so a statement can run up to
    // that many steps past the deadline before it is stopped.
    sqlite3_progress_handler(db_, kProgressSteps, &QueryBound::check, this);
  }
  // Removing the handler here means a later statement on the same connection runs without any
  // limit unless it gets a new bound.
  ~QueryBound() { sqlite3_progress_handler(db_, 0, nullptr, nullptr); }
  // Copies are deleted because SQLite holds `this` as the handler argument.
  QueryBound(const QueryBound&) = delete;
  QueryBound& operator=(const QueryBound&) = delete;

  // The error of a failed step.
  std::string step_error() const {
    // A timeout is reported as such; any other failure uses SQLite's own message.
    if (timed_out_)
      return "The Bible database took longer than " + std::to_string(limits_.time.count()) + " ms to answer";
    return db_error(db_);
  }
  std::string rows_error() const {
    return "The Bible database answered more than " + std::to_string(limits_.rows) + " rows";
  }
  const QueryLimits& limits() const { return limits_; }

 private:
  static constexpr int kProgressSteps = 1000;  // virtual machine steps between checks
  static int check(void* self) {
    auto* bound = static_cast<QueryBound*>(self);
    if (std::chrono::steady_clock::now() < bound->deadline_) return 0;
    // Returning nonzero makes SQLite interrupt the running statement, so sqlite3_step returns an
    // error and step_error picks the timeout text.
    bound->timed_out_ = true;
    return 1;
  }
  sqlite3* db_;
  QueryLimits limits_;
  std::chrono::steady_clock::time_point deadline_;
  bool timed_out_ = false;
};

// Steps through every row within the limits, handing each to `row`; the
// first error stops.
template <typename F>
rt::Status for_each_row(sqlite3* db, sqlite3_stmt* s, const QueryLimits& limits, F&& row) {
  QueryBound bound(db, limits);
  // The cap is checked before a row is handed on. With limits.rows = 2, rows 0 and 1 are processed
  // and a third row fails the query, while a query with exactly two rows succeeds.
  for (std::uint64_t rows = 0;; ++rows) {
    int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) return rt::ok_status();
    if (rc != SQLITE_ROW) return rt::err(bound.step_error());
    if (rows == limits.rows) return rt::err(bound.rows_error());
    rt::Status st = row(s);
    if (!st) return st;
  }
}

// One step of a single-row query within the limits: true for a row, false
// when there is none.
rt::Result<bool> step_once(sqlite3* db, sqlite3_stmt* s, const QueryLimits& limits) {
  // A single step, so only the time limit applies; the row cap does not.
  QueryBound bound(db, limits);
  int rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return rt::err(bound.step_error());
}

// ---- statements ----

constexpr const char* kTranslationsSql = "SELECT id, englishName, shortName FROM Translation ORDER BY englishName";
// NOCASE because SQLite table names are case-insensitive, so "translation" would also match the
// table "Translation".
constexpr const char* kTableTypeSql = "SELECT type, sql FROM sqlite_master WHERE name = ?1 COLLATE NOCASE";
constexpr const char* kTableColumnsSql = "SELECT name FROM pragma_table_info(?1)";

// The tables and columns the read queries use. Each must be an ordinary
// table: a view (or a virtual table) could run any query, endless ones
// included, whenever the library reads it.
struct TableShape {
  const char* name;
  std::vector<const char*> columns;
};
// Every column the read statements below use appears here, so a file that passes
// check_bible_schema can answer all of them.
const TableShape kBibleTables[] = {
    {"Translation", {"id", "englishName", "shortName"}},
    {"Book", {"id", "translationId", "commonName", "order", "numberOfChapters"}},
    {"ChapterVerse", {"translationId", "bookId", "chapterNumber", "number", "text"}},
};

// Longest translation id or name a library lists.
constexpr std::size_t kMaxTranslationText = 1000;

// Only A–Z change; every other byte is kept, so UTF-8 text stays valid.
std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}
constexpr const char* kBooksSql =
    "SELECT id, commonName, \"order\", numberOfChapters\n"
    "FROM Book WHERE translationId = ?1 ORDER BY \"order\"";
constexpr const char* kChapterSql =
    "SELECT cv.number, cv.text, b.commonName, cv.bookId, cv.chapterNumber\n"
    "FROM ChapterVerse cv\n"
    "JOIN Book b ON b.id = cv.bookId AND b.translationId = cv.translationId\n"
    "WHERE cv.translationId = ?1 AND cv.bookId = ?2 AND cv.chapterNumber = ?3\n"
    "ORDER BY cv.number";
constexpr const char* kVerseSql =
    "SELECT cv.text, b.commonName FROM ChapterVerse cv\n"
    "JOIN Book b ON b.id = cv.bookId AND b.translationId = cv.translationId\n"
    "WHERE cv.translationId = ?1 AND cv.bookId = ?2 AND cv.chapterNumber = ?3 AND cv.number = ?4";
constexpr const char* kSearchSql =
    "SELECT cv.bookId, cv.chapterNumber, cv.number, cv.text, b.commonName\n"
    "FROM ChapterVerse cv\n"
    "JOIN Book b ON b.id = cv.bookId AND b.translationId = cv.translationId\n"
    "WHERE cv.translationId = ?1\n"
    "AND cv.text LIKE '%' || ?2 || '%' ESCAPE '\\'\n"
    "ORDER BY b.\"order\", cv.chapterNumber, cv.number\n"
    "LIMIT ?3";
// Counts every match, with no join and no LIMIT. search_across_translations uses it to rank
// translations.
constexpr const char* kCountSql =
    "SELECT COUNT(*) FROM ChapterVerse cv\n"
    "WHERE cv.translationId = ?1 AND cv.text LIKE '%' || ?2 || '%' ESCAPE '\\'";

// Ranks the two named ids ahead of all others in translation_order.
int id_rank(const std::string& id) {
  if (id == "eng_kjv") return 0;
  if (id == "eng_nkjv") return 1;
  return 2;
}

// Year of each built-in translation that has one.
std::optional<std::string> builtin_translation_year(const std::string& id) {
  // Every other built-in translation gets a null year in builtin_entry.
  if (id == "eng_nkjv") return "1982";
  return std::nullopt;
}

}  // namespace

// ---- BibleDb ----

BibleDb::~BibleDb() { close(); }

// The source is left with no handle and an empty cache, so its destructor closes nothing.
BibleDb::BibleDb(BibleDb&& other) noexcept : db_(other.db_), cache_(std::move(other.cache_)) {
  other.db_ = nullptr;
  other.cache_.clear();
}

BibleDb& BibleDb::operator=(BibleDb&& other) noexcept {
  if (this != &other) {
    // The current connection is closed first, so moving into a live BibleDb does not leak the old
    // handle.
    close();
    db_ = other.db_;
    cache_ = std::move(other.cache_);
    other.db_ = nullptr;
    other.cache_.clear();
  }
  return *this;
}

void BibleDb::close() {
  // The cached statements are finalised before sqlite3_close_v2, so the connection has nothing
  // left open.
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  cache_.clear();
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
}

// The cache is keyed on the full SQL text. A hit is reset and cleared in case an earlier user left
// it mid-query.
rt::Result<sqlite3_stmt*> BibleDb::prepare_cached(const std::string& sql) {
  if (db_ == nullptr) return rt::err("connection is closed");
  auto it = cache_.find(sql);
  if (it != cache_.end()) {
    sqlite3_reset(it->second);
    sqlite3_clear_bindings(it->second);
    return it->second;
  }
  sqlite3_stmt* stmt = nullptr;
  // PERSISTENT tells SQLite the statement will be kept and reused. The size is passed as an int,
  // so the text is read up to that length.
  if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                         nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return rt::err(db_error(db_));
  }
  cache_.emplace(sql, stmt);
  return stmt;
}

// ---- library and scan ----

rt::Result<BibleDb> open_bible_db(const fs::path& path) {
  // The native path bytes are handed to SQLite unchanged.
  const std::string& native = path.native();
  auto fail = [&](const std::string& detail) {
    return rt::err("Could not open " + path_text(path) + ": " + detail);
  };
  if (!valid_utf8(native)) return fail("the path is not valid Unicode");
  // c_str would end the path at an embedded NUL and so open a different file.
  if (native.find('\0') != std::string::npos) return fail("the path contains a NUL character");
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(native.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  // The handle is wrapped before rc is checked, so it is closed even when opening fails.
  BibleDb db(raw);
  if (rc != SQLITE_OK) {
    // raw can be null, for example when memory runs out, and then only the text for the result
    // code is available.
    std::string detail = raw ? db_error(raw) : sqlite3_errstr(rc);
    return fail(detail);
  }
  sqlite3_extended_result_codes(raw, 1);
  // Waits up to 5000 ms on a locked database before a statement fails as busy.
  sqlite3_busy_timeout(raw, 5000);
  // Installed databases come from the network: no schema trickery, no
  // functions with side effects run from views or triggers.
  sqlite3_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(raw, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  if (sqlite3_exec(raw, "PRAGMA trusted_schema=OFF", nullptr, nullptr, nullptr) != SQLITE_OK)
    return fail(db_error(raw));
  return db;
}

// Only the last extension counts, lowercased. "KJV.DB" and "a.Sqlite3" pass, while "x.db.download"
// does not, so temporary download files are never scanned.
bool is_bible_db_file(const fs::path& path) {
  fs::path ext = path.filename().extension();
  std::string e = ext.string();
  if (e.size() <= 1) return false;  // none, or a name ending in a dot
  e.erase(0, 1);
  if (!valid_utf8(e)) return false;
  for (char& c : e)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return e == "db" || e == "sqlite" || e == "sqlite3";
}

// Every table in kBibleTables is checked in turn under default QueryLimits, and the first problem
// found is returned as the error.
rt::Status check_bible_schema(sqlite3* db) {
  const QueryLimits limits;
  for (const TableShape& table : kBibleTables) {
    OneShotStmt type;
    if (sqlite3_prepare_v2(db, kTableTypeSql, -1, type.out(), nullptr) != SQLITE_OK) return rt::err(db_error(db));
    bind_text(type.get(), 1, table.name);
    auto found = step_once(db, type.get(), limits);
    if (!found) return rt::err(found.error());
    if (!*found) return rt::err(std::string("no table ") + table.name);
    // sql can be NULL, so only a non-null text is tested for the virtual-table prefix.
    const auto* kind = reinterpret_cast<const char*>(sqlite3_column_text(type.get(), 0));
    const auto* sql = reinterpret_cast<const char*>(sqlite3_column_text(type.get(), 1));
    // The first 14 characters are lowercased and compared. "CREATE VIRTUAL TABLE Book USING ..."
    // fails, as does any view.
    if (kind == nullptr || std::string_view(kind) != "table" ||
        (sql != nullptr && ascii_lower(std::string(sql).substr(0, 14)) == "create virtual"))
      return rt::err(std::string(table.name) + " is not an ordinary table");

    OneShotStmt columns;
    if (sqlite3_prepare_v2(db, kTableColumnsSql, -1, columns.out(), nullptr) != SQLITE_OK) return rt::err(db_error(db));
    bind_text(columns.get(), 1, table.name);
    std::set<std::string> present;
    auto st = for_each_row(db, columns.get(), limits, [&](sqlite3_stmt* s) -> rt::Status {
      const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
      // Column names are compared without ASCII case, as SQLite compares identifiers.
      if (name != nullptr) present.insert(ascii_lower(name));
      return rt::ok_status();
    });
    if (!st) return st;
    // Extra columns are allowed; only the listed ones must exist.
    for (const char* column : table.columns)
      if (!present.count(ascii_lower(column))) return rt::err(std::string(table.name) + " has no column " + column);
  }
  return rt::ok_status();
}

// Opens a separate connection for each check, which closes when the check returns.
rt::Status check_bible_db(const fs::path& path) {
  auto db = open_bible_db(path);
  if (!db) return rt::err(db.error());
  return check_bible_schema(db->handle());
}

bool is_valid_bible_db(const fs::path& path) { return check_bible_db(path).ok(); }

// One bad row fails the whole file, because for_each_row stops at the first error.
rt::Result<std::vector<TranslationRecord>> list_db_translations(const fs::path& path, std::string_view source) {
  auto db = open_bible_db(path);
  if (!db) return rt::err(db.error());
  sqlite3* h = db->handle();
  OneShotStmt stmt;
  if (sqlite3_prepare_v2(h, kTranslationsSql, -1, stmt.out(), nullptr) != SQLITE_OK) return rt::err(db_error(h));
  std::vector<TranslationRecord> records;
  auto st = for_each_row(h, stmt.get(), QueryLimits{}, [&](sqlite3_stmt* s) -> rt::Status {
    auto id = col_text(s, 0);
    if (!id) return rt::err(id.error());
    auto english = col_text_or_null(s, 1);
    if (!english) return rt::err(english.error());
    auto short_name = col_text_or_null(s, 2);
    if (!short_name) return rt::err(short_name.error());
    // The id must be non-empty text. Names may be NULL and then fall back to the id.
    if (id->empty()) return rt::err("A translation has an empty id");
    const std::size_t longest =
        std::max({id->size(), english->value_or("").size(), short_name->value_or("").size()});
    // Lengths are measured in bytes, after the NULL fallbacks.
    if (longest > kMaxTranslationText)
        return rt::err("A translation id or name is longer than " + std::to_string(kMaxTranslationText) + " bytes");
    TranslationRecord r;
    r.id = *id;
    r.englishName = english->value_or(*id);
    r.shortName = short_name->value_or(*id);
    // Each record keeps its file path; connection_for and deletion find the file through it.
    r.db_path = path;
    r.source = std::string(source);
    records.push_back(std::move(r));
    return rt::ok_status();
  });
  if (!st) return rt::err(st.error());
  return records;
}

// Built-in records sort first, then eng_kjv, then eng_nkjv, then the rest by englishName.
bool translation_order(const TranslationRecord& a, const TranslationRecord& b) {
  bool a_builtin = a.source == kSourceBuiltin, b_builtin = b.source == kSourceBuiltin;
  if (a_builtin != b_builtin) return a_builtin;
  int ra = id_rank(a.id), rb = id_rank(b.id);
  if (ra != rb) return ra < rb;
  // A byte-wise compare, so "Zulu" sorts before "amharic".
  return a.englishName.compare(b.englishName) < 0;
}

Json translation_to_json(const TranslationRecord& record) {
  Json j = Json::object();
  j["id"] = record.id;
  j["englishName"] = record.englishName;
  j["shortName"] = record.shortName;
  j["source"] = record.source;
  return j;
}

// The first scan must succeed, or no library is created.
rt::Result<BibleLibrary> BibleLibrary::create(fs::path builtin_db_path, fs::path bibles_dir) {
  BibleLibrary library(std::move(builtin_db_path), std::move(bibles_dir));
  auto first = refresh_translations(library);
  if (!first) return rt::err(first.error());
  return library;
}

std::vector<fs::path> collect_folder_entries(const fs::path& dir, const std::function<FolderRead()>& next) {
  // 64 failed reads in a row end the listing. A successful read resets the count, so scattered
  // failures do not end it.
  constexpr int kFailuresInARow = 64;
  std::vector<fs::path> entries;
  int failures = 0;
  for (;;) {
    FolderRead read = next();
    if (read.kind == FolderRead::Kind::End) break;
    if (read.kind == FolderRead::Kind::Failed) {
      if (++failures >= kFailuresInARow) break;
      continue;
    }
    failures = 0;
    // "." and ".." are dropped, so the caller sees only real entries.
    if (read.name == "." || read.name == "..") continue;
    entries.push_back(dir / read.name);
  }
  return entries;
}

std::vector<fs::path> list_folder_entries(const fs::path& dir) {
  DIR* folder = ::opendir(dir.c_str());
  // A folder that cannot be opened is treated as empty.
  if (folder == nullptr) return {};
  auto entries = collect_folder_entries(dir, [folder] {
    // readdir returns null both at the end and on an error, so errno is cleared beforehand to tell
    // the two apart.
    errno = 0;
    const dirent* entry = ::readdir(folder);
    if (entry != nullptr) return FolderRead{FolderRead::Kind::Entry, entry->d_name};
    return FolderRead{errno != 0 ? FolderRead::Kind::Failed : FolderRead::Kind::End, {}};
  });
  ::closedir(folder);
  return entries;
}

rt::Result<Json> refresh_translations(BibleLibrary& library) {
  // Destroys every open connection, so each BibleDb* from an earlier connection_for is invalid
  // after a refresh.
  library.connections_.clear();

  std::error_code ec;
  auto status = fs::status(library.builtin_db_path_, ec);
  // A missing or non-regular built-in database fails the scan, and the previous translation list
  // is kept.
  if (ec || !fs::is_regular_file(status))
    return rt::err("Bible database not found at " + path_text(library.builtin_db_path_));

  // The user folder is created if it is missing, and failing to create it is an error.
  fs::create_directories(library.bibles_dir_, ec);
  if (ec) return rt::err(ec.message());

  auto builtin = list_db_translations(library.builtin_db_path_, kSourceBuiltin);
  if (!builtin) return rt::err(builtin.error());
  std::vector<TranslationRecord> list = std::move(*builtin);

  std::vector<fs::path> entries = list_folder_entries(library.bibles_dir_);
  // Sorting by path makes the file that supplies a duplicate id the same on every scan.
  std::stable_sort(entries.begin(), entries.end());

  // Built-in ids are claimed first, so an installed file cannot replace one; among installed
  // files, the first path in sorted order wins.
  std::set<std::string> seen;
  for (const auto& r : list) seen.insert(r.id);
  for (const auto& path : entries) {
    std::error_code sec;
    auto st = fs::status(path, sec);
    // Non-files, wrong extensions, the built-in file itself and files that fail the schema check
    // or listing are skipped silently.
    if (sec || !fs::is_regular_file(st)) continue;
    if (!is_bible_db_file(path)) continue;
    if (path == library.builtin_db_path_) continue;
    if (!is_valid_bible_db(path)) continue;
    auto records = list_db_translations(path, kSourceInstalled);
    if (!records) continue;
    for (auto& r : *records) {
      if (seen.count(r.id)) continue;
      seen.insert(r.id);
      list.push_back(std::move(r));
    }
  }

  // A stable sort, so records that compare equal keep the order of the scan.
  std::stable_sort(list.begin(), list.end(), translation_order);
  library.translations_ = std::move(list);

  Json out = Json::array();
  for (const auto& r : library.translations_) out.push_back(translation_to_json(r));
  return out;
}

// One connection per database file is shared by all translations in that file, and it is opened on
// first use.
rt::Result<BibleDb*> connection_for(BibleLibrary& library, std::string_view translation_id) {
  const TranslationRecord* record = nullptr;
  for (const auto& r : library.translations_)
    if (r.id == translation_id) {
      record = &r;
      break;
    }
  // Only ids from the last scan are known; a file added since then needs a refresh first.
  if (record == nullptr) return rt::err("Unknown translation: " + std::string(translation_id));
  auto it = library.connections_.find(record->db_path);
  if (it != library.connections_.end()) return it->second.get();
  auto db = open_bible_db(record->db_path);
  if (!db) return rt::err(db.error());
  auto owned = std::make_unique<BibleDb>(std::move(*db));
  BibleDb* p = owned.get();
  library.connections_.emplace(record->db_path, std::move(owned));
  return p;
}

// ---- verse queries ----

namespace {

rt::Result<Json> read_books(BibleDb& db, std::string_view translation_id, const QueryLimits& limits) {
  auto stmt = db.prepare_cached(kBooksSql);
  if (!stmt) return rt::err(stmt.error());
  // The guard is made before binding, so every return below resets the cached statement.
  ResetGuard guard(*stmt);
  bind_text(*stmt, 1, translation_id);
  Json books = Json::array();
  auto st = for_each_row(db.handle(), *stmt, limits, [&](sqlite3_stmt* s) -> rt::Status {
    auto id = col_text(s, 0);
    if (!id) return rt::err(id.error());
    auto name = col_text_or_null(s, 1);
    if (!name) return rt::err(name.error());
    auto order = col_int(s, 2);
    if (!order) return rt::err(order.error());
    auto chapters = col_int(s, 3);
    if (!chapters) return rt::err(chapters.error());
    Json b = Json::object();
    b["id"] = *id;
    b["commonName"] = opt_text_json(*name);
    b["order"] = *order;
    b["numberOfChapters"] = *chapters;
    books.push_back(std::move(b));
    return rt::ok_status();
  });
  if (!st) return rt::err(st.error());
  return books;
}

}  // namespace

rt::Result<Json> get_books(BibleLibrary& library, std::string_view translation_id) {
  auto db = connection_for(library, translation_id);
  if (!db) return rt::err(db.error());
  return read_books(**db, translation_id, library.query_limits());
}

// A chapter with no verses gives an empty array, not an error.
rt::Result<Json> get_chapter(BibleLibrary& library, std::string_view translation_id, std::string_view book_id,
                             std::int64_t chapter) {
  auto db = connection_for(library, translation_id);
  if (!db) return rt::err(db.error());
  auto stmt = (*db)->prepare_cached(kChapterSql);
  if (!stmt) return rt::err(stmt.error());
  ResetGuard guard(*stmt);
  bind_text(*stmt, 1, translation_id);
  bind_text(*stmt, 2, book_id);
  sqlite3_bind_int64(*stmt, 3, chapter);
  Json verses = Json::array();
  auto st = for_each_row((*db)->handle(), *stmt, library.query_limits(), [&](sqlite3_stmt* s) -> rt::Status {
    auto number = col_int(s, 0);
    if (!number) return rt::err(number.error());
    auto text = col_text(s, 1);
    if (!text) return rt::err(text.error());
    auto name = col_text_or_null(s, 2);
    if (!name) return rt::err(name.error());
    auto book = col_text(s, 3);
    if (!book) return rt::err(book.error());
    auto ch = col_int(s, 4);
    if (!ch) return rt::err(ch.error());
    Json v = Json::object();
    v["verse"] = *number;
    v["text"] = std::move(*text);
    v["bookName"] = opt_text_json(*name);
    v["bookId"] = std::move(*book);
    v["chapterNumber"] = *ch;
    verses.push_back(std::move(v));
    return rt::ok_status();
  });
  if (!st) return rt::err(st.error());
  return verses;
}

// No matching verse gives an empty optional. The reply echoes the requested ids rather than
// reading them back from the row.
rt::Result<std::optional<Json>> get_verse_text(BibleLibrary& library, std::string_view translation_id,
                                               std::string_view book_id, std::uint32_t chapter,
                                               std::uint32_t verse) {
  auto db = connection_for(library, translation_id);
  if (!db) return rt::err(db.error());
  auto stmt = (*db)->prepare_cached(kVerseSql);
  if (!stmt) return rt::err(stmt.error());
  ResetGuard guard(*stmt);
  sqlite3_stmt* s = *stmt;
  bind_text(s, 1, translation_id);
  bind_text(s, 2, book_id);
  sqlite3_bind_int64(s, 3, chapter);
  sqlite3_bind_int64(s, 4, verse);
  auto found = step_once((*db)->handle(), s, library.query_limits());
  if (!found) return rt::err(found.error());
  if (!*found) return std::optional<Json>();
  auto text = col_text(s, 0);
  if (!text) return rt::err(text.error());
  auto name = col_text_or_null(s, 1);
  if (!name) return rt::err(name.error());
  Json v = Json::object();
  v["bookId"] = std::string(book_id);
  v["chapterNumber"] = chapter;
  v["verse"] = verse;
  v["text"] = std::move(*text);
  v["bookName"] = opt_text_json(*name);
  return std::optional<Json>(std::move(v));
}

std::string escape_like(std::string_view query) {
  std::string_view q = trim_unicode(query);
  std::string out;
  out.reserve(q.size() + 8);
  for (char c : q) {
    // Only these ASCII bytes are escaped. UTF-8 lead and continuation bytes never equal them, so
    // multibyte text passes through unchanged.
    if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

rt::Result<std::vector<Json>> search_verses(BibleLibrary& library, std::string_view translation_id,
                                            std::string_view query, std::uint32_t limit) {
  // A blank query returns no hits before the translation id is even looked up.
  if (trim_unicode(query).empty()) return std::vector<Json>();
  auto db = connection_for(library, translation_id);
  if (!db) return rt::err(db.error());
  auto stmt = (*db)->prepare_cached(kSearchSql);
  if (!stmt) return rt::err(stmt.error());
  ResetGuard guard(*stmt);
  bind_text(*stmt, 1, translation_id);
  bind_text(*stmt, 2, escape_like(query));
  // A limit of 0 yields no rows. The library's row cap still applies on top of this LIMIT.
  sqlite3_bind_int64(*stmt, 3, limit);
  std::vector<Json> hits;
  auto st = for_each_row((*db)->handle(), *stmt, library.query_limits(), [&](sqlite3_stmt* s) -> rt::Status {
    auto book = col_text(s, 0);
    if (!book) return rt::err(book.error());
    auto ch = col_int(s, 1);
    if (!ch) return rt::err(ch.error());
    auto number = col_int(s, 2);
    if (!number) return rt::err(number.error());
    auto text = col_text(s, 3);
    if (!text) return rt::err(text.error());
    auto name = col_text_or_null(s, 4);
    if (!name) return rt::err(name.error());
    Json h = Json::object();
    h["bookId"] = std::move(*book);
    h["chapterNumber"] = *ch;
    h["verse"] = *number;
    h["text"] = std::move(*text);
    h["bookName"] = opt_text_json(*name);
    hits.push_back(std::move(h));
    return rt::ok_status();
  });
  if (!st) return rt::err(st.error());
  return hits;
}

// Each translation other than the current one is searched for one sample hit. Only translations
// with a hit are counted, and they are ranked by count.
rt::Result<Json> search_across_translations(BibleLibrary& library, std::string_view query,
                                            std::string_view current_translation_id,
                                            std::uint64_t max_results) {
  if (trim_unicode(query).empty()) return Json::array();
  // The loop below works on a local copy of the translation list.
  const std::vector<TranslationRecord> translations = library.translations();
  struct Kept {
    Json item;
    std::int64_t count;
  };
  std::vector<Kept> kept;
  const std::string pattern = escape_like(query);
  for (const auto& t : translations) {
    if (t.id == current_translation_id) continue;
    // Translations without a hit skip the count query.
    auto hits = search_verses(library, t.id, query, 1);
    if (!hits) return rt::err(hits.error());
    if (hits->empty()) continue;
    auto db = connection_for(library, t.id);
    if (!db) return rt::err(db.error());
    sqlite3* h = (*db)->handle();
    OneShotStmt stmt;
    if (sqlite3_prepare_v2(h, kCountSql, -1, stmt.out(), nullptr) != SQLITE_OK) return rt::err(db_error(h));
    bind_text(stmt.get(), 1, t.id);
    bind_text(stmt.get(), 2, pattern);
    auto found = step_once(h, stmt.get(), library.query_limits());
    if (!found) return rt::err(found.error());
    // COUNT(*) always yields one row, so this only guards the step.
    if (!*found) return rt::err("Query returned no rows");
    auto count = col_int(stmt.get(), 0);
    if (!count) return rt::err(count.error());
    Json item = Json::object();
    item["translationId"] = t.id;
    item["englishName"] = t.englishName;
    item["shortName"] = t.shortName;
    item["count"] = *count;
    item["sample"] = std::move(hits->front());
    kept.push_back({std::move(item), *count});
  }
  // Sorted by count from high to low; equal counts keep the library's translation order.
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.count > b.count; });
  // The result size is clamped, so 0 returns 1 item at most and 50 returns 12 at most.
  const std::uint64_t n = std::clamp<std::uint64_t>(max_results, 1, 12);
  Json out = Json::array();
  for (size_t i = 0; i < kept.size() && i < n; ++i) out.push_back(std::move(kept[i].item));
  return out;
}

// ---- reference label ----

std::string json_value_text(const Json* value) {
  // A missing or non-scalar value prints as "undefined". Numbers use their JSON text, so 3 gives
  // "3", and strings are not quoted.
  if (value == nullptr) return "undefined";
  if (value->is_string()) return value->get<std::string>();
  if (value->is_number()) return value->dump();
  return "undefined";
}

// {"bookName":"John","chapter":3,"verse":16,"translationShortName":"KJV"} with show_short_name
// gives "John 3:16 (KJV)".
std::string format_reference_label(const Json& payload, bool show_short_name) {
  auto member = [&](const char* key) -> const Json* {
    if (!payload.is_object()) return nullptr;
    auto it = payload.find(key);
    return it == payload.end() ? nullptr : &*it;
  };
  const Json* book = member("bookName");
  // A missing bookName leaves the label starting with the space.
  std::string label = book && book->is_string() ? book->get<std::string>() : std::string();
  const Json* chapter = member("chapter");
  // "chapter" is preferred when both keys are present.
  if (chapter == nullptr) chapter = member("chapterNumber");
  label += ' ';
  label += json_value_text(chapter);
  label += ':';
  label += json_value_text(member("verse"));
  const Json* short_name = member("translationShortName");
  // An empty or non-string short name adds nothing.
  if (show_short_name && short_name && short_name->is_string() && !short_name->get_ref<const std::string&>().empty())
    label += " (" + short_name->get<std::string>() + ")";
  return label;
}

// ---- overview and deletion ----

Json translation_entry_to_json(const TranslationRecord& record, const Json& extra_keys) {
  // The extra keys are written last, so one with the same name as a base key replaces it.
  Json j = Json::object();
  j["id"] = record.id;
  j["englishName"] = record.englishName;
  j["shortName"] = record.shortName;
  j["source"] = record.source;
  j["dbPath"] = path_text(record.db_path);
  if (extra_keys.is_object())
    for (auto it = extra_keys.begin(); it != extra_keys.end(); ++it) j[it.key()] = it.value();
  return j;
}

// The entry adds "year", which is null for built-ins without one.
Json builtin_entry(const TranslationRecord& record) {
  auto year = builtin_translation_year(record.id);
  Json extra = Json::object();
  extra["year"] = year ? Json(*year) : Json(nullptr);
  return translation_entry_to_json(record, extra);
}

Json installed_entry(const TranslationRecord& record) {
  Json extra = Json::object();
  // The file name, made valid UTF-8, or null when the path has none.
  extra["fileName"] = file_name_json(record.db_path);
  return translation_entry_to_json(record, extra);
}

// Lists every translation from the last scan whose path is exactly this file.
Json bible_file_to_json(const BibleLibrary& library, const fs::path& path) {
  Json j = Json::object();
  j["fileName"] = file_name_json(path);
  j["path"] = path_text(path);
  Json list = Json::array();
  for (const auto& r : library.translations())
    if (r.db_path == path) list.push_back(translation_entry_to_json(r));
  j["translations"] = std::move(list);
  return j;
}

// Rescans first, so the overview matches the folder now. A scan failure fails the whole reply.
rt::Result<Json> bibles_overview(BibleLibrary& library) {
  auto scan = refresh_translations(library);
  if (!scan) return rt::err(scan.error());
  Json builtin = Json::array(), installed = Json::array(), files = Json::array();
  std::vector<fs::path> taken;
  for (const auto& r : library.translations()) {
    if (r.source == kSourceBuiltin) builtin.push_back(builtin_entry(r));
    if (r.source == kSourceInstalled) {
      installed.push_back(installed_entry(r));
      // Each installed file is listed once, in the order its first translation appears.
      if (std::find(taken.begin(), taken.end(), r.db_path) == taken.end()) taken.push_back(r.db_path);
    }
  }
  for (const auto& p : taken) files.push_back(bible_file_to_json(library, p));
  Json out = Json::object();
  out["bundledDbPath"] = path_text(library.builtin_db_path());
  out["userBiblesDir"] = path_text(library.bibles_dir());
  out["builtin"] = std::move(builtin);
  out["installed"] = std::move(installed);
  out["userFiles"] = std::move(files);
  out["remoteCatalogUrl"] = default_catalog_url();
  return out;
}

bool file_in_folder(const fs::path& file, const fs::path& folder) {
  // A file named "." or ".." or without a name never counts as being inside the folder.
  if (!file.has_filename() || file.filename() == "." || file.filename() == "..") return false;
  const fs::path parent = file.parent_path();
  if (parent.empty()) return false;
  std::error_code e1, e2;
  // canonical needs both paths to exist and resolves links, so a missing folder gives false, and a
  // link elsewhere is compared by its real location.
  const fs::path real_parent = fs::canonical(parent, e1);
  const fs::path real_folder = fs::canonical(folder, e2);
  return !e1 && !e2 && real_parent == real_folder;
}

rt::Result<Json> delete_installed_bible(BibleLibrary& library, std::string_view translation_id) {
  // Rescans first, so the record and its path reflect the folder now.
  auto scan = refresh_translations(library);
  if (!scan) return rt::err(scan.error());
  const TranslationRecord* record = nullptr;
  for (const auto& r : library.translations())
    if (r.id == translation_id) {
      record = &r;
      break;
    }
  if (record == nullptr) return rt::err("Unknown translation: " + std::string(translation_id));
  // Built-in translations cannot be deleted this way.
  if (record->source != kSourceInstalled) return rt::err("Only installed Bibles can be deleted.");

  const fs::path path = record->db_path;
  if (!file_in_folder(path, library.bibles_dir())) return rt::err("Bible file is not in the Lumarion Bibles folder.");

  // The ids are collected before removal. Every translation stored in the same file goes with it,
  // and the rescan afterwards no longer lists them.
  Json removed = Json::array();
  for (const auto& r : library.translations())
    if (r.db_path == path) removed.push_back(r.id);

  std::error_code ec;
  if (!fs::remove(path, ec)) {
    // fs::remove returns false without an error when the file is already gone, so that case is
    // reported as a missing file.
    if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return rt::err(ec.message());
  }
  // The rescan drops the removed ids and their connection from the library.
  auto again = refresh_translations(library);
  if (!again) return rt::err(again.error());

  Json out = Json::object();
  out["ok"] = true;
  out["fileName"] = file_name_json(path);
  out["deletedPath"] = path_text(path);
  out["removedTranslationIds"] = std::move(removed);
  return out;
}

rt::Result<Json> open_bibles_folder(shell::Shell& shell, const fs::path& bibles_dir) {
  // Asks the shell to open the folder with the system's handler; its error is passed on.
  auto st = shell.open_with_system(path_text(bibles_dir));
  if (!st) return rt::err(st.error());
  Json out = Json::object();
  out["ok"] = true;
  out["path"] = path_text(bibles_dir);
  return out;
}

// ---- catalogue ----

std::string default_catalog_url() { return std::string("https://") + LUMARION_CATALOG_HOST + "/apps/bible/bible_catalog"; }

std::string catalog_url() {
  // An environment value that is valid UTF-8 replaces the default catalogue URL.
  const char* v = std::getenv("BIBLE_CATALOG_URL");
  if (v != nullptr && valid_utf8(v)) return v;
  return default_catalog_url();
}

// Failures are given as a normal reply with online false and no items, not as an error.
Json catalog_failure_reply(const std::string& url, const std::string& message) {
  Json j = Json::object();
  j["configured"] = true;
  j["online"] = false;
  j["url"] = url;
  j["items"] = Json::array();
  j["message"] = message;
  return j;
}

void mark_catalog_item_installed(Json& item, const std::vector<TranslationRecord>& translations,
                                 const std::vector<std::string>& installed_names) {
  std::string id, file_name;
  if (item.is_object()) {
    auto it = item.find("id");
    if (it != item.end() && it->is_string()) id = it->get<std::string>();
    it = item.find("fileName");
    // Lowercased in the same way as the installed names in build_remote_catalog_reply, so the two
    // compare equal.
    if (it != item.end() && it->is_string()) file_name = lower_unicode(it->get<std::string>());
  }
  bool installed = false;
  std::optional<std::string> source;
  // A match by id wins and reports that translation's own source.
  for (const auto& t : translations)
    if (t.id == id) {
      installed = true;
      source = t.source;
      break;
    }
  // Without an id match, an item whose file name matches an installed file counts as installed.
  if (!installed && !file_name.empty() &&
      std::find(installed_names.begin(), installed_names.end(), file_name) != installed_names.end()) {
    installed = true;
    source = std::string(kSourceInstalled);
  }
  // Items that are not objects are left unchanged.
  if (item.is_object()) {
    item["installed"] = installed;
    item["installedSource"] = source ? Json(*source) : Json(nullptr);
  }
}

Json build_remote_catalog_reply(const BibleLibrary& library, const std::string& url, const Json& document) {
  Json items = Json::array();
  // Accepts a bare array, an object with "items", or an object with "bibles".
  if (document.is_array()) {
    items = document;
  } else if (document.is_object()) {
    auto it = document.find("items");
    // When "items" is present but is not an array, the list stays empty and "bibles" is not
    // consulted.
    if (it != document.end()) {
      if (it->is_array()) items = *it;
    } else {
      auto b = document.find("bibles");
      if (b != document.end() && b->is_array()) items = *b;
    }
  }
  std::vector<std::string> names;
  for (const auto& t : library.translations()) {
    if (t.source != kSourceInstalled) continue;
    if (!t.db_path.has_filename()) continue;
    // Only installed files that have a file name are listed, lowercased for comparison.
    names.push_back(lower_unicode(lossy_utf8(t.db_path.filename().string())));
  }
  std::int64_t count = 0;
  for (auto& item : items) {
    // Counts the items that end up marked installed.
    mark_catalog_item_installed(item, library.translations(), names);
    if (item.is_object()) {
      auto it = item.find("installed");
      if (it != item.end() && it->is_boolean() && it->get<bool>()) ++count;
    }
  }
  Json j = Json::object();
  j["configured"] = true;
  j["online"] = true;
  j["url"] = url;
  j["items"] = std::move(items);
  j["installedCount"] = count;
  j["message"] = nullptr;
  return j;
}

namespace {

// `abort` (the program's end) stops the transfer wherever it waits.
http::Options transfer_options(const TransferLimits& limits, const std::atomic<bool>* abort) {
  // Copies the transfer limits into HTTP options field by field.
  http::Options options;
  options.max_body = limits.max_bytes;
  options.stall_timeout = limits.stall;
  options.connect_timeout = limits.connect;
  options.floor_bytes = limits.floor_bytes;
  options.floor_window = limits.floor_window;
  options.abort = abort;
  return options;
}

}  // namespace

Json fetch_remote_catalog(std::mutex& library_lock, BibleLibrary& library, const TransferLimits& limits,
                          const std::atomic<bool>* abort) {
  const std::string url = catalog_url();
  // The request runs without the library lock, so a slow catalogue does not block library queries.
  auto response = http::get_json(url, transfer_options(limits, abort));
  if (!response) return catalog_failure_reply(url, response.error());
  // Any status outside 200–299 is reported with its number.
  if (response->status < 200 || response->status > 299)
    return catalog_failure_reply(url, "Catalog request failed (" + std::to_string(response->status) + ")");
  if (!response->json) return catalog_failure_reply(url, response->parse_error);
  // The lock covers only the comparison with the library.
  std::lock_guard<std::mutex> lock(library_lock);
  return build_remote_catalog_reply(library, url, *response->json);
}

// ---- download ----

std::string sanitize_file_name(std::string_view text) {
  // Keeps ASCII letters, digits, '-', '.' and '_', and turns every other code point into one '_'.
  // "Reina Valera é.db" becomes "Reina_Valera__.db".
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0, len = 0; i < text.size(); i += len) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // A stray byte counts as one character, so it becomes a single '_'.
    if (!decode_utf8(text, i, len)) len = 1;  // a stray byte is one character too
    bool keep = len == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '-' || c == '.' || c == '_');
    out.push_back(keep ? static_cast<char>(c) : '_');
  }
  return out;
}

fs::path download_temp_path(const fs::path& destination) {
  fs::path temp = destination;
  // "kjv.db" becomes "kjv.db.download", and "x.sqlite" becomes "x.db.download".
  temp.replace_extension("db.download");
  const std::string name = temp.filename().string();
  if (name.size() <= NAME_MAX) return temp;
  // Keep the start of the stem; the hash keeps two long names apart.
  const std::string whole = destination.filename().string();
  std::uint64_t hash = 1469598103934665603ULL;  // FNV-1a
  for (unsigned char c : whole) hash = (hash ^ c) * 1099511628211ULL;
  // One '-', 16 hex digits and the terminating NUL make 18 bytes.
  char tag[18];
  std::snprintf(tag, sizeof tag, "-%016llx", static_cast<unsigned long long>(hash));
  const std::string suffix = std::string(tag) + ".db.download";
  // The suffix takes 29 bytes, so where NAME_MAX is 255 the stem keeps at most 226 bytes.
  std::string stem = destination.stem().string().substr(0, NAME_MAX - suffix.size());
  return destination.parent_path() / (stem + suffix);
}

fs::path installed_bible_path(const BibleLibrary& library, std::string_view requested_name) {
  size_t cut = requested_name.find_last_of("/\\");
  // Only the part after the last '/' or '\' is used, so "../x/KJV Bible.SQLite" becomes
  // "KJV_Bible.SQLite" inside the Bibles folder.
  std::string_view last = cut == std::string_view::npos ? requested_name : requested_name.substr(cut + 1);
  std::string name;
  if (last.empty() || last == ".." || !valid_utf8(last))
    name = "bible.db";
  else
    name = sanitize_file_name(last);
  // Names that would refer to the folder itself or to its parent fall back to "bible.db".
  if (name.empty() || name == "." || name == "..") name = "bible.db";
  // Names without an accepted extension get ".db", so "notes.txt" becomes "notes.txt.db".
  if (!is_bible_db_file(name)) name += ".db";
  return library.bibles_dir() / name;
}

void emit_bible_download_progress(const ProgressSink& sink, const Json& translation_id,
                                  const std::optional<std::string>& file_name, std::uint64_t received,
                                  std::uint64_t total, std::optional<std::uint64_t> percent, std::string_view status) {
  if (!sink) return;
  // Fields: translationId as given in the request, the destination file name, the byte counts, a
  // percent or null, and a status word.
  Json p = Json::object();
  p["translationId"] = translation_id;
  p["fileName"] = file_name ? Json(*file_name) : Json(nullptr);
  p["received"] = received;
  p["total"] = total;
  p["percent"] = percent ? Json(*percent) : Json(nullptr);
  p["status"] = std::string(status);
  try {
    sink(p);
  } catch (...) {
    // A failed emission never fails the download.
  }
}

namespace {

// Whether the downloaded file at `temp` gives the library something to use:
// at least one translation it does not already list from another file, and
// books for each. The error says why not.
rt::Status check_usable_download(const fs::path& temp, const fs::path& destination, std::mutex& library_lock,
                                 BibleLibrary& library) {
  // The file must list at least one translation, and the translations are compared with the
  // library as rescanned now.
  auto records = list_db_translations(temp, kSourceInstalled);
  if (!records) return rt::err("Downloaded Bible cannot be read: " + records.error());
  if (records->empty()) return rt::err("Downloaded Bible holds no translation");
  std::vector<std::string> fresh, taken;
  QueryLimits limits;
  {
    std::lock_guard<std::mutex> lock(library_lock);
    // The folder as it is now (files may have gone since the last scan); a
    // failed rescan leaves the last list, and the rescan after the move
    // reports it.
    (void)refresh_translations(library);
    limits = library.query_limits();
    for (const auto& r : *records) {
      bool listed_elsewhere = false;
      for (const auto& t : library.translations())
        if (t.id == r.id && t.db_path != destination) listed_elsewhere = true;
      (listed_elsewhere ? taken : fresh).push_back(r.id);
    }
  }
  if (fresh.empty()) {
    std::string ids;
    for (const auto& id : taken) ids += (ids.empty() ? "" : ", ") + id;
    return rt::err("Downloaded Bible only holds translations that are already installed: " + ids);
  }
  // The books are read outside the lock, on the downloaded file, using limits copied while the
  // lock was held.
  auto db = open_bible_db(temp);
  if (!db) return rt::err(db.error());
  for (const auto& id : fresh) {
    auto books = read_books(*db, id, limits);
    if (!books) return rt::err("Downloaded Bible cannot be read: " + books.error());
    // Every fresh translation needs at least one book.
    if (books->empty()) return rt::err("Downloaded Bible has no books for " + id);
  }
  return rt::ok_status();
}

download::Limits download_limits(const TransferLimits& limits) {
  download::Limits out;
  out.connect = limits.connect;
  out.stall = limits.stall;
  out.floor_bytes = limits.floor_bytes;
  out.floor_window = limits.floor_window;
  out.max_bytes = limits.max_bytes;
  return out;
}

// Whole percent, capped at 100. For example, 50 of 200 gives 25.
std::uint64_t percent_of(std::uint64_t received, std::uint64_t total) {
  if (received >= total) return 100;
  // Below this bound, received < total keeps received * 100 from overflowing. Above it, total is
  // divided by 100 first.
  if (total > UINT64_MAX / 100) return received / (total / 100);
  return received * 100 / total;
}

}  // namespace

rt::Result<Json> download_bible(const Json& request, std::mutex& library_lock, BibleLibrary& library,
                                const ProgressSink& sink, const TransferLimits& limits,
                                const std::atomic<bool>* abort) {
  auto member = [&](const char* key) -> const Json* {
    if (!request.is_object()) return nullptr;
    auto it = request.find(key);
    return it == request.end() ? nullptr : &*it;
  };
  const Json* url_value = member("url");
  // The URL must be a non-empty string. translationId may be any JSON value and is echoed
  // unchanged, or null when absent.
  if (url_value == nullptr || !url_value->is_string() || url_value->get_ref<const std::string&>().empty())
    return rt::err("Download URL is missing.");
  const std::string url = url_value->get<std::string>();
  const Json* tid = member("translationId");
  const Json translation_id = tid ? *tid : Json(nullptr);
  auto parsed = http::parse_url(url);
  if (!parsed) return rt::err(parsed.error());

  std::string requested;
  const Json* fname = member("fileName");
  if (fname && fname->is_string() && !fname->get_ref<const std::string&>().empty()) {
    requested = fname->get<std::string>();
  } else if (!parsed->path.empty() && parsed->path.front() == '/') {
    requested = parsed->path.substr(parsed->path.rfind('/') + 1);
  }

  fs::path destination;
  {
    std::lock_guard<std::mutex> lock(library_lock);
    // The destination is computed under the lock because it reads the library's folder.
    destination = installed_bible_path(library, requested);
  }
  const std::optional<std::string> event_name = file_name_text(destination);
  const fs::path temp = download_temp_path(destination);

  // The first event always reports 0 of 0 at 0 percent.
  emit_bible_download_progress(sink, translation_id, event_name, 0, 0, 0, "starting");

  download::Job job;
  job.url = parsed->text;
  job.destination = destination;
  job.temporary = temp;
  job.limits = download_limits(limits);
  job.abort = abort;
  job.progress = [&](std::uint64_t received, std::uint64_t total) {
    std::optional<std::uint64_t> percent;
    // An unknown total (0) sends a null percent.
    if (total > 0) percent = percent_of(received, total);
    emit_bible_download_progress(sink, translation_id, event_name, received, total, percent, "downloading");
  };
  // Applies the schema test first, then check_usable_download against the final destination path.
  job.check = [&](const fs::path& file) -> rt::Status {
    if (!is_valid_bible_db(file)) return rt::err("Downloaded file is not a valid Bible database");
    return check_usable_download(file, destination, library_lock, library);
  };
  const download::Outcome outcome = download::fetch(job);
  // Each download error becomes a user-facing message; both cancel kinds read "cancelled".
  switch (outcome.error) {
    case download::Error::None:
      break;
    case download::Error::Busy:
      return rt::err("This Bible is already being downloaded.");
    case download::Error::TooLarge:
      return rt::err("The Bible file is too large (" + outcome.message + ")");
    case download::Error::Incomplete:
      return rt::err("Download incomplete");
    case download::Error::Cancelled:
    case download::Error::Stopped:
      return rt::err("cancelled");
    default:
      return rt::err(outcome.message);
  }
  const std::uint64_t received = outcome.received, total = outcome.announced;
  std::error_code ec;

  {
    std::lock_guard<std::mutex> lock(library_lock);
    // A rescan failure here returns before the completion event.
    auto scan = refresh_translations(library);
    if (!scan) return rt::err(scan.error());
    // Another change to the folder since the check (a second download of the
    // same translations) can still leave this file unlisted.
    bool listed = false;
    for (const auto& t : library.translations()) listed = listed || t.db_path == destination;
    if (!listed) {
      // The file is removed and the library rescanned, so the folder does not keep a Bible that
      // the library does not list.
      fs::remove(destination, ec);
      (void)refresh_translations(library);
      return rt::err("Downloaded Bible could not be added to the library");
    }
  }
  // The total is at least the bytes received, so a missing or short announced length still shows
  // 100 percent complete.
  emit_bible_download_progress(sink, translation_id, event_name, received, std::max(total, received), 100,
                               "complete");
  Json out = Json::object();
  out["ok"] = true;
  out["fileName"] = event_name ? Json(*event_name) : Json(nullptr);
  out["path"] = path_text(destination);
  out["translationId"] = translation_id;
  return out;
}

}  // namespace lumarion
