/*
 * Runs a local AI helper program as a child process and exchanges one JSON line per request with
 * it over its stdin and stdout. LlmHelper::start spawns the program with two pipes. llm_exchange
 * writes the request with write_all and reads the answer with read_line; both wait in wait_ready
 * under one deadline and an optional stop flag, and read_reply checks that the answer carries the
 * request's id. LlmSlot holds the helper, the id counter and the last-use time. ensure_llm_helper
 * starts the helper on demand, any failed exchange drops it, and the idle reaper drops it after
 * idle_limit without use.
 */
#include "llm_helper.h"

#include "json.h"
#include "unicode.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

// Passed to posix_spawn so the helper inherits this process's environment.
extern char** environ;

namespace lumarion {
namespace {

using Clock = std::chrono::steady_clock;

std::string errno_text(int e) { return std::strerror(e); }

// Setting fd to -1 makes a second call on the same variable do nothing.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A write to a helper that has died must fail with EPIPE, not end the app.
void ignore_sigpipe() {
  // call_once installs the handler a single time, however many helpers are started.
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// slot.program overrides the default; otherwise the helper is looked for beside the running
// executable, found through /proc/self/exe.
rt::Result<std::filesystem::path> helper_program(const LlmSlot& slot) {
  if (!slot.program.empty()) return slot.program;
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return rt::err(ec.message());
  return self.parent_path() / kLlmHelperName;
}

// Accepts an unsigned or a non-negative signed JSON integer; -1 and 3.0 never match.
bool is_id(const Json& v, std::uint64_t id) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() == id;
  if (v.is_number_integer()) return v.get<std::int64_t>() >= 0 && static_cast<std::uint64_t>(v.get<std::int64_t>()) == id;
  return false;
}

// The reply line's verdict, in the protocol's order: an error text first,
// then the id, then the content.
rt::Result<std::string> read_reply(const std::string& line, std::uint64_t id) {
  // The line is rejected before parsing if it is not valid UTF-8.
  if (!scripture::unicode::is_valid_utf8(line)) return rt::err("The AI helper's reply is not valid UTF-8.");
  rt::ParseResult parsed = rt::parse_limited(line);
  if (!parsed.value) return rt::err(parsed.error);
  const Json& reply = *parsed.value;
  if (reply.is_object()) {
    // An error text wins even when the id matches.
    if (auto e = reply.find("error"); e != reply.end() && e->is_string()) return rt::err(e->get<std::string>());
    if (auto i = reply.find("id"); i != reply.end() && is_id(*i, id)) {
      auto c = reply.find("content");
      // A matching id with missing or non-string content succeeds with an empty string.
      return (c != reply.end() && c->is_string()) ? c->get<std::string>() : std::string();
    }
  }
  // Covers a non-object reply and a reply carrying some other id.
  return rt::err("The AI helper answered out of turn.");
}

}  // namespace

// ---- LlmHelper ----

rt::Result<std::unique_ptr<LlmHelper>> LlmHelper::start(const std::filesystem::path& program) {
  ignore_sigpipe();
  std::array<int, 2> in{-1, -1}, out{-1, -1};
  // Close-on-exec keeps these ends out of other children; dup2 in the child clears the flag on the
  // copies made as stdin and stdout.
  if (::pipe2(in.data(), O_CLOEXEC) != 0) return rt::err("Could not start the AI helper: " + errno_text(errno));
  if (::pipe2(out.data(), O_CLOEXEC) != 0) {
    const int e = errno;
    close_fd(in[0]);
    close_fd(in[1]);
    return rt::err("Could not start the AI helper: " + errno_text(e));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // The helper's stderr goes to /dev/null rather than the app's terminal.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Descriptors another thread opened without close-on-exec stay here too.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  // The ignored SIGPIPE (and any blocked signal) must not pass to the helper.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  // SIGPIPE is reset to its default action and the helper starts with no signals blocked.
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  const std::string path = program.string();
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = -1;
  // posix_spawn returns its error number instead of setting errno, so rc is the number that gets
  // reported.
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent closes the child's ends; otherwise read would never see end of file when the helper
  // exits, since a write end would stay open here.
  close_fd(in[0]);
  close_fd(out[1]);
  // Writes wait in poll, under the exchange's deadline, never in write.
  if (rc == 0) ::fcntl(in[1], F_SETFL, ::fcntl(in[1], F_GETFL) | O_NONBLOCK);
  if (rc != 0) {
    close_fd(in[1]);
    close_fd(out[0]);
    return rt::err("Could not start the AI helper: " + errno_text(rc));
  }
  return std::unique_ptr<LlmHelper>(new LlmHelper(pid, in[1], out[0]));
}

// The pipes are closed first, then the child is killed and waited for, retrying on EINTR so no
// zombie is left.
LlmHelper::~LlmHelper() {
  close_fd(input_);
  close_fd(output_);
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

// Waits for `fd` to be ready for `events` until the deadline, checking `stop`
// at least every 200 ms. Ready, or how the wait ended.
std::optional<LlmHelper::End> LlmHelper::wait_ready(int fd, short events, Clock::time_point deadline,
                                                    const std::atomic<bool>* stop, std::string& error) {
  for (;;) {
    if (stop && stop->load()) return End::Stopped;
    // Rounding up means a wait with less than 1 ms left still polls for 1 ms instead of 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return End::TimedOut;
    pollfd pfd{fd, events, 0};
    // With a stop flag, poll returns every 200 ms to check it; without one, the 60 s slices only
    // bound a single poll call.
    const std::int64_t slice = stop ? 200 : 60'000;
    const int ready = ::poll(&pfd, 1, static_cast<int>(std::min<std::int64_t>(left.count(), slice)));
    // Hang-up and error events also count as ready; the following read or write then reports the
    // real outcome.
    if (ready > 0) return std::nullopt;
    if (ready < 0 && errno != EINTR) {
      error = errno_text(errno);
      return End::Failed;
    }
  }
}

// End::Line here only means every byte was written. A partial write drops its bytes and loops, and
// EAGAIN goes back to polling.
LlmHelper::WriteResult LlmHelper::write_all(std::string_view text, Clock::time_point deadline,
                                            const std::atomic<bool>* stop) {
  std::string error;
  while (!text.empty()) {
    if (auto ended = wait_ready(input_, POLLOUT, deadline, stop, error)) return {*ended, error};
    const ssize_t n = ::write(input_, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return {End::Failed, errno_text(errno)};
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {End::Line, {}};
}

// pending_ keeps bytes that arrive after a newline for the next call; scanned avoids searching the
// same bytes twice.
LlmHelper::ReadResult LlmHelper::read_line(Clock::time_point deadline, const std::atomic<bool>* stop) {
  std::array<char, 8192> buffer;
  std::size_t scanned = 0;
  for (;;) {
    if (std::size_t nl = pending_.find('\n', scanned); nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      // A CRLF ending loses its CR.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return {End::Line, std::move(line)};
    }
    scanned = pending_.size();
    // The size limit is checked only while no newline has arrived.
    if (pending_.size() > kMaxReplyLine) return {End::Failed, "The AI helper's reply is too long."};

    std::string error;
    if (auto ended = wait_ready(output_, POLLIN, deadline, stop, error)) return {*ended, error};
    const ssize_t n = ::read(output_, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return {End::Failed, errno_text(errno)};
    }
    // At end of file, an unterminated last line is still returned; the following call reports
    // Closed.
    if (n == 0) {
      if (pending_.empty()) return {End::Closed, {}};
      std::string line = std::move(pending_);
      pending_.clear();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return {End::Line, std::move(line)};
    }
    pending_.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

// ---- the slot ----

rt::Result<LlmHelper*> ensure_llm_helper(LlmSlot& slot) {
  // An existing helper is reused; a new one is started only when the slot is empty.
  if (slot.helper) return slot.helper.get();
  auto program = helper_program(slot);
  if (!program) return rt::err(program.error());
  struct stat st {};
  // The path must exist and be a regular file before a spawn is attempted.
  if (::stat(program->c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return rt::err("The AI helper is missing from this install.");
  auto started = LlmHelper::start(*program);
  if (!started) return rt::err(started.error());
  slot.helper = std::shared_ptr<LlmHelper>(std::move(started.value()));
  return slot.helper.get();
}

// Compact JSON escapes any newline inside a text, so the request stays a single line; temperature
// is fixed at 0.
std::string llm_request_line(std::uint64_t id, const std::filesystem::path& model, std::string_view system,
                             std::string_view user, std::uint32_t max_tokens) {
  Json request = Json::object();
  request["id"] = id;
  request["model"] = model.string();
  request["system"] = std::string(system);
  request["user"] = std::string(user);
  request["max_tokens"] = max_tokens;
  request["temperature"] = 0.0;
  request["grammar"] = nullptr;
  return rt::to_compact(request);
}

rt::Result<std::string> llm_exchange(LlmSlot& slot, const std::filesystem::path& model, std::string_view system,
                                     std::string_view user, std::uint32_t max_tokens,
                                     const std::atomic<bool>* stop) {
  // Checked before an id is used up or a helper started.
  if (stop && stop->load()) return rt::err(std::string(kLlmStoppedMessage));
  slot.last_used = Clock::now();
  // Each exchange gets a fresh id, which read_reply matches against.
  const std::uint64_t id = ++slot.next_id;
  const std::string line = llm_request_line(id, model, system, user, max_tokens) + '\n';

  const auto outcome = [&]() -> rt::Result<std::string> {
    auto helper = ensure_llm_helper(slot);
    if (!helper) return rt::err(helper.error());
    // One limit for the whole exchange: a helper that does not read its
    // input is given up on like one that does not answer.
    const auto deadline = Clock::now() + slot.reply_timeout;
    LlmHelper::ReadResult read = (*helper)->write_all(line, deadline, stop);
    // The read is attempted only when the whole request was written.
    if (read.end == LlmHelper::End::Line) read = (*helper)->read_line(deadline, stop);
    switch (read.end) {
      case LlmHelper::End::Line: return read_reply(read.text, id);
      case LlmHelper::End::Closed: return rt::err("The AI helper stopped unexpectedly.");
      case LlmHelper::End::TimedOut: return rt::err("The AI took too long to answer.");
      case LlmHelper::End::Stopped: return rt::err(std::string(kLlmStoppedMessage));
      case LlmHelper::End::Failed: break;
    }
    return rt::err(read.text);
  }();

  slot.last_used = Clock::now();
  // Any failure, including a timeout or the helper's own error text, drops the helper, so a late
  // or partial reply cannot stay in the pipe for the next request.
  if (!outcome) slot.helper.reset();  // kills and reaps the process
  return outcome;
}

bool reap_idle_llm_helper(LlmSlot& slot, Clock::time_point now, std::chrono::milliseconds idle_limit) {
  // The helper is dropped only when unused for strictly longer than idle_limit.
  if (!slot.helper || now - slot.last_used <= idle_limit) return false;
  slot.helper.reset();
  return true;
}

std::unique_ptr<rt::PeriodicTimer> start_llm_idle_reaper(FifoGuarded<LlmSlot>& guarded,
                                                         std::chrono::milliseconds interval,
                                                         std::chrono::milliseconds idle_limit) {
  // guarded is captured by reference, so it must outlive the timer.
  return std::make_unique<rt::PeriodicTimer>(interval, [&guarded, idle_limit] {
    // try_lock skips this tick when an exchange holds the slot, so the reaper never waits behind
    // one.
    auto slot = guarded.try_lock();
    if (slot) reap_idle_llm_helper(**slot, Clock::now(), idle_limit);
  });
}

}  // namespace lumarion
