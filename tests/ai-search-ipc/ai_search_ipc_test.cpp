// resolve-ai-search through lumarion-ipc as a child process, on the built-in
// database and a temporary home with one installed New Testament fragment.
// The expected candidates come from the scripture engine's own searches over
// the same database: the channel must put the topical hits first, add each
// keyword hit not yet listed, stop at 20 and look every verse up.
#include "bible_fixture.h"
#include "ipc_run.h"
#include "json.h"
#include "topical.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;
using rt::Json;

namespace {

using ipc_test::build_dir;
using ipc_test::IpcRun;
using ipc_test::run_ipc;

Json search(int id, Json payload) {
  return {{"channel", "resolve-ai-search"}, {"args", Json::array({std::move(payload)})}, {"id", id}};
}

Json payload(const std::string& query, const std::string& translation) {
  return {{"query", query}, {"translationId", translation}};
}

using Ref = std::tuple<std::string, std::uint32_t, std::uint32_t>;

std::vector<Ref> result_refs(const Json& reply) {
  std::vector<Ref> out;
  for (const Json& v : reply["results"])
    out.emplace_back(v["bookId"].get<std::string>(), v["chapterNumber"].get<std::uint32_t>(),
                     v["verse"].get<std::uint32_t>());
  return out;
}

class AiSearchIpc : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto built = scripture::build_search_indexes(build_dir() / "bin" / "resources" / "bible.db");
    ASSERT_TRUE(built) << built.error();
    indexes_ = new scripture::SearchIndexes(std::move(*built));
  }
  static void TearDownTestSuite() { delete indexes_; }

  static std::vector<Ref> topical(const std::string& query) {
    std::vector<Ref> out;
    for (const auto& h : scripture::topical_lookup(*indexes_->topical, query, 20))
      out.emplace_back(h.book_id, h.chapter_number, h.verse_number);
    return out;
  }
  static std::vector<Ref> keyword(const std::string& query) {
    std::vector<Ref> out;
    for (const auto& h : scripture::topic_search(*indexes_->topic, query, {}, 20))
      out.emplace_back(h.book_id, h.chapter_number, h.verse_number);
    return out;
  }

  static scripture::SearchIndexes* indexes_;
};
scripture::SearchIndexes* AiSearchIpc::indexes_ = nullptr;

TEST_F(AiSearchIpc, RepliesRejectionsMergingAndTheCut) {
  const fs::path home = fixtures::make_temp_dir("ai-search-ipc");
  // An installed translation holding only two verses of John 3.
  fixtures::BibleSpec fragment;
  fragment.translations = {{"eng_frag", "Fragment", "FRG"}};
  fragment.books = {{"JHN", "eng_frag", "John", 43, 21}};
  fragment.verses = {{"eng_frag", "JHN", 3, 1, "Now there was a man of the Pharisees, named Nicodemus."},
                     {"eng_frag", "JHN", 3, 2, "The same came to Jesus by night."}};
  fs::create_directories(home / "Documents" / "LumarionBibles");
  fixtures::write_bible_db(home / "Documents" / "LumarionBibles" / "fragment.db", fragment);

  std::string huge;
  while (huge.size() < 1'000'000) huge += "love mercy grace walketh ";

  const IpcRun run = run_ipc(
      home, {
                search(1, {{"translationId", "eng_kjv"}}),
                search(2, payload(" \t\u3000 ", "eng_kjv")),
                search(3, {{"query", "love"}}),
                search(4, {{"query", 5}, {"translationId", "eng_kjv"}}),
                {{"channel", "resolve-ai-search"}, {"args", Json::array()}, {"id", 5}},
                search(6, payload("Nicodemus", " eng_web ")),
                search(7, payload("love", "eng_kjv")),
                search(8, payload("love", "eng_nkjv")),
                search(9, payload("zzqxv qqzx", "eng_nkjv")),
                search(10, payload("Nicodemus", "eng_frag")),
                search(11, payload("?!.,;", "eng_kjv")),
                search(12, payload(huge, "eng_web")),
            });
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  auto reply = [&](int id) -> Json {
    const Json* l = run.line(id);
    if (!l) {
      ADD_FAILURE() << "no answer to request " << id;
      return Json();
    }
    if (l->contains("error")) return Json{{"error", (*l)["error"]}};
    return (*l)["reply"];
  };

  // A missing, blank or non-text query or translation.
  const Json missing{{"error", "Missing search query or translation."}};
  for (int id : {1, 2, 3, 4, 5}) EXPECT_EQ(reply(id), missing) << id;

  // The reply's shape, keys in order.
  const Json nicodemus = reply(6);
  std::vector<std::string> keys;
  for (const auto& [key, value] : nicodemus.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "summary", "keywords", "results", "hubUsed", "provider"}));
  EXPECT_EQ(nicodemus["ok"], true);
  EXPECT_EQ(nicodemus["summary"], "");
  EXPECT_EQ(nicodemus["keywords"], Json::array());
  EXPECT_EQ(nicodemus["hubUsed"], false);
  EXPECT_EQ(nicodemus["provider"], "bible-text");
  ASSERT_FALSE(nicodemus["results"].empty());
  const Json& first = nicodemus["results"][0];
  EXPECT_EQ(first["bookName"], "John");
  EXPECT_TRUE(first["text"].get<std::string>().find("Nicodemus") != std::string::npos) << first;

  // Topical hits first, then each keyword hit not yet listed: a verse found
  // by both indexes is listed once, at its topical place.
  const std::vector<Ref> t = topical("Nicodemus"), k = keyword("Nicodemus");
  ASSERT_FALSE(t.empty());
  ASSERT_LT(t.size(), 20u);
  std::vector<Ref> expected = t;
  std::size_t shared_hits = 0;
  for (const Ref& r : k) {
    if (std::find(expected.begin(), expected.end(), r) != expected.end()) {
      ++shared_hits;
      continue;
    }
    if (expected.size() < 20) expected.push_back(r);
  }
  ASSERT_GT(shared_hits, 0u) << "the query must be found by both indexes";
  const std::vector<Ref> got = result_refs(nicodemus);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(std::set<Ref>(got.begin(), got.end()).size(), got.size());

  // 20 topical hits: no keyword hit is added.
  const std::vector<Ref> love_topical = topical("love");
  ASSERT_EQ(love_topical.size(), 20u);
  EXPECT_EQ(result_refs(reply(7)), love_topical);

  // An unknown translation rejects once a verse has to be looked up, and
  // answers an empty list when nothing matched.
  EXPECT_EQ(reply(8), (Json{{"error", "Unknown translation: eng_nkjv"}}));
  EXPECT_EQ(reply(9)["results"], Json::array());

  // A translation lacking verses gives fewer results than candidates.
  const std::vector<Ref> fragment_refs = result_refs(reply(10));
  EXPECT_EQ(fragment_refs, (std::vector<Ref>{{"JHN", 3, 1}, {"JHN", 3, 2}}));

  // No words at all; a 1 MB query still answers, cut at 20.
  EXPECT_EQ(reply(11)["results"], Json::array());
  const Json big = reply(12);
  ASSERT_TRUE(big.contains("results")) << big.dump().substr(0, 200);
  EXPECT_EQ(big["results"].size(), 20u);

  std::error_code ec;
  fs::remove_all(home, ec);
}

}  // namespace
