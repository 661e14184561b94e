// NDI output through the channels on the headless shell, against the
// stand-in runtimes built in build/test-libs: the cached load, source names,
// the start sequence and its paint wait, the sender thread, coalesced
// captures, stop and restart.
#include "ndi_output.h"
#include "output_test_support.h"
#include "sync.h"

#include <dlfcn.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

namespace {

using namespace outputtest;
using namespace std::chrono_literals;

std::string standin(const std::string& variant) {
  return std::string(NDI_STANDIN_DIR) + "/ndi-standin-" + variant + ".so";
}

// Threads of this process whose name is `name`.
int threads_named(const std::string& name) {
  // Counts the entries of /proc/self/task whose comm file matches; the kernel keeps a thread name
  // to 15 characters, which "ndi-sender" fits.
  int n = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++n;
  }
  return n;
}

// Waits up to 10 s for `done`.
template <typename F>
bool eventually(F done) {
  // 2000 rounds of 5 ms make the 10 s; the check after the loop still counts a condition that
  // turned true during the last sleep.
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

// The stand-in's controls, reached through the same loaded library the
// binding uses.
struct StandIn {
  // dlopen of a path that is already loaded hands back the same library with one more reference,
  // so these pointers act on the state the binding's sends and creates change.
  void* handle = nullptr;
  void (*set_connections)(int) = nullptr;
  void (*set_refused)(const char*) = nullptr;
  long (*frames_sent)() = nullptr;
  long (*senders_alive)() = nullptr;

  explicit StandIn(const std::string& path) {
    handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return;
    set_connections = reinterpret_cast<void (*)(int)>(::dlsym(handle, "standin_set_connections"));
    set_refused = reinterpret_cast<void (*)(const char*)>(::dlsym(handle, "standin_set_refused"));
    frames_sent = reinterpret_cast<long (*)()>(::dlsym(handle, "standin_frames_sent"));
    senders_alive = reinterpret_cast<long (*)()>(::dlsym(handle, "standin_senders_alive"));
    // Every fixture starts with nobody connected and no source name refused, whatever an earlier
    // test left in the shared library.
    set_connections(0);
    set_refused(nullptr);
  }
  // Only this reference is dropped; the library stays loaded while the binding still holds it.
  ~StandIn() {
    if (handle) ::dlclose(handle);
  }
};

class NdiOutputTest : public OutputTest {
 protected:
  void SetUp() override {
    // Read once per process: waits of 500 ms, 10 ms, 100 ms. A sanitizer run
    // keeps the real ones, or its slow captures outlast the pump's interval
    // and the capturer never runs out of requests.
    ::setenv("LUMARION_TIME_SCALE", "10", 0);
    log_ = dir_ / "standin.log";
    ::setenv("NDI_STANDIN_LOG", log_.c_str(), 1);
    ::unsetenv("NDI_STANDIN_CONNECTIONS");
    ::unsetenv("NDI_STANDIN_REFUSE");
    OutputTest::SetUp();
    use_runtime("full");
  }
  void TearDown() override {
    app_.reset();  // stops a running output before the stand-in goes
    ::unsetenv("NDI_STANDIN_LOG");
  }

  // The path is written under the NDI state lock; the load is cached, which is why
  // RefusedRuntimesAreReportedOnceAndCached starts a fresh app before each change.
  void use_runtime(const std::string& variant) {
    shared().ndi_state->lock()->runtime_path = standin(variant);
  }
  // rfind(prefix, 0) == 0 is a starts-with test, so the default empty prefix keeps every logged
  // call.
  std::vector<std::string> calls(const std::string& prefix = "") const {
    std::ifstream in(log_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    return lines;
  }

  // Hands out the running output's stop handle, or null when none runs; a test can keep it after a
  // restart replaces the output and still ask it whether its pump runs.
  std::shared_ptr<lumarion::OutputStop> running_stop() {
    auto ndi = shared().ndi_state->lock();
    return ndi->running_output ? ndi->running_output->stop : nullptr;
  }
  // The frame the capture last put in the running output's slot, or null with no output or no
  // capture yet.
  std::shared_ptr<const ndi::NdiFrame> latest_frame() {
    auto ndi = shared().ndi_state->lock();
    return ndi->running_output ? ndi->running_output->latest_frame->get() : nullptr;
  }

  // toggle-ndi true, with the `ndi` page reporting its first paint as soon
  // as the new output is in place (as the page does when it has loaded).
  lumarion::ChannelReply start_ndi(bool paint = true) {
    // The toggle runs on its own thread because the start blocks until a paint report or its
    // limit; the loop waits for a stop handle different from the one before, which shows the new
    // output is in place, or for an early reply, which means the start failed.
    auto before = running_stop();
    auto reply = std::async(std::launch::async, [&] { return call("toggle-ndi", Json::array({true})); });
    if (paint) {
      eventually([&] {
        auto now = running_stop();
        return (now && now != before) || reply.wait_for(0s) == std::future_status::ready;
      });
      // A reply already in means the start ended on its own, so no paint report is sent.
      if (reply.wait_for(0s) != std::future_status::ready) {
        EXPECT_TRUE(lumarion::dispatch(app(), "ndi", shared(), "ndi-painted", Json::array()).ok());
      }
    }
    return reply.get();
  }
  Json status() { return ok("get-ndi-status"); }

  fs::path log_;
  // Built with the fixture, before SetUp; as a member it is destroyed after TearDown has reset the
  // app, so the binding has let go of any sender before this reference closes.
  StandIn standin_{standin("full")};
};

// Each runtime fails at a different step; an error_start ending in ": " is a prefix followed by
// the loader's or the binding's own detail, any other is the whole message.
TEST_F(NdiOutputTest, RefusedRuntimesAreReportedOnceAndCached) {
  const std::string missing = (dir_ / "nowhere/libndi.so.6").string();
  struct Case {
    std::string path;
    std::string error_start;  // whole message when it does not end in ": "
  } cases[] = {
      {missing, "The NDI runtime (libndi.so.6) is not installed."},  // no path, no loader detail
      {(dir_ / "broken.so").string(), "Could not load " + (dir_ / "broken.so").string() + ": "},
      {standin("unsupported_cpu"), "This computer's processor is not supported by NDI."},
      {standin("init_fails"), "The NDI runtime failed to start. Close other NDI apps and try again."},
      {standin("no_send_video"), "NDIlib_send_send_video_v2: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    OutputTest::start();  // a fresh app for each runtime
    // The log is removed so the call counts below belong to this case alone.
    fs::remove(log_);
    shared().ndi_state->lock()->runtime_path = c.path;
    // A text file at a .so path makes the dynamic loader refuse it, giving the "Could not load
    // <path>: " message with the loader's reason after it.
    if (c.path.ends_with("broken.so")) testutil::write_file(c.path, "not a library");

    const Json first = status();
    // The status has exactly the four members available, active, sourceName and loadError.
    ASSERT_EQ(first.size(), 4u);
    EXPECT_EQ(first["available"], false);
    EXPECT_EQ(first["active"], false);
    EXPECT_EQ(first["sourceName"], nullptr);
    const std::string error = first["loadError"].get<std::string>();
    if (c.error_start.ends_with(": ")) {
      EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << error;
      EXPECT_GT(error.size(), c.error_start.size());
    } else {
      EXPECT_EQ(error, c.error_start);
    }
    // The status query made the one load attempt; the toggle below must not make another, so this
    // count must not grow.
    const auto tried = calls("is_supported_CPU").size();

    auto toggled = call("toggle-ndi", Json::array({true}));
    ASSERT_FALSE(toggled.ok());
    EXPECT_EQ(toggled.error(), "NDI is unavailable: " + error);
    EXPECT_EQ(status(), first);
    EXPECT_EQ(ok("get-app-state")["ndiAvailable"], false);
    EXPECT_EQ(calls("is_supported_CPU").size(), tried) << "the load was tried again";
    // A refused runtime never gets as far as opening the ndi window.
    EXPECT_FALSE(sh().has_window("ndi"));
  }
}

TEST_F(NdiOutputTest, StatusLoadsTheRuntimeOnce) {
  const Json first = status();
  EXPECT_EQ(first, Json::parse(R"({"available":true,"active":false,"sourceName":null,"loadError":null})"));
  EXPECT_EQ(ok("get-app-state")["ndiAvailable"], true);
  // A second status query reuses the cached load, so initialize stays at one call.
  status();
  EXPECT_EQ(calls("initialize").size(), 1u);
  EXPECT_TRUE(calls("send_create").empty()) << "a status query creates no source";
}

TEST_F(NdiOutputTest, SourceNamesOnCollision) {
  struct Case {
    const char* refused;
    std::string name;  // empty: the start fails
  } cases[] = {
      {"", "Lumarion Bible App"},
      {"Lumarion Bible App", "Lumarion Bible App (2)"},
      {"Lumarion Bible App|Lumarion Bible App (2)|Lumarion Bible App (3)|Lumarion Bible App (4)",
       "Lumarion Bible App (5)"},
      {"Lumarion Bible App|Lumarion Bible App (2)|Lumarion Bible App (3)|Lumarion Bible App (4)|"
       "Lumarion Bible App (5)",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refused);
    // An empty string refuses nothing, so the first case takes the base name.
    standin_.set_refused(c.refused);
    fs::remove(log_);
    // A start that is expected to fail gets no paint report.
    auto reply = start_ndi(!c.name.empty());
    if (c.name.empty()) {
      ASSERT_FALSE(reply.ok());
      EXPECT_EQ(reply.error(),
                "NDI could not create a source. Another app may be using the NDI name \"Lumarion Bible App\".");
      // The five attempts are the base name and " (2)" to " (5)"; none was accepted, so no sender
      // stays alive.
      EXPECT_EQ(calls("send_create").size(), 5u);
      EXPECT_EQ(status()["active"], false);
      EXPECT_EQ(standin_.senders_alive(), 0);
      continue;
    }
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(*reply, (Json{{"ok", true}, {"active", true}, {"sourceName", c.name}}));
    EXPECT_EQ(status()["sourceName"], c.name);
    // The last create shows the accepted name and the sender's settings: no groups, video clocked
    // and audio not.
    EXPECT_EQ(calls("send_create").back(), "send_create " + c.name + " groups=null clock_video=1 clock_audio=0");
    // Stopping here frees the name so the next case starts from no source.
    EXPECT_EQ(ok("toggle-ndi", Json::array({false})), Json::parse(R"({"ok":true,"active":false})"));
  }
}

// The cases run one after another on the same app, each start replacing the running output, so
// what an earlier case sent live carries over unless the next one clears it.
TEST_F(NdiOutputTest, StartSendsStylesThenTheLiveVerseAndCaptures) {
  ok("set-styles", Json::array({Json::parse(R"({"output":{"width":1280,"height":720}})")}));
  const Json john = Json::parse(R"({"translationId":"eng_kjv","bookId":"JHN","bookName":"John","chapter":3,"verse":16,
                                   "text":"For God so loved the world"})");
  const Json genesis = Json::parse(R"({"bookId":"GEN","bookName":"Genesis","chapter":1,"verse":1})");
  // What goes before the start, and the reference the ndi page gets (none:
  // only the styles). The stored lastVerse is not what is live: the last
  // preview, or the operator page's verse number, overwrite it.
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, Json>> before;
    std::optional<std::string> reference;
  } cases[] = {
      {"nothing live, lastVerse a verse number",
       {{"clear-live-output", Json::array()}, {"set-app-state", Json::array({Json{{"lastVerse", 16}}})}},
       std::nullopt},
      {"a verse live", {{"send-to-live", Json::array({john})}}, "John 3:16"},
      {"a verse live, another previewed", {{"send-to-live", Json::array({john})}, {"send-to-preview", Json::array({genesis})}},
       "John 3:16"},
      {"a verse live, then live cleared", {{"send-to-live", Json::array({john})}, {"clear-live-output", Json::array()}},
       std::nullopt},
      {"a verse live, then everything cleared", {{"send-to-live", Json::array({genesis})}, {"clear-output", Json::array()}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [channel, args] : c.before) ok(channel, args);
    // Clearing the events leaves only what this start sends to the ndi page, and the capture count
    // is taken as a baseline.
    sh().clear_events();
    const auto captures = sh().capture_count();
    auto reply = start_ndi();
    ASSERT_TRUE(reply.ok()) << reply.error();

    std::vector<std::string> events;
    Json verse;
    for (const auto& e : sh().events_for("ndi")) {
      events.push_back(e.event);
      if (e.event == "display-verse") verse = e.payload;
      if (e.event == "styles-changed") {
        EXPECT_EQ(e.payload["output"]["width"], 1280);
      }
    }
    // With a verse live the page gets styles first and then the verse; the reference is built from
    // bookName, chapter and verse, as in "John 3:16", and the styles ride along in the verse.
    if (c.reference) {
      EXPECT_EQ(events, (std::vector<std::string>{"styles-changed", "display-verse"}));
      EXPECT_EQ(verse["reference"], *c.reference);
      EXPECT_EQ(verse["styles"]["output"]["height"], 720);
    } else {
      EXPECT_EQ(events, std::vector<std::string>{"styles-changed"});
    }

    // The ndi window is an offscreen, hidden projection page sized from the styles' output, here
    // 1280x720.
    const auto window = sh().window("ndi");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->options.page, "projection.html");
    EXPECT_TRUE(window->options.offscreen);
    EXPECT_FALSE(window->visible);
    EXPECT_EQ(window->size.width, 1280);
    EXPECT_EQ(window->size.height, 720);
    EXPECT_GT(sh().capture_count(), captures) << "the start captures once before it replies";
    auto frame = latest_frame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 1280u);
    EXPECT_EQ(frame->height, 720u);
    // Four bytes a pixel: 1280 * 4 = 5120 bytes a row.
    EXPECT_EQ(frame->stride, 1280u * 4);
  }
}

// The first start is painted; the second replaces it and gets no report, so it waits out the limit
// and still succeeds.
TEST_F(NdiOutputTest, StartWaitsForThePaintOrTheLimit) {
  // Painted: the reply follows the paint report.
  ASSERT_TRUE(start_ndi(true).ok());
  EXPECT_TRUE(shared().ndi_window_painted.load());

  // Never painted: the start goes on after the limit and succeeds.
  const auto t0 = std::chrono::steady_clock::now();
  auto reply = start_ndi(false);
  const auto waited = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(reply.ok()) << reply.error();
  // The 5000 ms limit runs through rt::scaled; under the scale of 10 set in SetUp that is the 500
  // ms the SetUp comment names.
  EXPECT_GE(waited, rt::scaled(5000ms));
  // The new start cleared the flag the first start's report had set, and no report followed.
  EXPECT_FALSE(shared().ndi_window_painted.load());
}

TEST_F(NdiOutputTest, WindowFailureReleasesTheSender) {
  sh().fail_window_creation("ndi", "the window system said no");
  // The flag is set beforehand to show that the failed start clears it.
  shared().ndi_window_painted.store(true);
  auto reply = start_ndi(false);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "the window system said no");
  EXPECT_FALSE(shared().ndi_window_painted.load());
  EXPECT_EQ(status()["active"], false);
  EXPECT_EQ(standin_.senders_alive(), 0);
  // The sender was created before the window failed and is destroyed once on the way out.
  EXPECT_EQ(calls("send_destroy").size(), 1u);
}

TEST_F(NdiOutputTest, AnythingButTrueStops) {
  // Only the boolean true starts: false, null, the string "true", the number 1 and no argument at
  // all each stop.
  for (const Json& args : {Json::array({false}), Json::array({nullptr}), Json::array({"true"}), Json::array({1}),
                           Json::array()}) {
    SCOPED_TRACE(args.dump());
    ASSERT_TRUE(start_ndi().ok());
    EXPECT_EQ(ok("toggle-ndi", args), Json::parse(R"({"ok":true,"active":false})"));
    EXPECT_EQ(status()["active"], false);
    EXPECT_EQ(status()["sourceName"], nullptr);
    EXPECT_EQ(ok("toggle-ndi", args), Json::parse(R"({"ok":true,"active":false})")) << "stopping twice";
  }
  // Stopping ends the output but leaves the offscreen window open.
  EXPECT_TRUE(sh().has_window("ndi")) << "stopping leaves the window";
}

TEST_F(NdiOutputTest, SenderSendsTheLatestFrameOnlyWhileWatched) {
  ASSERT_TRUE(start_ndi().ok());
  // With no connections the sender idles and sends nothing, so the count stays at 0.
  std::this_thread::sleep_for(200ms);  // several idle rounds with nobody connected
  EXPECT_EQ(standin_.frames_sent(), 0);

  standin_.set_connections(1);
  ASSERT_TRUE(eventually([&] { return standin_.frames_sent() >= 3; }));
  const auto videos = calls("video");
  ASSERT_FALSE(videos.empty());
  // No styles are set here, so the default 1920x1080 is sent as BGRA at 30000/1001 frames a second
  // with aspect 1920/1080 = 1.7777778.
  EXPECT_EQ(videos.front().rfind("video 1920x1080 fourcc=BGRA rate=30000/1001 aspect=1.7777778 format=1 ", 0), 0u)
      << videos.front();

  standin_.set_connections(0);
  // One frame time is about 33 ms, so 200 ms lets a send in flight finish; the 300 ms after that
  // must add no frame.
  std::this_thread::sleep_for(200ms);  // a send in flight ends (one frame time, 33 ms)
  const long settled = standin_.frames_sent();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(standin_.frames_sent(), settled);
}

TEST_F(NdiOutputTest, BadFramesAndFailedCapturesAreReported) {
  standin_.set_connections(1);
  // Mode 1 gives a 1920-pixel row a stride of only 4 bytes, which the capture accepts and the
  // sender refuses; mode 2 makes the capture itself fail.
  std::atomic<int> mode{0};  // 0: a good picture, 1: a refused size, 2: a failure
  std::atomic<int> failed{0};
  sh().set_capture_handler([&](const std::string&, std::uint32_t w, std::uint32_t h) -> rt::Result<shell::Image> {
    if (mode == 2) {
      ++failed;
      return rt::err("the page is gone");
    }
    shell::Image image = shell::HeadlessShell::test_image(w, h, 1);
    if (mode == 1) image.stride = 4;
    return image;
  });
  ASSERT_TRUE(start_ndi().ok());
  auto good = latest_frame();
  ASSERT_TRUE(good);

  // The output reports capture and send failures on stderr, so stderr is collected for the checks
  // at the end.
  testing::internal::CaptureStderr();
  mode = 2;
  ok("ndi-painted");  // or the pump's capture, running now, takes the request
  ASSERT_TRUE(eventually([&] { return failed > 0; }));
  EXPECT_EQ(latest_frame(), good) << "a failed capture keeps the frame";
  mode = 1;
  ok("ndi-painted");
  // The refused-size frame still replaces the good one in the slot; the refusal comes later, when
  // the sender takes it.
  ASSERT_TRUE(eventually([&] { return latest_frame() != good; }));
  std::this_thread::sleep_for(300ms);  // the sender's next rounds take the refused frame
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("NDI capture failed: the page is gone\n"), std::string::npos) << err;
  EXPECT_NE(err.find("NDI send failed: Invalid frame size 1920x1080, stride 4.\n"), std::string::npos) << err;
}

// A capture held in the shell while paint reports arrive.
class HeldCapture {
 public:
  // The handler numbers each capture, wakes a waiting wait_for, then blocks until release; the
  // number is passed to test_image, and the coalescing test reads it back from pixels[2].
  explicit HeldCapture(shell::HeadlessShell& sh) : sh_(sh) {
    sh.set_capture_handler([this](const std::string&, std::uint32_t w, std::uint32_t h) {
      std::unique_lock lock(m_);
      const int number = ++captures_;
      cv_.notify_all();
      cv_.wait(lock, [&] { return released_; });
      return rt::Result<shell::Image>(shell::HeadlessShell::test_image(w, h, static_cast<std::uint32_t>(number)));
    });
  }
  void wait_for(int n) {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return captures_ >= n; });
  }
  void release() {
    std::lock_guard lock(m_);
    released_ = true;
    cv_.notify_all();
  }
  int captures() {
    std::lock_guard lock(m_);
    return captures_;
  }
  // Removing the handler means no later capture calls into this object once it is destroyed.
  ~HeldCapture() { sh_.set_capture_handler(nullptr); }

 private:
  shell::HeadlessShell& sh_;
  std::mutex m_;
  std::condition_variable cv_;
  int captures_ = 0;
  bool released_ = false;
};

TEST_F(NdiOutputTest, PaintReportsDuringACaptureCoalesceIntoOne) {
  open_ndi(true);  // an output without its pump: only these calls capture
  // 0, 1 and 3 reports arrive while the first capture is held; any number above zero must cause
  // exactly one more capture.
  for (int reports : {0, 1, 3}) {
    SCOPED_TRACE(reports);
    HeldCapture held(sh());
    auto first = std::async(std::launch::async, [&] { return call("ndi-painted"); });
    held.wait_for(1);
    for (int i = 0; i < reports; ++i) {
      auto reply = call("ndi-painted");  // answers at once: a capture is running
      ASSERT_TRUE(reply.ok());
      EXPECT_EQ(*reply, nullptr);
    }
    held.release();
    ASSERT_TRUE(first.get().ok());
    // Without reports only the held capture runs; with one or three they fold into a single
    // capture after it.
    EXPECT_EQ(held.captures(), reports > 0 ? 2 : 1);
    // Both flags are back down once the repeat capture has finished.
    EXPECT_FALSE(shared().ndi_capture_running.load());
    EXPECT_FALSE(shared().ndi_capture_again.load());
    auto frame = latest_frame();
    ASSERT_TRUE(frame);
    // The second capture is numbered 2, so the slot holds the repeat rather than the held one.
    EXPECT_EQ(frame->pixels[2], held.captures()) << "the slot holds the newest capture";
  }
}

TEST_F(NdiOutputTest, CaptureNeedsARunningOutputAndTheWindow) {
  // The report is recorded as a paint even with no output running, but nothing is captured.
  ok("ndi-painted");
  EXPECT_TRUE(shared().ndi_window_painted.load());
  EXPECT_EQ(sh().capture_count(), 0u) << "no output runs";

  // An output with no window behind it still gives no capture, and its slot stays empty.
  shared().ndi_state->lock()->running_output = std::make_unique<lumarion::NdiOutput>();
  ok("ndi-painted");
  EXPECT_EQ(sh().capture_count(), 0u) << "no ndi window";
  EXPECT_EQ(latest_frame(), nullptr);
}

TEST_F(NdiOutputTest, StopEndsTheThreadThePumpAndTheSender) {
  const int senders_before = threads_named("ndi-sender");
  ASSERT_TRUE(start_ndi().ok());
  auto stop = running_stop();
  ASSERT_TRUE(stop);
  // The start adds exactly one thread named ndi-sender.
  EXPECT_EQ(threads_named("ndi-sender"), senders_before + 1);
  EXPECT_TRUE(stop->pump_running());
  // The pump captures once a second (100 ms here).
  const auto captures = sh().capture_count();
  // The pump runs on the scaled interval, so two more captures should follow within a few hundred
  // milliseconds.
  ASSERT_TRUE(eventually([&] { return sh().capture_count() >= captures + 2; }));

  ok("toggle-ndi", Json::array({false}));
  EXPECT_TRUE(stop->requested());
  EXPECT_FALSE(stop->pump_running());
  // The stop joins the sender thread and destroys the sender before it replies, so the count is
  // back to its starting value.
  EXPECT_EQ(threads_named("ndi-sender"), senders_before);
  EXPECT_EQ(standin_.senders_alive(), 0);
  EXPECT_EQ(calls("send_destroy").size(), 1u);
  const auto after = sh().capture_count();
  // Three pump intervals pass with no new capture.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(sh().capture_count(), after) << "nothing captures once the output is off";
}

TEST_F(NdiOutputTest, RestartLeavesNoOldPumpOrSender) {
  ASSERT_TRUE(start_ndi().ok());
  auto first = running_stop();
  auto reply = start_ndi();
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ((*reply)["sourceName"], "Lumarion Bible App") << "the first source was released before";
  auto second = running_stop();
  ASSERT_NE(first, second);
  EXPECT_TRUE(first->requested());
  EXPECT_FALSE(first->pump_running()) << "the old pump still runs beside the new one";
  EXPECT_TRUE(second->pump_running());
  // The restart destroyed the first sender before creating the second: two creates, one destroy,
  // one sender alive.
  EXPECT_EQ(standin_.senders_alive(), 1);
  EXPECT_EQ(calls("send_create").size(), 2u);
  EXPECT_EQ(calls("send_destroy").size(), 1u);
}

// Start, restart and stop from several callers at once while the page
// reports paints and the pages ask for the status; run under a sanitizer by
// scripts/sanitize-ndi.sh.
TEST_F(NdiOutputTest, StartStopRestartLoop) {
  // A small 320x180 output keeps each capture cheap while many starts run.
  ok("set-styles", Json::array({Json::parse(R"({"output":{"width":320,"height":180}})")}));
  standin_.set_connections(1);
  const int senders_before = threads_named("ndi-sender");
  std::atomic<bool> done{false};
  // Sends paint reports and status queries throughout, so they race with the starts and stops
  // below.
  std::thread painter([&] {
    while (!done) {
      (void)lumarion::dispatch(app(), "ndi", shared(), "ndi-painted", Json::array());
      (void)call("get-ndi-status");
      (void)call("get-live-output-state");
      std::this_thread::sleep_for(1ms);
    }
  });
  std::vector<std::shared_ptr<lumarion::OutputStop>> stops;
  for (int round = 0; round < 12; ++round) {
    std::vector<std::future<lumarion::ChannelReply>> toggles;
    for (int i = 0; i < 3; ++i) {
      // (round + i) % 3 != 2 gives each round two starts and one stop in a moving place: round 0
      // runs on, on, off; round 1 on, off, on; round 2 off, on, on.
      const bool on = (round + i) % 3 != 2;
      toggles.push_back(std::async(std::launch::async, [&, on] { return call("toggle-ndi", Json::array({on})); }));
    }
    for (auto& c : toggles) {
      auto reply = c.get();
      EXPECT_TRUE(reply.ok()) << reply.error();
    }
    // Whatever output is left running after the round is kept so its pump can be checked at the
    // end.
    if (auto s = running_stop()) stops.push_back(s);
    // In rounds 3, 7 and 11 a verse goes live, so later starts also send display-verse.
    if (round % 4 == 3) ok("send-to-live", Json::array({Json::parse(R"({"bookId":"GEN","chapter":1,"verse":1})")}));
  }
  // The final stop comes before the painter ends, so the stop also races with the reports.
  ok("toggle-ndi", Json::array({false}));
  done = true;
  painter.join();

  EXPECT_EQ(status()["active"], false);
  EXPECT_EQ(threads_named("ndi-sender"), senders_before);
  EXPECT_EQ(standin_.senders_alive(), 0);
  for (const auto& s : stops) EXPECT_FALSE(s->pump_running());
  EXPECT_FALSE(shared().ndi_capture_running.load());
  // Every sender created over the whole loop was destroyed.
  EXPECT_EQ(calls("send_create").size(), calls("send_destroy").size());
}

TEST(NdiOutputResolution, FromTheStyles) {
  struct Case {
    const char* output;  // the styles' "output" member as JSON text, or null for none
    std::uint64_t width, height;
  } cases[] = {
      {nullptr, 1920, 1080},
      {R"({})", 1920, 1080},
      {R"({"width":1280,"height":720})", 1280, 720},
      {R"({"width":0,"height":1})", 2, 2},
      {R"({"width":1280.5,"height":720.0})", 1920, 1080},
      {R"({"width":-4,"height":"720"})", 1920, 1080},
      {R"({"width":null,"height":true})", 1920, 1080},
      {R"({"width":18446744073709551615,"height":3840})", 18446744073709551615ull, 3840},
      {R"("wide")", 1920, 1080},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output ? c.output : "none");
    Json styles = Json::object();
    if (c.output) styles["output"] = Json::parse(c.output);
    const auto r = lumarion::output_resolution(styles);
    EXPECT_EQ(r.width, c.width);
    EXPECT_EQ(r.height, c.height);
  }
}

}  // namespace
