// The application, settings and style channels through the whole call path,
// and the dispatcher's frame: unserved names, stubs, the command layer.
#include "core_fixture.h"
#include "fonts.h"
#include "hub.h"
#include "ipc.h"
#include "ndi_output.h"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <thread>

namespace coretest {
namespace {

using lumarion::Json;
namespace fs = std::filesystem;

Json parse(const char* text) { return Json::parse(text); }

class AppChannels : public CoreApp {};

// Each name must match a served channel exactly: a change of case, a space before or after, or the
// empty name all get the not-available error, and the name is echoed inside the parentheses as it
// was sent, so the empty name leaves "()".
TEST_F(AppChannels, UnservedNamesAndStubs) {
  for (const char* name : {"refine-transcript", "run-voice-command", "suggest-search-alternatives",
                           "synthesize-speech", "Get-App-Info", " get-app-info", "get-app-info ", ""}) {
    Reply r = call(name, parse(R"([1, "x"])"));
    ASSERT_FALSE(r.ok) << name;
    EXPECT_EQ(r.error, std::string("This feature is not available in this build yet (") + name + ").");
  }
  // These two stubs answer fixed values whatever they are given: an empty argument list and a list
  // of mixed surplus items both get the same reply.
  for (Json args : {Json::array(), parse(R"([null, {"a": 1}, 3])")}) {
    EXPECT_EQ(rt::to_compact(value_of("request-microphone-access", args)), R"({"ok":false,"status":"unavailable"})");
    EXPECT_EQ(rt::to_compact(value_of("get-portal-status", args)),
              R"({"configured":false,"baseUrl":null,"appSlug":null})");
  }
}

TEST_F(AppChannels, CommandLayerRejectsBadCalls) {
  // Only the lower-case "ipc" command is dispatched, so "IPC" is refused by command name before
  // its channel is looked at.
  Reply other = call_through(shell, "get-app-info", Json::array(), "main", "IPC");
  EXPECT_FALSE(other.ok);
  EXPECT_EQ(other.error, "Command IPC not found");

  // Every non-array "args" (object, string, null, number) is refused with the same message, before
  // the channel's branch runs.
  for (Json args : {Json::object(), Json("x"), Json(nullptr), Json(3)}) {
    Reply r = call("get-app-info", args);
    EXPECT_FALSE(r.ok) << rt::to_compact(args);
    EXPECT_EQ(r.error, "Invalid ipc call: \"args\" must be an array.");
  }
  // The shell is invoked directly so the payload can be malformed in ways call() never builds;
  // only the reject callback matters, and its promise carries the message out of it.
  std::promise<std::string> rejected;
  shell.invoke(shell::Invoke{"main", "ipc", parse(R"({"channel": 5, "args": []})"), [](Json) {},
                             [&](std::string e) { rejected.set_value(e); }});
  EXPECT_EQ(rejected.get_future().get(), "Invalid ipc call: \"channel\" must be a string.");
  std::promise<std::string> missing;
  // A payload with no "args" member is answered the same way as one whose "args" is not an array.
  shell.invoke(shell::Invoke{"main", "ipc", parse(R"({"channel": "get-app-info"})"), [](Json) {},
                             [&](std::string e) { missing.set_value(e); }});
  EXPECT_EQ(missing.get_future().get(), "Invalid ipc call: \"args\" must be an array.");
}

TEST_F(AppChannels, AppInfo) {
  Json expected = parse(R"({"name":"Lumarion Bible App","version":"2.0.0","lastUpdated":null,
    "poweredBy":"Lumarion Systems Limited","portal":{"configured":false,"baseUrl":null,"appSlug":null},
    "hub":{"configured":false,"apiUrl":null,"baseUrl":null,"appSlug":"lumarion-bible"},
    "stt":{"provider":"local-whisper","engine":"whisper-cpp",
           "description":"Whisper running on this computer, with nothing sent online.",
           "bundledSidecar":true,"nativeEngine":true,"whisperSidecar":false,"sttModel":"small.en"}})");
  // Both sides go through to_compact, so the check is on the serialized text of the whole
  // document, not only on its values.
  EXPECT_EQ(rt::to_compact(value_of("get-app-info")), rt::to_compact(expected));
  // Surplus arguments are ignored.
  EXPECT_EQ(rt::to_compact(value_of("get-app-info", parse(R"([1, 2, {"x": 3}])"))), rt::to_compact(expected));

  // The chosen speech model shows in "stt".
  ASSERT_TRUE(shared().settings.lock()->set("sttModel", "medium.en-q5_0"));
  // The model is set through the settings lock rather than a channel, so this shows get-app-info
  // reads the setting when it is called.
  EXPECT_EQ(value_of("get-app-info")["stt"]["sttModel"], "medium.en-q5_0");
}

class AppChannelsWithHub : public CoreApp {
 protected:
  // Start-up is held back so hub.env exists in the config folder before start() reads it.
  AppChannelsWithHub() {
    start_in_setup_ = false;
    testutil::write_file(folders.config_dir() / "hub.env",
                         "HUB_API_URL=https://hub.example/apps/api/v1/\nHUB_CLIENT_ID=client-7\n"
                         "HUB_CLIENT_SECRET=\"s3cr3t-hub-value\"\nHUB_APP_SLUG=bible\n");
  }
};

TEST_F(AppChannelsWithHub, HubStatusWithoutTheSecret) {
  // Capture begins before start(), so anything logged while hub.env is read is checked for the
  // secret as well.
  testing::internal::CaptureStderr();
  start();
  Json info = value_of("get-app-info");
  std::string err = testing::internal::GetCapturedStderr();
  // The expected apiUrl has lost the trailing slash of HUB_API_URL, and baseUrl keeps only its
  // scheme and host.
  EXPECT_EQ(rt::to_compact(info["hub"]),
            R"({"configured":true,"apiUrl":"https://hub.example/apps/api/v1","baseUrl":"https://hub.example","appSlug":"bible"})");
  // The secret's text must appear in neither reply nor in standard error.
  for (const auto& text : {rt::to_compact(info), rt::to_compact(value_of("get-app-state")), err})
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos);
}

TEST_F(AppChannels, AppStateCarriesNdiAvailability) {
  Json state = value_of("get-app-state");
  // The last member of the state object is checked, so ndiAvailable must be added after all the
  // stored and default members.
  EXPECT_EQ(std::prev(state.end()).key(), "ndiAvailable");
  EXPECT_EQ(state["ndiAvailable"], false);  // no runtime shipped here
  EXPECT_EQ(state["translationId"], "eng_kjv");
  EXPECT_EQ(state["bookmarks"], Json::array());
  // The status is read under the NDI state lock; the load error names the library file that was
  // looked for.
  Json status = lumarion::ndi_status(*shared().ndi_state->lock());
  EXPECT_EQ(status["available"], false);
  EXPECT_EQ(status["loadError"], "The NDI runtime (libndi.so.6) is not installed.");
}

class AppChannelsWithNdi : public CoreApp {
 protected:
  AppChannelsWithNdi() {
    start_in_setup_ = false;
    // The build folder comes from LUMARION_BUILD_DIR, else the current directory.
    const char* build = std::getenv("LUMARION_BUILD_DIR");
    standin_ = fs::path(build ? build : ".") / "test-libs" / "ndi-standin-full.so";
    fs::create_directories(folders.resources() / "ndi");
    // The library is copied only when it was built; the test then skips instead of failing.
    if (fs::exists(standin_)) fs::copy_file(standin_, folders.resources() / "ndi" / "libndi.so.6");
  }
  fs::path standin_;
};

TEST_F(AppChannelsWithNdi, RuntimeLoadsOnceAndStaysCached) {
  if (!fs::exists(standin_)) GTEST_SKIP() << "NDI stand-in not built at " << standin_;
  start();
  EXPECT_EQ(value_of("get-app-state")["ndiAvailable"], true);
  // Once loaded, the outcome is kept even if the file goes away.
  fs::remove(folders.resources() / "ndi" / "libndi.so.6");
  // The file is gone, yet the answer is still true, because the first load's outcome is kept.
  EXPECT_EQ(value_of("get-app-state")["ndiAvailable"], true);
  Json status = lumarion::ndi_status(*shared().ndi_state->lock());
  // Loaded but not started: not active and no source name.
  EXPECT_EQ(rt::to_compact(status), R"({"available":true,"active":false,"sourceName":null,"loadError":null})");
}

TEST_F(AppChannels, AFailedLoadIsNotRetried) {
  // This first query tries the load and records the failure.
  EXPECT_EQ(value_of("get-app-state")["ndiAvailable"], false);
  const char* build = std::getenv("LUMARION_BUILD_DIR");
  fs::path standin = fs::path(build ? build : ".") / "test-libs" / "ndi-standin-full.so";
  if (!fs::exists(standin)) GTEST_SKIP() << "NDI stand-in not built";
  fs::create_directories(folders.resources() / "ndi");
  fs::copy_file(standin, folders.resources() / "ndi" / "libndi.so.6");
  // The library is in place now, but the recorded failure is answered without a new attempt.
  EXPECT_EQ(value_of("get-app-state")["ndiAvailable"], false);
}

TEST_F(AppChannels, SetAppStateMergesObjectsOnly) {
  // A first argument that is not an object (missing, null, array, string, number) is answered ok
  // and changes nothing.
  for (Json args : {Json::array(), parse("[null]"), parse("[[1, 2]]"), parse(R"(["text"])"), parse("[7]")}) {
    EXPECT_EQ(rt::to_compact(value_of("set-app-state", args)), R"({"ok":true})");
  }
  // Nothing changed, so no save was queued and config.json was never created.
  EXPECT_FALSE(fs::exists(folders.settings()));  // nothing was changed, nothing written

  EXPECT_EQ(rt::to_compact(value_of("set-app-state", parse(R"([{"lastChapter": 3, "lastBookId": "JHN"}])"))),
            R"({"ok":true})");
  // The file holds only the stored keys, in the order they were set, two-space indented with no
  // final line feed; no defaults are written.
  EXPECT_EQ(testutil::read_file(folders.settings()), "{\n  \"lastChapter\": 3,\n  \"lastBookId\": \"JHN\"\n}");
  Json state = value_of("get-app-state");
  EXPECT_EQ(state["lastChapter"], 3);
  EXPECT_EQ(state["lastBookId"], "JHN");
  // Null removes the key, so get-app-state falls back to the default chapter, 1.
  value_of("set-app-state", parse(R"([{"lastChapter": null}])"));
  EXPECT_EQ(value_of("get-app-state")["lastChapter"], 1);
}

// Nested arrays `levels` deep.
Json nested(int levels) {
  // The loop wraps levels minus one times: nested(1) is [] and nested(3) is [[[]]]; levels of 1 or
  // less give [].
  Json value = Json::array();
  for (int i = 1; i < levels; ++i) value = Json::array({std::move(value)});
  return value;
}

TEST_F(AppChannels, AValueTooDeepToReadBackIsRefusedAndTheSettingsSurviveARestart) {
  // A stored value that the reload at the end must find again.
  value_of("set-app-state", parse(R"([{"lastChapter": 9}])"));
  // 126 levels fit in a call but sit three levels lower in the settings file
  // (styles, output, chroma), past the limit the file is read back with.
  for (const char* channel : {"toggle-chroma", "set-styles"}) {
    SCOPED_TRACE(channel);
    // toggle-chroma takes the value itself and stores it at styles.output.chroma, while set-styles
    // needs it wrapped in output and chroma, so both reach the same depth in the document.
    Json value = std::string(channel) == "toggle-chroma" ? nested(126) : Json{{"output", {{"chroma", nested(126)}}}};
    Reply r = call(channel, Json::array({value}));
    ASSERT_FALSE(r.ok) << describe(r);
    EXPECT_EQ(r.error, "Settings value is nested too deeply to be stored.");
  }
  // A state key sits directly under the document root, so this needs more levels than the style
  // cases to go past the limit.
  Reply state = call("set-app-state", Json::array({Json{{"deep", nested(128)}}}));
  ASSERT_FALSE(state.ok);
  EXPECT_EQ(state.error, "Settings value is nested too deeply to be stored.");
  // Chroma is still the default false, so neither refused value reached the in-memory document.
  EXPECT_EQ(value_of("get-styles")["output"]["chroma"], false);

  testing::internal::CaptureStderr();
  // Nothing on standard error means the file was not moved aside as broken, and the value from
  // before the refusals is read back.
  lumarion::Store again = lumarion::Store::load(folders.settings(), std::nullopt);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(again.app_state()["lastChapter"], 9);
}

TEST_F(AppChannels, AFailedSaveRejectsTheCallAndTheNextGoodSaveWritesTheChange) {
  // A folder where config.json should be: the rename of every save fails.
  fs::create_directories(folders.settings() / "in-the-way");
  // Each of these channels changes the stored document and waits for its save.
  struct Case {
    const char* channel;
    const char* args;
  } cases[] = {
      {"set-app-state", R"([{"lastChapter": 4}])"},
      {"set-styles", R"([{"ui": {"themeId": "dawn"}}])"},
      {"toggle-chroma", "[true]"},
      {"set-live-display", "[\"virtual\"]"},
      {"resize-live-output", "[1280, 720]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channel);
    // A failed save is also written to standard error, which is captured and dropped.
    testing::internal::CaptureStderr();
    Reply r = call(c.channel, parse(c.args));
    (void)testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r.ok) << describe(r);
    // rfind at position 0 checks only the prefix; the reason after it comes from the file system.
    EXPECT_EQ(r.error.rfind("Could not save settings to " + folders.settings().string() + ": ", 0), 0u) << r.error;
  }
  // Every change is in effect.
  Json styles = value_of("get-styles");
  // Each refused call still left its change in memory.
  EXPECT_EQ(value_of("get-app-state")["lastChapter"], 4);
  EXPECT_EQ(styles["ui"]["themeId"], "dawn");
  EXPECT_EQ(styles["output"]["chroma"], true);
  EXPECT_EQ(styles["output"]["displayId"], "virtual");
  EXPECT_EQ(styles["output"]["width"], 1280);

  // Once the folder is gone, a save of an unrelated key writes the whole document, earlier changes
  // included.
  fs::remove_all(folders.settings());
  value_of("set-app-state", parse(R"([{"lastBookId": "JHN"}])"));
  Json file = Json::parse(testutil::read_file(folders.settings()));
  EXPECT_EQ(file["lastChapter"], 4);
  // set-live-display stores liveDisplayId at the top level as well as output.displayId in the
  // styles.
  EXPECT_EQ(file["liveDisplayId"], "virtual");
  EXPECT_EQ(file["styles"], styles);
}

TEST_F(AppChannels, SetStylesReachesExactlyTheWindowsThatExist) {
  // After setup: live and splash exist; splash never gets styles.
  Json merged = value_of("set-styles", parse(R"([{"output": {"width": 1280}}])"));
  EXPECT_EQ(merged["output"]["width"], 1280);
  EXPECT_EQ(merged["output"]["height"], 1080);
  // After setup only live receives styles; the splash window is left out.
  EXPECT_EQ(event_log("styles-changed"), std::vector<std::string>{"live"});
  // The event carries the whole merged styles, not the partial that was sent.
  EXPECT_EQ(shell.events_for("live").back().payload, merged);

  // Two more receiving windows, so the next change must reach all three.
  for (const char* label : {"ndi", "main"}) {
    shell::WindowOptions o;
    o.label = label;
    ASSERT_TRUE(shell.create_window(o).ok());
  }
  shell.clear_events();
  merged = value_of("set-styles", parse(R"([{"ui": {"themeId": "dawn"}}])"));
  // The event log lists the windows in this order, main then live then ndi.
  EXPECT_EQ(event_log("styles-changed"), (std::vector<std::string>{"main", "live", "ndi"}));
  ASSERT_TRUE(shell.close("live").ok());
  shell.clear_events();
  // With no argument the partial is null, which merges nothing, yet the styles are still sent to
  // every window that exists.
  Json again = value_of("set-styles");  // no argument: null merges nothing
  EXPECT_EQ(again, merged);
  EXPECT_EQ(event_log("styles-changed"), (std::vector<std::string>{"main", "ndi"}));
  EXPECT_EQ(value_of("get-styles"), merged);
  // The file on disk holds the same styles as memory.
  EXPECT_EQ(Json::parse(testutil::read_file(folders.settings()))["styles"], merged);
}

TEST_F(AppChannels, ToggleChroma) {
  shell::WindowOptions o;
  o.label = "virtual";
  ASSERT_TRUE(shell.create_window(o).ok());

  // Not projecting: styles change everywhere, the outputs get nothing.
  Reply r = call("toggle-chroma", parse("[true]"));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.value.is_null());
  EXPECT_EQ(value_of("get-styles")["output"]["chroma"], true);
  EXPECT_EQ(event_log("styles-changed"), (std::vector<std::string>{"live", "virtual"}));
  EXPECT_TRUE(event_log("toggle-chroma").empty());

  // Projecting on the virtual output, with NDI running.
  {
    // The block ends the output lock before the next call, which takes that lock itself.
    auto output = shared().output_state.lock();
    output->target = "virtual";
    output->projecting = true;
  }
  {
    shell::WindowOptions ndi;
    ndi.label = "ndi";
    ASSERT_TRUE(shell.create_window(ndi).ok());
    // A running NDI output in the state makes the ndi window a receiver of toggle-chroma.
    auto running = std::make_unique<lumarion::NdiOutput>();
    running->source_name = "Lumarion Bible App";
    shared().ndi_state->lock()->running_output = std::move(running);
  }
  shell.clear_events();
  // A missing argument arrives as null and is stored as it is, not as false.
  value_of("toggle-chroma");  // no argument: null is stored as it comes
  EXPECT_TRUE(value_of("get-styles")["output"]["chroma"].is_null());
  // The virtual target gets the event itself, and ndi gets it too because an output is running.
  EXPECT_EQ(event_log("toggle-chroma"), (std::vector<std::string>{"virtual", "ndi"}));
  EXPECT_TRUE(shell.events_for("ndi").back().payload.is_null());

  // A display target goes to live.
  shared().output_state.lock()->target = 2;
  shell.clear_events();
  value_of("toggle-chroma", parse(R"(["on"])"));
  EXPECT_EQ(event_log("toggle-chroma"), (std::vector<std::string>{"live", "ndi"}));
  EXPECT_EQ(shell.events_for("live").back().payload, "on");
}

TEST_F(AppChannels, PickBackgroundImage) {
  // Dismissed: nothing changes.
  EXPECT_EQ(rt::to_compact(value_of("pick-background-image")), R"({"ok":false,"canceled":true})");
  EXPECT_TRUE(shell.events().empty());
  ASSERT_EQ(shell.dialogs_shown().size(), 1u);
  const auto dialog = shell.dialogs_shown()[0];
  EXPECT_EQ(dialog.kind, shell::DialogKind::Open);
  EXPECT_EQ(dialog.options.title, "Choose background image");
  ASSERT_EQ(dialog.options.filters.size(), 1u);
  EXPECT_EQ(dialog.options.filters[0].name, "Images");
  EXPECT_EQ(dialog.options.filters[0].extensions, (std::vector<std::string>{"jpg", "jpeg", "png", "webp", "gif"}));
  EXPECT_EQ(dialog.options.owner, "main");

  const fs::path image = folders.root / "My Pictures" / "cross.png";
  testutil::write_file(image, "PNG bytes");
  std::string answer;
  // The responder reads answer by reference, so each loop pass sets the path the dialog returns.
  shell.set_dialog_responder([&](const shell::DialogRequest&) { return std::optional<std::string>(answer); });

  // A plain path and a file URL whose %20 must be decoded both pick the same image.
  for (const std::string& picked : {image.string(), "file://" + (folders.root / "My%20Pictures" / "cross.png").string()}) {
    SCOPED_TRACE(picked);
    answer = picked;
    shell.clear_events();
    Json reply = value_of("pick-background-image");
    ASSERT_EQ(reply["ok"], true) << reply;
    // The copy lands in profiles/assets, named as milliseconds, an underscore, then the original
    // file name.
    fs::path copy = reply["path"].get<std::string>();
    EXPECT_EQ(copy.parent_path(), folders.profiles() / "assets");
    std::string name = copy.filename().string();
    // Everything from the first underscore on must be the original name.
    EXPECT_EQ(name.substr(name.find('_')), "_cross.png");
    EXPECT_GT(std::stoll(name.substr(0, name.find('_'))), 1700000000000LL);  // milliseconds
    EXPECT_EQ(testutil::read_file(copy), "PNG bytes");
    EXPECT_EQ(value_of("get-styles")["background"]["imagePath"], copy.string());
    EXPECT_EQ(event_log("styles-changed"), std::vector<std::string>{"live"});
  }

  // A non-file URL counts as dismissed; a path ending in ".." or the root has no file name; a
  // missing file reports the system's error text.
  struct Bad {
    std::string picked;
    std::string error;  // empty: dismissed
  } bad[] = {
      {"https://example.com/cross.png", ""},
      {(folders.root / "My Pictures" / "..").string(), "Image has no file name."},
      {"/", "Image has no file name."},
      {(folders.root / "missing.png").string(), "No such file or directory"},
  };
  Json before = value_of("get-styles");
  for (const auto& b : bad) {
    SCOPED_TRACE(b.picked);
    answer = b.picked;
    shell.clear_events();
    Reply r = call("pick-background-image");
    if (b.error.empty()) {
      ASSERT_TRUE(r.ok);
      EXPECT_EQ(rt::to_compact(r.value), R"({"ok":false,"canceled":true})");
    } else {
      ASSERT_FALSE(r.ok) << describe(r);
      EXPECT_EQ(r.error, b.error);
    }
    EXPECT_TRUE(shell.events().empty());
    // Whatever the outcome, no event is sent and the styles are left as they were.
    EXPECT_EQ(value_of("get-styles"), before);
  }
}

TEST_F(AppChannels, SystemFontsAreScannedOnceAndCached) {
  Json fonts = value_of("get-system-fonts");
  ASSERT_TRUE(fonts.is_array());
  ASSERT_FALSE(fonts.empty());
  for (const auto& name : fonts) ASSERT_TRUE(name.is_string());
  // The first call fills the cache under its lock.
  ASSERT_TRUE(shared().font_cache.lock()->has_value());
  EXPECT_EQ(Json(**shared().font_cache.lock()), fonts);
  // A later call answers from the cache, whatever is installed meanwhile.
  *shared().font_cache.lock() = std::vector<std::string>{"Cached Only"};
  EXPECT_EQ(value_of("get-system-fonts"), parse(R"(["Cached Only"])"));
}

TEST_F(AppChannels, WriteClipboardText) {
  struct Case {
    Json args;
    std::string written;
  } cases[] = {{parse(R"(["John 3:16"])"), "John 3:16"}, {parse("[5]"), "5"},
               {parse("[true]"), "true"},                  {Json::array(), ""},
               {parse("[null]"), ""},                      {parse(R"([{"a": [1]}])"), R"({"a":[1]})"}};
  for (const auto& c : cases) {
    Reply r = call("write-clipboard-text", c.args);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, true);
    EXPECT_EQ(shell.clipboard_text(), c.written);
  }
  // The clipboard's own error becomes the call's rejection unchanged.
  shell.set_clipboard_error("Clipboard is not available.");
  Reply refused = call("write-clipboard-text", parse(R"(["x"])"));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "Clipboard is not available.");
}

// Calls run as tasks of their own and meet only in the locks.
TEST_F(AppChannels, CallsRunInParallelAndMeetOnlyInLocks) {
  // A dialog that stays open occupies its call, not the others.
  std::latch dialog_open(1), close_dialog(1);
  // The responder signals that the dialog is open, then blocks until the test lets it close, so
  // the pick call stays inside its dialog.
  shell.set_dialog_responder([&](const shell::DialogRequest&) -> std::optional<std::string> {
    dialog_open.count_down();
    close_dialog.wait();
    return std::nullopt;
  });
  auto picking = std::async(std::launch::async, [&] { return call("pick-background-image"); });
  dialog_open.wait();

  // The hub lock held elsewhere holds back none of these, get-app-info
  // included (it answers the hub status known since start-up).
  std::promise<void> hub_released;
  std::latch hub_held(1);
  // This thread holds the hub lock until hub_released is set.
  std::thread holder([&] {
    auto hub = shared().hub_client->lock();
    hub_held.count_down();
    hub_released.get_future().wait();
  });
  hub_held.wait();
  // If get-app-info took the hub lock this call would never return while the lock is held.
  Reply info_reply = call("get-app-info");

  EXPECT_EQ(value_of("set-styles", parse(R"([{"ui": {"text": "#fff"}}])"))["ui"]["text"], "#fff");
  EXPECT_EQ(value_of("get-app-state")["translationId"], "eng_kjv");
  hub_released.set_value();
  holder.join();
  ASSERT_TRUE(info_reply.ok) << info_reply.error;
  EXPECT_EQ(info_reply.value["name"], "Lumarion Bible App");
  // Only now does the dialog close, and the pick call answers canceled.
  close_dialog.count_down();
  EXPECT_EQ(rt::to_compact(picking.get().value), R"({"ok":false,"canceled":true})");
}

// The program's end: a run-bootstrap on its long wait gives up at once, and
// one that starts afterwards does not wait at all; a model download is told
// to stop.
TEST_F(AppChannels, TheEndOfTheProgramEndsTheStartUpWaitAndModelDownloads) {
  auto waiting = std::async(std::launch::async, [this] { return call("run-bootstrap"); });
  // Polls for at most 1000 times 5 ms until the bootstrap slot is filled, which shows the call has
  // reached its wait.
  for (int i = 0; i < 1000 && !shared().bootstrap_slot.lock()->has_value(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(shared().bootstrap_slot.lock()->has_value());
  const auto started = std::chrono::steady_clock::now();
  app->shut_down();
  Reply ended = waiting.get();
  // The wait ended within five seconds of shut_down, not by timing out later.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(describe(ended), "error Startup was cancelled");
  // A run-bootstrap started after shut_down is cancelled without waiting.
  EXPECT_EQ(describe(call("run-bootstrap")), "error Startup was cancelled");
  EXPECT_FALSE(shared().bootstrap_slot.lock()->has_value());
  EXPECT_TRUE(app->stopping().load());  // model, Bible and catalogue transfers watch it
}

TEST_F(AppChannels, AThrowingBranchRejectsOnlyItsOwnCall) {
  lumarion::ChannelTable table;
  table.add("throws", [](const lumarion::Call&) -> lumarion::ChannelReply { throw std::runtime_error("boom"); });
  table.add("type-error", [](const lumarion::Call& call) -> lumarion::ChannelReply {
    // get<int> on a string payload makes the JSON library throw, an exception the branch did not
    // throw itself.
    return Json(call.payload().get<int>());  // a string payload makes the JSON library throw
  });
  table.add("fine", [](const lumarion::Call& call) -> lumarion::ChannelReply { return call.payload(); });

  // The promise is shared because both callbacks are copied into the invoke and then into the
  // task; only one of them fires.
  auto run = [&](const std::string& channel, Json args) {
    auto settled = std::make_shared<std::promise<Reply>>();
    auto future = settled->get_future();
    shell::Invoke invoke{"main", "ipc", Json{{"channel", channel}, {"args", std::move(args)}},
                         [settled](Json v) { settled->set_value(Reply{true, v, {}}); },
                         [settled](std::string e) { settled->set_value(Reply{false, nullptr, e}); }};
    // The table is captured by reference; it outlives the task because every future is waited on
    // below.
    app->tasks().spawn([this, invoke, &table] { lumarion::ipc(*app, invoke, table); });
    return future;
  };
  testing::internal::CaptureStderr();
  auto a = run("throws", Json::array());
  auto b = run("type-error", parse(R"(["x"])"));
  auto c = run("fine", parse("[42]"));
  // All three are waited on, so one branch's exception cannot hold back or spoil the others.
  Reply ra = a.get(), rb = b.get(), rc = c.get();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(ra.ok);
  // The rejection names the channel and carries the exception's message.
  EXPECT_EQ(ra.error, "The request failed unexpectedly (throws): boom");
  EXPECT_FALSE(rb.ok);
  // Only the prefix is checked, since the rest is the JSON library's own message text.
  EXPECT_EQ(rb.error.rfind("The request failed unexpectedly (type-error): ", 0), 0u) << rb.error;
  ASSERT_TRUE(rc.ok);
  EXPECT_EQ(rc.value, 42);
  // The failure is also logged to standard error with the channel name.
  EXPECT_NE(err.find("ipc call throws failed: boom"), std::string::npos);
  // The runtime and the real channels go on.
  EXPECT_EQ(value_of("get-app-info")["poweredBy"], "Lumarion Systems Limited");
}

TEST(FontList, FinishingRules) {
  using lumarion::finish_font_list;
  // The cases show a stable sort that ignores ASCII case, then removal of equal neighbours only,
  // so "Arial", "arial", "Arial" keeps all three; names starting with a dot are dropped; non-ASCII
  // letters sort after ASCII by byte; a prefix sorts before its longer name; the empty name is
  // kept and comes first.
  struct Case {
    std::vector<std::string> scanned;
    std::vector<std::string> expected;
  } cases[] = {
      {{"Arial", "Arial", "Arial", "Arial"}, {"Arial"}},
      {{"Arial", "arial", "Arial"}, {"Arial", "arial", "Arial"}},
      {{"arial", "Arial"}, {"arial", "Arial"}},
      {{"Courier New", "Comic Sans MS"}, {"Comic Sans MS", "Courier New"}},
      {{"Segoe UI Emoji", "Segoe UI"}, {"Segoe UI", "Segoe UI Emoji"}},
      {{"Zapfino", "zapf dingbats"}, {"zapf dingbats", "Zapfino"}},
      {{".Hidden", "Öffentlich", "Oz", "ÉCOLE", "école"}, {"Oz", "ÉCOLE", "école", "Öffentlich"}},
      {{"", "B"}, {"", "B"}},
      {{".SF NS", ".Other"}, lumarion::fallback_font_families()},
      {{}, {"Arial", "Courier New", "Georgia", "Helvetica", "Helvetica Neue", "Times New Roman", "Verdana"}},
  };
  for (const auto& c : cases) EXPECT_EQ(finish_font_list(c.scanned), c.expected) << testing::PrintToString(c.scanned);
}

TEST(FontList, EmptyFontDatabaseGivesTheFallback) {
  testutil::TempDir dir;
  // A fontconfig file whose only font folder holds nothing, with its own cache folder, so the scan
  // finds no fonts.
  testutil::write_file(dir / "fonts.conf",
                       "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
                       "  <dir>" + (dir / "no-fonts").string() + "</dir>\n  <cachedir>" +
                           (dir / "cache").string() + "</cachedir>\n</fontconfig>\n");
  // The old value is kept so it can be restored afterwards.
  const char* old = std::getenv("FONTCONFIG_FILE");
  std::string saved = old ? old : "";
  ::setenv("FONTCONFIG_FILE", (dir / "fonts.conf").c_str(), 1);
  auto names = lumarion::list_system_fonts();
  // Restoring or unsetting the variable keeps later tests on the system's font configuration.
  if (old)
    ::setenv("FONTCONFIG_FILE", saved.c_str(), 1);
  else
    ::unsetenv("FONTCONFIG_FILE");
  EXPECT_EQ(names, lumarion::fallback_font_families());
}

}  // namespace
}  // namespace coretest
