// A started application on the headless shell: folders in a temporary tree,
// the sample Bible as the built-in database, setup run, and a `call` helper
// that goes the pages' way (shell invoke → task → ipc → dispatch).
#pragma once

#include "bible_fixture.h"
#include "headless_shell.h"
#include "lib.h"
#include "shared.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

namespace coretest {

using lumarion::Json;

struct Reply {
  bool ok = false;
  Json value;         // when ok
  std::string error;  // when rejected
};

inline std::string describe(const Reply& r) { return r.ok ? "reply " + rt::to_compact(r.value) : "error " + r.error; }

struct Folders {
  testutil::TempDir root;
  lumarion::PlatformFolders platform() const {
    lumarion::PlatformFolders f;
    f.config_home = root / "config";
    f.data_home = root / "data";
    f.documents = root / "Documents";
    f.resources_base = root / "bin";
    return f;
  }
  std::filesystem::path config_dir() const { return root / "config" / "com.lumarionsys.bibleapp2"; }
  std::filesystem::path settings() const { return config_dir() / "config.json"; }
  std::filesystem::path resources() const { return root / "bin" / "resources"; }
  std::filesystem::path profiles() const { return root / "Documents" / "LumarionBibleProfiles"; }
};

// Sends one call from a page of `window` and waits for it to settle.
inline Reply call_through(shell::HeadlessShell& shell, const std::string& channel, Json args,
                          const std::string& window = "main", const std::string& command = "ipc") {
  auto settled = std::make_shared<std::promise<Reply>>();
  auto future = settled->get_future();
  Json payload = Json::object();
  payload["channel"] = channel;
  payload["args"] = std::move(args);
  shell.invoke(shell::Invoke{window, command, std::move(payload),
                             [settled](Json v) { settled->set_value(Reply{true, std::move(v), {}}); },
                             [settled](std::string e) { settled->set_value(Reply{false, nullptr, std::move(e)}); }});
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
    return Reply{false, nullptr, "<no answer within 30 s>"};
  return future.get();
}

class CoreApp : public ::testing::Test {
 protected:
  // Lays out the folders; a test may add files before start().
  CoreApp() {
    std::filesystem::create_directories(folders.resources());
    fixtures::write_sample_bible_db(folders.resources() / "bible.db");
  }

  void start() {
    app = std::make_unique<lumarion::App>(shell, lumarion::PackageInfo::from_version("2.0.0"));
    lumarion::install_hooks(*app);
    auto status = lumarion::setup(*app, folders.platform());
    ASSERT_TRUE(status.ok()) << status.error();
  }

  void SetUp() override {
    if (start_in_setup_) start();
  }

  Reply call(const std::string& channel, Json args = Json::array(), const std::string& window = "main") {
    return call_through(shell, channel, std::move(args), window);
  }

  // The reply value, failing the test on a rejection.
  Json value_of(const std::string& channel, Json args = Json::array()) {
    Reply r = call(channel, std::move(args));
    EXPECT_TRUE(r.ok) << channel << ": " << r.error;
    return r.value;
  }

  lumarion::Shared& shared() { return *app->shared(); }

  std::vector<std::string> event_log(const std::string& event) const {
    std::vector<std::string> labels;
    for (const auto& e : shell.events())
      if (e.event == event) labels.push_back(e.window);
    return labels;
  }

  Folders folders;
  shell::HeadlessShell shell;
  std::unique_ptr<lumarion::App> app;
  bool start_in_setup_ = true;
};

}  // namespace coretest
