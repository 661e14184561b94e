#include "tasks.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace rt {

namespace {

// Runs one task; whatever it throws is reported and goes no further.
void run_guarded(std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    std::fputs(("task failed: " + std::string(e.what()) + "\n").c_str(), stderr);
  } catch (...) {
    std::fputs("task failed: unknown exception\n", stderr);
  }
}

// Shows the pool's name in debuggers and `top -H` (the kernel keeps 15 bytes).
void name_this_thread(const std::string& name) {
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace

// ---- TaskPool ----
//
// Every queued task has a thread on its way to it: either an idle thread that
// was woken, or a thread being started. spawn() starts a thread whenever the
// queue outgrows the idle and starting threads, so no task waits for another.
// A thread that stays idle for `idle_keep` retires; each retiring thread joins
// the one that retired before it, so at most one finished thread is unjoined.

struct TaskPool::Impl {
  std::string name;
  std::chrono::milliseconds idle_keep;

  mutable std::mutex m;
  std::condition_variable work_cv;  // idle threads wait here
  std::condition_variable idle_cv;  // wait_idle() and the destructor wait here
  std::deque<std::function<void()>> queue;
  std::unordered_map<std::thread::id, std::thread> threads;  // alive
  std::thread last_exited;
  std::size_t idle = 0;
  std::size_t starting = 0;
  std::size_t busy = 0;
  bool stopping = false;

  void worker();
};

TaskPool::TaskPool(std::string name, std::chrono::milliseconds idle_keep)
    : impl_(std::make_unique<Impl>()) {
  impl_->name = std::move(name);
  impl_->idle_keep = std::max(idle_keep, std::chrono::milliseconds(0));
}

TaskPool::~TaskPool() {
  Impl& p = *impl_;
  std::thread last;
  {
    std::unique_lock lk(p.m);
    p.stopping = true;
    p.work_cv.notify_all();
    // Running tasks may still spawn; their tasks run before the threads leave.
    p.idle_cv.wait(lk, [&] { return p.threads.empty(); });
    last = std::move(p.last_exited);
  }
  if (last.joinable()) last.join();
}

void TaskPool::spawn(std::function<void()> task) {
  Impl& p = *impl_;
  std::lock_guard lk(p.m);
  p.queue.push_back(std::move(task));
  if (p.queue.size() <= p.idle + p.starting) {
    p.work_cv.notify_one();
    return;
  }
  try {
    std::thread t([&p] { p.worker(); });
    const auto id = t.get_id();
    p.threads.emplace(id, std::move(t));
    ++p.starting;
  } catch (const std::system_error&) {
    // No thread to be had: with other threads alive the task waits its turn
    // in the queue; with none it could never run, so the caller learns.
    if (p.threads.empty()) {
      p.queue.pop_back();
      throw;
    }
  }
}

void TaskPool::Impl::worker() {
  name_this_thread(name);
  std::unique_lock lk(m);
  --starting;
  for (;;) {
    if (!queue.empty()) {
      auto task = std::move(queue.front());
      queue.pop_front();
      ++busy;
      lk.unlock();
      run_guarded(task);
      task = nullptr;  // its captures die outside the lock, like the task itself
      lk.lock();
      --busy;
      if (busy == 0 && queue.empty()) idle_cv.notify_all();
      continue;
    }
    if (stopping) break;
    ++idle;
    const bool woken = work_cv.wait_for(lk, idle_keep, [&] { return !queue.empty() || stopping; });
    --idle;
    if (!woken) break;  // idle for idle_keep: retire
  }
  // Leave: hand our own handle on, and join the thread that left before us.
  auto self = threads.find(std::this_thread::get_id());
  std::thread previous = std::exchange(last_exited, std::move(self->second));
  threads.erase(self);
  if (threads.empty()) idle_cv.notify_all();
  lk.unlock();
  if (previous.joinable()) previous.join();
}

void TaskPool::wait_idle() {
  Impl& p = *impl_;
  std::unique_lock lk(p.m);
  p.idle_cv.wait(lk, [&] { return p.busy == 0 && p.queue.empty(); });
}

std::size_t TaskPool::thread_count() const {
  std::lock_guard lk(impl_->m);
  return impl_->threads.size();
}

std::size_t TaskPool::busy_count() const {
  std::lock_guard lk(impl_->m);
  return impl_->busy;
}

// ---- BlockingPool ----

struct BlockingPool::Impl {
  std::string name;
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::function<void()>> queue;
  std::vector<std::thread> threads;
  bool stopping = false;

  void worker();
};

BlockingPool::BlockingPool(std::string name, std::size_t threads) : impl_(std::make_unique<Impl>()) {
  impl_->name = std::move(name);
  if (threads == 0) threads = std::max<std::size_t>(2, std::thread::hardware_concurrency());
  impl_->threads.reserve(threads);
  try {
    for (std::size_t i = 0; i < threads; ++i) impl_->threads.emplace_back([p = impl_.get()] { p->worker(); });
  } catch (...) {
    {
      std::lock_guard lk(impl_->m);
      impl_->stopping = true;
    }
    impl_->cv.notify_all();
    for (auto& t : impl_->threads) t.join();
    throw;
  }
}

BlockingPool::~BlockingPool() {
  {
    std::lock_guard lk(impl_->m);
    impl_->stopping = true;
  }
  impl_->cv.notify_all();
  for (auto& t : impl_->threads) t.join();
}

void BlockingPool::spawn(std::function<void()> task) {
  {
    std::lock_guard lk(impl_->m);
    impl_->queue.push_back(std::move(task));
  }
  impl_->cv.notify_one();
}

void BlockingPool::Impl::worker() {
  name_this_thread(name);
  std::unique_lock lk(m);
  for (;;) {
    cv.wait(lk, [&] { return !queue.empty() || stopping; });
    if (queue.empty()) return;  // stopping, and the queue is finished
    auto task = std::move(queue.front());
    queue.pop_front();
    lk.unlock();
    run_guarded(task);
    task = nullptr;
    lk.lock();
  }
}

std::size_t BlockingPool::thread_count() const { return impl_->threads.size(); }

}  // namespace rt
