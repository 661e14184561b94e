// The scripture engine cache: built once on the blocking pool, then handed out
// without a job; failures leave it empty for the next call to retry; calls
// that overlap each build and the cache keeps the last one.
#include "bible.h"
#include "bible_fixture.h"
#include "hub.h"
#include "ndi_output.h"
#include "scripture_cache.h"
#include "shared.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using lumarion::ScriptureEnginePtr;

// A Shared whose built-in database path is `db` (which may be missing); the
// Bible library itself is opened on a sample database of its own.
std::unique_ptr<lumarion::Shared> shared_with_db(const testutil::TempDir& dir,
                                                 const std::filesystem::path& db) {
  const auto library_db = dir / "library" / "bible.db";
  std::filesystem::create_directories(library_db.parent_path());
  fixtures::write_sample_bible_db(library_db);
  auto library = lumarion::BibleLibrary::create(library_db, dir / "LumarionBibles");
  if (!library) throw std::runtime_error(library.error());
  return std::make_unique<lumarion::Shared>(lumarion::Shared::Parts{
      .profiles_dir = dir / "profiles",
      .stt_models_dir = dir / "stt-models",
      .builtin_db_path = db,
      .llm_models_dir = dir / "llm-models",
      .hub_status = {},
      .settings = lumarion::Store::load(dir / "config.json", std::nullopt),
      .bible_library = lumarion::make_part<lumarion::Guarded<lumarion::BibleLibrary>>(std::move(library.value())),
      .output_state = {},
      .hub_client = lumarion::make_part<lumarion::FifoGuarded<lumarion::HubClient>>(),
      .ndi_state = lumarion::make_part<lumarion::Guarded<lumarion::NdiState>>(lumarion::NdiState(dir / "ndi")),
  });
}

// The real build, counted.
struct CountingBuild {
  std::shared_ptr<std::atomic<int>> count = std::make_shared<std::atomic<int>>(0);
  rt::Result<scripture::ScriptureEngine> operator()(std::filesystem::path path) const {
    ++*count;
    return scripture::build_scripture_engine(std::move(path));
  }
};

TEST(ScriptureEngineCache, BuildsOnceThenHandsOutTheSameEngine) {
  testutil::TempDir dir;
  fixtures::write_sample_bible_db(dir / "bible.db");
  auto shared = shared_with_db(dir, dir / "bible.db");
  rt::BlockingPool pool("blocking", 1);
  CountingBuild build;

  auto first = lumarion::scripture_engine(*shared, pool, build);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)->books.size(), 3u);
  EXPECT_EQ(*build.count, 1);
  EXPECT_EQ(shared->engine_cache.lock()->get(), first->get());

  // With the only pool thread held, a call that needed a job could not
  // finish; a cached engine comes back anyway.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  pool.spawn([released] { released.wait_for(30s); });
  auto second = std::async(std::launch::async, [&] { return lumarion::scripture_engine(*shared, pool, build); });
  const bool answered = second.wait_for(10s) == std::future_status::ready;
  release.set_value();
  ASSERT_TRUE(answered);
  auto again = second.get();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(), first->get());
  EXPECT_EQ(*build.count, 1);
}

TEST(ScriptureEngineCache, FailureLeavesItEmptyAndTheNextCallRetries) {
  testutil::TempDir dir;
  auto shared = shared_with_db(dir, dir / "bible.db");  // not there yet
  rt::BlockingPool pool("blocking", 1);

  for (int attempt = 0; attempt < 2; ++attempt) {
    auto failed = lumarion::scripture_engine(*shared, pool);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "unable to open database file");
    EXPECT_EQ(*shared->engine_cache.lock(), nullptr);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "bible.db"));

  fixtures::write_sample_bible_db(dir / "bible.db");
  auto built = lumarion::scripture_engine(*shared, pool);
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(shared->engine_cache.lock()->get(), built->get());

  // A job that throws reports its text.
  auto other = shared_with_db(dir, dir / "bible.db");
  auto thrown = lumarion::scripture_engine(*other, pool, [](std::filesystem::path) -> rt::Result<scripture::ScriptureEngine> {
    throw std::runtime_error("out of memory");
  });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error(), "out of memory");
  EXPECT_EQ(*other->engine_cache.lock(), nullptr);
}

TEST(ScriptureEngineCache, OverlappingCallsEachBuildAndTheLastOneStays) {
  testutil::TempDir dir;
  fixtures::write_sample_bible_db(dir / "bible.db");
  auto shared = shared_with_db(dir, dir / "bible.db");
  rt::BlockingPool pool("blocking", 2);

  // Each build waits (at most 30 s) until both have started, so both calls
  // found the cache empty; the second to arrive also waits until the first
  // has stored its engine, so it finishes last. Its engine carries a mark.
  struct Meeting {
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
  };
  auto meeting = std::make_shared<Meeting>();
  lumarion::Shared* state = shared.get();
  auto build = [meeting, state](std::filesystem::path path) -> rt::Result<scripture::ScriptureEngine> {
    int order;
    {
      std::unique_lock lock(meeting->m);
      order = ++meeting->arrived;
      meeting->cv.notify_all();
      meeting->cv.wait_for(lock, 30s, [&] { return meeting->arrived == 2; });
    }
    auto engine = scripture::build_scripture_engine(std::move(path));
    if (order == 2 && engine) {
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      while (!*state->engine_cache.lock() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
      engine->homophones["mark-of-the-last-build"] = "yes";
    }
    return engine;
  };
  auto a = std::async(std::launch::async, [&] { return lumarion::scripture_engine(*shared, pool, build); });
  auto b = std::async(std::launch::async, [&] { return lumarion::scripture_engine(*shared, pool, build); });
  auto ra = a.get();
  auto rb = b.get();
  ASSERT_TRUE(ra) << ra.error();
  ASSERT_TRUE(rb) << rb.error();
  EXPECT_NE(ra->get(), rb->get());  // two independent engines
  EXPECT_EQ(meeting->arrived, 2);

  auto third = lumarion::scripture_engine(*shared, pool, build);
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->get() == ra->get() || third->get() == rb->get());
  EXPECT_TRUE((*third)->homophones.contains("mark-of-the-last-build"));
  EXPECT_EQ(meeting->arrived, 2);  // no third build
  // Both earlier engines stay valid for as long as their holders keep them.
  EXPECT_EQ((*ra)->books.size(), 3u);
  EXPECT_EQ((*rb)->books.size(), 3u);
}

}  // namespace
