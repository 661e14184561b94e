// The AI verse search channel: the operator's free-text question answered
// from the two local search indexes (topical index first, then the verse
// word index), with the verse texts of the chosen translation. No language
// model takes part; the reply keeps the shape of an AI search answer.
//
// The index pair is built on the blocking pool by the first request that
// finds the cache empty and is kept in `Shared` for the rest of the run.
// Requests share it read-only; no lock is held while a request builds,
// searches or waits.
#include "bible.h"
#include "ipc.h"
#include "lib.h"
#include "shared.h"

#include "topical.h"
#include "unicode.h"

#include <algorithm>
#include <exception>
#include <string>
#include <tuple>
#include <vector>

namespace lumarion {
namespace {

constexpr std::size_t kCandidateLimit = 20;

struct Candidate {
  std::string book_id;
  std::uint32_t chapter;
  std::uint32_t verse;
};

rt::Result<SearchIndexes> search_indexes(const Call& call) {
  {
    auto cache = call.shared.search_cache.lock();
    if (*cache) return **cache;
  }
  std::filesystem::path db_path = call.shared.builtin_db_path;
  rt::Result<scripture::SearchIndexes> built = rt::err("");
  try {
    built = call.app.blocking().submit([db_path] { return scripture::build_search_indexes(db_path); }).get();
  } catch (const std::exception& e) {
    return rt::err(e.what());
  }
  if (!built) return rt::err(built.error());
  SearchIndexes pair{built->topical, built->topic};
  {
    // Another request may have filled the slot meanwhile: the last build wins.
    auto cache = call.shared.search_cache.lock();
    *cache = pair;
  }
  return pair;
}

ChannelReply resolve_ai_search(const Call& call) {
  const Json& payload = call.payload();
  const std::string query(scripture::unicode::trim_white_space(json_str_field(payload, "query")));
  const std::string translation(scripture::unicode::trim_white_space(json_str_field(payload, "translationId")));
  if (query.empty() || translation.empty()) return rt::err("Missing search query or translation.");

  auto indexes = search_indexes(call);
  if (!indexes) return rt::err(indexes.error());

  std::vector<Candidate> candidates;
  for (const scripture::TopicalHit& hit : scripture::topical_lookup(*indexes->topical, query, kCandidateLimit))
    candidates.push_back({hit.book_id, hit.chapter_number, hit.verse_number});
  for (const scripture::TopicHit& hit : scripture::topic_search(*indexes->topic, query, {}, kCandidateLimit)) {
    if (candidates.size() >= kCandidateLimit) break;
    const auto same = [&](const Candidate& c) {
      return std::tie(c.book_id, c.chapter, c.verse) == std::tie(hit.book_id, hit.chapter_number, hit.verse_number);
    };
    if (std::find_if(candidates.begin(), candidates.end(), same) != candidates.end()) continue;
    candidates.push_back({hit.book_id, hit.chapter_number, hit.verse_number});
  }

  Json results = Json::array();
  for (const Candidate& c : candidates) {
    rt::Result<std::optional<Json>> verse = rt::err("");
    {
      auto library = call.shared.bible_library->lock();
      verse = get_verse_text(*library, translation, c.book_id, c.chapter, c.verse);
    }
    if (!verse) return rt::err(verse.error());
    if (*verse) results.push_back(std::move(**verse));
  }

  return Json{{"ok", true},
              {"summary", ""},
              {"keywords", Json::array()},
              {"results", std::move(results)},
              {"hubUsed", false},
              {"provider", "bible-text"}};
}

}  // namespace

void register_ai_search_channels(ChannelTable& table) { table.add("resolve-ai-search", resolve_ai_search); }

}  // namespace lumarion
