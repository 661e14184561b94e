// The setup hook over the headless shell: folders, settings, windows and the
// failures that stop start-up.
#include "core_fixture.h"
#include "ipc.h"
#include "models.h"
#include "ndi_output.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace coretest {
namespace {

namespace fs = std::filesystem;
using lumarion::Json;

// Turns off the automatic start, so that each test can place files before calling `start` or can
// build its own shell and app.
class Setup : public CoreApp {
 protected:
  Setup() { start_in_setup_ = false; }
  // Writes the settings file at the current configuration path, where setup reads it.
  void write_config(const std::string& text) { testutil::write_file(folders.settings(), text); }
};

// Keeps the shell's window order and collects only the labels of windows that are shown.
std::vector<std::string> visible_windows(shell::HeadlessShell& sh) {
  std::vector<std::string> labels;
  for (const auto& label : sh.window_labels())
    if (sh.window(label)->visible) labels.push_back(label);
  return labels;
}

TEST_F(Setup, CreatesTheLiveAndSplashWindowsAndTheFolders) {
  start();
  // Setup creates exactly two windows, splash first and then live. Main is not made until later.
  EXPECT_EQ(shell.window_labels(), (std::vector<std::string>{"splash", "live"}));
  auto live = shell.window("live");
  EXPECT_EQ(live->options.page, "projection.html");
  EXPECT_EQ(live->options.title, "Live Output");
  // The live window starts hidden at 1920×1080 when no stored setting changes its size.
  EXPECT_FALSE(live->visible);
  EXPECT_EQ(live->size.width, 1920);
  EXPECT_EQ(live->size.height, 1080);
  auto splash = shell.window("splash");
  EXPECT_EQ(splash->options.page, "splash.html");
  EXPECT_EQ(splash->options.title, "Lumarion Bible App");
  EXPECT_TRUE(splash->visible);
  EXPECT_EQ(splash->size.width, 1400);
  EXPECT_EQ(*splash->options.min_width, 1200);

  EXPECT_TRUE(fs::is_directory(folders.profiles() / "assets"));
  EXPECT_TRUE(fs::is_directory(folders.root / "Documents" / "LumarionBibles"));
  // No settings file is written while nothing has changed.
  EXPECT_FALSE(fs::exists(folders.settings()));  // nothing to keep yet
  auto& shared = this->shared();
  // The model folders lie under the data home in the application's identifier folder, and the
  // built-in database and NDI runtime lie under the resources folder.
  EXPECT_EQ(shared.stt_models_dir, folders.root / "data" / "com.lumarionsys.bibleapp2" / "stt-models");
  EXPECT_EQ(shared.llm_models_dir, folders.root / "data" / "com.lumarionsys.bibleapp2" / "llm-models");
  EXPECT_EQ(shared.builtin_db_path, folders.resources() / "bible.db");
  EXPECT_EQ(shared.ndi_state->lock()->runtime_path, folders.resources() / "ndi" / "libndi.so.6");
  // Shared state starts with no output target, no projection and a model slot id of 0.
  EXPECT_TRUE(shared.output_state.lock()->target.is_null());
  EXPECT_FALSE(shared.output_state.lock()->projecting);
  EXPECT_EQ(shared.llm_slot.lock()->next_id, 0u);
}

// Each case builds its own shell, folders and app, so that no settings carry over between cases.
TEST_F(Setup, OutputSizeAndTargetFromTheStoredSettings) {
  struct Case {
    const char* config;
    double width, height;
    // A size is taken from styles.output only when it is a number. The string "1280" falls back to
    // 1920, 720.5 is kept, and a non-object output keeps both defaults. A numeric or string
    // liveDisplayId becomes the target, and null leaves none.
    Json target;
  } cases[] = {
      {R"({"styles": {"output": {"width": 1280}}})", 1280, 1080, nullptr},
      {R"({"styles": {"output": {"width": "1280", "height": 720.5}}})", 1920, 720.5, nullptr},
      {R"({"styles": {"output": 5}, "liveDisplayId": null})", 1920, 1080, nullptr},
      {R"({"liveDisplayId": 3})", 1920, 1080, 3},
      {R"({"liveDisplayId": "virtual"})", 1920, 1080, "virtual"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    shell::HeadlessShell own_shell;
    Folders own;
    fs::create_directories(own.resources());
    fixtures::write_sample_bible_db(own.resources() / "bible.db");
    testutil::write_file(own.settings(), c.config);
    lumarion::App own_app(own_shell, lumarion::PackageInfo::from_version("2.0.0"));
    ASSERT_TRUE(lumarion::setup(own_app, own.platform()).ok());
    auto live = own_shell.window("live");
    EXPECT_EQ(live->size.width, c.width);
    EXPECT_EQ(live->size.height, c.height);
    EXPECT_EQ(own_app.shared()->output_state.lock()->target, c.target);
  }
}

TEST_F(Setup, LegacySettingsAreUsedAndCopied) {
  // Settings at the legacy product-named path are read at start-up.
  testutil::write_file(folders.root / "config" / "Lumarion Bible App" / "config.json",
                       R"({"translationId": "eng_web"})");
  start();
  EXPECT_EQ(value_of("get-app-state")["translationId"], "eng_web");
  // The legacy settings are copied to the new path, rewritten with two-space indentation.
  EXPECT_EQ(testutil::read_file(folders.settings()), "{\n  \"translationId\": \"eng_web\"\n}");
}

TEST_F(Setup, LegacyFolderNamedConfigJsonIsIgnored) {
  // A directory at the legacy settings path is not read, so the defaults apply and nothing is
  // copied.
  fs::create_directories(folders.root / "config" / "Lumarion Bible App" / "config.json");
  start();
  EXPECT_EQ(value_of("get-app-state")["translationId"], "eng_kjv");
  EXPECT_FALSE(fs::exists(folders.settings()));
}

TEST_F(Setup, BrokenSettingsNeverStopStartUp) {
  // The four unreadable contents are a JSON array, an object cut off, raw bytes and an empty file.
  for (const char* text : {"[1, 2]", "{\"truncated\": ", "\xff\xfe", ""}) {
    SCOPED_TRACE(text);
    shell::HeadlessShell own_shell;
    Folders own;
    fs::create_directories(own.resources());
    fixtures::write_sample_bible_db(own.resources() / "bible.db");
    testutil::write_file(own.settings(), text);
    lumarion::App own_app(own_shell, lumarion::PackageInfo::from_version("2.0.0"));
    testing::internal::CaptureStderr();
    ASSERT_TRUE(lumarion::setup(own_app, own.platform()).ok());
    // Setup still succeeds and reports the file as unreadable on stderr.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("is unreadable"), std::string::npos);
    // Kept aside for the user, never overwritten by the next save.
    EXPECT_FALSE(fs::exists(own.settings()));
    std::vector<std::string> kept;
    // The configuration folder must then hold exactly one file, with the original content
    // unchanged.
    for (const auto& entry : fs::directory_iterator(own.config_dir())) kept.push_back(testutil::read_file(entry.path()));
    EXPECT_EQ(kept, std::vector<std::string>{text});
  }
}

TEST_F(Setup, FailuresStopStartUpWithTheirText) {
  {
    // The built-in database is removed, so `run` fails after setup has begun.
    fs::remove(folders.resources() / "bible.db");
    lumarion::App own_app(shell, lumarion::PackageInfo::from_version("2.0.0"));
    testing::internal::CaptureStderr();
    int code = lumarion::run(own_app, folders.platform());
    // `run` returns 1 and prints setup's error, prefixed, as one line.
    EXPECT_EQ(code, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Failed to setup app: Bible database not found at " + (folders.resources() / "bible.db").string() + "\n");
    // The splash page was already loading, in a window never shown.
    EXPECT_EQ(shell.window_labels(), std::vector<std::string>{"splash"});
    EXPECT_TRUE(visible_windows(shell).empty());
  }
  struct Case {
    void (*change)(lumarion::PlatformFolders&);
    const char* error;
  } cases[] = {
      {[](lumarion::PlatformFolders& f) { f.config_home.reset(); }, "unknown path"},
      {[](lumarion::PlatformFolders& f) { f.documents.reset(); }, "unknown path"},
      {[](lumarion::PlatformFolders& f) { f.resources_base.reset(); }, "unknown path"},
      {[](lumarion::PlatformFolders& f) { f.data_home.reset(); }, "unknown path"},
  };
  // The database is restored so that in each case below only the changed folder can fail.
  fixtures::write_sample_bible_db(folders.resources() / "bible.db");
  // Clearing any one of the four platform folders gives the same "unknown path" error, and no
  // window is shown.
  for (const auto& c : cases) {
    shell::HeadlessShell own_shell;
    lumarion::App own_app(own_shell, lumarion::PackageInfo::from_version("2.0.0"));
    auto platform = folders.platform();
    c.change(platform);
    auto status = lumarion::setup(own_app, platform);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), c.error);
    EXPECT_TRUE(visible_windows(own_shell).empty());
  }
  // A window that cannot be created stops setup with the shell's own message, and nothing is left
  // visible.
  for (const char* label : {"live", "splash"}) {
    shell::HeadlessShell own_shell;
    own_shell.fail_window_creation(label, std::string("cannot create window ") + label);
    lumarion::App own_app(own_shell, lumarion::PackageInfo::from_version("2.0.0"));
    auto status = lumarion::setup(own_app, folders.platform());
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), std::string("cannot create window ") + label);
    EXPECT_TRUE(visible_windows(own_shell).empty());
  }
}

TEST_F(Setup, OnlyClosingMainEndsTheProgram) {
  start();
  // Closing splash before the hand-over makes main and shows it.
  ASSERT_TRUE(shell.close("splash").ok());  // before the hand-over: main is made and shown
  ASSERT_TRUE(shell.has_window("main"));
  EXPECT_TRUE(shell.window("main")->visible);
  ASSERT_TRUE(shell.close("live").ok());
  // Closing live does not end the program, and neither does having an extra window open; only
  // closing main ends it, with code 0.
  EXPECT_FALSE(shell.exit_requested());
  ASSERT_TRUE(shell.create_window(shell::WindowOptions{.label = "virtual"}).ok());
  ASSERT_TRUE(shell.close("main").ok());
  EXPECT_EQ(shell.exit_code(), 0);
}

TEST(PlatformFolders, FromTheEnvironment) {
  testutil::TempDir home;
  struct Env {
    const char* name;
    std::optional<std::string> saved;
  } vars[] = {{"HOME", {}}, {"XDG_CONFIG_HOME", {}}, {"XDG_DATA_HOME", {}}};
  // The three variables are saved here and restored at the end of the test, so that later tests
  // see the original environment.
  for (auto& v : vars)
    if (const char* value = std::getenv(v.name)) v.saved = value;

  ::setenv("HOME", home.path().c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("XDG_DATA_HOME", "relative/is/ignored", 1);
  // With XDG_CONFIG_HOME unset and a relative XDG_DATA_HOME, both fall back to the defaults under
  // HOME. The resources base is the folder of the running executable.
  auto f = lumarion::PlatformFolders::from_environment();
  EXPECT_EQ(f.config_home, home / ".config");
  EXPECT_EQ(f.data_home, home.path() / ".local" / "share");
  EXPECT_EQ(f.documents, home / "Documents");
  EXPECT_EQ(f.resources_base, fs::read_symlink("/proc/self/exe").parent_path());

  ::setenv("XDG_CONFIG_HOME", (home / "cfg").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "dat").c_str(), 1);
  // A user-dirs.dirs file in the configuration home sets the documents folder. "$HOME" is expanded
  // and the trailing slash is dropped.
  testutil::write_file(home / "cfg" / "user-dirs.dirs",
                       "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                       "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente/\"\n");
  f = lumarion::PlatformFolders::from_environment();
  EXPECT_EQ(f.config_home, home / "cfg");
  EXPECT_EQ(f.data_home, home / "dat");
  EXPECT_EQ(f.documents, home / "Dokumente");

  // An absolute quoted path is kept with its space, and a relative value is ignored in favour of
  // HOME/Documents.
  testutil::write_file(home / "cfg" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/srv/shared docs\"\n");
  EXPECT_EQ(lumarion::PlatformFolders::from_environment().documents, fs::path("/srv/shared docs"));
  testutil::write_file(home / "cfg" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=relative\n");
  EXPECT_EQ(lumarion::PlatformFolders::from_environment().documents, home / "Documents");

  for (auto& v : vars) {
    if (v.saved)
      ::setenv(v.name, v.saved->c_str(), 1);
    else
      ::unsetenv(v.name);
  }
}

TEST(Models, ActiveSpeechModelAndStatus) {
  // The status reply has a fixed shape, and the model id passed in is placed into sttModel.
  EXPECT_EQ(rt::to_compact(lumarion::stt_status_reply("medium.en-q5_0")),
            R"({"provider":"local-whisper","engine":"whisper-cpp",)"
            R"("description":"Whisper running on this computer, with nothing sent online.",)"
            R"("bundledSidecar":true,"nativeEngine":true,"whisperSidecar":false,"sttModel":"medium.en-q5_0"})");
}

class ActiveModel : public CoreApp {};

// Only the two catalogue ids, matched exactly, are taken. Null, another id, a different case, a
// number or an array all fall back to "small.en".
TEST_F(ActiveModel, OnlyTheTwoCatalogueIdsCount) {
  struct Case {
    Json stored;
    const char* active;
  } cases[] = {{nullptr, "small.en"},          {"medium.en-q5_0", "medium.en-q5_0"}, {"small.en", "small.en"},
               {"base.en", "small.en"},        {"Small.en", "small.en"},            {5, "small.en"},
               {Json::array(), "small.en"}};
  for (const auto& c : cases) {
    // Each stored value is written straight into the shared settings before the active model is
    // read back.
    ASSERT_TRUE(shared().settings.lock()->set("sttModel", c.stored));
    EXPECT_EQ(lumarion::active_stt_model(shared()), c.active) << c.stored;
  }
}

}  // namespace
}  // namespace coretest
