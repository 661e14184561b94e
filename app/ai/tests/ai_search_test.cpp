// resolve-ai-search and its index cache in Shared, through the pages' road
// (shell invoke → task → ipc → dispatch) on the sample Bible.
#include "core_fixture.h"

#include "topical.h"

namespace {

using coretest::CoreApp;
using lumarion::Json;

Json search_args(const std::string& query, const std::string& translation) {
  return Json::array({{{"query", query}, {"translationId", translation}}});
}

class AiSearch : public CoreApp {};

TEST_F(AiSearch, FirstRequestFillsTheCacheAndLaterOnesUseIt) {
  EXPECT_FALSE(*shared().search_cache.lock());
  auto first = call("resolve-ai-search", search_args("love", "eng_kjv"));
  ASSERT_TRUE(first.ok) << first.error;
  lumarion::SearchIndexes cached;
  {
    auto cache = shared().search_cache.lock();
    ASSERT_TRUE(*cache);
    cached = **cache;
  }
  ASSERT_TRUE(cached.topical && cached.topic);
  // The sample Bible's seven verses make up the word index.
  EXPECT_EQ(cached.topic->verses().size(), 7u);

  auto second = call("resolve-ai-search", search_args("faith", "eng_web"));
  ASSERT_TRUE(second.ok) << second.error;
  auto cache = shared().search_cache.lock();
  ASSERT_TRUE(*cache);
  EXPECT_EQ((*cache)->topical, cached.topical) << "the second request built again";
  EXPECT_EQ((*cache)->topic, cached.topic);
}

TEST_F(AiSearch, FailedBuildCachesNothingAndTheNextRequestTriesAgain) {
  // The built-in database loses its verses table after start-up.
  fixtures::BibleSpec broken = fixtures::sample_bible();
  broken.has_verse_table = false;
  broken.verses.clear();
  fixtures::write_bible_db(folders.resources() / "bible.db", broken);
  auto failed = call("resolve-ai-search", search_args("love", "eng_kjv"));
  ASSERT_FALSE(failed.ok);
  EXPECT_EQ(failed.error, "no such table: ChapterVerse");
  EXPECT_FALSE(*shared().search_cache.lock());

  // Once the file is whole again, the next request builds and caches.
  fixtures::write_sample_bible_db(folders.resources() / "bible.db");
  auto again = call("resolve-ai-search", search_args("love", "eng_kjv"));
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_TRUE(*shared().search_cache.lock());
}

TEST_F(AiSearch, ConcurrentFirstRequestsAllAnswer) {
  // Requests that find the cache empty at once each build; all answer and
  // the slot ends up holding one pair.
  std::vector<std::future<coretest::Reply>> replies;
  for (int i = 0; i < 4; ++i) {
    replies.push_back(std::async(std::launch::async, [this] {
      return coretest::call_through(shell, "resolve-ai-search", search_args("love", "eng_kjv"));
    }));
  }
  for (auto& r : replies) {
    const coretest::Reply reply = r.get();
    EXPECT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value["provider"], "bible-text");
  }
  EXPECT_TRUE(*shared().search_cache.lock());
}

}  // namespace
