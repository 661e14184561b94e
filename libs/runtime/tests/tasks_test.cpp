#include "tasks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Only a guard against hangs: every wait below normally ends on a signal.
constexpr auto kHangGuard = 20s;

// A counter that tests can wait on, and a gate that holds tasks until opened.
class Signal {
 public:
  void add(int n = 1) {
    {
      std::lock_guard lk(m_);
      count_ += n;
    }
    cv_.notify_all();
  }
  bool wait_for_count(int n) {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, kHangGuard, [&] { return count_ >= n; });
  }
  int count() {
    std::lock_guard lk(m_);
    return count_;
  }
  void open() { add(); }
  bool wait_open() { return wait_for_count(1); }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int count_ = 0;
};

// Opens a gate when the test leaves early, so the pool's destructor, which
// waits for its tasks, cannot hang on tasks still held by the gate.
struct OpenOnExit {
  Signal& gate;
  ~OpenOnExit() { gate.open(); }
};

// Polls a condition that no signal announces (threads retiring).
template <typename F>
bool eventually(F f) {
  const auto end = std::chrono::steady_clock::now() + kHangGuard;
  while (!f()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

}  // namespace

TEST(TaskPool, EveryTaskStartsAtOnceEvenWhenAllBlock) {
  // 64 tasks that can only finish together: any queueing would deadlock.
  constexpr int kTasks = 64;
  Signal started, gate, finished;  // declared first: they outlive the pool
  rt::TaskPool pool("grow");
  OpenOnExit opener{gate};
  for (int i = 0; i < kTasks; ++i) {
    pool.spawn([&] {
      started.add();
      gate.wait_open();
      finished.add();
    });
  }
  ASSERT_TRUE(started.wait_for_count(kTasks)) << "only " << started.count() << " tasks started";
  EXPECT_EQ(pool.busy_count(), static_cast<std::size_t>(kTasks));
  EXPECT_GE(pool.thread_count(), static_cast<std::size_t>(kTasks));
  gate.open();
  pool.wait_idle();
  EXPECT_EQ(finished.count(), kTasks);
  EXPECT_EQ(pool.busy_count(), 0u);
}

TEST(TaskPool, IdleThreadIsReused) {
  std::atomic<int> ran{0};
  rt::TaskPool pool("reuse");
  for (int i = 0; i < 20; ++i) {
    pool.spawn([&] { ++ran; });
    pool.wait_idle();
  }
  EXPECT_EQ(ran.load(), 20);
  EXPECT_EQ(pool.thread_count(), 1u);
}

TEST(TaskPool, ThrowingTaskFailsAlone) {
  Signal gate;
  std::atomic<int> done{0};
  rt::TaskPool pool("throw");
  testing::internal::CaptureStderr();
  // Neighbours are running while the failures happen, and must finish.
  for (int i = 0; i < 8; ++i) {
    pool.spawn([&] {
      gate.wait_open();
      ++done;
    });
  }
  pool.spawn([] { throw std::runtime_error("boom"); });
  pool.spawn([] { throw 42; });
  auto failing = pool.submit([]() -> int { throw std::invalid_argument("bad input"); });
  auto fine = pool.submit([] { return 7; });
  gate.open();
  pool.wait_idle();
  const std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(done.load(), 8);
  EXPECT_THAT(err, testing::HasSubstr("task failed: boom\n"));
  EXPECT_THAT(err, testing::HasSubstr("task failed: unknown exception\n"));
  // A submitted task's exception belongs to its future, not to standard error.
  EXPECT_THAT(err, testing::Not(testing::HasSubstr("bad input")));
  EXPECT_EQ(fine.get(), 7);
  try {
    failing.get();
    ADD_FAILURE() << "the future should rethrow";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "bad input");
  }
  // The pool keeps working afterwards.
  EXPECT_EQ(pool.submit([] { return 1; }).get(), 1);
}

TEST(TaskPool, SubmitTakesMoveOnlyWorkAndReturnsItsValue) {
  rt::TaskPool pool("submit");
  auto owned = std::make_unique<int>(41);
  auto fut = pool.submit([p = std::move(owned)] { return *p + 1; });
  EXPECT_EQ(fut.get(), 42);
  std::atomic<bool> ran{false};
  pool.submit([&] { ran = true; }).get();
  EXPECT_TRUE(ran.load());
}

TEST(TaskPool, IdleThreadsRetireAndThePoolStillWorks) {
  Signal started, gate;
  rt::TaskPool pool("retire", 20ms);
  OpenOnExit opener{gate};
  for (int i = 0; i < 4; ++i) {
    pool.spawn([&] {
      started.add();
      gate.wait_open();
    });
  }
  ASSERT_TRUE(started.wait_for_count(4));
  EXPECT_EQ(pool.thread_count(), 4u);
  gate.open();
  pool.wait_idle();
  EXPECT_TRUE(eventually([&] { return pool.thread_count() == 0; })) << pool.thread_count() << " threads left";
  EXPECT_EQ(pool.submit([] { return 5; }).get(), 5);
  EXPECT_TRUE(eventually([&] { return pool.thread_count() == 0; }));
}

TEST(TaskPool, DestructorWaitsForRunningTasksAndTheirFollowUps) {
  Signal started;
  std::atomic<int> finished{0};
  {
    rt::TaskPool pool("shutdown");
    pool.spawn([&] {
      started.add();
      // Still running when the destructor begins; spawns a follow-up then.
      std::this_thread::sleep_for(30ms);
      pool.spawn([&] { ++finished; });
      ++finished;
    });
    ASSERT_TRUE(started.wait_for_count(1));
  }
  EXPECT_EQ(finished.load(), 2);
}

TEST(BlockingPool, RunsAtMostItsThreadCountAtOnce) {
  constexpr int kThreads = 3;
  Signal started, gate;
  std::atomic<int> active{0}, most{0}, later{0};
  rt::BlockingPool pool("bound", kThreads);
  OpenOnExit opener{gate};
  EXPECT_EQ(pool.thread_count(), static_cast<std::size_t>(kThreads));
  auto track = [&] {
    const int now = ++active;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
  };
  for (int i = 0; i < kThreads; ++i) {
    pool.spawn([&] {
      track();
      started.add();
      gate.wait_open();
      --active;
    });
  }
  ASSERT_TRUE(started.wait_for_count(kThreads));
  for (int i = 0; i < 20; ++i) {
    pool.spawn([&] {
      track();
      ++later;
      --active;
    });
  }
  // Every thread is held by the gate, so none of the later tasks can have run.
  EXPECT_EQ(later.load(), 0);
  gate.open();
  pool.submit([] {}).get();  // FIFO: everything queued before has started
  EXPECT_TRUE(eventually([&] { return later.load() == 20; }));
  EXPECT_LE(most.load(), kThreads);
}

TEST(BlockingPool, SingleThreadRunsTasksInArrivalOrder) {
  std::vector<int> order;
  {
    Signal gate;
    rt::BlockingPool pool("fifo", 1);
    pool.spawn([&] { gate.wait_open(); });
    for (int i = 0; i < 50; ++i) pool.spawn([&order, i] { order.push_back(i); });
    gate.open();
  }  // the destructor finishes the queue
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST(BlockingPool, DefaultSizeAndFailingTasks) {
  EXPECT_EQ(rt::BlockingPool("default").thread_count(),
            std::max<std::size_t>(2, std::thread::hardware_concurrency()));

  rt::BlockingPool pool("fail", 1);
  testing::internal::CaptureStderr();
  pool.spawn([] { throw std::runtime_error("disk gone"); });
  auto fut = pool.submit([]() -> int { throw std::runtime_error("no fonts"); });
  auto after = pool.submit([] { return 3; });
  EXPECT_EQ(after.get(), 3);  // one thread, in order: both failures are behind us
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THROW(fut.get(), std::runtime_error);
  EXPECT_EQ(err, "task failed: disk gone\n");
}
