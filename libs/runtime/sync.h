// Synchronisation primitives the handlers lean on.
//
// - FifoMutex: a mutex granted strictly in arrival order, safe to hold across
//   a long wait (a request to the AI helper, a hub exchange), so callers are
//   served one at a time in the order they came.
// - OneShot: a single-value slot with a sending and a receiving end. The
//   receiver can wait with a time limit and learns when the sender was
//   dropped without sending.
// - Timers: durations pass through `scaled()`, which tests shorten with the
//   environment variable LUMARION_TIME_SCALE (a divisor, e.g. 1000).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace rt {

class FifoMutex {
 public:
  FifoMutex() = default;
  FifoMutex(const FifoMutex&) = delete;
  FifoMutex& operator=(const FifoMutex&) = delete;

  void lock();
  // Gives up after `timeout`; a caller that gives up leaves the queue without
  // disturbing the order of the others.
  bool try_lock_for(std::chrono::milliseconds timeout);
  // Other duration types (std::unique_lock passes its own through); rounded up.
  template <typename Rep, typename Period>
  bool try_lock_for(std::chrono::duration<Rep, Period> timeout) {
    return try_lock_for(std::chrono::ceil<std::chrono::milliseconds>(timeout));
  }
  // Succeeds only when the mutex is free and nobody is queued for it.
  bool try_lock();
  void unlock();

  // Callers queued now, the holder not counted (for diagnostics and tests).
  std::size_t waiters() const;

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
  bool held_ = false;
  // Tickets abandoned by timed-out waiters, skipped when their turn comes.
  std::vector<std::uint64_t> abandoned_;
  void advance_locked();
};

using FifoGuard = std::unique_lock<FifoMutex>;

enum class WaitStatus { Ready, TimedOut, Dropped };

namespace detail {
template <typename T>
struct OneShotState {
  std::mutex m;
  std::condition_variable cv;
  std::optional<T> value;
  bool sent = false;  // stays true after the receiver took the value
  bool sender_alive = true;
  bool receiver_alive = true;
};
}  // namespace detail

template <typename T>
class OneShotSender {
 public:
  OneShotSender() = default;
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> s) : s_(std::move(s)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& o) noexcept {
    if (this != &o) {
      drop();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~OneShotSender() { drop(); }

  // False when the receiver is gone or a value was already sent.
  bool send(T value) {
    if (!s_) return false;
    std::lock_guard lk(s_->m);
    if (!s_->receiver_alive || s_->sent) return false;
    s_->value = std::move(value);
    s_->sent = true;
    s_->cv.notify_all();
    return true;
  }
  bool valid() const { return s_ != nullptr; }

 private:
  void drop() {
    if (!s_) return;
    {
      std::lock_guard lk(s_->m);
      s_->sender_alive = false;
    }
    s_->cv.notify_all();
    s_.reset();
  }
  std::shared_ptr<detail::OneShotState<T>> s_;
};

template <typename T>
class OneShotReceiver {
 public:
  OneShotReceiver() = default;
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> s) : s_(std::move(s)) {}
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&& o) noexcept {
    // The state given up must learn that its receiver is gone.
    if (this != &o) {
      release();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~OneShotReceiver() { release(); }

  // Ready: `out` holds the value. Dropped: the sender went away without one,
  // or the value was already taken (nothing more can come), or this receiver
  // is empty. Any timeout is safe, up to duration::max().
  template <typename Rep, typename Period>
  WaitStatus wait_for(std::chrono::duration<Rep, Period> timeout, T& out) {
    if (!s_) return WaitStatus::Dropped;
    std::unique_lock lk(s_->m);
    auto done = [&] { return s_->sent || !s_->sender_alive; };
    // condition_variable::wait_for adds the timeout to now(): very long
    // timeouts overflow and would return at once, so they wait unbounded.
    if (std::chrono::duration<double>(timeout) >= std::chrono::hours(24 * 365 * 100)) {
      s_->cv.wait(lk, done);
    } else {
      s_->cv.wait_for(lk, timeout, done);
    }
    return take(out);
  }

  // Waits without a time limit: Ready or Dropped.
  WaitStatus wait(T& out) {
    if (!s_) return WaitStatus::Dropped;
    std::unique_lock lk(s_->m);
    s_->cv.wait(lk, [&] { return s_->sent || !s_->sender_alive; });
    return take(out);
  }

  bool valid() const { return s_ != nullptr; }

 private:
  // Called with the state's mutex held.
  WaitStatus take(T& out) {
    if (s_->value) {
      out = std::move(*s_->value);
      s_->value.reset();
      return WaitStatus::Ready;
    }
    if (s_->sent) return WaitStatus::Dropped;
    return s_->sender_alive ? WaitStatus::TimedOut : WaitStatus::Dropped;
  }
  void release() {
    if (!s_) return;
    {
      std::lock_guard lk(s_->m);
      s_->receiver_alive = false;
      s_->value.reset();  // a value nobody will take is freed now
    }
    s_.reset();
  }
  std::shared_ptr<detail::OneShotState<T>> s_;
};

template <typename T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot() {
  auto s = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(s), OneShotReceiver<T>(s)};
}

// The divisor read once from LUMARION_TIME_SCALE (1 when unset or invalid).
double time_scale();
// A duration divided by the time scale (at least 1 ms when the input is not 0).
std::chrono::milliseconds scaled(std::chrono::milliseconds d);

// Calls `tick` every `interval` (scaled, at least 1 ms) on its own thread
// until stopped. The first call comes one interval after start; a tick that
// runs late is not repeated to catch up. A tick that throws is reported on
// standard error and the timer goes on.
class PeriodicTimer {
 public:
  PeriodicTimer(std::chrono::milliseconds interval, std::function<void()> tick);
  ~PeriodicTimer();  // stops and joins; a tick in progress finishes first
  PeriodicTimer(const PeriodicTimer&) = delete;
  PeriodicTimer& operator=(const PeriodicTimer&) = delete;
  // Returns at once if no tick is running, else when it finishes; no tick
  // starts afterwards. May be called from inside `tick` (then it only marks
  // the timer stopped). The timer must not be destroyed from inside `tick`.
  void stop();

 private:
  void run(std::chrono::milliseconds interval, std::function<void()> tick);
  std::mutex m_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::once_flag joined_;
  std::thread thread_;
};

}  // namespace rt
