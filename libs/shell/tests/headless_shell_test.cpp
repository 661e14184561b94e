/*
 * Exercises the in-memory shell double. Windows are records keyed by label; showing, moving,
 * resizing and closing them succeed or fail through results, and unknown or duplicate labels fail.
 * Emitted events, invoked commands, dialogs, clipboard, monitors and page captures are recorded,
 * or answered by handlers the test installs, and failures can be queued for later calls. run()
 * performs its setup, then serves work dispatched from other threads on its own thread until
 * exit() supplies the code; a failed setup is reported on stderr with code 1.
 */
#include "headless_shell.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

namespace shell {
namespace {

// Builds hidden 1280x720 options for a label; tests adjust fields such as offscreen afterwards.
WindowOptions window_options(const std::string& label) {
  WindowOptions o;
  o.label = label;
  o.page = "projection.html";
  o.width = 1280;
  o.height = 720;
  o.visible = false;
  return o;
}

TEST(HeadlessShell, WindowsAreRecordsAddressedByLabel) {
  HeadlessShell shell;
  ASSERT_TRUE(shell.create_window(window_options("live")).ok());
  // A second window with an existing label is refused, and the error names that label.
  auto again = shell.create_window(window_options("live"));
  ASSERT_FALSE(again.ok());
  EXPECT_NE(again.error().find("live"), std::string::npos);
  ASSERT_TRUE(shell.create_window(window_options("main")).ok());
  EXPECT_EQ(shell.window_labels(), (std::vector<std::string>{"live", "main"}));

  // The window was created with visible false; the result must be ok before it is dereferenced.
  EXPECT_FALSE(*shell.is_visible("live"));
  ASSERT_TRUE(shell.show("live").ok());
  ASSERT_TRUE(shell.set_position("live", {1920, 0}).ok());
  // The third field is the logical flag, checked as false below.
  ASSERT_TRUE(shell.set_size("live", {1920, 1080, false}).ok());
  auto live = shell.window("live");
  ASSERT_TRUE(live);
  EXPECT_TRUE(live->visible);
  EXPECT_EQ(live->position->x, 1920);
  EXPECT_FALSE(live->size.logical);
  // Both calls fail because no window is labelled "nope".
  EXPECT_FALSE(shell.show("nope").ok());
  EXPECT_FALSE(shell.is_visible("nope").ok());

  // Queues one failure with this text for the next creation of "ndi".
  shell.fail_window_creation("ndi", "no display");
  auto failed = shell.create_window(window_options("ndi"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "no display");
  EXPECT_TRUE(shell.create_window(window_options("ndi")).ok());  // only the next creation fails
}

TEST(HeadlessShell, CloseIsARequestThenTheWindowGoes) {
  HeadlessShell shell;
  std::vector<std::string> seen;
  // Each entry records the label, the event kind, and whether the window still existed when the
  // handler ran ("+" or "-").
  shell.set_window_event_handler([&](const WindowEvent& e) {
    // The handler may call back into the shell.
    seen.push_back(e.label + (e.kind == WindowEventKind::CloseRequested ? ":close" : ":destroyed") +
                   (shell.has_window(e.label) ? "+" : "-"));
  });
  ASSERT_TRUE(shell.create_window(window_options("main")).ok());
  ASSERT_TRUE(shell.close("main").ok());
  // The close request arrives while the window still exists, and the destroyed event arrives after
  // it has been removed.
  EXPECT_EQ(seen, (std::vector<std::string>{"main:close+", "main:destroyed-"}));
  EXPECT_FALSE(shell.has_window("main"));
  // Closing again fails, because the label is gone.
  EXPECT_FALSE(shell.close("main").ok());
}

TEST(HeadlessShell, EventsAreCapturedPerWindowInOrder) {
  HeadlessShell shell;
  std::vector<std::string> heard;
  shell.set_event_listener([&](const EmittedEvent& e) { heard.push_back(e.window + "/" + e.event); });
  ASSERT_TRUE(shell.create_window(window_options("main")).ok());
  ASSERT_TRUE(shell.create_window(window_options("live")).ok());
  EXPECT_TRUE(shell.emit_to("live", "display-verse", Json{{"verse", 16}}).ok());
  // Emitting to an unknown window fails, and the listener never hears it.
  EXPECT_FALSE(shell.emit_to("ndi", "display-verse", nullptr).ok());
  shell.emit_all("styles-changed", Json::object());
  // emit_all reached main before live, which is the order they were created in.
  EXPECT_EQ(heard, (std::vector<std::string>{"live/display-verse", "main/styles-changed", "live/styles-changed"}));
  ASSERT_EQ(shell.events_for("live").size(), 2u);
  EXPECT_EQ(shell.events_for("live")[0].payload, (Json{{"verse", 16}}));
  // Clears the whole record, not just one window's events.
  shell.clear_events();
  EXPECT_TRUE(shell.events().empty());
}

TEST(HeadlessShell, InvokeGoesToTheHandlerOrIsRejected) {
  HeadlessShell shell;
  std::string rejected;
  // Fields are window, command, arguments, resolve and reject.
  Invoke call{"main", "IPC", Json::object(), [](Json) {}, [&](std::string e) { rejected = e; }};
  shell.invoke(call);
  // With no handler installed, the call is rejected with this text.
  EXPECT_EQ(rejected, "Command IPC not found");
  // Returning false declines the call, and the shell then rejects it the same way as with no
  // handler; "IPC" differs from "ipc", so it is declined below.
  shell.set_invoke_handler([](Invoke i) {
    if (i.command != "ipc") return false;
    i.resolve(Json(i.window));
    return true;
  });
  Json resolved;
  shell.invoke(Invoke{"splash", "ipc", Json::object(), [&](Json v) { resolved = v; }, [](std::string) {}});
  EXPECT_EQ(resolved, "splash");
  rejected.clear();
  shell.invoke(call);
  EXPECT_EQ(rejected, "Command IPC not found");
}

TEST(HeadlessShell, DialogsClipboardAndMonitorsAreATestDouble) {
  HeadlessShell shell;
  // Starts as "x", so reading empty afterwards proves the callback ran.
  std::optional<std::string> answer = "x";
  // Without a responder, a dialog answers as dismissed.
  shell.open_file_dialog({"Choose", {}, std::nullopt, "main"}, [&](auto a) { answer = a; });
  EXPECT_FALSE(answer);  // dismissed by default
  shell.set_dialog_responder([](const DialogRequest& r) -> std::optional<std::string> {
    return r.kind == DialogKind::Save ? std::optional<std::string>("/tmp/out.json") : std::nullopt;
  });
  shell.save_file_dialog({"Export", {}, std::string("a.json"), "main"}, [&](auto a) { answer = a; });
  EXPECT_EQ(answer, "/tmp/out.json");
  // Both dialogs are recorded, including the dismissed one.
  ASSERT_EQ(shell.dialogs_shown().size(), 2u);
  EXPECT_EQ(shell.dialogs_shown()[1].options.owner, "main");

  EXPECT_TRUE(shell.write_clipboard_text("John 3:16").ok());
  EXPECT_EQ(shell.clipboard_text(), "John 3:16");
  shell.set_clipboard_error("clipboard unavailable");
  EXPECT_EQ(shell.write_clipboard_text("x").error(), "clipboard unavailable");

  Monitor a, b;
  a.name = "DP-1", a.width = 1920, a.height = 1080;
  // a spans x 0 to 1919 and b spans 1920 to 5759.
  b.name = "HDMI-1", b.x = 1920, b.width = 3840, b.height = 2160, b.scale_factor = 2;
  // The second argument is the index of the primary monitor: 1 picks HDMI-1.
  shell.set_monitors({a, b}, 1);
  EXPECT_EQ((*shell.primary_monitor())->name, "HDMI-1");
  ASSERT_TRUE(shell.create_window(window_options("live")).ok());
  // The window has not been positioned, so current_monitor reports the primary.
  EXPECT_EQ((*shell.current_monitor("live"))->name, "HDMI-1");  // not placed: the primary
  ASSERT_TRUE(shell.set_position("live", {100, 100}).ok());
  // The point (100,100) lies inside DP-1, which spans 0 to 1919 by 0 to 1079.
  EXPECT_EQ((*shell.current_monitor("live"))->name, "DP-1");
  ASSERT_TRUE(shell.set_position("live", {-5, 0}).ok());
  // x = -5 lies left of every monitor, so the result is ok but holds no monitor.
  EXPECT_FALSE(*shell.current_monitor("live"));
  shell.set_monitor_error("no display server");
  EXPECT_FALSE(shell.monitors().ok());
}

TEST(HeadlessShell, RunServesDispatchedWorkUntilExit) {
  HeadlessShell shell;
  std::thread::id loop_id;
  std::promise<std::thread::id> ran_on;
  std::thread other;
  int code = shell.run([&]() -> rt::Status {
    loop_id = std::this_thread::get_id();
    // The thread is started inside setup, so the dispatched work comes from a thread other than
    // the loop's.
    other = std::thread([&] {
      shell.dispatch([&] {
        ran_on.set_value(std::this_thread::get_id());
        // Calling exit from the dispatched work ends run, which returns 7.
        shell.exit(7);
      });
    });
    return rt::ok_status();
  });
  // Joined only after run returns, because the thread refers to locals of this test.
  other.join();
  EXPECT_EQ(code, 7);
  EXPECT_EQ(ran_on.get_future().get(), loop_id);

  HeadlessShell failing;
  testing::internal::CaptureStderr();
  // A setup that fails makes run return 1 and print the error after "Failed to setup app: ".
  EXPECT_EQ(failing.run([] { return rt::Status(rt::err("Bible database not found at /x")); }), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to setup app: Bible database not found at /x\n");
}

TEST(HeadlessShell, CapturesAreNumberedTestImagesOrTheHandlersAnswer) {
  HeadlessShell shell;
  WindowOptions off = window_options("ndi");
  off.offscreen = true;
  off.visible = true;
  ASSERT_TRUE(shell.create_window(off).ok());
  // The window is offscreen, so visible true in the options and a later show() both leave it
  // reported invisible.
  EXPECT_FALSE(*shell.is_visible("ndi")) << "an offscreen window is never on a screen";
  ASSERT_TRUE(shell.show("ndi").ok());
  EXPECT_FALSE(*shell.is_visible("ndi"));

  auto take = [&](const std::string& label, std::uint32_t w, std::uint32_t h) {
    // Starts as an error, so a callback that never runs cannot pass for a success.
    rt::Result<Image> answer = rt::err("no answer");
    bool answered = false;
    shell.capture_page(label, w, h, [&](rt::Result<Image> image) {
      answer = std::move(image);
      answered = true;
    });
    EXPECT_TRUE(answered) << "answered on the caller's thread";
    return answer;
  };
  auto first = take("ndi", 300, 2);
  ASSERT_TRUE(first.ok());
  // The stride is 300 × 4 bytes = 1200, and the buffer is 1200 × 2 rows = 2400 bytes.
  EXPECT_EQ(first->stride, 1200u);
  ASSERT_EQ(first->pixels.size(), 2400u);
  // blue = x mod 256, green = y, red = the capture's number, opaque
  const std::uint8_t* p = first->pixels.data() + 1200 + 257 * 4;
  EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{1, 1, 1, 255}));
  // The second capture carries the number 2 in its red byte.
  EXPECT_EQ(take("ndi", 1, 1)->pixels[2], 2);

  struct Refusal {
    std::string label;
    std::uint32_t w, h;
    std::string error;
  } refusals[] = {
      {"nobody", 4, 4, "window not found: nobody"},
      {"ndi", 0, 4, "cannot capture at 0x4"},
      {"ndi", kMaxCaptureSide + 1, 4, "cannot capture at 16385x4"},
  };
  for (const auto& r : refusals) {
    auto image = take(r.label, r.w, r.h);
    ASSERT_FALSE(image.ok());
    EXPECT_EQ(image.error(), r.error);
  }

  // Once installed, the handler's answer replaces the built-in test images.
  shell.set_capture_handler([](const std::string& label, std::uint32_t w, std::uint32_t h) -> rt::Result<Image> {
    return rt::err(label + " " + std::to_string(w) + "x" + std::to_string(h));
  });
  EXPECT_EQ(take("ndi", 8, 9).error(), "ndi 8x9");
  // Six calls are counted: the two images, the three refusals and the handler's answer.
  EXPECT_EQ(shell.capture_count(), 6u);
}

}  // namespace
}  // namespace shell
