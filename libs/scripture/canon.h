// Book canon and book-name lookup. The canon is the ordered list of the books
// of one translation as a Bible database holds them (id, common name, last
// verse of each chapter); a book's position in it is its book index. The
// name lookup turns spoken or written book names into book indexes: every
// normalised common name, a few built-in extra names, and the misheard words
// of the vocabulary's homophone map, filed under their first word with the
// longest names first.
#pragma once

#include "result.h"
#include "tokens.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

struct sqlite3;

namespace scripture {

struct CanonBook {
  std::string id;           // book code such as "GEN"
  std::string common_name;  // as stored
  // One entry per chapter row in ascending chapter order: the highest verse
  // number of that chapter. Entry 1 stands for chapter 1.
  std::vector<std::uint16_t> last_verses;
};

struct Canon {
  std::vector<CanonBook> books;  // in the order of column `order`

  // Reads the books of `translation_id` from the database at `db_path`.
  // The file is opened read-only: a missing file is an error, never created.
  // Errors are the database's own text.
  static rt::Result<Canon> load(const std::filesystem::path& db_path,
                                std::string_view translation_id);

  std::size_t size() const { return books.size(); }
  bool empty() const { return books.empty(); }
  const CanonBook& operator[](std::size_t index) const { return books[index]; }
};

// The two statements of the canon over an open connection; everything read is
// discarded on the first error.
rt::Result<Canon> canon_query(sqlite3* db, std::string_view translation_id);

struct BookNameEntry {
  std::string name;  // normalised common name without its leading number
  std::size_t book_index = 0;
  std::optional<std::uint32_t> ordinal;  // 1 for "1 Samuel"
};

struct NameCandidate {
  std::vector<std::string> words;  // never empty
  std::optional<std::uint32_t> ordinal;
  std::size_t book_index = 0;
  bool from_homophone = false;
};

// First word of a name to every candidate whose name begins with it; each list
// holds the names with the most words first.
using NameLookup = std::unordered_map<std::string, std::vector<NameCandidate>>;

struct NormalizedBookName {
  std::optional<std::uint32_t> ordinal;
  std::string name;
};

// Lower-cases the name; a leading decimal number (optional "+") followed by a
// space becomes the ordinal and is cut off with that space.
NormalizedBookName normalize_book_name(std::string_view common_name);

// Extra names of a few books, by book id (exact, three upper-case bytes).
std::span<const std::string_view> builtin_book_aliases(std::string_view book_id);

// Files `name` (cut at runs of white space) under its first word; a name
// without words adds nothing.
void add_book_name(NameLookup& lookup, std::string_view name, std::size_t book_index,
                   std::optional<std::uint32_t> ordinal, bool from_homophone);

// Every book, in canon order, whose normalised name is `word`, or failing
// that for the book, one of whose built-in aliases is `word`; with the ordinal
// of the book's normalised common name.
std::vector<std::pair<std::size_t, std::optional<std::uint32_t>>> books_named(
    const Canon& canon, std::string_view word);

struct BookNames {
  std::vector<BookNameEntry> book_names;  // one per book, canon order
  NameLookup name_lookup;
};

// Common names and aliases of every book, then each homophone for every book
// its correct word names; candidate lists sorted (stable) by word count,
// most first.
BookNames build_book_names(const Canon& canon,
                           const std::map<std::string, std::string>& homophones);

// The first candidate under the word at `position` whose words equal the
// tokens from there on and whose ordinal equals `ordinal` (both absent, or
// equal). Null when none fits.
const NameCandidate* first_fitting_candidate(const NameLookup& lookup,
                                             std::span<const Token> tokens,
                                             std::size_t position,
                                             std::optional<std::uint32_t> ordinal);

}  // namespace scripture
