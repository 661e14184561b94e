// Shared set-up of the output tests: the real setup hook on a headless shell
// whose displays the test chooses, with config.json and the built-in Bible
// in a temporary folder.
#pragma once

#include "bible_fixture.h"
#include "headless_shell.h"
#include "ipc.h"
#include "lib.h"
#include "output.h"
#include "shared.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace outputtest {

using lumarion::Json;
namespace fs = std::filesystem;

inline shell::Monitor monitor(std::optional<std::string> name, std::int32_t x, std::int32_t y, std::uint32_t w,
                              std::uint32_t h, double scale = 1.0) {
  shell::Monitor m;
  m.name = std::move(name);
  m.x = x;
  m.y = y;
  m.width = w;
  m.height = h;
  m.scale_factor = scale;
  return m;
}

// DISPLAY1 at 1920x1080 has this id wherever it sits and whatever its scale.
inline constexpr std::uint64_t kDisplay1Id = 3192754594340662ULL;

class OutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "bin/resources");
    fixtures::write_sample_bible_db(dir_ / "bin/resources/bible.db");
    start();
  }

  // Starts (or restarts) the app on a fresh shell with these displays; the
  // settings folder is kept between runs.
  void start(std::vector<shell::Monitor> monitors = {monitor("DISPLAY1", 0, 0, 1920, 1080),
                                                     monitor("SECOND", 1920, 0, 2560, 1440, 1.5)},
             std::optional<std::size_t> primary = 0) {
    app_.reset();
    shell_ = std::make_unique<shell::HeadlessShell>();
    shell_->set_monitors(std::move(monitors), primary);
    app_ = std::make_unique<lumarion::App>(*shell_, lumarion::PackageInfo::from_version("2.0.0"));
    lumarion::PlatformFolders folders;
    folders.config_home = dir_ / "config";
    folders.data_home = dir_ / "data";
    folders.documents = dir_ / "Documents";
    folders.resources_base = dir_ / "bin";
    auto status = lumarion::setup(*app_, folders);
    ASSERT_TRUE(status.ok()) << status.error();
  }

  shell::HeadlessShell& sh() { return *shell_; }
  lumarion::App& app() { return *app_; }
  lumarion::Shared& shared() { return *app_->shared(); }
  fs::path config_path() const { return dir_ / "config/com.lumarionsys.bibleapp2/config.json"; }

  // The stored document as config.json holds it ({} before the first save).
  Json config() const {
    if (app_ && app_->shared()) {  // the verse road does not wait for its save
      lumarion::SaveTicket saved = app_->shared()->settings.lock()->saved();
      (void)saved.wait();
    }
    std::error_code ec;
    if (!fs::exists(config_path(), ec)) return Json::object();
    return Json::parse(testutil::read_file(config_path()));
  }
  void write_config(const std::string& text) { testutil::write_file(config_path(), text); }

  lumarion::ChannelReply call(const std::string& channel, Json args = Json::array()) {
    return lumarion::dispatch(*app_, "main", shared(), channel, args);
  }
  // A call that must resolve.
  Json ok(const std::string& channel, Json args = Json::array()) {
    auto reply = call(channel, std::move(args));
    EXPECT_TRUE(reply.ok()) << channel << ": " << reply.error();
    return reply.ok() ? *reply : Json();
  }

  // A window as the operator sees it: created shown, positioned on a display.
  void open_main(std::optional<shell::Position> at = std::nullopt) {
    shell::WindowOptions options;
    options.label = "main";
    options.page = "index.html?bootstrap=1";
    options.visible = true;
    ASSERT_TRUE(sh().create_window(options).ok());
    if (at) {
      ASSERT_TRUE(sh().set_position("main", *at).ok());
    }
  }
  void open_ndi(bool running) {
    shell::WindowOptions options;
    options.label = "ndi";
    options.page = "projection.html";
    options.visible = false;
    ASSERT_TRUE(sh().create_window(options).ok());
    if (running) shared().ndi_state->lock()->running_output = std::make_unique<lumarion::NdiOutput>();
  }

  // (window, event) of every event since the last clear.
  std::vector<std::pair<std::string, std::string>> routes() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : shell_->events()) out.emplace_back(e.window, e.event);
    return out;
  }

  shell::WindowRecord window(const std::string& label) const {
    auto w = shell_->window(label);
    EXPECT_TRUE(w.has_value()) << "no window " << label;
    return w.value_or(shell::WindowRecord{});
  }

  testutil::TempDir dir_;
  std::unique_ptr<shell::HeadlessShell> shell_;
  std::unique_ptr<lumarion::App> app_;
};

using Route = std::pair<std::string, std::string>;
using Routes = std::vector<Route>;

}  // namespace outputtest
