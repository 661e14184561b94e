// The application's windows over the headless shell: the settings each is
// created with, creation only once, the splash hand-over and the styles
// broadcast.
#include "headless_shell.h"
#include "lib.h"
#include "windows.h"

#include <gtest/gtest.h>

using namespace lumarion;

namespace {

// Members are built in declaration order, so the headless shell exists before the App that is
// given it; each test starts with no windows.
struct WindowsTest : ::testing::Test {
  shell::HeadlessShell shell;
  App app{shell, PackageInfo::from_version("2.0.1")};
};

}  // namespace

TEST_F(WindowsTest, EachWindowHasItsSettings) {
  ASSERT_TRUE(create_live_window(app, 1280, 720).ok());
  ASSERT_TRUE(create_splash_window(app).ok());
  ASSERT_TRUE(create_main_window(app).ok());
  ASSERT_TRUE(create_ndi_window(app, 1920, 1080).ok());
  // The virtual size is read from the styles: 1024 wide and 768.5 high, the fraction kept because
  // any JSON number in range is accepted.
  ASSERT_TRUE(create_virtual_window(app, Json::parse(R"({"output": {"width": 1024, "height": 768.5}})")).ok());

  struct Want {
    std::string label, page, title;
    double width, height;
    bool visible, decorations, transparent, focus, skip_taskbar, shadow, centered, background;
  };
  // Columns follow Want: label, page, title, width, height, then visible, decorations,
  // transparent, focus, skip_taskbar, shadow, centered and whether a background is set. main and
  // splash differ only in page and visibility because the splash copies main's settings.
  const std::vector<Want> wants = {
      {"main", "index.html?bootstrap=1", "Lumarion Bible App", 1400, 900, false, true, false, true, false, true, true, true},
      {"splash", "splash.html", "Lumarion Bible App", 1400, 900, true, true, false, true, false, true, true, true},
      {"live", "projection.html", "Live Output", 1280, 720, false, false, true, false, true, false, false, false},
      {"ndi", "projection.html", "NDI Output", 1920, 1080, false, false, true, false, true, false, false, false},
      {"virtual", "projection.html", "Virtual Output", 1024, 768.5, false, true, false, true, false, true, false, false},
  };
  for (const auto& w : wants) {
    auto rec = shell.window(w.label);
    // Each check streams the label so a failure names the window.
    ASSERT_TRUE(rec.has_value()) << w.label;
    const auto& o = rec->options;
    EXPECT_EQ(o.page, w.page) << w.label;
    EXPECT_EQ(o.title, w.title) << w.label;
    EXPECT_DOUBLE_EQ(o.width, w.width) << w.label;
    EXPECT_DOUBLE_EQ(o.height, w.height) << w.label;
    EXPECT_EQ(o.visible, w.visible) << w.label;
    EXPECT_EQ(o.decorations, w.decorations) << w.label;
    EXPECT_EQ(o.transparent, w.transparent) << w.label;
    EXPECT_EQ(o.focus, w.focus) << w.label;
    EXPECT_EQ(o.skip_taskbar, w.skip_taskbar) << w.label;
    EXPECT_EQ(o.shadow, w.shadow) << w.label;
    EXPECT_EQ(o.centered, w.centered) << w.label;
    EXPECT_EQ(o.background.has_value(), w.background) << w.label;
    // Only live joins another's page process: the splash's, at start-up.
    EXPECT_EQ(o.share_process_with, w.label == "live" ? "splash" : "") << w.label;
    // Only main and splash expect a background, and both carry the same start-up colour.
    if (o.background) {
      EXPECT_EQ(o.background->r, 15);
      EXPECT_EQ(o.background->g, 23);
      EXPECT_EQ(o.background->b, 42);
      EXPECT_EQ(o.background->a, 255);
    }
    // Minimum sizes come with main's settings, so the splash has them too and the output windows
    // do not.
    const bool has_min = w.label == "main" || w.label == "splash";
    EXPECT_EQ(o.min_width.has_value(), has_min) << w.label;
    if (has_min) {
      EXPECT_DOUBLE_EQ(*o.min_width, 1200);
      EXPECT_DOUBLE_EQ(*o.min_height, 700);
    }
  }
}

TEST_F(WindowsTest, OutputSizeComesFromNumbersOnly) {
  // Each case is styles text, expected width, expected height. The sides fall back separately: a
  // missing height gives 1080 while the width 1280 stays, and the string "1280" is not a number,
  // so the width falls back to 1920.
  const std::vector<std::tuple<std::string, double, double>> cases = {
      {R"({"output": {"width": 1280}})", 1280, 1080},
      {R"({"output": {"width": "1280", "height": 720}})", 1920, 720},
      {R"({"output": {"width": 640.5, "height": 1.5e3}})", 640.5, 1500},
      // Sides no window can have count as missing.
      {R"({"output": {"width": -5, "height": 0}})", 1920, 1080},
      {R"({"output": {"width": 1e9, "height": 16385}})", 1920, 1080},
      {R"({"output": null})", 1920, 1080},
      {R"({})", 1920, 1080},
      {R"([1, 2])", 1920, 1080},
  };
  // 1e9 and 16385 both exceed 16384, and -5 and 0 are below 1, so each falls back; null output and
  // a top-level array are not objects.
  for (const auto& [styles, w, h] : cases) {
    const Json j = Json::parse(styles);
    EXPECT_DOUBLE_EQ(output_width(j), w) << styles;
    EXPECT_DOUBLE_EQ(output_height(j), h) << styles;
  }
}

TEST_F(WindowsTest, MainNdiAndVirtualAreCreatedOnceAndLeftUnchanged) {
  ASSERT_TRUE(create_main_window(app).ok());
  ASSERT_TRUE(create_main_window(app).ok());
  ASSERT_TRUE(create_ndi_window(app, 800, 600).ok());
  ASSERT_TRUE(create_ndi_window(app, 1920, 1080).ok());
  // The first virtual creation sees no output size and takes 1920; the second, asking for 640,
  // finds the window and leaves it alone.
  ASSERT_TRUE(create_virtual_window(app, Json::object()).ok());
  ASSERT_TRUE(create_virtual_window(app, Json::parse(R"({"output": {"width": 640}})")).ok());
  // Only main, ndi and virtual exist; ndi keeps the 800 of its first creation.
  EXPECT_EQ(shell.window_labels().size(), 3u);
  EXPECT_DOUBLE_EQ(shell.window("ndi")->size.width, 800);
  EXPECT_DOUBLE_EQ(shell.window("virtual")->size.width, 1920);

  // live and splash exist once: a second creation is the shell's error.
  ASSERT_TRUE(create_splash_window(app).ok());
  // Splash creation does not look for an existing window, so the headless shell refuses the
  // duplicate label.
  EXPECT_FALSE(create_splash_window(app).ok());

  // A failed creation passes the shell's text on.
  shell::HeadlessShell other;
  // A separate shell where main does not exist; the injected failure leaves no window behind, so
  // the shell's text is returned.
  App other_app{other, PackageInfo{}};
  other.fail_window_creation("main", "no display");
  auto st = create_main_window(other_app);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "no display");
}

TEST_F(WindowsTest, FinishSplashShowsMainAndClosesSplashWhateverIsMissing) {
  ASSERT_TRUE(create_splash_window(app).ok());
  ASSERT_TRUE(create_main_window(app).ok());
  finish_splash(app);
  EXPECT_TRUE(shell.window("main")->visible);
  EXPECT_TRUE(shell.window("main")->focused);
  EXPECT_FALSE(shell.has_window("splash"));
  // The splash went through a close request.
  bool close_requested = false;
  for (const auto& e : shell.window_events()) {
    if (e.label == "splash" && e.kind == shell::WindowEventKind::CloseRequested) close_requested = true;
  }
  EXPECT_TRUE(close_requested);

  // Splash already gone: main is still shown.
  ASSERT_TRUE(shell.hide("main").ok());
  finish_splash(app);
  EXPECT_TRUE(shell.window("main")->visible);

  // No main: the splash still closes.
  shell::HeadlessShell other;
  App other_app{other, PackageInfo{}};
  ASSERT_TRUE(create_splash_window(other_app).ok());
  finish_splash(other_app);
  EXPECT_FALSE(other.has_window("splash"));
  EXPECT_FALSE(other.has_window("main"));
}

TEST_F(WindowsTest, StylesGoToTheOutputCapableWindowsInOrder) {
  // live is created before main, yet main must receive first; ndi is closed before the broadcast
  // so it no longer exists, and virtual was never created.
  ASSERT_TRUE(create_live_window(app, 1920, 1080).ok());
  ASSERT_TRUE(create_splash_window(app).ok());
  ASSERT_TRUE(create_main_window(app).ok());
  ASSERT_TRUE(create_ndi_window(app, 1920, 1080).ok());
  ASSERT_TRUE(shell.close("ndi").ok());
  const Json styles = Json::parse(R"({"output": {"chroma": true}, "text": {"size": 60}})");
  broadcast_styles(app, styles);
  std::vector<std::string> got;
  // Every recorded event must be the styles message carrying the exact styles given.
  for (const auto& e : shell.events()) {
    EXPECT_EQ(e.event, "styles-changed");
    EXPECT_EQ(e.payload, styles);
    got.push_back(e.window);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"main", "live"}));
}

TEST_F(WindowsTest, RetainKeepsExistingLabelsInOrder) {
  ASSERT_TRUE(create_live_window(app, 1920, 1080).ok());
  ASSERT_TRUE(create_ndi_window(app, 1920, 1080).ok());
  std::vector<std::string> labels = {"ndi", "virtual", "live", "main", "ndi"};
  retain_existing_windows(app, labels);
  // virtual and main were never created and are dropped; ndi appears twice in the input and stays
  // twice.
  EXPECT_EQ(labels, (std::vector<std::string>{"ndi", "live", "ndi"}));
}

TEST_F(WindowsTest, CloseWindowIsACloseRequest) {
  ASSERT_TRUE(create_main_window(app).ok());
  ASSERT_TRUE(close_window(app, "main").ok());
  EXPECT_FALSE(shell.has_window("main"));
  // With main gone the close request fails and the shell's error is passed on.
  EXPECT_FALSE(close_window(app, "main").ok());
}
