/*
 * Tests the settings Store: loading config.json, falling back to a legacy file and moving
 * unreadable files aside, the exact text it writes, and where keys land after set, remove and
 * merge. Further tests cover the depth limit, the derived app state, style defaults and merging,
 * and the background writer. A typical test writes a starting file into a TempDir, loads a Store,
 * makes a change and waits on the ticket from saved() before reading the file back. The crash test
 * forks children that save in a loop, kills them at random moments, and checks that the file still
 * parses as an object.
 */
#include "store.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <thread>
#include <vector>

namespace lumarion {
namespace {

using testutil::read_file;
using testutil::TempDir;
using testutil::write_file;

// Shorthand so the case tables can hold JSON as text.
Json parse(const std::string& text) { return Json::parse(text); }

// True only when the text parses within the reader's limits and yields an object. The load test
// uses this to decide whether a row's config counts as broken, meaning it should be moved aside
// with a warning.
bool parse_limited_object(const std::string& text) {
  auto parsed = rt::parse_limited(text);
  return parsed.value && parsed.value->is_object();
}

// Writes the text as config.json and loads it with no legacy path.
Store load_with(const TempDir& dir, const std::string& config_text) {
  write_file(dir / "config.json", config_text);
  return Store::load(dir / "config.json", std::nullopt);
}

TEST(StoreFile, WritesTheDocumentInItsFormat) {
  TempDir dir;
  Store store = load_with(dir,
                          R"({"b":1,"a":{},"list":[],"nested":{"x":[1,2.5,{"y":null}]},)"
                          R"("text":"G\u00e9n\u00e8se \"q\" \\ \u001e","big":18446744073709551615,)"
                          R"("float":1280.0,"small":1.45})");
  // The set schedules a save; waiting on its ticket makes the file final before it is read.
  ASSERT_TRUE(store.set("liveDisplayId", 2));
  ASSERT_TRUE(store.saved().wait());
  // The expected text uses a two-space indent and ": " separators. Empty containers are written as
  // {} and [], non-ASCII is written raw while control character 0x1e is escaped, the largest
  // uint64 and 1280.0 keep their written form, and the new key comes last.
  EXPECT_EQ(read_file(dir / "config.json"),
            "{\n"
            "  \"b\": 1,\n"
            "  \"a\": {},\n"
            "  \"list\": [],\n"
            "  \"nested\": {\n"
            "    \"x\": [\n"
            "      1,\n"
            "      2.5,\n"
            "      {\n"
            "        \"y\": null\n"
            "      }\n"
            "    ]\n"
            "  },\n"
            "  \"text\": \"Génèse \\\"q\\\" \\\\ \\u001e\",\n"
            "  \"big\": 18446744073709551615,\n"
            "  \"float\": 1280.0,\n"
            "  \"small\": 1.45,\n"
            "  \"liveDisplayId\": 2\n"
            "}");
  // A successful save leaves no temporary file behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "config.json.tmp"));
}

// Removing a key moves the current last key into its slot: removing liveDisplayId from a,
// liveDisplayId, b, c gives a, c, b. Setting null counts as removal, while replacing a value keeps
// its position.
TEST(StoreFile, RemovalMovesTheLastKeyIntoThePlace) {
  struct Case {
    const char* name;
    const char* before;
    void (*change)(Store&);
    const char* after;
  } cases[] = {
      {"set null", R"({"a":1,"liveDisplayId":2,"b":3,"c":4})",
       [](Store& s) { (void)s.set("liveDisplayId", nullptr); }, R"({"a":1,"c":4,"b":3})"},
      {"remove", R"({"a":1,"liveDisplayId":2,"b":3,"c":4})", [](Store& s) { (void)s.remove("liveDisplayId"); },
       R"({"a":1,"c":4,"b":3})"},
      {"remove last", R"({"a":1,"b":3})", [](Store& s) { (void)s.remove("b"); }, R"({"a":1})"},
      {"remove absent", R"({"a":1,"b":3})", [](Store& s) { (void)s.remove("z"); }, R"({"a":1,"b":3})"},
      {"replace keeps place", R"({"a":1,"b":3})", [](Store& s) { (void)s.set("a", "x"); },
       R"({"a":"x","b":3})"},
      {"merge in order", R"({"lastChapter":1,"aiTtsEnabled":true,"q":0,"z":9})",
       [](Store& s) { (void)s.merge_state(parse(R"({"lastChapter":3,"aiTtsEnabled":null,"new":[1]})")); },
       R"({"lastChapter":3,"z":9,"q":0,"new":[1]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Store store = load_with(dir, c.before);
    c.change(store);
    ASSERT_TRUE(store.saved().wait());
    // settings_file_text renders the expected document in the writer's format, so both the file
    // and memory are checked against the same object.
    EXPECT_EQ(read_file(dir / "config.json"), settings_file_text(parse(c.after)));
    EXPECT_EQ(rt::to_compact(store.stored()), rt::to_compact(parse(c.after)));
  }
}

TEST(StoreFile, MergeStateAcceptsAnyKeyAndRestoresDefaultsOnRemoval) {
  TempDir dir;
  Store store = load_with(dir, R"({"aiTtsEnabled":true})");
  // app_state reports the stored value; after the null removes it, the default false is reported
  // instead.
  EXPECT_EQ(store.app_state()["aiTtsEnabled"], true);
  ASSERT_TRUE(store.merge_state(parse(R"({"lastChapter":3,"aiTtsEnabled":null,"styles":{"ui":{"text":"#000"}}})")));
  Json state = store.app_state();
  EXPECT_EQ(state["aiTtsEnabled"], false);
  EXPECT_EQ(state["lastChapter"], 3);
  EXPECT_EQ(store.styles()["ui"]["text"], "#000");
  // Styles lay the stored partial over the defaults, so untouched members such as themeId keep
  // their default.
  EXPECT_EQ(store.styles()["ui"]["themeId"], "sanctuary");

  // An empty partial still writes the file.
  TempDir empty;
  Store fresh = Store::load(empty / "config.json", std::nullopt);
  // A missing file is not created at load; only a change writes it.
  EXPECT_FALSE(std::filesystem::exists(empty / "config.json"));
  ASSERT_TRUE(fresh.merge_state(Json::object()));
  ASSERT_TRUE(fresh.saved().wait());
  // An empty document is written as "{}" with no line break inside.
  EXPECT_EQ(read_file(empty / "config.json"), "{}");
}

// The files of a settings folder by name, broken-file copies under one name.
std::vector<std::string> settings_files(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with("config.json.broken-")) name = "config.json.broken-*";
    names.push_back(name);
  }
  // directory_iterator yields entries in unspecified order, so the names are sorted before
  // comparison.
  std::sort(names.begin(), names.end());
  return names;
}

// config and legacy are nullopt when that file is absent. "too deep" nests 200 arrays, past the
// reader's limit, so it counts as broken like the other malformed rows.
TEST(StoreLoad, BrokenOrMissingFilesStartEmptyOrFromLegacy) {
  struct Case {
    const char* name;
    std::optional<std::string> config;  // nullopt: no file
    std::optional<std::string> legacy;
    const char* expected;               // stored document
    bool config_written_at_load;
  } cases[] = {
      {"no files", std::nullopt, std::nullopt, "{}", false},
      {"array", std::string("[1, 2]"), std::nullopt, "{}", false},
      {"truncated", std::string(R"({"a": 1, "b": [)"), std::nullopt, "{}", false},
      {"not utf-8", std::string("{\"a\": \"\xff\xfe\"}"), std::nullopt, "{}", false},
      {"trailing garbage", std::string(R"({"a": 1} x)"), std::nullopt, "{}", false},
      {"empty", std::string(""), std::nullopt, "{}", false},
      {"too deep", std::string(std::string(200, '[') + std::string(200, ']')), std::nullopt, "{}", false},
      {"legacy copied", std::nullopt, std::string(R"({"lastChapter": 7})"), R"({"lastChapter":7})", true},
      // The broken file is moved aside, so the legacy settings are copied over.
      {"broken config uses legacy", std::string("nope"), std::string(R"({"x": 1})"), R"({"x":1})", true},
      {"config wins", std::string(R"({"y": 2})"), std::string(R"({"x": 1})"), R"({"y":2})", false},
      {"empty legacy", std::nullopt, std::string("{}"), "{}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto config = dir / "config.json";
    // The legacy path sits inside the same TempDir, so the test never touches real settings.
    auto legacy = dir / "Lumarion Bible App" / "config.json";
    if (c.config) write_file(config, *c.config);
    if (c.legacy) write_file(legacy, *c.legacy);
    // stderr is captured so the "is unreadable" warning can be required for broken files and ruled
    // out for every other row.
    testing::internal::CaptureStderr();
    Store store = Store::load(config, c.legacy ? std::optional(legacy) : std::nullopt);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rt::to_compact(store.stored()), rt::to_compact(parse(c.expected)));
    // Uses the same readability rule as parse_limited_object, so the file and warning checks below
    // follow the row's text.
    const bool broken = c.config && !parse_limited_object(*c.config);
    // config.json is expected in one of three states: rewritten from legacy at load, left byte for
    // byte when it was readable, or absent because it was missing or moved aside. The "empty
    // legacy" row yields {} but writes nothing.
    if (c.config_written_at_load)
      EXPECT_EQ(read_file(config), settings_file_text(parse(c.expected)));
    else if (c.config && !broken)
      EXPECT_EQ(read_file(config), *c.config);
    else
      EXPECT_FALSE(std::filesystem::exists(config));
    if (broken) {
      EXPECT_NE(err.find("is unreadable"), std::string::npos) << err;
      auto files = settings_files(dir.path());
      EXPECT_NE(std::find(files.begin(), files.end(), "config.json.broken-*"), files.end());
    } else {
      EXPECT_EQ(err, "");
    }
    if (c.legacy) {
      EXPECT_EQ(read_file(legacy), *c.legacy);  // the legacy file is never moved
    }
  }
}

TEST(StoreLoad, BrokenFileIsKeptAsideAndNeverOverwritten) {
  // The document, styles and output are three levels, so 126 arrays reach 129 levels, one past the
  // read limit of 128.
  const std::string too_deep = R"({"styles":{"output":{"chroma":)" + std::string(126, '[') +
                               std::string(126, ']') + "}}}";
  for (const std::string& broken : {std::string("[1, 2]"), std::string("{\"a\": 1,"), too_deep}) {
    SCOPED_TRACE(broken.substr(0, 40));
    TempDir dir;
    testing::internal::CaptureStderr();
    Store store = load_with(dir, broken);
    std::string err = testing::internal::GetCapturedStderr();
    // After the broken file is moved aside, the next save writes a fresh file that holds only the
    // new key.
    ASSERT_TRUE(store.set("lastChapter", 2));
    ASSERT_TRUE(store.saved().wait());
    EXPECT_EQ(read_file(dir / "config.json"), "{\n  \"lastChapter\": 2\n}");
    ASSERT_EQ(settings_files(dir.path()), (std::vector<std::string>{"config.json", "config.json.broken-*"}));
    std::filesystem::path aside;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      if (entry.path().filename() != "config.json") aside = entry.path();
    EXPECT_EQ(read_file(aside), broken);
    // The warning names the path of the copy that was set aside.
    EXPECT_NE(err.find(aside.string()), std::string::npos) << err;
  }
}

TEST(StoreLoad, BrokenCopiesNeverReplaceEachOther) {
  TempDir dir;
  const auto config = dir / "config.json";
  // Three successive loads of three unreadable files. Each copy gets its own name, so all three
  // texts survive.
  for (const char* text : {"one", "two", "three"}) {
    write_file(config, text);
    testing::internal::CaptureStderr();
    (void)Store::load(config, std::nullopt);
    (void)testing::internal::GetCapturedStderr();
  }
  std::vector<std::string> kept;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) kept.push_back(read_file(entry.path()));
  std::sort(kept.begin(), kept.end());
  // The sorted texts are "one", "three", "two", showing that no copy replaced another.
  EXPECT_EQ(kept, (std::vector<std::string>{"one", "three", "two"}));
}

TEST(StoreLoad, LegacyFolderNamedConfigJsonIsIgnored) {
  TempDir dir;
  // A directory at the legacy path is not read: the store starts empty and nothing is written.
  std::filesystem::create_directories(dir / "legacy" / "config.json");
  Store store = Store::load(dir / "config.json", dir / "legacy" / "config.json");
  EXPECT_TRUE(store.stored().empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "config.json"));
}

TEST(StoreSave, FailureIsReportedAndTheNextSaveWritesEverything) {
  TempDir dir;
  // A file where the settings folder should be: every write fails.
  write_file(dir / "blocked", "");
  // The parent "blocked" is a regular file, so no file can be created beneath it.
  auto path = dir / "blocked" / "config.json";
  Store store = Store::load(path, std::nullopt);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(store.set("first", 1));
  auto failed = store.saved().wait();
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(failed);
  // rfind(..., 0) == 0 checks that the error starts with this prefix and the path.
  EXPECT_EQ(failed.error().rfind("Could not save settings to " + path.string() + ": ", 0), 0u) << failed.error();
  EXPECT_NE(err.find(failed.error()), std::string::npos) << err;
  // The failed save does not undo the change in memory.
  EXPECT_EQ(store.get("first"), Json(1));  // kept in memory

  // Every changing operation's save answers the failure.
  testing::internal::CaptureStderr();
  // Removing an absent key still succeeds and schedules a save, whose ticket reports the same
  // failure.
  EXPECT_TRUE(store.remove("zzz"));
  EXPECT_FALSE(store.saved().wait());
  EXPECT_TRUE(store.merge_state(parse(R"({"third":3})")));
  EXPECT_FALSE(store.saved().wait());
  EXPECT_TRUE(store.set_styles(parse(R"({"ui":{"text":"#000"}})")));
  EXPECT_FALSE(store.saved().wait());
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(store.styles()["ui"]["text"], "#000");

  // Once the obstacle is gone, one save writes the whole in-memory document, including changes
  // whose own saves failed.
  std::filesystem::remove(dir / "blocked");
  ASSERT_TRUE(store.set("second", 2));
  EXPECT_TRUE(store.saved().wait());
  // Compared as parsed JSON; the styles entry is the complete merged object that set_styles
  // stored.
  EXPECT_EQ(parse(read_file(path)), parse(R"({"first":1,"third":3,"styles":)" +
                                          rt::to_compact(store.styles()) + R"(,"second":2})"));
}

TEST(StoreSave, FailedRenameLeavesTheTemporaryFileAndTheOldSettings) {
  TempDir dir;
  // A non-empty directory stands at config.json, so the final rename over it fails.
  std::filesystem::create_directories(dir / "config.json" / "inside");  // cannot be replaced
  Store store = Store::load(dir / "config.json", std::nullopt);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(store.set("a", 1));
  EXPECT_FALSE(store.saved().wait());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Could not save settings"), std::string::npos);
  // The temporary file was written before the rename failed, so it remains and holds the new
  // document.
  EXPECT_EQ(read_file(dir / "config.json.tmp"), "{\n  \"a\": 1\n}");
}

// Nested arrays `levels` deep.
Json nested(int levels) {
  // One array per level: nested(1) is [] and nested(3) is [[[]]].
  Json value = Json::array();
  for (int i = 1; i < levels; ++i) value = Json::array({std::move(value)});
  return value;
}

// Wraps a value as {"output":{"chroma":value}}, the shape of a styles patch.
Json chroma(Json value) { return Json{{"output", {{"chroma", std::move(value)}}}}; }

// Drops the merged value from set_styles so those rows fit the same Status-returning case table.
rt::Status status_of(const rt::Result<Json>& r) {
  if (!r) return rt::err(r.error());
  return rt::ok_status();
}

TEST(StoreLimits, ValueTooDeepToReadBackIsRefusedAndNothingChanges) {
  // The file is read back with a limit of 128 levels, the document itself
  // being the first.
  struct Case {
    const char* name;
    std::function<rt::Status(Store&)> change;
    // Rows at the limit put the document plus 127 arrays at 128 levels and must read back. Rows
    // past the limit use 128 arrays, reach 129 levels and must be refused.
    bool stored;
  } cases[] = {
      {"set at the limit", [](Store& s) { return s.set("k", nested(127)); }, true},
      {"set past the limit", [](Store& s) { return s.set("k", nested(128)); }, false},
      {"merge at the limit", [](Store& s) { return s.merge_state(Json{{"k", nested(127)}}); }, true},
      {"merge past the limit", [](Store& s) { return s.merge_state(Json{{"ok", 1}, {"k", nested(128)}}); }, false},
      // styles -> output -> chroma: three levels above the value.
      {"style member at the limit", [](Store& s) { return status_of(s.set_styles(chroma(nested(125)))); }, true},
      {"style member past the limit", [](Store& s) { return status_of(s.set_styles(chroma(nested(126)))); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Store store = load_with(dir, R"({"kept":1})");
    const std::string before = read_file(dir / "config.json");
    auto result = c.change(store);
    if (c.stored) {
      ASSERT_TRUE(result) << result.error();
      ASSERT_TRUE(store.saved().wait());
      testing::internal::CaptureStderr();
      Store again = Store::load(dir / "config.json", std::nullopt);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
      // Reloading with empty stderr shows the saved file reads back without being treated as
      // broken.
      EXPECT_EQ(again.stored(), store.stored());
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), "Settings value is nested too deeply to be stored.");
      // A refused change leaves memory and the file untouched; the merge row's "ok" key is not
      // applied on its own.
      EXPECT_EQ(rt::to_compact(store.stored()), R"({"kept":1})");
      EXPECT_EQ(read_file(dir / "config.json"), before);
    }
  }
}

TEST(StoreState, SpeechModelRule) {
  // Only the exact strings "medium.en-q5_0" and "small.en" are reported as stored. Any other
  // value, including a case variant, a number or null, is reported as "small.en". The providers
  // and llmModel are reported the same for every row.
  struct Case {
    const char* stored;
    const char* reported;
  } cases[] = {
      {R"({})", "small.en"},
      {R"({"sttModel":"medium.en-q5_0"})", "medium.en-q5_0"},
      {R"({"sttModel":"small.en"})", "small.en"},
      {R"({"sttModel":"base.en"})", "small.en"},
      {R"({"sttModel":"Medium.en-q5_0"})", "small.en"},
      {R"({"sttModel":5})", "small.en"},
      {R"({"sttModel":null})", "small.en"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    TempDir dir;
    Store store = load_with(dir, c.stored);
    Json state = store.app_state();
    EXPECT_EQ(state["sttModel"], c.reported);
    EXPECT_EQ(state["sttProvider"], "local-whisper");
    EXPECT_EQ(state["llmProvider"], "local-llm");
    EXPECT_EQ(state["llmModel"], "qwen2.5-7b-instruct");
  }
  // The stored value itself is left alone.
  TempDir dir;
  Store store = load_with(dir, "{}");
  ASSERT_TRUE(store.merge_state(parse(R"({"sttModel":"base.en"})")));
  EXPECT_EQ(store.app_state()["sttModel"], "small.en");
  // get returns the raw stored value, which the reported state replaces.
  EXPECT_EQ(store.get("sttModel"), Json("base.en"));
}

TEST(StoreState, DerivedAudioSwitches) {
  // The rows follow one rule. If audioReadScriptureEnabled is a bool it is used as stored;
  // otherwise it is true only when audioReadSearchEnabled is JSON true. Voice search is true when
  // audioVoiceSearchEnabled is JSON true, or when scripture is not a bool and
  // audioReadSearchEnabled is true. Read-search is reported as scripture or voice.
  struct Case {
    const char* stored;
    bool read_scripture, voice_search, read_search;
  } cases[] = {
      {R"({})", false, false, false},
      {R"({"audioReadSearchEnabled":true})", true, true, true},
      {R"({"audioVoiceSearchEnabled":true,"audioReadSearchEnabled":false})", false, true, true},
      {R"({"audioReadScriptureEnabled":true})", true, false, true},
      {R"({"audioReadScriptureEnabled":false,"audioReadSearchEnabled":true})", false, false, false},
      {R"({"audioReadScriptureEnabled":"yes","audioVoiceSearchEnabled":true})", false, true, true},
      {R"({"audioReadScriptureEnabled":"yes","audioReadSearchEnabled":true})", true, true, true},
      {R"({"audioReadScriptureEnabled":1,"audioReadSearchEnabled":"true"})", false, false, false},
      {R"({"audioReadScriptureEnabled":true,"audioVoiceSearchEnabled":true})", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    TempDir dir;
    Json state = load_with(dir, c.stored).app_state();
    EXPECT_EQ(state["audioReadScriptureEnabled"], c.read_scripture);
    EXPECT_EQ(state["audioVoiceSearchEnabled"], c.voice_search);
    EXPECT_EQ(state["audioReadSearchEnabled"], c.read_search);
  }
}

TEST(StoreState, KeyOrderAndStoredValues) {
  TempDir dir;
  Store store = load_with(dir,
                          R"({"zzz":1,"lastVerse":{"bookId":"JHN","verse":16},"history":null,)"
                          R"("translationId":"eng_web","bookmarks":[{"id":1}]})");
  Json state = store.app_state();
  std::vector<std::string> keys;
  for (auto it = state.begin(); it != state.end(); ++it) keys.push_back(it.key());
  // The state has 41 keys in a fixed order, whatever the order of the stored keys.
  ASSERT_EQ(keys.size(), 41u);
  EXPECT_EQ(keys.front(), "translationId");
  EXPECT_EQ(keys[14], "sttProvider");
  EXPECT_EQ(keys[39], "activeCompiledNoteId");
  EXPECT_EQ(keys.back(), "bookmarks");
  EXPECT_FALSE(state.contains("zzz"));  // only keys of the state are reported
  EXPECT_EQ(state["lastVerse"], parse(R"({"bookId":"JHN","verse":16})"));
  EXPECT_TRUE(state["history"].is_null());  // a stored null is taken as it is
  EXPECT_EQ(state["translationId"], "eng_web");
  EXPECT_EQ(state["bookmarks"], parse(R"([{"id":1}])"));
  // Keys missing from storage are reported with their defaults.
  EXPECT_EQ(state["comparisonTranslationIds"], parse(R"(["eng_kjv"])"));
  EXPECT_EQ(state["localSttPort"], 9090);
  // state_get reports the short-name switch tested next, false when nothing is stored.
  EXPECT_EQ(store.state_get(), false);
}

TEST(StoreState, ShortNameSwitchIsTrueOnlyForJsonTrue) {
  // Only JSON true turns the switch on; the string "true" and the number 1 do not.
  for (auto [stored, expected] : {std::pair{"{}", false},
                                  {R"({"showTranslationShortNameInReference":true})", true},
                                  {R"({"showTranslationShortNameInReference":"true"})", false},
                                  {R"({"showTranslationShortNameInReference":1})", false}}) {
    TempDir dir;
    EXPECT_EQ(load_with(dir, stored).state_get(), expected) << stored;
  }
}

TEST(StoreStyles, DefaultsAreComplete) {
  TempDir dir;
  // With no file, styles() returns the defaults alone.
  Json styles = Store::load(dir / "config.json", std::nullopt).styles();
  std::vector<std::string> sections;
  for (auto it = styles.begin(); it != styles.end(); ++it) sections.push_back(it.key());
  EXPECT_EQ(sections, (std::vector<std::string>{"reference", "scripture", "background", "output",
                                                "transitions", "ui"}));
  // Checks section sizes, and the order of the first and last keys, to catch dropped or reordered
  // default members.
  EXPECT_EQ(styles["reference"].size(), 20u);
  EXPECT_EQ(styles["scripture"].size(), 25u);
  EXPECT_EQ(styles["background"].size(), 10u);
  EXPECT_EQ(styles["ui"].size(), 27u);
  EXPECT_EQ(rt::to_compact(styles["output"]),
            R"({"width":1920,"height":1080,"displayId":null,"chroma":false,"ndi":false})");
  EXPECT_EQ(rt::to_compact(styles["transitions"]), R"({"intro":"fade","outro":"fade","durationMs":450})");
  EXPECT_EQ(styles["scripture"]["lineHeight"], 1.45);
  EXPECT_EQ(styles["scripture"].begin().key(), "fontFamily");
  EXPECT_EQ(std::prev(styles["ui"].end()).key(), "showLayoutGuides");
}

TEST(StoreStyles, MergeRules) {
  struct Case {
    const char* name;
    const char* stored;  // config.json
    const char* patch;
    const char* check_path;  // a JSON pointer into the result
    const char* expected;
  } cases[] = {
      {"section member", "{}", R"({"output":{"width":1280}})", "/output",
       R"({"width":1280,"height":1080,"displayId":null,"chroma":false,"ndi":false})"},
      {"non-object section ignored", "{}", R"({"output":5})", "/output",
       R"({"width":1920,"height":1080,"displayId":null,"chroma":false,"ndi":false})"},
      {"null stored as null", "{}", R"({"output":{"chroma":null}})", "/output/chroma", "null"},
      {"arrays replaced whole", R"({"styles":{"ui":{"list":[1,2,3]}}})", R"({"ui":{"list":[4]}})",
       "/ui/list", "[4]"},
      {"only one level deep", "{}", R"({"background":{"nested":{"a":1}}})", "/background/nested",
       R"({"a":1})"},
      {"other key replaced whole", R"({"styles":{"custom":{"a":1,"b":2}}})", R"({"custom":{"c":3}})",
       "/custom", R"({"c":3})"},
      {"stored non-object styles", R"({"styles":[]})", "null", "/output/width", "1920"},
      {"patch not an object", "{}", R"([1])", "/reference/fontSize", "32"},
      {"new member appended", "{}", R"({"ui":{"zNew":1}})", "/ui/zNew", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Store store = load_with(dir, c.stored);
    // value() requires success; set_styles returns the merged object.
    Json merged = store.set_styles(parse(c.patch)).value();
    ASSERT_TRUE(store.saved().wait());
    EXPECT_EQ(merged.at(Json::json_pointer(c.check_path)), parse(c.expected));
    // The stored styles become the complete merged object, and the file holds it.
    EXPECT_EQ(store.get("styles"), merged);
    EXPECT_EQ(parse(read_file(dir / "config.json"))["styles"], merged);
    EXPECT_EQ(store.styles(), merged);
  }
}

TEST(StoreStyles, MissingSectionIsAddedEmptyEvenForANonObjectPatch) {
  Json base = parse(R"({"a":1})");
  // The patch member "ui", a styles section, is not an object, so it is added as {}. The other key
  // "b" is copied as it is, and a base that is not an object comes back unchanged.
  EXPECT_EQ(rt::to_compact(merge_json(base, parse(R"({"ui":5,"b":2})"))), R"({"a":1,"ui":{},"b":2})");
  EXPECT_EQ(rt::to_compact(merge_json(parse("[1]"), parse(R"({"b":2})"))), "[1]");
}

// Changes do not wait for the disk; the writer keeps the newest document.
// Read while a burst is written, the file always parses and never goes back
// to an older document; waiting for any change of the burst means the file
// holds at least that change.
TEST(StoreWriter, ABurstOfChangesEndsWithTheNewestDocumentAndNeverGoesBack) {
  TempDir dir;
  Store store = Store::load(dir / "config.json", std::nullopt);
  ASSERT_TRUE(store.set("counter", 0));
  ASSERT_TRUE(store.saved().wait());

  std::atomic<bool> done{false};
  std::vector<std::string> faults;
  // Rereads the file continuously, recording any read that does not parse, lacks counter, or shows
  // a smaller counter than the read before. faults is read by the main thread only after join.
  std::thread reader([&] {
    std::int64_t last = -1;
    while (!done.load()) {
      auto parsed = rt::parse_limited(read_file(dir / "config.json"));
      if (!parsed.value || !parsed.value->contains("counter")) {
        faults.push_back("unreadable: " + parsed.error);
        continue;
      }
      const auto counter = (*parsed.value)["counter"].get<std::int64_t>();
      if (counter < last) faults.push_back(std::to_string(counter) + " after " + std::to_string(last));
      last = counter;
    }
  });
  const int kChanges = 2000;
  // The ticket taken at n == 10 must guarantee at least that change is on disk, although later
  // changes may also have landed.
  SaveTicket early;
  for (int n = 1; n <= kChanges; ++n) {
    (void)store.set("counter", n);
    if (n == 10) early = store.saved();
  }
  EXPECT_TRUE(early.wait());
  EXPECT_GE(parse(read_file(dir / "config.json"))["counter"].get<int>(), 10);
  EXPECT_TRUE(store.saved().wait());
  done = true;
  reader.join();
  // gtest builds the streamed message only when the check fails, so front() is never called on an
  // empty vector.
  EXPECT_TRUE(faults.empty()) << faults.front();
  EXPECT_EQ(read_file(dir / "config.json"), "{\n  \"counter\": " + std::to_string(kChanges) + "\n}");
}

TEST(StoreWriter, ChangesNobodyWaitedForAreOnDiskOnceTheStoreIsGone) {
  TempDir dir;
  {
    Store store = Store::load(dir / "config.json", std::nullopt);
    // Fifty changes with no wait; leaving the scope destroys the store, which is expected to write
    // the last one.
    for (int n = 0; n < 50; ++n) (void)store.set("lastVerse", Json{{"verse", n}});
  }
  EXPECT_EQ(parse(read_file(dir / "config.json"))["lastVerse"]["verse"], 49);
}

// Killing a process at any point of a save must leave a config.json that
// parses. Each child is forked from this test and saves in a loop until it is
// killed at a random moment.
[[noreturn]] void save_until_killed(const std::filesystem::path& path, int ready_fd, unsigned seed) {
  // Each child loads once. The payload length varies from 0 to 19999 characters, so saves differ
  // in size and the kill lands at different points of a write.
  Store store = Store::load(path, std::nullopt);
  std::mt19937 rng(seed);
  bool told = false;
  for (std::uint64_t n = 0;; ++n) {
    (void)store.set("counter", n);
    (void)store.set("payload", std::string(rng() % 20000, static_cast<char>('a' + n % 26)));
    (void)store.saved().wait();
    // The ready byte is sent once, after the first completed save, so the parent never kills a
    // child before the file exists.
    if (!told) {
      told = true;
      (void)!::write(ready_fd, "r", 1);
    }
  }
}

TEST(StoreCrash, KillsWhileSavingNeverLeaveABrokenFile) {
  // In memory: a kill tests the write-then-rename order, not the disk.
  TempDir dir(testutil::memory_temp_base());
  const auto path = dir / "config.json";
  std::mt19937 rng(12345);
  const int kKills = 200;
  for (int i = 0; i < kKills; ++i) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // In the child, save_until_killed never returns, so the child never reaches the parent's test
    // code.
    if (pid == 0) {
      ::close(fds[0]);
      save_until_killed(path, fds[1], static_cast<unsigned>(i));
    }
    ::close(fds[1]);
    char byte = 0;
    // Blocks until the child's first save completes.
    ASSERT_EQ(::read(fds[0], &byte, 1), 1) << "child did not start saving";
    ::close(fds[0]);
    // A random delay of up to 3 ms from a fixed seed spreads the kill over different moments of a
    // save.
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Confirms the child died from the signal rather than exiting on its own.
    ASSERT_TRUE(WIFSIGNALED(status));

    auto parsed = rt::parse_limited(read_file(path));
    ASSERT_TRUE(parsed.value && parsed.value->is_object()) << "kill " << i << ": " << parsed.error;
    // counter appears in every saved document, so a parsed object that lacks it would mean a save
    // was cut short.
    ASSERT_TRUE(parsed.value->contains("counter"));
  }
}

}  // namespace
}  // namespace lumarion
