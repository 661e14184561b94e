// The asynchronous runtime: plain threads, no framework.
//
// - TaskPool: elastic; every task gets a thread at once (an idle thread is
//   reused, else a new one starts), because an `ipc` call may wait minutes and
//   a fixed pool would starve. Idle threads retire after a while.
// - BlockingPool: a bounded pool with a FIFO queue for CPU or disk work (font
//   list, device list, index builds), so such work never multiplies threads.
// - A task that throws fails alone: `spawn` reports the exception on standard
//   error, `submit` hands it to the future.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>

namespace rt {

class TaskPool {
 public:
  explicit TaskPool(std::string name, std::chrono::milliseconds idle_keep = std::chrono::seconds(30));
  ~TaskPool();  // waits for every running task to return
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Runs `task` on a thread of the pool; never blocks the caller.
  void spawn(std::function<void()> task);

  template <typename F>
  auto submit(F f) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto p = std::make_shared<std::packaged_task<R()>>(std::move(f));
    auto fut = p->get_future();
    spawn([p] { (*p)(); });
    return fut;
  }

  // Blocks until no task is running or queued. Never call it from a task of
  // this pool: it would wait for itself.
  void wait_idle();

  std::size_t thread_count() const;  // threads alive now (busy or idle)
  std::size_t busy_count() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class BlockingPool {
 public:
  // threads == 0 picks max(2, hardware threads).
  explicit BlockingPool(std::string name, std::size_t threads = 0);
  ~BlockingPool();  // finishes the queue, then joins
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void spawn(std::function<void()> task);

  template <typename F>
  auto submit(F f) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto p = std::make_shared<std::packaged_task<R()>>(std::move(f));
    auto fut = p->get_future();
    spawn([p] { (*p)(); });
    return fut;
  }

  std::size_t thread_count() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace rt
