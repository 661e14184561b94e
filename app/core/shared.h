// Shared: the application's one managed state object.
//
// It owns everything that outlives one `ipc` call. It has no behaviour of its
// own: each part sits behind its own lock, and the subsystem that owns a part
// takes that lock, works on the part and lets go.
//
// Lock rules:
// - A plain lock is held only for the work on its part: never across a wait
//   for the network, a timer, a dialog, a blocking-pool job or another task,
//   and never while emitting events or replying.
// - The only two plain locks ever held together are the output state and the
//   NDI state, in that order. Every other pair is taken one after the other.
// - The AI helper slot and the hub client are behind FIFO locks that a call
//   may hold across its whole exchange, so their users run one at a time in
//   arrival order.
#pragma once

#include "json.h"
#include "store.h"
#include "sync.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace scripture {
class ScriptureEngine;
class TopicalIndex;
class TopicIndex;
}  // namespace scripture

namespace lumarion {

// A part behind a plain lock. `lock()` gives scoped access; `mutex()` and
// `unguarded()` serve operations that lock around their own steps (they must
// hold `mutex()` while they touch the value).
template <typename T>
class Guarded {
 public:
  template <typename... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  class Access {
   public:
    Access(std::mutex& m, T& v) : lock_(m), value_(&v) {}
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Access lock() { return Access(mutex_, value_); }
  std::mutex& mutex() { return mutex_; }
  T& unguarded() { return value_; }

 private:
  std::mutex mutex_;
  T value_;
};

// A part behind a FIFO lock that may be held across a wait.
template <typename T>
class FifoGuarded {
 public:
  template <typename... Args>
  explicit FifoGuarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
  FifoGuarded(const FifoGuarded&) = delete;
  FifoGuarded& operator=(const FifoGuarded&) = delete;

  class Access {
   public:
    Access(rt::FifoMutex& m, T& v) : lock_(m), value_(&v) {}
    Access(rt::FifoMutex& m, T& v, std::try_to_lock_t t) : lock_(m, t), value_(&v) {}
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    std::unique_lock<rt::FifoMutex> lock_;
    T* value_;
    friend class FifoGuarded;
  };

  Access lock() { return Access(mutex_, value_); }
  // Access only when the lock is free and nobody is queued for it.
  std::optional<Access> try_lock() {
    Access access(mutex_, value_, std::try_to_lock);
    if (!access.lock_.owns_lock()) return std::nullopt;
    return access;
  }
  rt::FifoMutex& mutex() { return mutex_; }

 private:
  rt::FifoMutex mutex_;
  T value_;
};

// The parts that belong to subsystems above core (the Bible library, the hub
// client, the NDI state): Shared holds them by pointer, so core never needs
// their types. The assembly makes each one with `make_part`, where the type is
// complete, and the deleter it stores there is the only code that destroys it.
template <typename T>
using Part = std::unique_ptr<T, void (*)(T*)>;

template <typename T, typename... Args>
Part<T> make_part(Args&&... args) {
  return Part<T>(new T(std::forward<Args>(args)...), [](T* part) { delete part; });
}

class BibleLibrary;
struct HubClient;
struct NdiState;

// The live output target and whether it is projecting. The target is none
// (null), a display id number, or the text "virtual". `live` is the verse
// request now live (null: nothing), which an output window gets when it
// appears; the stored lastVerse may be a preview or a verse number.
struct OutputState {
  Json target = nullptr;
  bool projecting = false;
  Json live = nullptr;
};

// One start-up outcome: success, or the failure message of the main page.
struct BootstrapOutcome {
  bool ok = true;
  std::string message;
};

// The speech worker's command sender; defined by the speech session.
class SpeechCommandSender;
// The running AI helper process; defined by the AI helper.
class LlmHelper;

// The AI helper slot (llm_helper.h has the operations on it).
struct LlmSlot {
  std::shared_ptr<LlmHelper> helper;  // none until the first request
  std::chrono::steady_clock::time_point last_used;
  std::uint64_t next_id = 0;  // the id of the last request; the first gets 1
  // The helper program; empty: lumarion-llm beside the running executable.
  std::filesystem::path program;
  // How long a reply line may take once the request is written.
  std::chrono::milliseconds reply_timeout = rt::scaled(std::chrono::seconds(240));
};

struct SearchIndexes {
  std::shared_ptr<const scripture::TopicalIndex> topical;
  std::shared_ptr<const scripture::TopicIndex> topic;
};

struct Shared {
  // Fixed at start-up; read without a lock.
  const std::filesystem::path profiles_dir;
  const std::filesystem::path stt_models_dir;
  const std::filesystem::path builtin_db_path;
  const std::filesystem::path llm_models_dir;
  // hub_status_reply of the hub's configuration, which is read once at
  // start: get-app-info answers from it without waiting for a hub exchange.
  const Json hub_status;

  Guarded<Store> settings;
  const Part<Guarded<BibleLibrary>> bible_library;
  Guarded<OutputState> output_state;
  Guarded<std::optional<rt::OneShotSender<BootstrapOutcome>>> bootstrap_slot;
  Guarded<std::optional<std::vector<std::string>>> font_cache;
  Guarded<std::shared_ptr<SpeechCommandSender>> speech_sender;
  FifoGuarded<LlmSlot> llm_slot;
  const Part<FifoGuarded<HubClient>> hub_client;
  Guarded<std::shared_ptr<const scripture::ScriptureEngine>> engine_cache;
  Guarded<std::optional<SearchIndexes>> search_cache;
  const Part<Guarded<NdiState>> ndi_state;

  std::atomic<bool> ndi_window_painted{false};
  std::atomic<bool> ndi_capture_running{false};
  std::atomic<bool> ndi_capture_again{false};

  // The AI helper's idle reaper, started by setup. Declared last so that it
  // stops before the slot it checks goes.
  std::unique_ptr<rt::PeriodicTimer> llm_idle_reaper;

  struct Parts {
    std::filesystem::path profiles_dir;
    std::filesystem::path stt_models_dir;
    std::filesystem::path builtin_db_path;
    std::filesystem::path llm_models_dir;
    Json hub_status;
    Store settings;
    Part<Guarded<BibleLibrary>> bible_library;
    OutputState output_state;
    Part<FifoGuarded<HubClient>> hub_client;
    Part<Guarded<NdiState>> ndi_state;
  };
  // The subsystems' parts must be given; every other part not given starts
  // empty; the AI helper slot's last use is now.
  explicit Shared(Parts parts);
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
};

}  // namespace lumarion
