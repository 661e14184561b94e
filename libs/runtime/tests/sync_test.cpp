#include "sync.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

using namespace std::chrono_literals;

namespace {

// Only a guard against hangs: every wait below normally ends on a signal.
constexpr auto kHangGuard = 20s;

// When started as a child by the time-scale test, this binary prints what
// time_scale() and scaled() make of its environment and exits before main().
[[maybe_unused]] const bool kChildMode = [] {
  const char* mode = std::getenv("LUMARION_RUNTIME_TEST_CHILD");
  if (mode == nullptr || std::string_view(mode) != "time-scale") return false;
  const double first = rt::time_scale();
  const auto a = rt::scaled(120000ms).count();
  const auto b = rt::scaled(1ms).count();
  const auto c = rt::scaled(0ms).count();
  setenv("LUMARION_TIME_SCALE", "7", 1);  // read once: a later change is not seen
  std::printf("%g %lld %lld %lld %g\n", first, static_cast<long long>(a), static_cast<long long>(b),
              static_cast<long long>(c), rt::time_scale());
  std::fflush(stdout);
  std::_Exit(0);
}();

// Runs this test binary as a child with LUMARION_TIME_SCALE set to `scale`
// (unset when null) and returns what it printed.
std::string time_scale_child(const char* scale) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view v(*e);
    if (v.starts_with("LUMARION_TIME_SCALE=") || v.starts_with("LUMARION_RUNTIME_TEST_CHILD=")) continue;
    env.emplace_back(v);
  }
  env.emplace_back("LUMARION_RUNTIME_TEST_CHILD=time-scale");
  if (scale != nullptr) env.push_back(std::string("LUMARION_TIME_SCALE=") + scale);
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);

  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  char arg0[] = "runtime_tests";
  char* argv[] = {arg0, nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string out;
  if (rc == 0) {
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += " (child failed)";
  } else {
    out = "spawn failed";
  }
  close(fds[0]);
  return out;
}

template <typename F>
bool eventually(F f) {
  const auto end = std::chrono::steady_clock::now() + kHangGuard;
  while (!f()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class Counter {
 public:
  void add() {
    {
      std::lock_guard lk(m_);
      ++n_;
    }
    cv_.notify_all();
  }
  bool wait_for_count(int n) {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, kHangGuard, [&] { return n_ >= n; });
  }
  int count() {
    std::lock_guard lk(m_);
    return n_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int n_ = 0;
};

}  // namespace

// ---- FifoMutex ----

TEST(FifoMutex, GrantsInArrivalOrderAndSkipsWaitersThatGaveUp) {
  constexpr int kWaiters = 12;
  constexpr int kPatient = 8;  // a timed waiter with time enough: served in its turn
  for (int quitter : {0, 5, kWaiters - 1}) {
    SCOPED_TRACE("waiter giving up at position " + std::to_string(quitter));
    rt::FifoMutex mu;
    std::vector<int> order;  // written only while holding `mu`
    std::vector<std::thread> threads;
    std::atomic<int> quit_done{0};
    std::atomic<bool> quitter_got_it{false};
    std::atomic<int> served{0};
    mu.lock();
    for (int i = 0; i < kWaiters; ++i) {
      if (i == quitter) {
        threads.emplace_back([&] {
          quitter_got_it = mu.try_lock_for(20ms);
          if (quitter_got_it) mu.unlock();
          quit_done = 1;
        });
      } else if (i == kPatient) {
        threads.emplace_back([&, i] {
          if (mu.try_lock_for(kHangGuard)) {
            order.push_back(i);
            ++served;
            mu.unlock();
          }
        });
      } else {
        threads.emplace_back([&, i] {
          rt::FifoGuard g(mu);
          order.push_back(i);
          ++served;
        });
      }
      // Start the next waiter only once this one is queued (or has given up).
      ASSERT_TRUE(eventually([&] { return static_cast<int>(mu.waiters()) + quit_done == i + 1; }));
    }
    ASSERT_TRUE(eventually([&] { return quit_done == 1; }));
    EXPECT_FALSE(quitter_got_it.load());
    mu.unlock();
    if (!eventually([&] { return served == kWaiters - 1; })) {
      // A skipped ticket that is never passed leaves the rest waiting forever.
      std::fprintf(stderr, "queue stuck after %d of %d waiters\n", served.load(), kWaiters - 1);
      std::abort();
    }
    for (auto& t : threads) t.join();

    std::vector<int> expected;
    for (int i = 0; i < kWaiters; ++i)
      if (i != quitter) expected.push_back(i);
    EXPECT_EQ(order, expected);
    // Every ticket, the abandoned one included, has been passed: the mutex is free.
    EXPECT_EQ(mu.waiters(), 0u);
    EXPECT_TRUE(mu.try_lock());
    mu.unlock();
  }
}

TEST(FifoMutex, ExcludesAndWorksThroughUniqueLock) {
  rt::FifoMutex mu;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        rt::FifoGuard g(mu);
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 1600);

  rt::FifoGuard held(mu);
  std::thread([&] {
    rt::FifoGuard timed(mu, 5ms);
    EXPECT_FALSE(timed.owns_lock());
    rt::FifoGuard micro(mu, 300us);  // rounded up to a millisecond
    EXPECT_FALSE(micro.owns_lock());
    rt::FifoGuard tried(mu, std::try_to_lock);
    EXPECT_FALSE(tried.owns_lock());
  }).join();
  EXPECT_EQ(mu.waiters(), 0u);
  held.unlock();
  rt::FifoGuard again(mu, std::chrono::seconds(1));
  EXPECT_TRUE(again.owns_lock());
}

TEST(FifoMutex, TryLockDoesNotJumpTheQueue) {
  // Right after unlock() the mutex is free but belongs to the queued waiter;
  // the scenario is repeated so that window is actually hit.
  rt::FifoMutex mu;
  int overtaken = 0;
  for (int round = 0; round < 100; ++round) {
    std::atomic<bool> served{false};
    mu.lock();
    std::thread waiter([&] {
      if (mu.try_lock_for(kHangGuard)) {
        served = true;
        mu.unlock();
      }
    });
    ASSERT_TRUE(eventually([&] { return mu.waiters() == 1; }));
    mu.unlock();
    if (mu.try_lock()) {
      if (!served) ++overtaken;
      mu.unlock();
    }
    waiter.join();  // after an overtake: only once its hang guard ran out
    EXPECT_TRUE(served.load());
    if (overtaken > 0) break;
  }
  EXPECT_EQ(overtaken, 0);
}

// ---- OneShot ----

TEST(OneShot, DeliversOnceAndReportsTimeoutAndDrop) {
  {  // value waiting, then one-shot: a second send fails, even once taken
    auto [tx, rx] = rt::oneshot<std::string>();
    EXPECT_TRUE(tx.send("done"));
    EXPECT_FALSE(tx.send("again"));
    std::string out;
    EXPECT_EQ(rx.wait_for(0ms, out), rt::WaitStatus::Ready);
    EXPECT_EQ(out, "done");
    EXPECT_FALSE(tx.send("after take"));
    EXPECT_EQ(rx.wait_for(kHangGuard, out), rt::WaitStatus::Dropped) << "nothing more can come";
  }
  {  // nothing sent yet: times out, and a later send still arrives
    auto [tx, rx] = rt::oneshot<int>();
    int out = 0;
    EXPECT_EQ(rx.wait_for(10ms, out), rt::WaitStatus::TimedOut);
    EXPECT_TRUE(tx.send(5));
    EXPECT_EQ(rx.wait(out), rt::WaitStatus::Ready);
    EXPECT_EQ(out, 5);
  }
  {  // sender gone without a value
    auto [tx, rx] = rt::oneshot<int>();
    { auto gone = std::move(tx); }
    int out = -1;
    EXPECT_EQ(rx.wait_for(kHangGuard, out), rt::WaitStatus::Dropped);
    EXPECT_EQ(out, -1);
  }
  {  // value sent, then sender gone: the value wins
    auto [tx, rx] = rt::oneshot<int>();
    tx.send(9);
    { auto gone = std::move(tx); }
    int out = 0;
    EXPECT_EQ(rx.wait_for(0ms, out), rt::WaitStatus::Ready);
    EXPECT_EQ(out, 9);
  }
  {  // empty ends do nothing harmful
    rt::OneShotReceiver<int> rx;
    rt::OneShotSender<int> tx;
    int out = 0;
    EXPECT_EQ(rx.wait_for(kHangGuard, out), rt::WaitStatus::Dropped);
    EXPECT_EQ(rx.wait(out), rt::WaitStatus::Dropped);
    EXPECT_FALSE(tx.send(1));
  }
}

TEST(OneShot, SendFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = rt::oneshot<int>();
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send(1));

  // A receiver assigned over lets go of its old slot as well.
  auto [old_tx, receiver] = rt::oneshot<int>();
  auto [new_tx, new_rx] = rt::oneshot<int>();
  receiver = std::move(new_rx);
  EXPECT_FALSE(old_tx.send(1));
  EXPECT_TRUE(new_tx.send(2));
  int out = 0;
  EXPECT_EQ(receiver.wait_for(0ms, out), rt::WaitStatus::Ready);
  EXPECT_EQ(out, 2);
}

TEST(OneShot, CrossThreadSendAndDropWithUnboundedTimeouts) {
  for (int i = 0; i < 200; ++i) {
    auto [tx, rx] = rt::oneshot<int>();
    const bool send = i % 2 == 0;
    std::thread t([tx = std::move(tx), send, i]() mutable {
      if (send) tx.send(i);
    });  // the sender dies with the thread's lambda
    int out = -1;
    // The longest timeouts must still wait (a naive deadline overflows).
    const auto status = i % 4 < 2 ? rx.wait_for(std::chrono::hours::max(), out)
                                  : rx.wait_for(std::chrono::milliseconds::max(), out);
    t.join();
    if (send) {
      EXPECT_EQ(status, rt::WaitStatus::Ready) << i;
      EXPECT_EQ(out, i);
    } else {
      EXPECT_EQ(status, rt::WaitStatus::Dropped) << i;
    }
  }
  // A late sender on an unbounded wait: returns only with the value.
  auto [tx, rx] = rt::oneshot<int>();
  std::thread late([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(20ms);
    tx.send(3);
  });
  int out = 0;
  EXPECT_EQ(rx.wait_for(std::chrono::hours::max(), out), rt::WaitStatus::Ready);
  EXPECT_EQ(out, 3);
  late.join();
}

// ---- time scale ----

TEST(TimeScale, ReadOnceFromTheEnvironment) {
  struct Case {
    const char* env;       // null: unset
    const char* expected;  // scale, scaled(120 s), scaled(1 ms), scaled(0), scale after a change
  } cases[] = {
      {nullptr, "1 120000 1 0 1\n"},
      {"1000", "1000 120 1 0 1000\n"},
      {"2.5", "2.5 48000 1 0 2.5\n"},
      {"0.5", "0.5 240000 2 0 0.5\n"},
      {"", "1 120000 1 0 1\n"},
      {"abc", "1 120000 1 0 1\n"},
      {"10x", "1 120000 1 0 1\n"},
      {"0", "1 120000 1 0 1\n"},
      {"-5", "1 120000 1 0 1\n"},
      {"inf", "1 120000 1 0 1\n"},
      {"nan", "1 120000 1 0 1\n"},
      {"1e999", "1 120000 1 0 1\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(time_scale_child(c.env), c.expected) << (c.env ? c.env : "(unset)");
}

// ---- PeriodicTimer ----

TEST(PeriodicTimer, TicksUntilStoppedThenNeverAgain) {
  Counter ticks;
  rt::PeriodicTimer timer(2ms, [&] { ticks.add(); });
  ASSERT_TRUE(ticks.wait_for_count(3));
  timer.stop();
  const int after = ticks.count();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ticks.count(), after);
  timer.stop();  // again: harmless
}

TEST(PeriodicTimer, StopAndDestructorDoNotWaitForTheInterval) {
  // Runs on its own thread so a regression fails here instead of hanging.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  std::thread([done] {
    {
      rt::PeriodicTimer stopped(std::chrono::hours(1), [] {});
      stopped.stop();
      rt::PeriodicTimer destroyed(std::chrono::hours(1), [] {});
    }
    done->set_value();
  }).detach();
  EXPECT_EQ(finished.wait_for(kHangGuard), std::future_status::ready);
}

TEST(PeriodicTimer, ThrowingTickIsReportedAndStopWorksFromInsideATick) {
  testing::internal::CaptureStderr();
  std::atomic<int> n{0};
  std::atomic<rt::PeriodicTimer*> self{nullptr};
  {
    rt::PeriodicTimer timer(1ms, [&] {
      const int k = ++n;
      if (k < 3) throw std::runtime_error("tick broke");
      while (self.load() == nullptr) std::this_thread::yield();
      self.load()->stop();
    });
    self = &timer;
    ASSERT_TRUE(eventually([&] { return n.load() >= 3; }));
  }  // joins; the third tick stopped the timer
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(n.load(), 3);
  EXPECT_EQ(err, "timer tick failed: tick broke\ntimer tick failed: tick broke\n");
}
