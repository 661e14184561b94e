// The start-up handshake over the headless shell, with short waits: each
// way run-bootstrap can end, and the channels around it.
#include "headless_shell.h"
#include "ipc_startup.h"
#include "lib.h"
#include "windows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

using namespace lumarion;
using namespace std::chrono_literals;

namespace {

// Fixture for most tests: one headless shell, an App bound to it, and the BootstrapSlot that
// run-bootstrap fills and the outcome channels empty. Each test gets a fresh set, so windows and
// slot contents never carry over between tests.
struct StartupTest : ::testing::Test {
  shell::HeadlessShell shell;
  App app{shell, PackageInfo::from_version("2.0.1")};
  BootstrapSlot slot;

  // Starts run-bootstrap on its own thread and returns once it waits.
  std::future<ChannelReply> start(std::chrono::milliseconds timeout = 10s) {
    // std::launch::async forces a real thread. A deferred future would run only inside get(),
    // after the test had already sent its outcome, so the run would then wait out its whole
    // timeout.
    auto f = std::async(std::launch::async, [this, timeout] { return run_bootstrap(app, slot, timeout); });
    waits_for_slot();
    return f;
  }

  // Polls until the main window exists and the slot holds a value, which is when run-bootstrap is
  // waiting. It gives up silently after 500 tries of 2 ms, about one second, so a stalled run
  // shows up in the test's later expectations rather than here.
  void waits_for_slot() {
    for (int i = 0; i < 500 && !(shell.has_window("main") && slot.lock()->has_value()); ++i) {
      std::this_thread::sleep_for(2ms);
    }
  }

  // Turns a reply into one comparable string: the error text for a rejection, or the marker
  // "<resolved>", so an unexpected success appears in the failure message instead of failing on
  // error().
  static std::string rejection(const ChannelReply& r) { return r.ok() ? "<resolved>" : r.error(); }
};

}  // namespace

TEST_F(StartupTest, CompleteResolvesTheWaiterWithNullAndEmptiesTheSlot) {
  auto waiter = start();
  EXPECT_TRUE(shell.has_window("main"));
  // The main window is expected to load the page with the bootstrap query and to stay hidden until
  // the splash hands over.
  EXPECT_EQ(shell.window("main")->options.page, "index.html?bootstrap=1");
  EXPECT_FALSE(shell.window("main")->visible);
  auto reply = bootstrap_complete(slot);
  ASSERT_TRUE(reply.ok());
  EXPECT_TRUE(reply->is_null());
  auto outcome = waiter.get();
  ASSERT_TRUE(outcome.ok());
  EXPECT_TRUE(outcome->is_null());
  // Once the waiter is answered the slot is expected to be empty, so a later outcome finds no
  // waiter.
  EXPECT_FALSE(slot.lock()->has_value());
}

TEST_F(StartupTest, FailedRejectsTheWaiterWithTheMessageOrADefault) {
  // Each row pairs the arguments of bootstrap-failed with the rejection the waiter should see. A
  // non-empty string is passed through, a missing, null or empty first argument gives the default
  // text, and the number 42 comes back as "42".
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json::parse(R"(["Bibles could not be read"])"), "Bibles could not be read"},
      {Json::array(), "Startup failed"},
      {Json::parse("[null]"), "Startup failed"},
      {Json::parse(R"([""])"), "Startup failed"},
      {Json::parse("[42]"), "42"},
  };
  for (const auto& [args, message] : cases) {
    // Each row starts a new run in the same fixture, which works only because the previous outcome
    // emptied the slot.
    auto waiter = start();
    ASSERT_TRUE(bootstrap_failed(slot, args).ok());
    EXPECT_EQ(rejection(waiter.get()), message) << args.dump();
  }
}

// With nothing in the slot, both outcome channels still answer success, complete answers null both
// times, and no window is opened.
TEST_F(StartupTest, OutcomesWithoutAWaiterChangeNothing) {
  for (int i = 0; i < 2; ++i) {
    auto r = bootstrap_complete(slot);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->is_null());
  }
  ASSERT_TRUE(bootstrap_failed(slot, Json::parse(R"(["late"])")).ok());
  EXPECT_FALSE(shell.has_window("main"));
}

TEST_F(StartupTest, NoOutcomeInTimeIsATimeOutAndALateCompleteIsHarmless) {
  // Called directly rather than through start(): the 50 ms timeout is the whole wait, and the call
  // itself returns the rejection.
  auto reply = run_bootstrap(app, slot, 50ms);
  EXPECT_EQ(rejection(reply), "Startup timed out");
  // The slot keeps the sending end until the next outcome, which empties it.
  EXPECT_TRUE(slot.lock()->has_value());
  // The late complete finds only the stale sending end, clears it, and still answers null.
  auto late = bootstrap_complete(slot);
  ASSERT_TRUE(late.ok());
  EXPECT_TRUE(late->is_null());
  EXPECT_FALSE(slot.lock()->has_value());
}

TEST_F(StartupTest, ASecondRunCancelsTheFirstAndUsesTheSameMainWindow) {
  auto first = start();
  // The second run begins while the first is waiting. The first is expected to be rejected as
  // cancelled, and only one "main" label remains afterwards.
  auto second = std::async(std::launch::async, [this] { return run_bootstrap(app, slot, 10s); });
  EXPECT_EQ(rejection(first.get()), "Startup was cancelled");
  // Waits again because the second run fills the slot anew after cancelling the first.
  waits_for_slot();
  ASSERT_TRUE(bootstrap_complete(slot).ok());
  auto r = second.get();
  EXPECT_TRUE(r.ok()) << rejection(r);
  EXPECT_EQ(shell.window_labels(), (std::vector<std::string>{"main"}));
}

TEST_F(StartupTest, AnOutcomeSentBeforeTheWaitBeginsIsKept) {
  // The main page answers while its window is still being created.
  std::thread early([this] {
    // Sends complete as soon as the slot is filled, possibly before run-bootstrap starts waiting.
    // The test expects success rather than a rejection when the 5 s timeout runs out.
    for (int i = 0; i < 1000 && !slot.lock()->has_value(); ++i) std::this_thread::sleep_for(1ms);
    (void)bootstrap_complete(slot);
  });
  auto r = run_bootstrap(app, slot, 5s);
  early.join();
  EXPECT_TRUE(r.ok()) << rejection(r);
}

TEST_F(StartupTest, AMainWindowThatCannotBeCreatedRejectsAtOnce) {
  shell.fail_window_creation("main", "window creation failed: no display");
  // Elapsed time under 5 s of a 10 s timeout shows the creation failure is returned at once, not
  // after the wait.
  const auto began = std::chrono::steady_clock::now();
  auto r = run_bootstrap(app, slot, 10s);
  EXPECT_EQ(rejection(r), "window creation failed: no display");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  // The slot is expected to stay filled after this failure; a later outcome clears it.
  EXPECT_TRUE(slot.lock()->has_value());
}

TEST_F(StartupTest, ProgressReachesOnlyTheSplashWindowUnchanged) {
  // Live, splash and main windows all exist, so the event list proves progress goes to the splash
  // alone.
  ASSERT_TRUE(create_live_window(app, 1920, 1080).ok());
  ASSERT_TRUE(create_splash_window(app).ok());
  ASSERT_TRUE(create_main_window(app).ok());
  const Json progress = Json::parse(R"({"percent": 42, "label": "Loading translations…"})");
  ASSERT_TRUE(bootstrap_progress(app, progress).ok());
  ASSERT_TRUE(bootstrap_progress(app, nullptr).ok());
  auto events = shell.events();
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) {
    EXPECT_EQ(e.window, "splash");
    EXPECT_EQ(e.event, "splash-bootstrap-progress");
  }
  EXPECT_EQ(events[0].payload, progress);
  // Checking the first key shows the payload keeps its key order rather than being reordered.
  EXPECT_EQ(events[0].payload.begin().key(), "percent");
  EXPECT_TRUE(events[1].payload.is_null());

  // Without a splash window the report is still answered.
  ASSERT_TRUE(shell.close("splash").ok());
  // Closing the splash leaves nowhere to send; the report still succeeds with a null reply.
  auto r = bootstrap_progress(app, progress);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->is_null());
}

TEST_F(StartupTest, CancelClosesMainOnlyWhenItExists) {
  // Before any main window exists, cancel answers {"ok": true} and causes no window events.
  auto before = cancel_bootstrap(app);
  ASSERT_TRUE(before.ok());
  EXPECT_EQ(*before, Json::parse(R"({"ok": true})"));
  EXPECT_TRUE(shell.window_events().empty());

  install_hooks(app);  // a close request on main ends the program
  ASSERT_TRUE(create_main_window(app).ok());
  // Now main exists and the hook is installed: cancel closes main, and the close ends the program
  // with exit code 0.
  auto after = cancel_bootstrap(app);
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(*after, Json::parse(R"({"ok": true})"));
  EXPECT_FALSE(shell.has_window("main"));
  EXPECT_EQ(shell.exit_code(), 0);
}

TEST_F(StartupTest, SplashFinishedHandsOverToMain) {
  ASSERT_TRUE(create_splash_window(app).ok());
  ASSERT_TRUE(create_main_window(app).ok());
  auto r = splash_finished(app);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->is_null());
  EXPECT_TRUE(shell.window("main")->visible);
  EXPECT_FALSE(shell.has_window("splash"));
  // A second splash-finished, with the splash already gone, still succeeds.
  auto again = splash_finished(app);
  EXPECT_TRUE(again.ok());
}

// Each row builds its own shell and App because install_hooks changes how a splash close behaves.
// Every row expects main to end up visible and the program not to exit.
TEST(SplashClosedEarly, ShowsMainInsteadOfLeavingNothingOnScreen) {
  struct Case {
    const char* name;
    bool main_exists;
    bool handed_over;  // splash-finished ran before the close
    bool main_visible;
    // nullopt means no exit was requested.
    std::optional<int> exit_code;
  } cases[] = {
      {"main still loading", true, false, true, std::nullopt},
      {"no main yet", false, false, true, std::nullopt},
      {"after the hand-over", true, true, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shell::HeadlessShell shell;
    App app{shell, PackageInfo::from_version("2.0.1")};
    install_hooks(app);
    ASSERT_TRUE(create_splash_window(app).ok());
    if (c.main_exists) {
      ASSERT_TRUE(create_main_window(app).ok());
    }
    // splash-finished, or the operator's click on the close button.
    auto closed = c.handed_over ? splash_finished(app).ok() : shell.close("splash").ok();
    ASSERT_TRUE(closed);
    EXPECT_FALSE(shell.has_window("splash"));
    // For the "no main yet" row this can hold only if closing the splash leaves a visible main
    // window although none was created before.
    EXPECT_EQ(shell.has_window("main") && shell.window("main")->visible, c.main_visible);
    EXPECT_EQ(shell.exit_code(), c.exit_code);
  }
}

TEST_F(StartupTest, TheChannelsAreRegistered) {
  ChannelTable table;
  register_startup_channels(table);
  // Exactly six channels are expected, listed in alphabetical order.
  EXPECT_EQ(table.names(), (std::vector<std::string>{"bootstrap-complete", "bootstrap-failed", "bootstrap-progress",
                                                     "cancel-bootstrap", "run-bootstrap", "splash-finished"}));
}
