#include "sync.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <string>

namespace rt {

// ---- FifoMutex ----
//
// A ticket lock: each caller draws the next ticket and waits until `serving_`
// reaches it. A timed-out caller records its ticket as abandoned; unlock()
// steps over abandoned tickets so the next live caller is served.

void FifoMutex::lock() {
  std::unique_lock lk(m_);
  const std::uint64_t ticket = next_ticket_++;
  cv_.wait(lk, [&] { return serving_ == ticket && !held_; });
  held_ = true;
}

bool FifoMutex::try_lock_for(std::chrono::milliseconds timeout) {
  std::unique_lock lk(m_);
  const std::uint64_t ticket = next_ticket_++;
  auto my_turn = [&] { return serving_ == ticket && !held_; };
  if (std::chrono::duration<double>(timeout) >= std::chrono::hours(24 * 365 * 100)) {
    cv_.wait(lk, my_turn);  // wait_for would overflow its deadline
  } else if (!cv_.wait_for(lk, timeout, my_turn)) {
    // Not our turn yet (serving_ < ticket): leave a mark for unlock() to skip.
    abandoned_.push_back(ticket);
    return false;
  }
  held_ = true;
  return true;
}

bool FifoMutex::try_lock() {
  std::lock_guard lk(m_);
  if (held_ || serving_ != next_ticket_) return false;
  ++next_ticket_;
  held_ = true;
  return true;
}

void FifoMutex::unlock() {
  {
    std::lock_guard lk(m_);
    if (!held_) return;  // unlocking a free mutex is a caller bug; keep the queue intact
    held_ = false;
    ++serving_;
    advance_locked();
  }
  cv_.notify_all();
}

void FifoMutex::advance_locked() {
  for (;;) {
    auto it = std::find(abandoned_.begin(), abandoned_.end(), serving_);
    if (it == abandoned_.end()) return;
    *it = abandoned_.back();
    abandoned_.pop_back();
    ++serving_;
  }
}

std::size_t FifoMutex::waiters() const {
  std::lock_guard lk(m_);
  return static_cast<std::size_t>(next_ticket_ - serving_) - (held_ ? 1 : 0) - abandoned_.size();
}

// ---- time scale ----

namespace {

// A finite positive number, the whole text; anything else means "no scaling".
double parse_time_scale(const char* text) {
  if (text == nullptr || *text == '\0') return 1.0;
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || !std::isfinite(v) || v <= 0.0) return 1.0;
  return v;
}

}  // namespace

double time_scale() {
  static const double scale = parse_time_scale(std::getenv("LUMARION_TIME_SCALE"));
  return scale;
}

std::chrono::milliseconds scaled(std::chrono::milliseconds d) {
  if (d.count() <= 0) return d;
  const double ms = std::round(static_cast<double>(d.count()) / time_scale());
  using Rep = std::chrono::milliseconds::rep;
  if (ms >= static_cast<double>(std::numeric_limits<Rep>::max())) return std::chrono::milliseconds::max();
  return std::chrono::milliseconds(std::max<Rep>(1, static_cast<Rep>(ms)));
}

// ---- PeriodicTimer ----

namespace {
// Longer waits would overflow steady_clock's deadline arithmetic.
constexpr std::chrono::milliseconds kLongestInterval = std::chrono::hours(24 * 365 * 100);
}  // namespace

PeriodicTimer::PeriodicTimer(std::chrono::milliseconds interval, std::function<void()> tick) {
  interval = std::clamp(scaled(interval), std::chrono::milliseconds(1), kLongestInterval);
  // Held until thread_ is assigned: run() takes m_ first, so a stop() from
  // inside the first tick sees the right thread id.
  std::lock_guard lk(m_);
  thread_ = std::thread([this, interval, tick = std::move(tick)]() mutable { run(interval, std::move(tick)); });
}

PeriodicTimer::~PeriodicTimer() { stop(); }

void PeriodicTimer::stop() {
  {
    std::lock_guard lk(m_);
    stop_ = true;
  }
  cv_.notify_all();
  if (std::this_thread::get_id() == thread_.get_id()) return;  // from inside tick
  std::call_once(joined_, [this] {
    if (thread_.joinable()) thread_.join();
  });
}

void PeriodicTimer::run(std::chrono::milliseconds interval, std::function<void()> tick) {
  using Clock = std::chrono::steady_clock;
  auto next = Clock::now() + interval;
  std::unique_lock lk(m_);
  for (;;) {
    if (cv_.wait_until(lk, next, [this] { return stop_; })) return;
    lk.unlock();
    try {
      tick();
    } catch (const std::exception& e) {
      std::fputs(("timer tick failed: " + std::string(e.what()) + "\n").c_str(), stderr);
    } catch (...) {
      std::fputs("timer tick failed: unknown exception\n", stderr);
    }
    lk.lock();
    const auto now = Clock::now();
    next += interval;
    if (next <= now) next = now + interval;
  }
}

}  // namespace rt
