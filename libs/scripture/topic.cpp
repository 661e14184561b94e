/*
 * Builds an inverted word index over verse texts read from a SQLite database and ranks verses for
 * a query with a BM25-style score. The builder reads every verse row of each requested
 * translation, gives each book id a compact position, and merges rows with the same book, chapter
 * and verse into one verse entry. For each distinct word it records the verses that contain it
 * with a count, and afterwards it merges duplicate postings and stores the average verse length.
 * topic_search weighs the query and secondary texts, sums posting contributions per verse, applies
 * a bonus for the number of matching terms, and returns the top hits.
 */
#include "topic.h"

#include "normalize.h"
#include "score_order.h"
#include "sqlite_rows.h"
#include "unicode.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <unordered_set>
#include <utility>

namespace scripture {

namespace {

using sqlite::DbHandle;
using sqlite::read_u16;
using sqlite::StmtHandle;

constexpr std::string_view kVersesSql =
    "SELECT bookId, chapterNumber, number, text FROM ChapterVerse WHERE translationId = ?1";

// Book goes in bits 32 to 47, chapter in 16 to 31 and verse in 0 to 15, so distinct triples never
// collide; book 1, chapter 3, verse 16 gives 0x100030010.
std::uint64_t verse_key(std::uint16_t book, std::uint16_t chapter, std::uint16_t verse) {
  return (static_cast<std::uint64_t>(book) << 32) | (static_cast<std::uint64_t>(chapter) << 16) | verse;
}

// Caps counts at 65535 so they fit the 16-bit length and frequency fields.
std::uint16_t saturate_u16(std::size_t n) {
  return static_cast<std::uint16_t>(std::min<std::size_t>(n, 65535));
}

template <typename T>
std::size_t vector_bytes(const std::vector<T>& v) {
  // Counts capacity rather than size, since reserved space is allocated too.
  return v.capacity() * sizeof(T);
}

}  // namespace

struct TopicIndexBuilder {
  static rt::Result<TopicIndex> build(const std::filesystem::path& db_path,
                                      std::span<const std::string> translation_ids) {
    const std::string& path = db_path.native();
    // c_str() would end the path at the first NUL, so such a path is refused, and a path that is
    // not valid UTF-8 is reported in sanitised form.
    if (const auto nul = path.find('\0'); nul != std::string::npos)
      return rt::err("nul byte found in provided data at position: " + std::to_string(nul));
    if (!unicode::is_valid_utf8(path)) return rt::err("Invalid path: " + unicode::sanitize_utf8(path));

    // Read-only, as the canon loader opens it: a missing file is an error and
    // is never created empty.
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw,
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    // Owned right away because sqlite3_open_v2 can return a handle even on failure; the error
    // message is then read from it before the handle is closed on return.
    DbHandle db(raw);
    if (rc != SQLITE_OK) return rt::err(raw ? sqlite3_errmsg(raw) : std::string(sqlite3_errstr(rc)));

    TopicIndex index;
    std::unordered_map<std::string, std::uint16_t> book_positions;
    std::unordered_map<std::uint64_t, std::uint32_t> verse_keys;
    std::vector<std::string> words;

    for (const std::string& translation : translation_ids) {
      sqlite3_stmt* raw_stmt = nullptr;
      if (sqlite3_prepare_v2(db.get(), kVersesSql.data(), static_cast<int>(kVersesSql.size()), &raw_stmt,
                             nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw_stmt);
        return rt::err(sqlite3_errmsg(db.get()));
      }
      StmtHandle stmt(raw_stmt);
      // SQLITE_TRANSIENT makes SQLite copy the id, so the binding does not depend on the string's
      // lifetime.
      if (sqlite3_bind_text(stmt.get(), 1, translation.data(), static_cast<int>(translation.size()),
                            SQLITE_TRANSIENT) != SQLITE_OK)
        return rt::err(sqlite3_errmsg(db.get()));

      while (true) {
        const int step = sqlite3_step(stmt.get());
        if (step == SQLITE_DONE) break;
        if (step != SQLITE_ROW) return rt::err(sqlite3_errmsg(db.get()));

        auto book_id = sqlite::read_text_unchecked(stmt.get(), 0);
        if (!book_id) return rt::err(book_id.error());
        std::uint16_t book = 0;
        // Books get positions in order of first appearance across all translations; the check
        // below keeps every position within 16 bits.
        if (auto it = book_positions.find(std::string(*book_id)); it != book_positions.end()) {
          book = it->second;
        } else {
          if (index.book_ids_.size() > std::numeric_limits<std::uint16_t>::max())
            return rt::err("Too many books for the verse word index");
          book = static_cast<std::uint16_t>(index.book_ids_.size());
          index.book_ids_.emplace_back(*book_id);
          book_positions.emplace(std::string(*book_id), book);
        }
        auto chapter = read_u16(stmt.get(), 1);
        if (!chapter) return rt::err(chapter.error());
        auto verse = read_u16(stmt.get(), 2);
        if (!verse) return rt::err(verse.error());

        // A verse already seen, for instance from an earlier translation, reuses its first entry
        // index, so postings from every translation share one verse entry.
        auto [key, added] = verse_keys.try_emplace(verse_key(book, *chapter, *verse),
                                                   static_cast<std::uint32_t>(index.verses_.size()));
        if (added) {
          if (index.verses_.size() >= std::numeric_limits<std::uint32_t>::max())
            return rt::err("Too many verses for the verse word index");
          // Length starts at 0 and is raised below to the largest word count any translation gives
          // this verse.
          index.verses_.push_back({book, *chapter, *verse, 0});
        }
        const std::uint32_t verse_index = key->second;

        auto text = sqlite::read_text_unchecked(stmt.get(), 3);
        if (!text) return rt::err(text.error());
        words = text_words(*text);
        TopicVerse& entry = index.verses_[verse_index];
        entry.length = std::max(entry.length, saturate_u16(words.size()));

        // Each distinct word once, with its count in this row.
        std::sort(words.begin(), words.end());
        for (std::size_t i = 0; i < words.size();) {
          std::size_t j = i + 1;
          while (j < words.size() && words[j] == words[i]) ++j;
          const std::uint16_t count = saturate_u16(j - i);
          // words[i] is moved out only after its run has been measured, and i then jumps past the
          // run, so the moved-from string is never compared again.
          std::vector<TopicPosting>& list = index.postings_[std::move(words[i])];
          // Consecutive rows for the same verse merge into one posting that keeps the larger
          // count.
          if (!list.empty() && list.back().verse_index == verse_index)
            list.back().frequency = std::max(list.back().frequency, count);
          else
            list.push_back({verse_index, count});
          i = j;
        }
      }
    }
    // Closes the database before the in-memory post-processing; each statement handle was already
    // released at the end of its loop pass.
    db.reset();

    // A verse met again after other verses (the second translation) may sit
    // twice in a list: keep one posting with the larger count.
    for (auto& [word, list] : index.postings_) {
      // Lists whose verse indices are already strictly ascending hold no duplicates and are left
      // as they are.
      const bool ascending = std::adjacent_find(list.begin(), list.end(), [](const auto& a, const auto& b) {
                               return a.verse_index >= b.verse_index;
                             }) == list.end();
      if (ascending) continue;
      std::stable_sort(list.begin(), list.end(),
                       [](const auto& a, const auto& b) { return a.verse_index < b.verse_index; });
      // In-place compaction after sorting: each posting either raises the frequency of the
      // previous kept posting with the same verse or is copied to slot out.
      std::size_t out = 0;
      for (std::size_t i = 0; i < list.size(); ++i) {
        if (out > 0 && list[out - 1].verse_index == list[i].verse_index)
          list[out - 1].frequency = std::max(list[out - 1].frequency, list[i].frequency);
        else
          list[out++] = list[i];
      }
      list.resize(out);
      list.shrink_to_fit();
    }

    double total = 0;
    for (const TopicVerse& v : index.verses_) total += v.length;
    // An empty index divides by 1, leaving the average at 0 instead of NaN; search then finds no
    // postings, so the average is never used as a divisor.
    const float count = index.verses_.empty() ? 1.0f : static_cast<float>(index.verses_.size());
    index.average_length_ = static_cast<float>(total) / count;
    return index;
  }
};

rt::Result<TopicIndex> TopicIndex::build(const std::filesystem::path& db_path,
                                         std::span<const std::string> translation_ids) {
  return TopicIndexBuilder::build(db_path, translation_ids);
}

std::span<const TopicPosting> TopicIndex::postings(std::string_view word) const {
  auto it = postings_.find(std::string(word));
  // An unknown word yields an empty span; otherwise the span views the stored list for as long as
  // the index is unchanged.
  if (it == postings_.end()) return {};
  return it->second;
}

std::size_t TopicIndex::memory_bytes() const {
  std::size_t bytes = sizeof(*this) + vector_bytes(book_ids_) + vector_bytes(verses_);
  // A string with capacity above 15 is counted as a separate heap block of capacity plus its
  // terminator; shorter strings are taken to fit inside the object.
  for (const std::string& id : book_ids_) bytes += id.capacity() > 15 ? id.capacity() + 1 : 0;
  // A node holds the key, the vector and a next pointer and cached hash.
  bytes += postings_.bucket_count() * sizeof(void*);
  for (const auto& [word, list] : postings_) {
    bytes += sizeof(std::string) + sizeof(list) + 2 * sizeof(void*) + vector_bytes(list);
    if (word.capacity() > 15) bytes += word.capacity() + 1;
  }
  return bytes;
}

std::vector<TopicHit> topic_search(const TopicIndex& index, std::string_view query,
                                   std::span<const std::string> secondary_terms, std::size_t limit) {
  if (limit == 0) return {};
  struct Term {
    std::string word;
    float weight;
  };
  std::vector<Term> terms;
  // Query words weigh 1 and secondary words 0.5; since query words come first, a word in both is
  // scored once at weight 1.
  for (std::string& word : text_words(query)) terms.push_back({std::move(word), 1.0f});
  for (const std::string& text : secondary_terms)
    for (std::string& word : text_words(text)) terms.push_back({std::move(word), 0.5f});

  const auto& verses = index.verses();
  const float n_verses = static_cast<float>(verses.size());
  const float average = index.average_length();
  struct Accumulated {
    float score = 0;
    std::uint32_t matches = 0;
  };
  std::unordered_map<std::uint32_t, Accumulated> accumulated;
  // Holds views into terms, which is not modified after this point. A word is marked only once it
  // has postings, so later duplicates of it are skipped.
  std::unordered_set<std::string_view> looked_up;

  for (const Term& term : terms) {
    if (looked_up.contains(term.word)) continue;
    const std::span<const TopicPosting> postings = index.postings(term.word);
    if (postings.empty()) continue;
    looked_up.insert(term.word);
    const float n = static_cast<float>(postings.size());
    // Words found in more than 8% of verses are ignored as too common: with 31,000 verses, any
    // word in more than 2,480 of them adds nothing.
    if (n / n_verses > 0.08f) continue;
    // BM25 inverse document frequency with the +1 inside the log, which keeps the value positive
    // for any n up to the verse count.
    const float idf = std::log((n_verses - n + 0.5f) / (n + 0.5f) + 1.0f);
    for (const TopicPosting& posting : postings) {
      const float length = static_cast<float>(verses[posting.verse_index].length);
      const float f = static_cast<float>(posting.frequency);
      // BM25 term weight with k1 = 1.2 and b = 0.5. For f = 1 in a verse of average length the
      // denominator is (0.5 + 0.5) * 1.2 + 1 = 2.2, so the contribution is idf times the term
      // weight.
      const float contribution =
          idf * f * 2.2f / ((length / average * 0.5f + 0.5f) * 1.2f + f) * term.weight;
      Accumulated& a = accumulated[posting.verse_index];
      a.score += contribution;
      a.matches += 1;
    }
  }

  struct Ranked {
    std::uint32_t verse_index;
    float score;
  };
  std::vector<Ranked> ranked;
  ranked.reserve(accumulated.size());
  for (const auto& [verse_index, a] : accumulated) {
    // Every accumulated entry has at least one match, so the subtraction cannot wrap. One match
    // leaves the score as is, and three matches double it.
    const float bonus = static_cast<float>(a.matches - 1) * 0.5f + 1.0f;
    ranked.push_back({verse_index, a.score * bonus});
  }
  // Higher score_order_key first; equal keys fall back to the lower verse index, so the order is
  // deterministic.
  const auto better = [](const Ranked& a, const Ranked& b) {
    const auto ka = score_order_key(a.score), kb = score_order_key(b.score);
    if (ka != kb) return ka > kb;
    return a.verse_index < b.verse_index;
  };
  const std::size_t keep = std::min(limit, ranked.size());
  // Only the first keep entries are sorted; everything after them is left in unspecified order and
  // is not read.
  std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(keep), ranked.end(), better);

  std::vector<TopicHit> hits;
  hits.reserve(keep);
  for (std::size_t i = 0; i < keep; ++i) {
    const TopicVerse& v = verses[ranked[i].verse_index];
    hits.push_back({index.book_ids()[v.book_index], v.chapter_number, v.verse_number, ranked[i].score});
  }
  return hits;
}

}  // namespace scripture
