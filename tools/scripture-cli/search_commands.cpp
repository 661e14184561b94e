// scripture-cli commands over the verse search indexes: the keyword search of
// the verse word index, the topical lookup, and their benchmark figures.
#include "cli.h"

#include "normalize.h"
#include "topic.h"
#include "topical.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace cli {

namespace {

using rt::Json;
using Clock = std::chrono::steady_clock;

// Returns 20 when no LIMIT argument is given. Otherwise it accepts only 1 to 9 ASCII digits, so
// "-3", "1e3" and "" are rejected before std::stoul runs, and the value always fits in an unsigned
// long. "0" passes and gives a limit of 0.
rt::Result<std::size_t> limit_arg(const std::vector<std::string>& args, std::size_t at) {
  if (args.size() <= at) return std::size_t{20};
  const std::string& text = args[at];
  if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), [](char c) {
        return c >= '0' && c <= '9';
      }))
    return rt::err("LIMIT must be a whole number, got " + text);
  return static_cast<std::size_t>(std::stoul(text));
}

// Copies the fixed translation list into the vector form that TopicIndex::build takes.
std::vector<std::string> search_translations() {
  return {std::begin(scripture::kSearchTranslations), std::end(scripture::kSearchTranslations)};
}

// Rounds to one decimal place, half away from zero: 12.34 becomes 123.4, rounds to 123 and returns
// 12.3.
double round1(double v) { return std::round(v * 10) / 10; }

// args[0] is the query and args[1] the optional LIMIT. The word index is built again on every
// call, so build_ms covers index construction and search_ms covers only the search.
rt::Result<Json> run_keyword(Context& context, const std::vector<std::string>& args) {
  auto limit = limit_arg(args, 1);
  if (!limit) return rt::err(limit.error());
  const auto t0 = Clock::now();
  auto index = scripture::TopicIndex::build(context.db_path(), search_translations());
  if (!index) return rt::err(index.error());
  const auto t1 = Clock::now();
  // The empty braces pass a default-constructed third argument to topic_search.
  const auto hits = scripture::topic_search(*index, args[0], {}, *limit);
  const auto t2 = Clock::now();
  Json rows = Json::array();
  for (const scripture::TopicHit& hit : hits) {
    rows.push_back({{"book_id", hit.book_id},
                    {"chapter", hit.chapter_number},
                    {"verse", hit.verse_number},
                    {"score", hit.score}});
  }
  // "words" reports the query as text_words splits it, which shows which terms the search saw.
  return Json{{"query", args[0]},
              {"words", scripture::text_words(args[0])},
              {"limit", *limit},
              {"build_ms", round1(ms_between(t0, t1))},
              {"search_ms", round1(ms_between(t1, t2))},
              {"hits", std::move(rows)}};
}

// Needs the loaded canon because parsing the embedded topical text resolves its references against
// the canon's books. parse returns the index directly, so it has no error branch of its own.
rt::Result<Json> run_topic(Context& context, const std::vector<std::string>& args) {
  auto limit = limit_arg(args, 1);
  if (!limit) return rt::err(limit.error());
  auto canon = context.canon();
  if (!canon) return rt::err(canon.error());
  const auto t0 = Clock::now();
  const auto index = scripture::TopicalIndex::parse(scripture::embedded_topical_text(), (*canon)->books);
  const auto t1 = Clock::now();
  const auto hits = scripture::topical_lookup(index, args[0], *limit);
  const auto t2 = Clock::now();
  Json rows = Json::array();
  for (const scripture::TopicalHit& hit : hits) {
    rows.push_back({{"book_id", hit.book_id},
                    {"chapter", hit.chapter_number},
                    {"verse", hit.verse_number},
                    {"verse_end", optional_number(hit.verse_end)},
                    {"score", hit.score}});
  }
  // "words" here comes from topic_words rather than text_words, matching the tokenizer the topical
  // lookup uses.
  return Json{{"query", args[0]},
              {"words", scripture::topic_words(args[0])},
              {"limit", *limit},
              {"parse_ms", round1(ms_between(t0, t1))},
              {"lookup_ms", round1(ms_between(t1, t2))},
              {"hits", std::move(rows)}};
}

// Median and largest of `runs` timings of `f`, in microseconds.
template <typename F>
Json time_us(F f, int runs) {
  std::vector<double> us;
  for (int i = 0; i < runs; ++i) {
    const auto a = Clock::now();
    f();
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - a).count());
  }
  // Sorting makes the median the middle element and the largest the last. With 50 runs, us[25] is
  // the upper of the two middle values. Callers pass 1 or 50 runs.
  std::sort(us.begin(), us.end());
  return {{"median_us", round1(us[us.size() / 2])}, {"max_us", round1(us.back())}};
}

}  // namespace

// Samples resident memory around build_search_indexes, then rebuilds the word index and reparses
// the topical text separately so that each step gets its own time. Every query is timed against
// the combined indexes from the first build.
rt::Result<Json> search_bench(Context& context) {
  const std::size_t rss_start = resident_bytes();
  const auto t0 = Clock::now();
  auto built = scripture::build_search_indexes(context.db_path());
  const auto t1 = Clock::now();
  if (!built) return rt::err(built.error());
  const std::size_t rss_built = resident_bytes();

  // The steps on their own.
  auto canon = scripture::Canon::load(context.db_path(), "eng_kjv");
  if (!canon) return rt::err(canon.error());
  const auto a = Clock::now();
  auto words = scripture::TopicIndex::build(context.db_path(), search_translations());
  const auto b = Clock::now();
  const auto topical = scripture::TopicalIndex::parse(scripture::embedded_topical_text(), canon->books);
  const auto c = Clock::now();
  // Checked only after c is taken, so a failed build still gets timed.
  if (!words) return rt::err(words.error());

  // The 43-byte phrase repeats until the string reaches 1,000,000 bytes: 23,256 copies, giving
  // 1,000,008 bytes.
  std::string huge;
  while (huge.size() < 1'000'000) huge += "forgiveness love mercy walketh grace faith ";
  const std::vector<std::string> questions = {
      "love",
      "forgiveness of sins",
      "what does the bible say about anxiety",
      "faith hope and love",
      "how should we pray",
      "Jesus wept",
      "the Lord is my shepherd",
      "God so loved the world that he gave his only begotten son",
      "what does the bible say",
      huge,
  };
  Json queries = Json::array();
  for (const std::string& q : questions) {
    // Only the 1 MB query is longer than 1000 bytes, so it runs once, and every other query runs
    // 50 times.
    const int runs = q.size() > 1000 ? 1 : 50;
    std::size_t topical_hits = 0, keyword_hits = 0;
    Json topical_time = time_us([&] { topical_hits = scripture::topical_lookup(*built->topical, q, 20).size(); }, runs);
    Json keyword_time =
        time_us([&] { keyword_hits = scripture::topic_search(*built->topic, q, {}, 20).size(); }, runs);
    // Queries over 80 bytes appear as their length, so the huge one shows as "(1000008 bytes)".
    queries.push_back({{"query", q.size() > 80 ? "(" + std::to_string(q.size()) + " bytes)" : q},
                       {"topical", {{"hits", topical_hits}, {"time", std::move(topical_time)}}},
                       {"keyword", {{"hits", keyword_hits}, {"time", std::move(keyword_time)}}}});
  }

  return Json{{"build",
               {{"build_search_indexes_ms", round1(ms_between(t0, t1))},
                {"word_index_ms", round1(ms_between(a, b))},
                {"topical_parse_ms", round1(ms_between(b, c))},
                {"rss_growth_bytes", rss_built - std::min(rss_built, rss_start)},
                {"word_index_bytes", built->topic->memory_bytes()},
                {"topical_index_bytes", built->topical->memory_bytes()},
                {"verses", built->topic->verses().size()},
                {"words", built->topic->word_count()},
                {"topics", built->topical->topics().size()},
                {"topical_entries", built->topical->entry_count()},
                {"topical_text_bytes", scripture::embedded_topical_text().size()}}},
              {"queries", std::move(queries)}};
}

// Each entry gives the command name, its usage text, its description, a count and its handler.
// bench-search wraps search_bench in a lambda that ignores its arguments.
std::vector<Command> search_commands() {
  return {
      {"keyword", "\"QUERY\" [LIMIT]",
       "keyword search of the verse word index over eng_kjv and eng_web (BM25), best first; LIMIT 20", 1,
       run_keyword},
      {"topic", "\"QUERY\" [LIMIT]", "topical index lookup (Nave's topics), best first; LIMIT 20", 1, run_topic},
      {"bench-search", "", "search index build time and memory, lookup and search time for typical questions", 0,
       [](Context& context, const std::vector<std::string>&) { return search_bench(context); }},
  };
}

}  // namespace cli
