/*
 * Builds a flat, read-only quotation index from the ChapterVerse table of a SQLite database and
 * uses it to find the verses a text quotes. build reads each translation's rows, turns every verse
 * into dense word ids through text_words, gives each word a log inverse-document-frequency weight,
 * and files every three-word run under its first word as a sorted (second, third) key with an
 * ascending list of rows. detect_quotes maps the text's words to the same ids, collects the rows
 * of the runs it shares with the index, keeps the rows with the most shared runs, and scores each
 * with align_score's weighted longest common subsequence. Matches are then ordered by score, and
 * only the first of each book, chapter and verse is kept, whatever its translation. All lookups
 * read only what build filled in.
 */
#include "quote.h"

#include "normalize.h"
#include "sqlite_rows.h"
#include "unicode.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

namespace scripture {

namespace {

using sqlite::DbHandle;
using sqlite::read_text;
using sqlite::read_u16;
using sqlite::StmtHandle;

// The ?1 parameter is bound once per translation; the columns are read by position (0 book, 1
// chapter, 2 verse, 3 text), so their order here must stay in step with the reads below.
constexpr std::string_view kVersesSql =
    "SELECT bookId, chapterNumber, number, text FROM ChapterVerse WHERE translationId = ?1";

// b goes in the high 32 bits and c in the low ones, so comparing packed keys orders by b and then
// by c; the sort in build and the lower_bound in trigram_rows both rely on this. Example: b = 2, c
// = 5 gives 0x0000000200000005.
std::uint64_t pack_pair(std::uint32_t b, std::uint32_t c) {
  return (static_cast<std::uint64_t>(b) << 32) | c;
}

// Resident bytes: the used part (reserved tails are never touched).
template <typename T>
std::size_t vector_bytes(const std::vector<T>& v) {
  return v.size() * sizeof(T);
}

}  // namespace

rt::Result<QuoteIndex> QuoteIndex::build(const std::filesystem::path& db_path,
                                         std::span<const std::string> translation_ids) {
  const std::string& path = db_path.native();
  // c_str() would end the path at the first nul and open some other file, so such a path is
  // refused before SQLite sees it.
  if (const auto nul = path.find('\0'); nul != std::string::npos)
    return rt::err("nul byte found in provided data at position: " + std::to_string(nul));
  if (!unicode::is_valid_utf8(path)) return rt::err("Invalid path: " + unicode::sanitize_utf8(path));

  // Read-only, as the canon loader opens it: a missing file is an error and
  // is never created empty.
  sqlite3* raw = nullptr;
  // sqlite3_open_v2 may hand back a connection even when it fails; wrapping it at once in DbHandle
  // means the error path below closes it too.
  const int rc = sqlite3_open_v2(path.c_str(), &raw,
                                 SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  DbHandle db(raw);
  // When no connection was allocated at all, only the result code is left to describe the failure.
  if (rc != SQLITE_OK) return rt::err(raw ? sqlite3_errmsg(raw) : std::string(sqlite3_errstr(rc)));

  QuoteIndex index;
  // Each offsets array starts with 0 and gains one entry per row, so row r spans [offsets[r],
  // offsets[r + 1]) and both end with rows + 1 entries.
  index.text_offsets_.push_back(0);
  index.word_offsets_.push_back(0);
  // The file size bounds the text it holds; reserving by it (address space
  // only: pages are touched as they fill) spares the copies of repeated
  // growth. English runs at about six bytes a word.
  std::error_code size_error;
  const auto file_size = std::filesystem::file_size(db_path, size_error);
  if (!size_error) {
    // The reservation is capped at 1 GiB; for a 60 MB file the word ids get room for 10 million
    // entries.
    const std::size_t bound = std::min<std::uintmax_t>(file_size, std::uintmax_t{1} << 30);
    index.text_buffer_.reserve(bound);
    index.word_ids_.reserve(bound / 6);
  }
  // Maps a book id to its position in books_. It is shared by all translations, so one book gets
  // the same index in each of them, which the repeat check in detect_quotes depends on.
  std::unordered_map<std::string, std::uint16_t> book_positions;

  for (const std::string& translation : translation_ids) {
    // Checked before the push: a translation is refused once 65,536 are held, because its index
    // would no longer fit in QuoteVerse's 16-bit field.
    if (index.translations_.size() > std::numeric_limits<std::uint16_t>::max())
      return rt::err("Too many translations for the quote index");
    const auto translation_index = static_cast<std::uint16_t>(index.translations_.size());
    index.translations_.push_back(translation);

    sqlite3_stmt* raw_stmt = nullptr;
    // The statement is prepared again for each translation and bound to that translation's id.
    if (sqlite3_prepare_v2(db.get(), kVersesSql.data(), static_cast<int>(kVersesSql.size()),
                           &raw_stmt, nullptr) != SQLITE_OK) {
      sqlite3_finalize(raw_stmt);
      return rt::err(sqlite3_errmsg(db.get()));
    }
    StmtHandle stmt(raw_stmt);
    // SQLITE_TRANSIENT makes SQLite take its own copy of the id.
    if (sqlite3_bind_text(stmt.get(), 1, translation.data(), static_cast<int>(translation.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK)
      return rt::err(sqlite3_errmsg(db.get()));

    // There is no ORDER BY, so rows are numbered in the order SQLite returns them.
    while (true) {
      const int step = sqlite3_step(stmt.get());
      if (step == SQLITE_DONE) break;
      if (step != SQLITE_ROW) return rt::err(sqlite3_errmsg(db.get()));

      auto book_id = read_text(stmt.get(), 0);
      if (!book_id) return rt::err(book_id.error());
      std::uint16_t book = 0;
      if (auto it = book_positions.find(std::string(*book_id)); it != book_positions.end()) {
        book = it->second;
      } else {
        // The same 16-bit limit as for translations, for the book field.
        if (index.books_.size() > std::numeric_limits<std::uint16_t>::max())
          return rt::err("Too many books for the quote index");
        book = static_cast<std::uint16_t>(index.books_.size());
        index.books_.emplace_back(*book_id);
        book_positions.emplace(std::string(*book_id), book);
      }

      auto text = read_text(stmt.get(), 3);
      if (!text) return rt::err(text.error());
      for (std::string& form : text_words(*text)) {
        // The argument holds the map's size before the insertion, so a new form gets the next id
        // and ids stay dense from 0 to vocabulary size - 1; for a form already present,
        // try_emplace keeps its old id and leaves form alone.
        auto [it, added] = index.vocabulary_.try_emplace(
            std::move(form), static_cast<std::uint32_t>(index.vocabulary_.size()));
        index.word_ids_.push_back(it->second);
      }
      index.text_buffer_.append(*text);

      // Chapter and verse are read after the words were appended; a failed read abandons the whole
      // build, so that half-added row is never used.
      auto chapter = read_u16(stmt.get(), 1);
      if (!chapter) return rt::err(chapter.error());
      auto verse = read_u16(stmt.get(), 2);
      if (!verse) return rt::err(verse.error());

      // Checked after appending but before the offsets are stored, so no offset or row number is
      // ever cut down to 32 bits.
      if (index.text_buffer_.size() > std::numeric_limits<std::uint32_t>::max() ||
          index.word_ids_.size() > std::numeric_limits<std::uint32_t>::max() ||
          index.rows_.size() >= std::numeric_limits<std::uint32_t>::max())
        return rt::err("Too much verse text for the quote index");
      index.rows_.push_back({translation_index, book, *chapter, *verse});
      index.text_offsets_.push_back(static_cast<std::uint32_t>(index.text_buffer_.size()));
      index.word_offsets_.push_back(static_cast<std::uint32_t>(index.word_ids_.size()));
    }
  }
  // The connection closes here; everything after works on memory alone.
  db.reset();

  const std::size_t rows = index.rows_.size();
  const std::size_t vocabulary = index.vocabulary_.size();

  // Document frequency: each distinct word of a row counts once for it.
  std::vector<std::uint32_t> frequency(vocabulary, 0);
  std::vector<std::uint32_t> distinct;
  for (std::uint32_t r = 0; r < rows; ++r) {
    const auto words = index.words(r);
    distinct.assign(words.begin(), words.end());
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    for (std::uint32_t id : distinct) ++frequency[id];
  }
  // With no rows, n is 1 instead of 0, so the logarithm has a positive argument.
  const float n = rows ? static_cast<float>(rows) : 1.0f;
  index.weights_.resize(vocabulary);
  for (std::size_t k = 0; k < vocabulary; ++k) {
    const float df = static_cast<float>(std::max<std::uint32_t>(frequency[k], 1));
    // Weight ln(rows / df), floored at 0.1. With 31,000 rows, a word found in 31 of them weighs ln
    // 1000 ≈ 6.9, and a word found in every row gets 0.1 instead of 0.
    index.weights_[k] = std::max(std::log(n / df), QuoteConstants::kWeightFloor);
  }

  // Three-word runs, bucketed by their first word with a counting sort over
  // their positions in word_ids_ and their rows (8 bytes a run, ascending, so
  // rows stay ascending inside a bucket), then each bucket sorted by the other
  // two words in one reused scratch buffer.
  std::vector<std::uint32_t> bucket_start(vocabulary + 1, 0);
  // First pass: bucket_start[a + 1] counts the runs that begin with word a. Runs never cross a
  // verse, since only p + 2 < words.size() is counted.
  for (std::uint32_t r = 0; r < rows; ++r) {
    const auto words = index.words(r);
    for (std::size_t p = 0; p + 2 < words.size(); ++p) ++bucket_start[words[p] + 1];
  }
  // The prefix sum turns counts into starts. Counts 3, 0, 2 for words 0, 1, 2 become 0, 3, 3, 5,
  // so bucket a is [bucket_start[a], bucket_start[a + 1]).
  for (std::size_t k = 1; k <= vocabulary; ++k) bucket_start[k] += bucket_start[k - 1];
  std::vector<std::uint32_t> positions(bucket_start[vocabulary]);
  std::vector<std::uint32_t> position_rows(positions.size());
  {
    // fill[a] is the next free slot of bucket a. Rows are scanned in ascending order, so each
    // bucket lists its runs in row order.
    std::vector<std::uint32_t> fill(bucket_start.begin(), bucket_start.end() - 1);
    for (std::uint32_t r = 0; r < rows; ++r) {
      const std::uint32_t first = index.word_offsets_[r];
      const std::uint32_t last = index.word_offsets_[r + 1];
      // p is an absolute position in word_ids_, so the second and third words can be read back
      // from p + 1 and p + 2 when the buckets are sorted.
      for (std::uint32_t p = first; p + 2 < last; ++p) {
        const std::uint32_t slot = fill[index.word_ids_[p]]++;
        positions[slot] = p;
        position_rows[slot] = r;
      }
    }
  }
  struct Run {
    std::uint64_t pair;
    std::uint32_t row;
  };
  std::vector<Run> scratch;
  // first_offsets_[a] already holds the size of pair_keys_ at the start of bucket a: index 0 is 0,
  // and every later entry is written when the bucket before it ends.
  index.first_offsets_.assign(vocabulary + 1, 0);
  index.pair_keys_.reserve(positions.size());
  index.posting_offsets_.reserve(positions.size() + 1);
  index.postings_.reserve(positions.size());
  for (std::size_t a = 0; a < vocabulary; ++a) {
    scratch.clear();
    for (std::uint32_t k = bucket_start[a]; k < bucket_start[a + 1]; ++k) {
      const std::uint32_t p = positions[k];
      scratch.push_back({pack_pair(index.word_ids_[p + 1], index.word_ids_[p + 2]), position_rows[k]});
    }
    // A stable sort keeps runs with equal keys in row order, so each key's rows come out ascending
    // and any repeated row lies next to its twin.
    std::stable_sort(scratch.begin(), scratch.end(),
                     [](const Run& x, const Run& y) { return x.pair < y.pair; });
    for (const Run& run : scratch) {
      // A new entry starts when the bucket has no keys yet, even if the previous bucket ended with
      // the same (b, c): that key belongs to a different first word.
      if (index.pair_keys_.size() == index.first_offsets_[a] || index.pair_keys_.back() != run.pair) {
        index.pair_keys_.push_back(run.pair);
        // The key's rows begin at the current end of postings_; the test that follows uses this
        // offset to tell the key's first row.
        index.posting_offsets_.push_back(static_cast<std::uint32_t>(index.postings_.size()));
      }
      // A run repeated within one row lists the row once.
      if (index.postings_.size() == index.posting_offsets_.back() || index.postings_.back() != run.row)
        index.postings_.push_back(run.row);
    }
    index.first_offsets_[a + 1] = static_cast<std::uint32_t>(index.pair_keys_.size());
  }
  // The closing offset makes posting_offsets_ one longer than pair_keys_, so the rows of the last
  // entry also end at posting_offsets_[e + 1].
  index.posting_offsets_.push_back(static_cast<std::uint32_t>(index.postings_.size()));

  // The large arrays keep their reserved tails: those pages were never
  // touched and cost address space only, where shrinking would copy.
  index.rows_.shrink_to_fit();
  index.text_offsets_.shrink_to_fit();
  index.word_offsets_.shrink_to_fit();
  return index;
}

// row must be below row_count(); it is not checked.
std::string_view QuoteIndex::text(std::uint32_t row) const {
  return std::string_view(text_buffer_)
      .substr(text_offsets_[row], text_offsets_[row + 1] - text_offsets_[row]);
}

std::span<const std::uint32_t> QuoteIndex::words(std::uint32_t row) const {
  return std::span<const std::uint32_t>(word_ids_)
      .subspan(word_offsets_[row], word_offsets_[row + 1] - word_offsets_[row]);
}

// An exact lookup: the caller passes an already normalized form, as detect_quotes does with
// text_words.
std::uint32_t QuoteIndex::word_id(const std::string& normal_form) const {
  const auto it = vocabulary_.find(normal_form);
  return it == vocabulary_.end() ? kOutOfVocabulary : it->second;
}

std::span<const std::uint32_t> QuoteIndex::trigram_rows(std::uint32_t a, std::uint32_t b,
                                                        std::uint32_t c) const {
  // An a outside the vocabulary, kOutOfVocabulary included, finds nothing, and so does a
  // default-constructed index whose first_offsets_ is empty.
  if (a >= vocabulary_.size() || first_offsets_.size() <= a + 1) return {};
  const auto begin = pair_keys_.begin() + first_offsets_[a];
  const auto end = pair_keys_.begin() + first_offsets_[a + 1];
  const std::uint64_t key = pack_pair(b, c);
  // A binary search inside the bucket of a, whose keys are sorted by the packed (b, c).
  const auto it = std::lower_bound(begin, end, key);
  if (it == end || *it != key) return {};
  // entry is a position in pair_keys_ as a whole, which is also the index into posting_offsets_.
  const auto entry = static_cast<std::size_t>(it - pair_keys_.begin());
  return std::span<const std::uint32_t>(postings_)
      .subspan(posting_offsets_[entry], posting_offsets_[entry + 1] - posting_offsets_[entry]);
}

std::size_t QuoteIndex::memory_bytes() const {
  std::size_t bytes = sizeof(*this);
  for (const std::string& s : translations_) bytes += sizeof(s) + s.capacity();
  for (const std::string& s : books_) bytes += sizeof(s) + s.capacity();
  bytes += vector_bytes(rows_) + text_buffer_.size() + vector_bytes(text_offsets_) +
           vector_bytes(word_ids_) + vector_bytes(word_offsets_) + vector_bytes(weights_) +
           vector_bytes(first_offsets_) + vector_bytes(pair_keys_) +
           vector_bytes(posting_offsets_) + vector_bytes(postings_);
  // Hash nodes: the pair, the next pointer and the cached hash, plus the
  // bucket array; long keys have their own allocation.
  bytes += vocabulary_.bucket_count() * sizeof(void*);
  // Strings of up to 15 bytes are counted as kept inside the node, and longer ones as having their
  // own capacity plus a terminator.
  for (const auto& [word, id] : vocabulary_) {
    bytes += sizeof(std::pair<const std::string, std::uint32_t>) + 2 * sizeof(void*);
    if (word.size() > 15) bytes += word.capacity() + 1;
  }
  return bytes;
}

// s[i][j] is the greatest total weight of a common subsequence of the first i text words and the
// first j verse words; c[i][j] counts the words along the path that s takes. Example: a text
// holding all five words of "god so loved the world" in order, inside a verse, scores the sum of
// their five weights with a count of 5.
std::optional<QuoteMatch> align_score(const QuoteIndex& index,
                                      std::span<const std::uint32_t> text_ids,
                                      std::uint32_t row) {
  const auto verse_words = index.words(row);
  const std::size_t m = text_ids.size();
  const std::size_t n = verse_words.size();
  const auto weights = index.weights();

  float score = 0;
  std::uint32_t count = 0;
  if (m > 0 && n > 0) {
    // Two rolling rows of the (m + 1) x (n + 1) tables. A text word that
    // occurs nowhere in the verse leaves its row equal to the row above
    // (the tables never decrease along a row, and ties take the cell above),
    // so such rows are skipped.
    std::vector<std::uint32_t> present(verse_words.begin(), verse_words.end());
    std::sort(present.begin(), present.end());
    present.erase(std::unique(present.begin(), present.end()), present.end());

    std::vector<float> s_prev(n + 1, 0.0f), s_cur(n + 1, 0.0f);
    std::vector<std::uint32_t> c_prev(n + 1, 0), c_cur(n + 1, 0);
    for (std::size_t i = 1; i <= m; ++i) {
      const std::uint32_t t = text_ids[i - 1];
      if (t == kOutOfVocabulary || !std::binary_search(present.begin(), present.end(), t)) continue;
      // Column 0 stands for an empty verse prefix, so it stays 0 in every row.
      s_cur[0] = 0.0f;
      c_cur[0] = 0;
      for (std::size_t j = 1; j <= n; ++j) {
        const float up = s_prev[j];
        const float left = s_cur[j - 1];
        float best;
        std::uint32_t cell_count;
        // On a tie the cell above wins, as the skipping rule needs.
        if (left > up) {
          best = left;
          cell_count = c_cur[j - 1];
        } else {
          best = up;
          cell_count = c_prev[j];
        }
        // The diagonal counts only for equal words, adding the verse word's weight, and replaces
        // the best only when strictly greater.
        if (t == verse_words[j - 1]) {
          const float diagonal = s_prev[j - 1] + weights[verse_words[j - 1]];
          if (diagonal > best) {
            best = diagonal;
            cell_count = c_prev[j - 1] + 1;
          }
        }
        s_cur[j] = best;
        c_cur[j] = cell_count;
      }
      std::swap(s_prev, s_cur);
      std::swap(c_prev, c_cur);
    }
    // After the last swap s_prev holds the final row computed, or all zeros when every text word
    // was skipped.
    score = s_prev[n];
    count = c_prev[n];
  }

  if (score < QuoteConstants::kMinimumScore || count < QuoteConstants::kMinimumMatchedWords)
    return std::nullopt;
  const QuoteVerse& verse = index.row(row);
  QuoteMatch match;
  match.translation_id = index.translations()[verse.translation];
  match.book_id = index.books()[verse.book];
  match.chapter = verse.chapter;
  match.verse = verse.verse;
  match.text = std::string(index.text(row));
  match.matched_words = count;
  match.score = score;
  // Example: 8 matched words in a verse of 16 give 0.5; an empty verse is divided by 1.
  match.coverage = static_cast<float>(count) / static_cast<float>(std::max<std::size_t>(n, 1));
  return match;
}

std::vector<QuoteMatch> detect_quotes(const QuoteIndex& index, std::string_view text) {
  const std::vector<std::string> words = text_words(text);
  // Fewer than three words contain no three-word run.
  if (words.size() < 3 || index.row_count() == 0) return {};
  std::vector<std::uint32_t> ids;
  ids.reserve(words.size());
  // Unknown words keep their places as kOutOfVocabulary, so runs that include them are skipped and
  // the alignment still sees them as gaps.
  for (const std::string& word : words) ids.push_back(index.word_id(word));

  // Every row of every usable run, once per occurrence of the run.
  std::vector<std::uint32_t> touched;
  for (std::size_t p = 0; p + 2 < ids.size(); ++p) {
    if (ids[p] == kOutOfVocabulary || ids[p + 1] == kOutOfVocabulary ||
        ids[p + 2] == kOutOfVocabulary)
      continue;
    const auto rows = index.trigram_rows(ids[p], ids[p + 1], ids[p + 2]);
    // A run found in more than 60 rows says little about which verse is quoted and is left out.
    if (rows.empty() || rows.size() > QuoteConstants::kPostingLimit) continue;
    // A row reached by several runs, or by one run several times, is added again each time; its
    // number of entries becomes its hit count.
    touched.insert(touched.end(), rows.begin(), rows.end());
  }
  if (touched.empty()) return {};

  struct Candidate {
    std::uint32_t row;
    std::uint32_t hits;
  };
  std::vector<Candidate> candidates;
  // Sorting is used when touched is below a quarter of the row count, otherwise a dense counter
  // per row. With 31,000 rows and 2,000 entries it sorts; either way candidates come out in
  // ascending row order.
  if (touched.size() * 4 < index.row_count()) {
    std::sort(touched.begin(), touched.end());
    for (std::size_t k = 0; k < touched.size();) {
      std::size_t end = k;
      while (end < touched.size() && touched[end] == touched[k]) ++end;
      candidates.push_back({touched[k], static_cast<std::uint32_t>(end - k)});
      k = end;
    }
  } else {
    std::vector<std::uint32_t> hits(index.row_count(), 0);
    for (std::uint32_t r : touched) ++hits[r];
    for (std::uint32_t r = 0; r < hits.size(); ++r)
      if (hits[r]) candidates.push_back({r, hits[r]});
  }
  // More hits first, then the lower row, so the cut to 24 does not depend on the sort.
  const auto before = [](const Candidate& x, const Candidate& y) {
    return x.hits != y.hits ? x.hits > y.hits : x.row < y.row;
  };
  const std::size_t kept = std::min(candidates.size(), QuoteConstants::kCandidateLimit);
  std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(kept),
                    candidates.end(), before);
  candidates.resize(kept);

  struct Accepted {
    QuoteMatch match;
    std::uint32_t row;
  };
  std::vector<Accepted> accepted;
  for (const Candidate& candidate : candidates) {
    if (auto match = align_score(index, ids, candidate.row))
      accepted.push_back({std::move(*match), candidate.row});
  }
  // A stable sort, so equal scores keep the hits-then-row order.
  std::stable_sort(accepted.begin(), accepted.end(), [](const Accepted& x, const Accepted& y) {
    return x.match.score > y.match.score;
  });

  std::vector<QuoteMatch> out;
  std::vector<const QuoteVerse*> seen;
  for (Accepted& a : accepted) {
    const QuoteVerse& verse = index.row(a.row);
    // Translation is ignored, so the same verse found in a second translation is dropped after its
    // best-scoring copy; at most 24 entries are scanned.
    const bool repeat = std::any_of(seen.begin(), seen.end(), [&](const QuoteVerse* s) {
      return s->book == verse.book && s->chapter == verse.chapter && s->verse == verse.verse;
    });
    if (repeat) continue;
    seen.push_back(&verse);
    out.push_back(std::move(a.match));
  }
  return out;
}

}  // namespace scripture
