// The AI helper process: the language model runs in a separate program,
// lumarion-llm beside the app's executable, started on the first request and
// kept running across requests.
//
// Protocol: one compact JSON request line on the helper's standard input,
//   {"id","model","system","user","max_tokens","temperature":0.0,"grammar":null}
// and one reply line on its standard output, the request written and the
// reply read within the slot's reply time-out (240 s) together: {"id": the same id, "content": text} or {"error": message}. Its
// standard error goes to /dev/null.
//
// Every failed exchange kills the helper (SIGKILL, then reaped, so no zombie
// is left) and empties the slot; the next request starts a new one. Ids keep
// counting across restarts, so a late reply of an earlier request can never
// pass for the answer to a later one. The idle reaper kills a helper whose last
// exchange ended more than 600 s ago.
//
// All operations on an LlmSlot expect its FIFO lock (Shared::llm_slot) held,
// across the whole exchange: requests reach the helper one at a time in
// arrival order.
#pragma once

#include "result.h"
#include "shared.h"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lumarion {

inline constexpr std::string_view kLlmHelperName = "lumarion-llm";

// One running helper process with its two pipes. Dropping it kills the
// process and waits for it.
class LlmHelper {
 public:
  // Starts `program` with no arguments, the app's environment and folder,
  // close-on-exec pipes on standard input and output, standard error on
  // /dev/null and no other descriptor.
  static rt::Result<std::unique_ptr<LlmHelper>> start(const std::filesystem::path& program);
  ~LlmHelper();
  LlmHelper(const LlmHelper&) = delete;
  LlmHelper& operator=(const LlmHelper&) = delete;

  pid_t pid() const { return pid_; }

  // Line: the line was read (or, for a write, all of it written).
  enum class End { Line, Closed, TimedOut, Stopped, Failed };
  struct ReadResult {
    End end = End::Failed;
    std::string text;  // the line (without its line feed and carriage return) or the error
  };
  using WriteResult = ReadResult;

  // The whole text written to the helper's input by the deadline; a helper
  // that stops reading cannot hold the caller past it. `stop` (when given)
  // is checked at least every 200 ms, as in read_line.
  WriteResult write_all(std::string_view text, std::chrono::steady_clock::time_point deadline,
                        const std::atomic<bool>* stop = nullptr);

  // The next line, read through an 8192-byte buffer; a last line without a
  // line feed counts when the output closes. `stop` (when given) is checked
  // at least every 200 ms.
  ReadResult read_line(std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* stop = nullptr);

 private:
  static std::optional<End> wait_ready(int fd, short events, std::chrono::steady_clock::time_point deadline,
                                       const std::atomic<bool>* stop, std::string& error);

  LlmHelper(pid_t pid, int input, int output) : pid_(pid), input_(input), output_(output) {}

  pid_t pid_;
  int input_;
  int output_;
  std::string pending_;  // bytes received after the last complete line
};

// The longest reply line accepted. The protocol sets no limit, but a helper
// that never ends its line must not grow the app's memory without end.
inline constexpr std::size_t kMaxReplyLine = 64u << 20;

// The slot's running helper, started first when the slot is empty. Fails with
// the executable's path error, "The AI helper is missing from this install."
// or "Could not start the AI helper: <reason>".
rt::Result<LlmHelper*> ensure_llm_helper(LlmSlot& slot);

// One request and its reply: the reply's content, or the failure message.
// `stop` is the program's end (App::stopping): once set, a waiting exchange
// kills its helper and fails with kLlmStoppedMessage, and none starts.
rt::Result<std::string> llm_exchange(LlmSlot& slot, const std::filesystem::path& model, std::string_view system,
                                     std::string_view user, std::uint32_t max_tokens,
                                     const std::atomic<bool>* stop = nullptr);
inline constexpr std::string_view kLlmStoppedMessage = "The application is exiting.";

// The request line without its line feed.
std::string llm_request_line(std::uint64_t id, const std::filesystem::path& model, std::string_view system,
                             std::string_view user, std::uint32_t max_tokens);

// One idle check: kills the helper when its last use lies more than
// `idle_limit` before `now`. True when it killed one.
bool reap_idle_llm_helper(LlmSlot& slot, std::chrono::steady_clock::time_point now,
                          std::chrono::milliseconds idle_limit);

// Checks the slot every `interval` without waiting for its lock (a held or
// queued lock skips the check). Defaults: every 60 s, more than 600 s idle,
// both scaled (the timer scales its interval itself).
std::unique_ptr<rt::PeriodicTimer> start_llm_idle_reaper(
    FifoGuarded<LlmSlot>& slot, std::chrono::milliseconds interval = std::chrono::seconds(60),
    std::chrono::milliseconds idle_limit = rt::scaled(std::chrono::seconds(600)));

}  // namespace lumarion
