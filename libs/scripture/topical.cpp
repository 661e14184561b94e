/*
 * Builds the topical index from its embedded text and answers topic lookups, and loads this index
 * together with the verse word index. parse splits each tab-separated line into a topic name and a
 * verse entry, and it groups entries under one Topic per distinct name. It also records, for each
 * word of the name, which topics use it. topic_words reduces both topic names and queries to the
 * same sorted, deduplicated word sets, so a lookup can count shared words per topic.
 * topical_lookup turns those counts into per-topic factors, sums vote-weighted scores per verse,
 * and returns the best verses decoded from packed verse keys.
 */
#include "topical.h"

#include "normalize.h"
#include "score_order.h"
#include "unicode.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace scripture {

namespace {

using namespace std::string_view_literals;

// Entries must stay lower-case, because only lower-cased runs are compared against them.
constexpr std::array<std::string_view, 54> kStopWords{
    "a"sv,     "about"sv,   "am"sv,     "an"sv,         "and"sv,        "are"sv,    "as"sv,    "at"sv,
    "be"sv,    "bible"sv,   "by"sv,     "can"sv,        "do"sv,         "does"sv,   "for"sv,   "from"sv,
    "god"sv,   "gods"sv,    "have"sv,   "how"sv,        "i"sv,          "in"sv,     "is"sv,    "it"sv,
    "me"sv,    "my"sv,      "not"sv,    "of"sv,         "on"sv,         "one"sv,    "our"sv,   "people"sv,
    "say"sv,   "says"sv,    "should"sv, "that"sv,       "the"sv,        "their"sv,  "to"sv,    "us"sv,
    "verse"sv, "verses"sv,  "scripture"sv, "scriptures"sv, "we"sv,      "what"sv,   "when"sv,  "where"sv,
    "who"sv,   "why"sv,     "will"sv,   "with"sv,       "you"sv,        "your"sv};

bool is_stop_word(std::string_view lowered) {
  if (lowered.size() > 10) return false;  // "scriptures" is the longest
  return std::find(kStopWords.begin(), kStopWords.end(), lowered) != kStopWords.end();
}

bool is_name(std::string_view lowered) {
  return lowered == "lord"sv || lowered == "christ"sv || lowered == "jesus"sv;
}

// Runs of word characters, in their written form.
std::vector<std::string_view> word_runs(std::string_view text) {
  std::vector<std::string_view> runs;
  std::size_t i = 0;
  std::size_t start = 0;
  bool in_run = false;
  while (i < text.size()) {
    // `at` is the byte offset before the code point is read, so a run starts and ends on code
    // point boundaries. The runs are views into `text` and must not outlive it.
    const std::size_t at = i;
    const char32_t c = unicode::next_code_point(text, i);
    if (is_word_char(c)) {
      if (!in_run) {
        start = at;
        in_run = true;
      }
    } else if (in_run) {
      runs.push_back(text.substr(start, at - start));
      in_run = false;
    }
  }
  if (in_run) runs.push_back(text.substr(start));
  return runs;
}

// An unsigned 32-bit decimal number with an optional leading "+".
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  // The 64-bit accumulator is checked after every digit, so "4294967296" gives nullopt instead of
  // wrapping. An empty string or a lone "+" also gives nullopt.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// (book index, chapter, verse) packed so that ascending keys run in canon
// order: chapter and verse are below 1,000, the book index below 256.
std::uint32_t verse_key(std::uint32_t book_index, std::uint32_t chapter, std::uint32_t verse) {
  // Chapter and verse each get 10 bits. For example, book 0, chapter 3, verse 16 packs to (3 <<
  // 10) | 16 = 3088. topical_lookup unpacks keys with the same shifts and masks.
  return (book_index << 20) | (chapter << 10) | verse;
}

template <typename T>
std::size_t vector_bytes(const std::vector<T>& v) {
  return v.capacity() * sizeof(T);
}

// Capacities up to 15 are counted as held inside the string object, so they add no heap bytes.
std::size_t string_bytes(const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; }

}  // namespace

std::vector<std::string> topic_words(std::string_view text) {
  struct Kept {
    std::string_view run;
    bool name;
  };
  std::vector<Kept> kept;
  // The words are read in two passes, because whether names are dropped depends on every other
  // word. "jesus love" keeps only love, while "jesus christ" keeps both.
  bool other_than_names = false;
  for (std::string_view run : word_runs(text)) {
    const std::string lowered = unicode::to_lower(run);
    if (is_stop_word(lowered)) continue;
    const bool name = is_name(lowered);
    other_than_names = other_than_names || !name;
    kept.push_back({run, name});
  }
  std::vector<std::string> words;
  for (const Kept& k : kept) {
    if (k.name && other_than_names) continue;
    std::string word = normalize_query_word(k.run);
    if (!word.empty()) words.push_back(std::move(word));
  }
  // The words are sorted and made unique, so each query word counts a topic at most once in
  // topical_lookup, and each word lists a topic only once.
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return words;
}

TopicalIndex TopicalIndex::parse(std::string_view text, std::span<const CanonBook> books) {
  TopicalIndex index;
  index.book_ids_.reserve(books.size());
  for (const CanonBook& book : books) index.book_ids_.push_back(book.id);
  // Entries are stored with a one-byte book index.
  const std::size_t book_limit = std::min<std::size_t>(books.size(), 256);

  // Names point into the text and are dropped after the parse.
  std::unordered_map<std::string_view, std::uint32_t> names;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    // When the last line has no LF, end is text.size() and pos passes the end, which stops the
    // loop.
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;

    // At most four fields are taken, so anything after a fourth tab is ignored. A line with fewer
    // than four fields is skipped.
    std::array<std::string_view, 4> fields;
    std::size_t start = 0;
    std::size_t count = 0;
    while (count < 4) {
      const std::size_t tab = line.find('\t', start);
      fields[count++] = line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
      if (tab == std::string_view::npos) break;
      start = tab + 1;
    }
    if (count < 4) continue;

    const auto first = parse_u32(fields[1]);
    // A code below 1,000,000 has book 0. For example, 43003016 gives book 43, chapter 3, verse 16.
    if (!first || *first < 1'000'000) continue;
    const std::uint32_t book = *first / 1'000'000;
    const std::uint32_t chapter = (*first / 1'000) % 1'000;
    const std::uint32_t verse = *first % 1'000;
    const auto votes = parse_u32(fields[3]);
    if (!votes) continue;
    // Keeping book at or below book_limit (at most 256) makes book - 1 fit the one-byte book
    // index.
    if (book > book_limit) continue;

    std::uint16_t verse_end = 0;
    // A last verse is kept only inside the same book and chapter and after the first verse. Any
    // other range is stored as its first verse alone, with end 0.
    if (const auto last = parse_u32(fields[2]); last && *last >= 1'000'000) {
      if (*last / 1'000'000 == book && (*last / 1'000) % 1'000 == chapter && *last % 1'000 > verse)
        verse_end = static_cast<std::uint16_t>(*last % 1'000);
    }

    // Topic ids are handed out in increasing order, so every word_topics_ list stays ascending. A
    // repeated name adds its entries to the existing topic without recomputing its words.
    auto [it, added] = names.try_emplace(fields[0], static_cast<std::uint32_t>(index.topics_.size()));
    if (added) {
      Topic topic;
      topic.words = topic_words(fields[0]);
      for (const std::string& word : topic.words) index.word_topics_[word].push_back(it->second);
      index.topics_.push_back(std::move(topic));
    }
    index.topics_[it->second].verse_entries.push_back({static_cast<std::uint8_t>(book - 1),
                                                       static_cast<std::uint16_t>(chapter),
                                                       static_cast<std::uint16_t>(verse), verse_end, *votes});
  }
  for (Topic& topic : index.topics_) topic.verse_entries.shrink_to_fit();
  return index;
}

std::span<const std::uint32_t> TopicalIndex::topics_with(std::string_view word) const {
  // The map is keyed by std::string, so the lookup builds a temporary string.
  auto it = word_topics_.find(std::string(word));
  if (it == word_topics_.end()) return {};
  return it->second;
}

std::size_t TopicalIndex::entry_count() const {
  std::size_t n = 0;
  for (const Topic& topic : topics_) n += topic.verse_entries.size();
  return n;
}

std::size_t TopicalIndex::memory_bytes() const {
  std::size_t bytes = sizeof(*this) + vector_bytes(book_ids_) + vector_bytes(topics_);
  for (const std::string& id : book_ids_) bytes += string_bytes(id);
  for (const Topic& topic : topics_) {
    bytes += vector_bytes(topic.words) + vector_bytes(topic.verse_entries);
    for (const std::string& word : topic.words) bytes += string_bytes(word);
  }
  // For the hash map, each bucket is counted as one pointer, and each node as its key, its vector
  // and two pointers.
  bytes += word_topics_.bucket_count() * sizeof(void*);
  for (const auto& [word, list] : word_topics_)
    bytes += sizeof(std::string) + sizeof(list) + 2 * sizeof(void*) + string_bytes(word) + vector_bytes(list);
  return bytes;
}

std::vector<TopicalHit> topical_lookup(const TopicalIndex& index, std::string_view query, std::size_t limit) {
  if (limit == 0) return {};
  const std::vector<std::string> q = topic_words(query);
  if (q.empty()) return {};

  // Gives the number of distinct query words each topic contains.
  std::unordered_map<std::uint32_t, std::uint32_t> matches;
  for (const std::string& word : q)
    for (std::uint32_t topic : index.topics_with(word)) ++matches[topic];

  struct Taking {
    std::uint32_t topic;
    float factor;
  };
  std::vector<Taking> taking;
  const float query_words = static_cast<float>(q.size());
  for (const auto& [topic, c] : matches) {
    const std::size_t w = index.topics()[topic].words.size();
    const float topic_words_count = static_cast<float>(w ? w : 1);
    const float share_of_query = static_cast<float>(c) / query_words;
    const float share_of_topic = static_cast<float>(c) / topic_words_count;
    // A topic is kept when it holds at least half the query words or all of its own words are in
    // the query. For example, query {faith, works} and topic {faith} give c = 1, shares 0.5 and 1,
    // and factor 0.5.
    if (share_of_query >= 0.5f || share_of_topic >= 1.0f)
      taking.push_back({topic, share_of_topic * share_of_query});
  }
  // Index order: the sums and the range end a verse keeps do not depend on
  // the hash map's order.
  std::sort(taking.begin(), taking.end(), [](const Taking& a, const Taking& b) { return a.topic < b.topic; });

  struct Record {
    float score;
    std::uint16_t verse_end;
  };
  std::unordered_map<std::uint32_t, Record> verses;
  for (const Taking& t : taking) {
    const Topic& topic = index.topics()[t.topic];
    std::uint32_t most = 0;
    // Votes are scaled by the topic's largest vote count, so its top verse adds exactly the
    // factor. For example, 40 votes of 80 with factor 0.5 adds 0.25.
    for (const TopicalEntry& e : topic.verse_entries) most = std::max(most, e.votes);
    const float m = topic.verse_entries.empty() ? 1.0f : static_cast<float>(most);
    for (const TopicalEntry& e : topic.verse_entries) {
      const float amount = static_cast<float>(e.votes) * t.factor / m;
      // Scores of the same verse from different topics add up. The range end comes from the first
      // entry to reach the verse, in topic index order and then text order. A range and a single
      // verse with the same start share one key.
      auto [it, added] = verses.try_emplace(verse_key(e.book_index, e.chapter_number, e.verse_number),
                                            Record{amount, e.end});
      if (!added) it->second.score += amount;
    }
  }

  struct Ranked {
    std::uint32_t key;
    Record record;
  };
  std::vector<Ranked> ranked;
  ranked.reserve(verses.size());
  for (const auto& [key, record] : verses) ranked.push_back({key, record});
  const auto better = [](const Ranked& a, const Ranked& b) {
    // When order keys are equal, the lower packed key ranks first, which is canon order.
    const auto ka = score_order_key(a.record.score), kb = score_order_key(b.record.score);
    if (ka != kb) return ka > kb;
    return a.key < b.key;
  };
  const std::size_t keep = std::min(limit, ranked.size());
  // Only the first `keep` elements are sorted, and `keep` is capped by limit and by the number of
  // verses found.
  std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(keep), ranked.end(), better);

  std::vector<TopicalHit> hits;
  hits.reserve(keep);
  for (std::size_t i = 0; i < keep; ++i) {
    const std::uint32_t key = ranked[i].key;
    TopicalHit hit;
    // These shifts and masks undo verse_key.
    hit.book_id = index.book_ids()[key >> 20];
    hit.chapter_number = (key >> 10) & 0x3FF;
    hit.verse_number = key & 0x3FF;
    if (ranked[i].record.verse_end) hit.verse_end = ranked[i].record.verse_end;
    hit.score = ranked[i].record.score;
    hits.push_back(std::move(hit));
  }
  return hits;
}

rt::Result<SearchIndexes> build_search_indexes(const std::filesystem::path& db_path) {
  auto canon = Canon::load(db_path, "eng_kjv");
  if (!canon) return rt::err(canon.error());
  // The ids are copied into strings because TopicIndex::build takes a span of std::string.
  const std::vector<std::string> translations(std::begin(kSearchTranslations), std::end(kSearchTranslations));
  auto topic = TopicIndex::build(db_path, translations);
  if (!topic) return rt::err(topic.error());
  // The topical text is parsed only after both database loads have succeeded, so a failure returns
  // no partial pair.
  auto topical = TopicalIndex::parse(embedded_topical_text(), canon->books);
  return SearchIndexes{std::make_shared<const TopicalIndex>(std::move(topical)),
                       std::make_shared<const TopicIndex>(std::move(*topic))};
}

}  // namespace scripture
