// The AI helper slot against real child processes: the scripted fake helper
// (fake_llm_helper.cpp) speaking or breaking the protocol. After every failed
// exchange the helper must be gone from the process table, not left a zombie.
#include "llm_helper.h"
#include "llm_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

namespace {

using lumarion::LlmSlot;
using llmtest::fake_helper;
using llmtest::logged_pids;
using llmtest::logged_requests;
using llmtest::process_gone;
using namespace std::chrono_literals;

// Each test gets a fresh temporary folder in `dir`. Scripts, the fake helper's log and any extra
// folders live there, so no test sees another's processes or log lines.
class LlmHelperTest : public ::testing::Test {
 protected:
  // `last_used` is set to now so that an idle check never counts from the clock's epoch. The
  // default 10 s limit is far above what a scripted reply needs, and only the timeout tests pass a
  // shorter one.
  LlmSlot make_slot(const std::filesystem::path& program, std::chrono::milliseconds timeout = 10s) {
    LlmSlot slot;
    slot.last_used = std::chrono::steady_clock::now();
    slot.program = program;
    slot.reply_timeout = timeout;
    return slot;
  }
  // Only the user text varies between calls; the model path, the system text "S" and the 900-token
  // cap stay fixed, so logged requests differ in their id and user field alone.
  rt::Result<std::string> exchange(LlmSlot& slot, const std::string& user = "U") {
    return lumarion::llm_exchange(slot, "/models/m.gguf", "S", user, 900);
  }
  // With `--log` the fake helper writes a "start <pid>" line when it starts and "recv"/"sent"
  // lines per request; `logged_pids` and `logged_requests` read them back.
  std::filesystem::path log() const { return dir / "helper.log"; }

  // One exchange whose program ends once `ready` holds: it must answer with
  // the stop message and leave the slot empty.
  void expect_stopped_by_the_end(LlmSlot& slot, const std::string& user, const std::function<bool()>& ready) {
    // The flag is handed to the exchange by pointer and the exchange runs on its own thread, so
    // the test can set it while the exchange is blocked waiting on the helper.
    std::atomic<bool> stopping{false};
    auto waiting = std::async(std::launch::async,
                              [&] { return lumarion::llm_exchange(slot, "/m.gguf", "S", user, 900, &stopping); });
    // `ready` marks the moment the helper is known to be started or waited on; setting the flag
    // earlier could stop the exchange before it reaches the wait being tested.
    ASSERT_TRUE(llmtest::wait_until(ready, 30s));
    stopping = true;
    // Without this bound a broken stop would only end at the slot's reply limit, which callers set
    // to 120 s here, and the test would hang rather than fail.
    ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready) << "the exchange outlived the program's end";
    auto stopped = waiting.get();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), lumarion::kLlmStoppedMessage);
    EXPECT_FALSE(slot.helper);
  }

  testutil::TempDir dir;
};

// Three exchanges on one slot: a good reply keeps the helper, an error reply kills it, and the
// third exchange starts a new helper.
TEST_F(LlmHelperTest, RequestLineAndIdsAcrossExchangesAndRestarts) {
  // Each `--reply` is one scripted answer in order, and the fake helper replaces "{id}" with the
  // id of the request it answers.
  LlmSlot slot = make_slot(fake_helper(dir.path(), {"--log", log().string(), "--reply",
                                                    R"({"id":{id},"content":"first"})", "--reply",
                                                    R"({"id":{id},"error":"Model said no."})", "--reply",
                                                    R"({"id":{id},"content":"third"})"}));
  // The model path holds a space, the system text a quote and a newline, and the user text
  // non-ASCII characters; requests[0] below checks how each one is written into the JSON request
  // line.
  auto first = lumarion::llm_exchange(slot, "/m/a b.gguf", "Sys \"tem\"\nline", "Grüße ✝", 900);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, "first");
  ASSERT_TRUE(slot.helper);
  // Kept so the test can check, after the error reply, that this exact process was killed and
  // reaped.
  const pid_t kept = slot.helper->pid();

  auto second = exchange(slot);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Model said no.");
  EXPECT_FALSE(slot.helper);
  EXPECT_TRUE(process_gone(kept));

  // A new helper, and the ids go on counting: 3, not 1.
  auto third = exchange(slot);
  ASSERT_TRUE(third) << third.error();
  // The replacement helper runs the same script from its first reply, so the third request reads
  // "first" and not "third".
  EXPECT_EQ(*third, "first") << "a fresh helper starts its script again";
  // The counter is not reset by the restart: after three exchanges the last id handed out is 3,
  // and the new helper's first request carried id 3.
  EXPECT_EQ(slot.next_id, 3u);

  const auto requests = logged_requests(log());
  ASSERT_EQ(requests.size(), 3u);
  // One compact line with keys in a fixed order: quotes and newlines are escaped, non-ASCII text
  // is written raw, temperature is 0.0 and grammar is null.
  EXPECT_EQ(requests[0],
            R"({"id":1,"model":"/m/a b.gguf","system":"Sys \"tem\"\nline","user":"Grüße ✝","max_tokens":900,)"
            R"("temperature":0.0,"grammar":null})");
  // The first 8 characters, `{"id":2,`, are enough to check the id.
  EXPECT_EQ(requests[1].substr(0, 8), R"({"id":2,)");
  EXPECT_EQ(requests[2].substr(0, 8), R"({"id":3,)");
  // Two "start" lines: the first helper and the one started after the error reply.
  EXPECT_EQ(logged_pids(log()).size(), 2u);
}

// One scripted reply line and what the exchange must make of it.
struct ReplyCase {
  const char* name;
  std::string reply;     // "{id}" is the request's id
  bool ok;
  std::string expected;  // the content, or the message ("" = any parser message)
};

// Runs the fixture once for each row of the table below.
class ReplyLines : public LlmHelperTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyLines, DecideTheOutcomeAndWhetherTheHelperStays) {
  const ReplyCase& c = GetParam();
  LlmSlot slot = make_slot(fake_helper(dir.path(), {"--log", log().string(), "--reply", c.reply}));
  auto result = exchange(slot);
  // On a mismatch the output shows the content or the error, whichever the result holds.
  ASSERT_EQ(result.ok(), c.ok) << (result ? *result : result.error());
  if (c.ok) {
    EXPECT_EQ(*result, c.expected);
    // A successful reply keeps the helper running, so the next request reuses the same process.
    EXPECT_TRUE(slot.helper) << "a good reply keeps the helper";
  } else {
    if (!c.expected.empty()) {
      EXPECT_EQ(result.error(), c.expected);
    }
    EXPECT_FALSE(result.error().empty());
    EXPECT_FALSE(slot.helper);
    const auto pids = logged_pids(log());
    // The table's scripts start the helper once, so exactly one pid is logged, and that process
    // must be killed and reaped.
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_TRUE(process_gone(pids[0])) << "killed and reaped";
  }
}

// The message for any reply whose id is not the request's own number: a string, negative,
// fractional, different or missing id, or a line that is not a JSON object.
const std::string kOutOfTurn = "The AI helper answered out of turn.";

// Successes show that a null error is ignored, a missing or non-string content becomes "", unknown
// members are skipped and a trailing carriage return is dropped. Failures cover error replies,
// which fail even without an id, wrong ids, non-JSON text, trailing garbage, an empty line and a
// malformed UTF-8 sequence. The parameter name becomes the test name's suffix.
INSTANTIATE_TEST_SUITE_P(
    Table, ReplyLines,
    ::testing::Values(
        ReplyCase{"Content", R"({"id":{id},"content":"Notes ✝"})", true, "Notes ✝"},
        ReplyCase{"NullErrorWithContent", R"({"id":{id},"error":null,"content":"x"})", true, "x"},
        ReplyCase{"NoContent", R"({"id":{id}})", true, ""},
        ReplyCase{"NumberContent", R"({"id":{id},"content":5})", true, ""},
        ReplyCase{"OtherMembersIgnored", R"({"extra":[1],"id":{id},"content":"y"})", true, "y"},
        ReplyCase{"CarriageReturn", "{\"id\":{id},\"content\":\"z\"}\r", true, "z"},
        ReplyCase{"ErrorWithRightId", R"({"id":{id},"error":"Model missing."})", false, "Model missing."},
        ReplyCase{"ErrorWithoutId", R"({"error":"Broken."})", false, "Broken."},
        ReplyCase{"IdAsString", R"({"id":"{id}","content":"x"})", false, kOutOfTurn},
        ReplyCase{"NegativeId", R"({"id":-1,"content":"x"})", false, kOutOfTurn},
        ReplyCase{"OtherId", R"({"id":77,"content":"x"})", false, kOutOfTurn},
        ReplyCase{"FractionalId", R"({"id":1.5,"content":"x"})", false, kOutOfTurn},
        ReplyCase{"NoId", R"({"content":"x"})", false, kOutOfTurn},
        ReplyCase{"Array", R"([{id}])", false, kOutOfTurn},
        ReplyCase{"PlainString", R"("text")", false, kOutOfTurn},
        ReplyCase{"NotJson", "llama_model_loader: loaded meta data", false, ""},
        ReplyCase{"TrailingGarbage", R"({"id":{id}} x)", false, ""},
        ReplyCase{"EmptyLine", "", false, ""},
        ReplyCase{"InvalidUtf8", "{\"id\":{id},\"content\":\"\xC3\x28\"}", false,
                  "The AI helper's reply is not valid UTF-8."}),
    [](const auto& info) { return std::string(info.param.name); });

// One way a helper breaks the protocol, given as fake-helper arguments, with the messages the
// exchange may report.
struct BrokenCase {
  const char* name;
  std::vector<std::string> args;
  // More than one entry is needed where timing decides which failure the exchange sees first.
  std::vector<std::string> accepted;  // any of these messages ("" = any parser message)
  // Only the cases about the limit may reach it: elsewhere a short limit races
  // the helper's start on a busy machine, and the case then ends by the clock
  // instead of by what the helper wrote.
  std::chrono::milliseconds timeout = 60s;
};

class BrokenHelpers : public LlmHelperTest, public ::testing::WithParamInterface<BrokenCase> {};

// Each broken helper must fail the request, leave the slot empty, leave no process behind, and not
// stop the next request from starting another helper.
TEST_P(BrokenHelpers, FailTheRequestAndLeaveNoProcess) {
  const BrokenCase& c = GetParam();
  std::vector<std::string> args = c.args;
  // Every case logs, so the pids of each start can be checked below.
  args.insert(args.begin(), {"--log", log().string()});
  // Written by hand because `fake_helper` takes an initializer_list and cannot take the case's
  // vector of arguments.
  std::string script = "#!/bin/sh\nexec " + llmtest::shell_quote(LUMARION_FAKE_LLM_HELPER);
  for (const auto& a : args) script += " " + llmtest::shell_quote(a);
  testutil::write_file(dir / "broken.sh", script + "\n");
  // owner_all includes the execute bit, which the exchange needs to run the script.
  std::filesystem::permissions(dir / "broken.sh", std::filesystem::perms::owner_all);
  LlmSlot slot = make_slot(dir / "broken.sh", c.timeout);

  auto result = exchange(slot);
  ASSERT_FALSE(result);
  bool matched = false;
  // An empty accepted entry matches any message, so "" in the table means any parser message.
  for (const auto& m : c.accepted) matched = matched || m.empty() || m == result.error();
  EXPECT_TRUE(matched) << result.error();
  EXPECT_FALSE(slot.helper);
  // Checks every logged start, not only the first.
  for (pid_t pid : logged_pids(log())) EXPECT_TRUE(process_gone(pid)) << pid;

  // The app goes on: the next request starts a new helper (which fails the same way).
  auto again = exchange(slot);
  EXPECT_FALSE(again);
  EXPECT_EQ(logged_pids(log()).size(), 2u);
  // Two exchanges on one slot: the failed start of the second still used id 2.
  EXPECT_EQ(slot.next_id, 2u);
}

// DiesAtStart accepts either message because writing the request can fail with a broken pipe
// before the read sees the output close. The flood cases get 30 s because sending that much output
// takes time, and FloodsWithLineFeeds accepts any parser message.
INSTANTIATE_TEST_SUITE_P(
    Table, BrokenHelpers,
    ::testing::Values(
        // Long enough for the helper to start and log its pid on a busy machine.
        BrokenCase{"NeverAnswers", {"--silent"}, {"The AI took too long to answer."}, 2s},
        BrokenCase{"SlowerThanTheLimit", {"--delay-ms", "6000"}, {"The AI took too long to answer."}, 2s},
        BrokenCase{"DiesAtStart", {"--die-at-start"}, {"The AI helper stopped unexpectedly.", "Broken pipe"}},
        BrokenCase{"DiesMidReply", {"--half-reply"}, {""}},
        BrokenCase{"LogLineBeforeReply", {"--before", "loading model..."}, {""}},
        BrokenCase{"FloodsWithoutLineFeed", {"--flood"}, {"The AI helper's reply is too long."}, 30s},
        BrokenCase{"FloodsWithLineFeeds", {"--flood-lines"}, {""}, 30s}),
    [](const auto& info) { return std::string(info.param.name); });

// `--no-newline` writes the reply without its line feed; the line still counts once the helper's
// output reaches its end.
TEST_F(LlmHelperTest, LastLineWithoutLineFeedCountsWhenTheOutputCloses) {
  LlmSlot slot = make_slot(fake_helper(dir.path(), {"--no-newline", "--reply", R"({"id":{id},"content":"end"})"}));
  auto result = exchange(slot);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, "end");
}

// `--exit-after 1` makes the helper exit after its first reply, so the slot still holds a helper
// that has already exited.
TEST_F(LlmHelperTest, HelperThatExitsBetweenRequestsFailsTheNextAndIsReplaced) {
  LlmSlot slot = make_slot(fake_helper(dir.path(), {"--log", log().string(), "--exit-after", "1"}));
  ASSERT_TRUE(exchange(slot));
  const pid_t first = slot.helper->pid();
  // In /proc/<pid>/stat the state letter follows the command name in parentheses, so ") Z " means
  // the process has exited but has not yet been reaped by its parent, the slot.
  ASSERT_TRUE(llmtest::wait_until([&] {
    // Exited, but a zombie until the slot reaps it.
    std::ifstream stat("/proc/" + std::to_string(first) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    return text.find(") Z ") != std::string::npos;
  }));
  auto second = exchange(slot);
  ASSERT_FALSE(second);
  // Like DiesAtStart: either the write of the request or the read of the reply notices the dead
  // helper first.
  EXPECT_TRUE(second.error() == "The AI helper stopped unexpectedly." || second.error() == "Broken pipe")
      << second.error();
  EXPECT_TRUE(process_gone(first));
  auto third = exchange(slot);
  ASSERT_TRUE(third) << third.error();
  // The failed exchange dropped the dead helper, so the third started a second one.
  EXPECT_EQ(logged_pids(log()).size(), 2u);
}

// Three programs that cannot start: one missing, one a folder, and one a file with no execute bit.
TEST_F(LlmHelperTest, StartFailuresLeaveTheSlotEmpty) {
  testutil::write_file(dir / "not-executable", "#!/bin/sh\n");
  std::filesystem::create_directories(dir / "a-folder");
  const struct {
    std::filesystem::path program;
    std::string message;
  } cases[] = {
      {dir / "missing", "The AI helper is missing from this install."},
      {dir / "a-folder", "The AI helper is missing from this install."},
      {dir / "not-executable", "Could not start the AI helper: Permission denied"},
  };
  for (const auto& c : cases) {
    LlmSlot slot = make_slot(c.program);
    auto result = exchange(slot);
    ASSERT_FALSE(result) << c.program;
    EXPECT_EQ(result.error(), c.message) << c.program;
    EXPECT_FALSE(slot.helper);
    // Each case uses a fresh slot, so a single failed start leaves the counter at 1.
    EXPECT_EQ(slot.next_id, 1u) << "the id is used even when the start fails";
  }
}

// An empty `program` path makes the exchange look for the helper in the folder of the running
// executable.
TEST_F(LlmHelperTest, DefaultProgramIsBesideTheExecutable) {
  // The test executable's folder holds no lumarion-llm.
  LlmSlot slot = make_slot({});
  auto result = exchange(slot);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "The AI helper is missing from this install.");
}

TEST_F(LlmHelperTest, TheHelperSeesOnlyItsPipesAndDefaultSignals) {
  // The helper's /proc entries, read while it runs: stdin and stdout pipes,
  // stderr /dev/null, no other descriptor, SIGPIPE not ignored.
  LlmSlot slot = make_slot(fake_helper(dir.path(), {}));  // no log: it would hold a descriptor of its own
  // The helper stays running after a good reply, so its /proc entries can be read.
  ASSERT_TRUE(exchange(slot));
  const std::string fd_dir = "/proc/" + std::to_string(slot.helper->pid()) + "/fd";
  std::vector<std::string> fds;
  // Lists the helper's own open descriptors by number.
  for (const auto& e : std::filesystem::directory_iterator(fd_dir)) fds.push_back(e.path().filename().string());
  std::sort(fds.begin(), fds.end());
  // Exactly 0, 1 and 2: no descriptor of the parent reached the helper.
  EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_EQ(std::filesystem::read_symlink(fd_dir + "/2"), "/dev/null");
  // A pipe's link target starts with "pipe:".
  EXPECT_EQ(std::filesystem::read_symlink(fd_dir + "/0").string().rfind("pipe:", 0), 0u);
  std::ifstream status("/proc/" + std::to_string(slot.helper->pid()) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigIgn:", 0) != 0) continue;
    // SigIgn is a hexadecimal mask in which bit n-1 is set when signal n is ignored; `stoull`
    // skips the whitespace after "SigIgn:".
    const unsigned long long ignored = std::stoull(line.substr(7), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u);
  }
}

// The program's end does not wait for the reply limit: the waiting exchange
// kills its helper at once, and no request after it starts a new one.
TEST_F(LlmHelperTest, TheProgramsEndStopsAWaitingExchangeAndStartsNoHelper) {
  // With a 120 s limit and a helper that never answers, only setting the stop flag can end the
  // exchange within the 30 s wait.
  LlmSlot slot = make_slot(fake_helper(dir.path(), {"--log", log().string(), "--silent"}), 120s);
  // Ready once the helper has logged the request, so the exchange is then waiting for the reply.
  expect_stopped_by_the_end(slot, "U", [&] { return !logged_requests(log()).empty(); });
  ASSERT_EQ(logged_pids(log()).size(), 1u);
  EXPECT_TRUE(process_gone(logged_pids(log()).front()));

  // The flag is set before the call, so the exchange must refuse at once without starting a
  // helper.
  const std::atomic<bool> stopping{true};
  auto after = lumarion::llm_exchange(slot, "/m.gguf", "S", "U", 900, &stopping);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), lumarion::kLlmStoppedMessage);
  EXPECT_FALSE(slot.helper);
  EXPECT_EQ(logged_pids(log()).size(), 1u) << "no helper is started once the program ends";
}

// A helper that never reads its input, sent more than a pipe holds: the write
// gives up at the exchange's limit, or at the program's end, like a read; the
// helper is killed and reaped, and the next request gets a working one.
TEST_F(LlmHelperTest, AHelperThatDoesNotReadIsGivenUpOnAtTheLimitOrTheEnd) {
  // 1 MiB is more than a pipe holds, so writing it blocks once the buffer is full because the
  // helper never reads.
  const std::string big(1u << 20, 'x');
  const auto deaf = fake_helper(dir.path(), {"--log", log().string(), "--no-read"});
  // A separate folder because `fake_helper` always writes "fake-helper.sh" by default, and a
  // second script in `dir` would replace the deaf one.
  const auto working = dir / "working";
  std::filesystem::create_directories(working);
  const auto good = fake_helper(working, {});

  LlmSlot slot = make_slot(deaf, 2s);
  auto at_limit = std::async(std::launch::async, [&] { return lumarion::llm_exchange(slot, "/m.gguf", "S", big, 900); });
  // Bounded well past the 2 s limit, so a write that ignored the limit fails here instead of
  // hanging the test.
  ASSERT_EQ(at_limit.wait_for(60s), std::future_status::ready) << "the write waited past its limit";
  auto timed_out = at_limit.get();
  ASSERT_FALSE(timed_out);
  // A write that gives up reports the same message as a reply that comes too late.
  EXPECT_EQ(timed_out.error(), "The AI took too long to answer.");
  EXPECT_FALSE(slot.helper);

  // Raised so that, in the next step, only the stop flag can end the blocked write.
  slot.reply_timeout = 120s;
  // The second start line means the new deaf helper is running, and the exchange is blocked
  // writing to it.
  expect_stopped_by_the_end(slot, big, [&] { return logged_pids(log()).size() == 2; });
  for (pid_t pid : logged_pids(log())) EXPECT_TRUE(process_gone(pid)) << pid;
  // Neither deaf helper read a line, so no "recv" line was logged.
  EXPECT_TRUE(logged_requests(log()).empty());

  // The slot is empty after the stop, so this exchange starts the working helper, which reads all
  // 1 MiB and answers "ok".
  slot.program = good;
  auto next = exchange(slot, big);
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(*next, "ok");
}

// Destroying the slot must kill the helper and reap it, with no exchange failing first.
TEST_F(LlmHelperTest, DroppingTheSlotKillsTheHelper) {
  pid_t pid = 0;
  {
    LlmSlot slot = make_slot(fake_helper(dir.path(), {}));
    ASSERT_TRUE(exchange(slot));
    pid = slot.helper->pid();
    EXPECT_FALSE(process_gone(pid));
  }
  EXPECT_TRUE(process_gone(pid));
}

TEST_F(LlmHelperTest, TwoRequestsReachTheHelperOneAfterTheOther) {
  // The 300 ms delay keeps the first exchange waiting long enough for the second to queue on the
  // lock.
  lumarion::FifoGuarded<LlmSlot> guarded(make_slot(fake_helper(dir.path(), {"--log", log().string(),
                                                                            "--delay-ms", "300"})));
  auto run = [&](const std::string& user) {
    auto slot = guarded.lock();
    return lumarion::llm_exchange(*slot, "/m.gguf", "S", user, 900);
  };
  auto a = std::async(std::launch::async, run, "A");
  // B is started only after A's request is logged, so A holds the lock first and the expected
  // order is fixed.
  ASSERT_TRUE(llmtest::wait_until([&] { return logged_requests(log()).size() == 1; }));
  auto b = std::async(std::launch::async, run, "B");
  ASSERT_TRUE(a.get());
  ASSERT_TRUE(b.get());
  // The log of the one helper: the second request arrived after the first reply.
  std::vector<std::string> order;
  // Keeps every line except "start": its first four characters ("recv" or "sent"), with A or B
  // appended when the line's user field is that letter.
  for (const std::string& line : llmtest::read_lines(log()))
    if (line.rfind("start", 0) != 0) order.push_back(line.substr(0, 4) + (line.find("\"user\":\"A\"") != std::string::npos ? " A" : line.find("\"user\":\"B\"") != std::string::npos ? " B" : ""));
  EXPECT_EQ(order, (std::vector<std::string>{"recv A", "sent", "recv B", "sent"}));
  // Both requests went to the same process.
  EXPECT_EQ(logged_pids(log()).size(), 1u);
}

TEST_F(LlmHelperTest, IdleReaperKillsAnIdleHelperButNeverWhileTheLockIsHeld) {
  lumarion::FifoGuarded<LlmSlot> guarded(make_slot(fake_helper(dir.path(), {})));
  pid_t pid = 0;
  {
    auto slot = guarded.lock();
    // Starts the helper under the lock, then releases the lock so the reaper can take it.
    ASSERT_TRUE(lumarion::llm_exchange(*slot, "/m", "S", "U", 1));
    pid = slot->helper->pid();
  }
  auto reaper = lumarion::start_llm_idle_reaper(guarded, 20ms, 150ms);
  {
    // A request holds the lock well past the idle limit: no check may run.
    auto held = guarded.lock();
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(held->helper);
    EXPECT_FALSE(process_gone(pid));
  }
  // Once the lock is released, the reaper's next check finds the helper idle and kills it.
  EXPECT_TRUE(llmtest::wait_until([&] { return process_gone(pid); }));
  EXPECT_FALSE(guarded.lock()->helper);
}

// The "now" passed in is `last_used` plus a chosen idle time, so no test waits in real time.
// Exactly 600 000 ms does not kill the helper; 600 500 ms does, so the helper must be idle for
// longer than the limit.
TEST(LlmIdleCheck, KillsOnlyAfterMoreThanTheLimit) {
  testutil::TempDir dir;
  const auto limit = std::chrono::milliseconds(600'000);
  const struct {
    std::chrono::milliseconds idle;
    bool killed;
  } cases[] = {{599'000ms, false}, {600'000ms, false}, {600'500ms, true}, {3'600'000ms, true}};
  for (const auto& c : cases) {
    LlmSlot slot;
    slot.program = fake_helper(dir.path(), {});
    slot.last_used = std::chrono::steady_clock::now();
    ASSERT_TRUE(lumarion::llm_exchange(slot, "/m", "S", "U", 1));
    const pid_t pid = slot.helper->pid();
    const auto now = slot.last_used + c.idle;
    EXPECT_EQ(lumarion::reap_idle_llm_helper(slot, now, limit), c.killed) << c.idle.count();
    EXPECT_EQ(process_gone(pid), c.killed) << c.idle.count();
  }
  // A slot with no helper reports nothing killed, even an hour past the limit.
  LlmSlot empty;
  EXPECT_FALSE(lumarion::reap_idle_llm_helper(empty, std::chrono::steady_clock::now() + 1h, limit));
}

}  // namespace
