// The GTK shell with real WebKit pages under a private Xvfb: events sent
// before a page has loaded arrive once it has, payloads arrive as the same
// JSON values, only the addressed window hears them, commands other than the
// served ones are refused, and the loop ends as windows close.
#include "gtk_shell.h"

#include <brotli/encode.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using shell::Json;

std::string compress(const std::string& data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
  std::size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                        reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                        reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

// The probe page reports through `ipc` what it hears.
const char kProbeJs[] = R"JS(
const shellApi = window.__LUMARION__;
const me = shellApi.window.getCurrent();
const report = (channel, ...args) => shellApi.core.invoke('ipc', { channel, args });
for (const name of ['early', 'later']) {
  me.listen(name, (e) => report('heard', name, e.windowLabel, e.payload));
}
shellApi.core.invoke('IPC', {}).catch((e) => report('refused', typeof e === 'string' ? e : e.message));
// Key order survives the trip to the native side and back.
report('echo', { z: 1, a: 2, m: [{ y: 1, b: 2 }] }).then((reply) => report('echoed', reply));
report('ready', me.label);
)JS";

// A page of one colour with a half-transparent blue square in its lower
// right quarter and a green mark 300 px from the left; it reports once it has
// been drawn.
const char kColourHtml[] = R"HTML(<!DOCTYPE html><html><body style="margin:0;background:rgb(200,10,20)">
<div style="position:absolute;left:50%;top:50%;width:50%;height:50%;background:rgba(0,0,255,0.5)"></div>
<div style="position:absolute;left:300px;top:0;width:10px;height:20px;background:rgb(0,255,0)"></div>
<script>requestAnimationFrame(() => requestAnimationFrame(() =>
  window.__LUMARION__.core.invoke('ipc', { channel: 'drawn', args: [] })));</script></body></html>)HTML";

// Asks for a burst of events, then reports which of them it had heard when
// the reply came.
const char kOrderHtml[] = R"HTML(<!DOCTYPE html><html><body><script>
const shellApi = window.__LUMARION__;
const heard = [];
const call = (channel, ...args) => shellApi.core.invoke('ipc', { channel, args });
shellApi.window.getCurrent().listen('tick', (e) => heard.push(e.payload))
  .then(() => call('burst'))
  .then(() => call('order', heard.slice()));
</script></body></html>)HTML";

struct Fixture {
  std::map<std::string, std::string> packed;
  std::vector<shell::AssetEntry> entries;
  std::unique_ptr<shell::AssetTable> table;
  Fixture() {
    packed["/index.html"] = compress("<!DOCTYPE html><html><body><script src=\"probe.js\"></script></body></html>");
    packed["/probe.js"] = compress(kProbeJs);
    packed["/colour.html"] = compress(kColourHtml);
    packed["/order.html"] = compress(kOrderHtml);
    for (const auto& [k, v] : packed) entries.push_back({k, reinterpret_cast<const unsigned char*>(v.data()), v.size()});
    table = std::make_unique<shell::AssetTable>(entries);
  }
};

// A private X server for the whole test program.
class XServer : public ::testing::Environment {
 public:
  void SetUp() override {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    const char* argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp", nullptr};
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (pid_ > 0) {
      std::string number;
      char c;
      while (::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
      if (!number.empty()) {
        display_ = ":" + number;
        ::setenv("DISPLAY", display_.c_str(), 1);
      }
    }
    ::close(fds[0]);
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  static bool available() { return !display_.empty(); }

 private:
  pid_t pid_ = -1;
  static inline std::string display_;
};

::testing::Environment* const kX = ::testing::AddGlobalTestEnvironment(new XServer);

// What the pages reported, in arrival order.
struct Reports {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<std::string, Json>> calls;  // channel, args (window label appended)

  void add(std::string channel, Json args) {
    std::lock_guard lk(m);
    calls.emplace_back(std::move(channel), std::move(args));
    cv.notify_all();
  }
  bool wait_for(const std::function<bool(const std::vector<std::pair<std::string, Json>>&)>& ok,
                std::chrono::milliseconds limit = 30s) {
    std::unique_lock lk(m);
    return cv.wait_for(lk, limit, [&] { return ok(calls); });
  }
  std::vector<std::pair<std::string, Json>> snapshot() {
    std::lock_guard lk(m);
    return calls;
  }
};

std::size_t count(const std::vector<std::pair<std::string, Json>>& calls, const std::string& channel) {
  std::size_t n = 0;
  for (const auto& c : calls) n += c.first == channel;
  return n;
}

// Records every `ipc` call (its args with the calling window's label
// appended) and answers it with `reply(channel, args)`, null without one.
void record_calls(shell::GtkShell& gtk, Reports& reports,
                  std::function<Json(const std::string&, const Json&)> reply = nullptr) {
  gtk.set_invoke_handler([&reports, reply](shell::Invoke call) {
    if (call.command != "ipc") return false;
    Json args = call.payload.value("args", Json::array());
    args.push_back(call.window);
    const std::string channel = call.payload.value("channel", "");
    Json answer = reply ? reply(channel, args) : Json(nullptr);
    reports.add(channel, std::move(args));
    call.resolve(std::move(answer));
    return true;
  });
}

shell::WindowOptions window(const std::string& label) {
  shell::WindowOptions o;
  o.label = label;
  o.page = "index.html";
  o.title = label;
  o.width = 320;
  o.height = 200;
  return o;
}

}  // namespace

// Compositing is turned off only when no device can draw for WebKit.
TEST(GtkShell, SeesAGpuOnlyInARenderNodeOrTheNvidiaControlDevice) {
  const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
      {{}, false},
      {{"/dev/dri/card0"}, false},  // a display controller alone renders nothing
      {{"/dev/dri/by-path", "/dev/dri/card0", "/dev/dri/renderD128"}, true},
      {{"/dev/nvidiactl"}, true},
      {{"/dev/dri/renderD"}, false},
      {{"/dev/renderD128"}, false},  // not a DRM node
      {{"/dev/nvidia0"}, false},
  };
  for (const auto& [paths, gpu] : cases) {
    EXPECT_EQ(shell::has_gpu_render_node(paths), gpu) << (paths.empty() ? "(none)" : paths.back());
  }

  char dir_template[] = "/tmp/gtk-shell-dev-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::filesystem::path dev(dir_template);
  EXPECT_TRUE(shell::gpu_device_paths(dev).empty());  // no dri folder at all
  std::filesystem::create_directory(dev / "dri");
  std::ofstream(dev / "dri" / "card0").put('x');
  EXPECT_FALSE(shell::has_gpu_render_node(shell::gpu_device_paths(dev)));
  std::ofstream(dev / "dri" / "renderD128").put('x');
  EXPECT_TRUE(shell::has_gpu_render_node(shell::gpu_device_paths(dev)));
  std::filesystem::remove(dev / "dri" / "renderD128");
  std::ofstream(dev / "nvidiactl").put('x');
  EXPECT_TRUE(shell::has_gpu_render_node(shell::gpu_device_paths(dev)));
  std::filesystem::remove_all(dev);
}

// Without a GPU the software GL switches are turned off, unless the user set them.
TEST(GtkShell, WithoutAGpuTurnsSoftwareGlOffAndKeepsTheUsersOwnSetting) {
  const char* names[] = {"GDK_GL", "WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_WEB_RENDER_DEVICE_FILE"};
  std::vector<std::optional<std::string>> saved;
  for (const char* name : names) {
    const char* v = std::getenv(name);
    saved.push_back(v ? std::optional<std::string>(v) : std::nullopt);
    ::unsetenv(name);
  }
  auto value = [](const char* name) { const char* v = std::getenv(name); return std::string(v ? v : "(unset)"); };

  shell::keep_software_gl_off_the_start(true);
  for (const char* name : names) EXPECT_EQ(value(name), "(unset)") << name;

  ::setenv("GDK_GL", "always", 1);
  shell::keep_software_gl_off_the_start(false);
  EXPECT_EQ(value("GDK_GL"), "always");
  EXPECT_EQ(value("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
  EXPECT_EQ(value("WEBKIT_WEB_RENDER_DEVICE_FILE"), "/dev/null");

  for (size_t i = 0; i < saved.size(); ++i) {
    if (saved[i]) ::setenv(names[i], saved[i]->c_str(), 1);
    else ::unsetenv(names[i]);
  }
}

TEST(GtkShell, DeliversHeldEventsAsJsonValuesOnlyToTheirWindowAndRefusesOtherCommands) {
  if (!XServer::available()) GTEST_SKIP() << "no Xvfb";
  Fixture fx;
  shell::GtkShellOptions opts;
  opts.assets = fx.table.get();
  shell::GtkShell gtk(opts);
  Reports reports;
  record_calls(gtk, reports, [](const std::string& channel, const Json& args) {
    return channel == "echo" ? args[0] : Json(nullptr);
  });
  std::vector<shell::WindowEvent> events;
  gtk.set_window_event_handler([&](const shell::WindowEvent& e) { events.push_back(e); });

  const Json tricky = Json::parse(R"({"text": "a \"quote\" </script><script>alert(1)</script> \u2028 \\ end",
                                      "deep": [[[{"n": -1.5e-7}]]], "empty": {}, "none": null, "emoji": "\ud83d\udd4a"})");
  std::thread driver;
  const int code = gtk.run([&]() -> rt::Status {
    // Sent before either page has loaded: held, then delivered.
    if (auto st = gtk.create_window(window("a")); !st) return st;
    if (auto st = gtk.create_window(window("b")); !st) return st;
    if (auto st = gtk.emit_to("a", "early", tricky); !st) return st;
    EXPECT_FALSE(gtk.create_window(window("a")).ok()) << "one window per label";
    EXPECT_FALSE(gtk.emit_to("nobody", "early", 1).ok());
    driver = std::thread([&] {
      // From another thread, once both pages are up.
      EXPECT_TRUE(reports.wait_for([](const auto& c) { return count(c, "ready") == 2; }));
      EXPECT_TRUE(gtk.emit_to("b", "later", Json::array({1, "two"})).ok());
      EXPECT_TRUE(reports.wait_for([](const auto& c) {
        return count(c, "heard") >= 2 && count(c, "refused") >= 2 && count(c, "echoed") >= 2;
      }));
      EXPECT_TRUE(gtk.has_window("a"));
      auto labels = gtk.window_labels();
      EXPECT_EQ(labels.size(), 2u);
      // Closing one window leaves the loop running; the last one ends it.
      EXPECT_TRUE(gtk.close("a").ok());
      EXPECT_TRUE(gtk.close("b").ok());
    });
    return rt::ok_status();
  });
  driver.join();
  EXPECT_EQ(code, 0);

  const auto calls = reports.snapshot();
  std::vector<Json> heard;
  for (const auto& [channel, args] : calls) {
    if (channel == "heard") heard.push_back(args);
    if (channel == "echoed") {
      EXPECT_EQ(args[0].dump(), R"({"z":1,"a":2,"m":[{"y":1,"b":2}]})");
    }
    if (channel == "refused") {
      EXPECT_EQ(args[0], "Command IPC not found");
    }
  }
  ASSERT_EQ(heard.size(), 2u);
  // The windows load in either order.
  if (heard[0][0] != "early") std::swap(heard[0], heard[1]);
  // [event, label the page saw, payload, window of the call]
  EXPECT_EQ(heard[0][0], "early");
  EXPECT_EQ(heard[0][1], "a");
  EXPECT_EQ(heard[0][2], tricky);
  EXPECT_EQ(heard[0][2].dump(), tricky.dump()) << "keys keep their order both ways";
  EXPECT_EQ(heard[0][3], "a");
  EXPECT_EQ(heard[1][0], "later");
  EXPECT_EQ(heard[1][2], Json::array({1, "two"}));
  EXPECT_EQ(heard[1][3], "b");

  // Each close was a close request, then the window went.
  std::vector<std::pair<std::string, shell::WindowEventKind>> closing;
  for (const auto& e : events) {
    if (e.kind == shell::WindowEventKind::CloseRequested || e.kind == shell::WindowEventKind::Destroyed) {
      closing.emplace_back(e.label, e.kind);
    }
  }
  const std::vector<std::pair<std::string, shell::WindowEventKind>> want = {
      {"a", shell::WindowEventKind::CloseRequested}, {"a", shell::WindowEventKind::Destroyed},
      {"b", shell::WindowEventKind::CloseRequested}, {"b", shell::WindowEventKind::Destroyed}};
  EXPECT_EQ(closing, want);

  // After the loop: calls fail instead of waiting forever.
  EXPECT_FALSE(gtk.create_window(window("c")).ok());
  EXPECT_FALSE(gtk.has_window("a"));
}

// The page processes of this program now running.
std::set<std::string> own_web_processes() {
  std::set<std::string> pids;
  const std::string me = std::to_string(::getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == me && state != "Z" && line.substr(open + 1, close - open - 1) == "WebKitWebProces")
      pids.insert(entry.path().filename());
  }
  return pids;
}

// A window asked to share another's page process runs in it while that one
// exists, and keeps working after it has gone; with no such window it gets
// a process of its own.
TEST(GtkShell, AWindowJoinsThePageProcessOfTheWindowItNames) {
  if (!XServer::available()) GTEST_SKIP() << "no Xvfb";
  // Those of the tests before this one may still run.
  const std::set<std::string> before = own_web_processes();
  // WebKit says what it refuses in a view's construction with a CRITICAL.
  std::atomic<int> criticals{0};
  const GLogFunc logged = g_log_set_default_handler(
      +[](const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer count) {
        if (level & G_LOG_LEVEL_CRITICAL) ++*static_cast<std::atomic<int>*>(count);
        g_log_default_handler(domain, level, message, nullptr);
      },
      &criticals);
  Fixture fx;
  shell::GtkShellOptions opts;
  opts.assets = fx.table.get();
  shell::GtkShell gtk(opts);
  Reports reports;
  record_calls(gtk, reports);
  std::size_t processes = 0;
  std::thread driver;
  const int code = gtk.run([&]() -> rt::Status {
    shell::WindowOptions guest = window("guest");
    guest.share_process_with = "host";
    shell::WindowOptions alone = window("alone");
    alone.share_process_with = "nobody";
    for (const auto& o : {window("host"), guest, alone}) {
      if (auto st = gtk.create_window(o); !st) return st;
    }
    driver = std::thread([&] {
      EXPECT_TRUE(reports.wait_for([](const auto& c) { return count(c, "ready") == 3; }));
      for (const auto& pid : own_web_processes()) processes += before.count(pid) == 0;
      EXPECT_TRUE(gtk.close("host").ok());
      EXPECT_TRUE(gtk.emit_to("guest", "later", "still here").ok());
      EXPECT_TRUE(reports.wait_for([](const auto& c) { return count(c, "heard") == 1; }));
      EXPECT_TRUE(gtk.close("guest").ok());
      EXPECT_TRUE(gtk.close("alone").ok());
    });
    return rt::ok_status();
  });
  driver.join();
  EXPECT_EQ(code, 0);
  g_log_set_default_handler(logged, nullptr);
  EXPECT_EQ(criticals.load(), 0);
  EXPECT_EQ(processes, 2u);
  for (const auto& [channel, args] : reports.snapshot()) {
    if (channel == "heard") {
      EXPECT_EQ(args, Json::array({"later", "guest", "still here", "guest"}));
    }
  }
}

// A handler on another thread emits while the loop is busy: the emits and
// the window queries answer without waiting for the loop, and the page hears
// every event before the call's reply.
TEST(GtkShell, EventsFromAnotherThreadQueueWithoutWaitingForTheLoopAndComeBeforeTheReply) {
  if (!XServer::available()) GTEST_SKIP() << "no Xvfb";
  Fixture fx;
  shell::GtkShellOptions opts;
  opts.assets = fx.table.get();
  shell::GtkShell gtk(opts);
  Reports reports;
  std::vector<std::thread> handlers;
  bool sent = false, loop_waited_out = false;
  gtk.set_invoke_handler([&](shell::Invoke call) {
    const std::string channel = call.payload.value("channel", "");
    if (channel != "burst") {
      reports.add(channel, call.payload.value("args", Json::array()));
      call.resolve(nullptr);
      return true;
    }
    handlers.emplace_back([&, call = std::move(call)] {
      std::promise<void> busy, release;
      std::shared_future<void> released = release.get_future().share();
      // The loop stays in this job until the emits below have returned (a
      // bound turns a hang into a failure).
      gtk.dispatch([&busy, &loop_waited_out, released] {
        busy.set_value();
        loop_waited_out = released.wait_for(20s) != std::future_status::ready;
      });
      busy.get_future().wait();
      sent = gtk.has_window(call.window) && gtk.window_labels() == std::vector<std::string>{"a"};
      for (int i = 1; i <= 3; ++i) sent = gtk.emit_to(call.window, "tick", i).ok() && sent;
      sent = !gtk.emit_to("nobody", "tick", 0).ok() && sent;
      release.set_value();
      call.resolve(nullptr);
    });
    return true;
  });
  std::thread driver;
  const int code = gtk.run([&]() -> rt::Status {
    shell::WindowOptions o = window("a");
    o.page = "order.html";
    if (auto st = gtk.create_window(o); !st) return st;
    driver = std::thread([&] {
      EXPECT_TRUE(reports.wait_for([](const auto& c) { return count(c, "order") == 1; }));
      EXPECT_TRUE(gtk.close("a").ok());
    });
    return rt::ok_status();
  });
  driver.join();
  for (auto& t : handlers) t.join();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(sent) << "the emits and queries answered, and a missing window was refused";
  EXPECT_FALSE(loop_waited_out) << "the emits waited for the loop";
  const auto calls = reports.snapshot();
  ASSERT_EQ(count(calls, "order"), 1u);
  for (const auto& [channel, args] : calls) {
    if (channel == "order") {
      EXPECT_EQ(args[0], Json::array({1, 2, 3}));
    }
  }
}

TEST(GtkShell, AFailedSetupEndsWithExitCodeOneAndExitCodesComeBack) {
  if (!XServer::available()) GTEST_SKIP() << "no Xvfb";
  Fixture fx;
  {
    shell::GtkShellOptions opts;
    opts.assets = fx.table.get();
    shell::GtkShell gtk(opts);
    EXPECT_EQ(gtk.run([] { return rt::Status(rt::err("no settings")); }), 1);
  }
  {
    shell::GtkShellOptions opts;
    opts.assets = fx.table.get();
    shell::GtkShell gtk(opts);
    std::thread later;
    const int code = gtk.run([&]() -> rt::Status {
      if (auto st = gtk.create_window(window("w")); !st) return st;
      // Work dispatched from a worker runs on the loop, in order.
      later = std::thread([&] {
        auto order = std::make_shared<std::vector<int>>();
        for (int i = 0; i < 50; ++i) gtk.dispatch([order, i] { order->push_back(i); });
        gtk.dispatch([&gtk, order] {
          bool in_order = order->size() == 50;
          for (int i = 0; in_order && i < 50; ++i) in_order = (*order)[i] == i;
          gtk.exit(in_order ? 7 : 99);
        });
      });
      return rt::ok_status();
    });
    later.join();
    EXPECT_EQ(code, 7);
  }
}

namespace {

rt::Result<shell::Image> capture(shell::Shell& sh, const std::string& label, std::uint32_t w, std::uint32_t h) {
  auto answer = std::make_shared<std::promise<rt::Result<shell::Image>>>();
  auto future = answer->get_future();
  sh.capture_page(label, w, h, [answer](rt::Result<shell::Image> image) { answer->set_value(std::move(image)); });
  if (future.wait_for(30s) != std::future_status::ready) return rt::err("no answer");
  return future.get();
}

// BGRA of pixel (x, y).
std::array<int, 4> pixel(const shell::Image& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = image.pixels.data() + static_cast<std::size_t>(y) * image.stride + x * 4;
  return {p[0], p[1], p[2], p[3]};
}

}  // namespace

TEST(GtkShell, CapturesTheDrawnPageOfAnOffscreenWindow) {
  if (!XServer::available()) GTEST_SKIP() << "no Xvfb";
  Fixture fx;
  shell::GtkShellOptions opts;
  opts.assets = fx.table.get();
  shell::GtkShell gtk(opts);
  Reports reports;
  gtk.set_invoke_handler([&](shell::Invoke call) {
    reports.add(call.payload.value("channel", ""), Json::array({call.window}));
    call.resolve(nullptr);
    return true;
  });
  std::thread driver;
  const int code = gtk.run([&]() -> rt::Status {
    shell::WindowOptions off = window("off");
    off.page = "colour.html";
    off.visible = false;
    off.offscreen = true;
    shell::WindowOptions hidden = window("hidden");
    hidden.page = "colour.html";
    hidden.visible = false;
    if (auto st = gtk.create_window(off); !st) return st;
    if (auto st = gtk.create_window(hidden); !st) return st;
    driver = std::thread([&] {
      EXPECT_TRUE(reports.wait_for([](const auto& c) { return count(c, "drawn") >= 1; }));
      EXPECT_FALSE(gtk.is_visible("off").value()) << "never on a screen";
      EXPECT_TRUE(gtk.show("off").ok());
      EXPECT_FALSE(gtk.is_visible("off").value());

      auto full = capture(gtk, "off", 320, 200);
      ASSERT_TRUE(full.ok()) << full.error();
      EXPECT_EQ(full->width, 320u);
      EXPECT_EQ(full->height, 200u);
      EXPECT_EQ(full->stride, 320u * 4);
      ASSERT_EQ(full->pixels.size(), 320u * 4 * 200);
      EXPECT_EQ(pixel(*full, 0, 0), (std::array<int, 4>{20, 10, 200, 255}));
      // Half blue over rgb(200, 10, 20): blue (20 + 255) / 2, red 200 / 2.
      const auto mixed = pixel(*full, 240, 150);
      EXPECT_NEAR(mixed[0], 138, 2);
      EXPECT_NEAR(mixed[2], 100, 2);
      EXPECT_EQ(mixed[3], 255);

      // Scaled to the size asked for, the page at its own size.
      auto half = capture(gtk, "off", 160, 100);
      ASSERT_TRUE(half.ok()) << half.error();
      EXPECT_EQ(half->width, 160u);
      EXPECT_EQ(pixel(*half, 10, 10), (std::array<int, 4>{20, 10, 200, 255}));
      EXPECT_NEAR(pixel(*half, 120, 75)[0], 138, 2);

      EXPECT_EQ(pixel(*full, 305, 5), (std::array<int, 4>{0, 255, 0, 255}));

      // A resize reaches the page of an offscreen window: at 400 px wide the
      // mark stays at 300 px instead of moving with the scale.
      EXPECT_TRUE(gtk.set_size("off", shell::Size{400, 250, true}).ok());
      bool relaid = false;
      for (int i = 0; i < 100 && !relaid; ++i) {
        auto wide = capture(gtk, "off", 400, 250);
        ASSERT_TRUE(wide.ok()) << wide.error();
        relaid = pixel(*wide, 305, 5) == std::array<int, 4>{0, 255, 0, 255};
        if (!relaid) std::this_thread::sleep_for(50ms);
      }
      EXPECT_TRUE(relaid);

      struct Refusal {
        std::string label;
        std::uint32_t w, h;
        std::string error;
      } refusals[] = {
          {"hidden", 320, 200, "The window hidden is not drawn."},
          {"nobody", 320, 200, "There is no window labelled nobody."},
          {"off", 0, 200, "cannot capture at 0x200"},
          {"off", 320, shell::kMaxCaptureSide + 1, "cannot capture at 320x16385"},
      };
      for (const auto& r : refusals) {
        auto image = capture(gtk, r.label, r.w, r.h);
        ASSERT_FALSE(image.ok()) << r.label;
        EXPECT_EQ(image.error(), r.error);
      }
      gtk.exit(0);
    });
    return rt::ok_status();
  });
  driver.join();
  EXPECT_EQ(code, 0);
  auto after = capture(gtk, "off", 320, 200);
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error(), "The application is exiting.");
}

// A file dialog still open when the loop ends is answered as dismissed, so
// the call waiting for it can finish; one asked for after the end is too.
TEST(GtkShell, TheEndOfTheLoopAnswersOpenFileDialogsAsDismissed) {
  if (!XServer::available()) GTEST_SKIP() << "no Xvfb";
  Fixture fx;
  shell::GtkShellOptions opts;
  opts.assets = fx.table.get();
  shell::GtkShell gtk(opts);
  std::promise<std::optional<std::string>> open_answer, save_answer;
  std::thread waiter;
  const int code = gtk.run([&]() -> rt::Status {
    if (auto st = gtk.create_window(window("w")); !st) return st;
    shell::DialogOptions o;
    o.title = "Left open";
    o.owner = "w";
    gtk.open_file_dialog(o, [&](std::optional<std::string> p) { open_answer.set_value(std::move(p)); });
    gtk.save_file_dialog(o, [&](std::optional<std::string> p) { save_answer.set_value(std::move(p)); });
    // End the loop once both dialogs are up.
    waiter = std::thread([&] {
      std::this_thread::sleep_for(500ms);
      gtk.exit(0);
    });
    return rt::ok_status();
  });
  waiter.join();
  EXPECT_EQ(code, 0);
  auto opened = open_answer.get_future();
  auto saved = save_answer.get_future();
  ASSERT_EQ(opened.wait_for(5s), std::future_status::ready);
  ASSERT_EQ(saved.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(opened.get(), std::nullopt);
  EXPECT_EQ(saved.get(), std::nullopt);

  std::promise<std::optional<std::string>> late;
  gtk.pick_folder_dialog(shell::DialogOptions{}, [&](std::optional<std::string> p) { late.set_value(std::move(p)); });
  auto late_answer = late.get_future();
  ASSERT_EQ(late_answer.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(late_answer.get(), std::nullopt);
}
