// Verse display and output events: the payload, which windows get which
// event in which order, lastVerse, clearing and the chroma key.
#include "output_test_support.h"

#include <atomic>
#include <thread>

namespace outputtest {
namespace {

Json john_3_16() {
  return Json::parse(R"({"translationId":"eng_kjv","translationShortName":"KJV","bookId":"JHN",)"
                     R"("bookName":"John","chapter":3,"verse":16,"text":"For God so loved the world",)"
                     R"("reference":"page label","compare":[{"translationId":"eng_web"}]})");
}

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

class OutputEvents : public OutputTest {
 protected:
  void SetUp() override {
    OutputTest::SetUp();
    open_main();
  }
  void project_on_display() {
    ok("set-live-display", Json::array({kDisplay1Id}));
    ok("toggle-live-window", Json::array({true}));
    sh().clear_events();
  }
  void project_virtual() {
    ok("set-live-display", Json::array({"virtual"}));
    sh().clear_events();
  }
};

TEST_F(OutputEvents, SendToLiveCompletesThePayloadAndStoresTheRequest) {
  project_on_display();
  const Json request = john_3_16();
  EXPECT_EQ(ok("send-to-live", Json::array({request})), nullptr);

  EXPECT_EQ(routes(), (Routes{{"live", "display-verse"}, {"main", "update-live"}}));
  const Json display = sh().events()[0].payload;
  EXPECT_EQ(sh().events()[1].payload, display);
  EXPECT_EQ(display["chapter"], 3);
  EXPECT_EQ(display["reference"], "John 3:16");  // replaces the page's text, in place
  EXPECT_EQ(display["styles"], shared().settings.lock()->styles());
  EXPECT_EQ(keys_of(display), (std::vector<std::string>{"translationId", "translationShortName", "bookId", "bookName",
                                                       "chapter", "verse", "text", "reference", "compare", "styles"}));
  EXPECT_EQ(display["compare"], request["compare"]);
  // lastVerse is the request as sent, without the additions, and on disk.
  EXPECT_EQ(config()["lastVerse"], request);

  // The short-name setting is read for the label.
  ok("set-app-state", Json::array({Json{{"showTranslationShortNameInReference", true}}}));
  sh().clear_events();
  ok("send-to-live", Json::array({request}));
  EXPECT_EQ(sh().events()[0].payload["reference"], "John 3:16 (KJV)");
}

TEST_F(OutputEvents, ChapterComesFromChapterThenChapterNumber) {
  struct Case {
    const char* request;
    Json chapter;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {R"({"bookName":"Psalms","chapterNumber":5,"verse":1})", 5,
       {"bookName", "chapterNumber", "verse", "chapter", "reference", "styles"}},
      {R"({"chapter":null,"chapterNumber":5})", nullptr, {"chapter", "chapterNumber", "reference", "styles"}},
      {R"({"bookName":"Genesis"})", nullptr, {"bookName", "chapter", "reference", "styles"}},
      {R"({"styles":"old","chapter":"7","reference":1})", "7", {"styles", "chapter", "reference"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    sh().clear_events();
    ok("send-to-preview", Json::array({Json::parse(c.request)}));
    ASSERT_EQ(routes(), (Routes{{"main", "update-preview"}}));
    const Json payload = sh().events()[0].payload;
    EXPECT_EQ(payload["chapter"], c.chapter);
    EXPECT_TRUE(payload["reference"].is_string());
    EXPECT_TRUE(payload["styles"].is_object());
    EXPECT_EQ(keys_of(payload), c.keys);
    EXPECT_EQ(config()["lastVerse"], Json::parse(c.request));
  }
}

TEST_F(OutputEvents, OutputLabelsFollowTargetProjectingAndNdi) {
  const Json request = john_3_16();
  auto sent = [&] {
    sh().clear_events();
    ok("send-to-live", Json::array({request}));
    return routes();
  };
  // Not projecting, no NDI: only the operator window hears of it.
  EXPECT_EQ(sent(), (Routes{{"main", "update-live"}}));
  EXPECT_EQ(config()["lastVerse"], request);

  ok("set-live-display", Json::array({kDisplay1Id}));  // chosen but not on
  EXPECT_EQ(sent(), (Routes{{"main", "update-live"}}));

  project_virtual();
  EXPECT_EQ(sent(), (Routes{{"virtual", "display-verse"}, {"main", "update-live"}}));

  open_ndi(true);
  EXPECT_EQ(sent(), (Routes{{"virtual", "display-verse"}, {"ndi", "display-verse"}, {"main", "update-live"}}));

  // A target window that is gone drops out; ndi still gets the event.
  ASSERT_TRUE(sh().close("virtual").ok());
  EXPECT_EQ(sent(), (Routes{{"ndi", "display-verse"}, {"main", "update-live"}}));

  // NDI running with no target.
  ok("set-live-display", Json::array({nullptr}));
  EXPECT_EQ(sent(), (Routes{{"ndi", "display-verse"}, {"main", "update-live"}}));
  Json state = ok("get-live-output-state");
  EXPECT_EQ(state["ndiActive"], true);

  // The preview never reaches an output window.
  project_on_display();
  sh().clear_events();
  ok("send-to-preview", Json::array({request}));
  EXPECT_EQ(routes(), (Routes{{"main", "update-preview"}}));
}

TEST_F(OutputEvents, NonObjectRequestsPassThroughUnchanged) {
  project_on_display();
  ok("send-to-live", Json::array({john_3_16()}));
  ASSERT_TRUE(config().contains("lastVerse"));
  sh().clear_events();
  // No argument: null goes out as it is and lastVerse is removed.
  EXPECT_EQ(ok("send-to-live"), nullptr);
  ASSERT_EQ(routes(), (Routes{{"live", "display-verse"}, {"main", "update-live"}}));
  EXPECT_EQ(sh().events()[0].payload, nullptr);
  EXPECT_EQ(sh().events()[1].payload, nullptr);
  EXPECT_FALSE(config().contains("lastVerse"));

  for (Json value : {Json(7), Json("John 3:16"), Json::array({1, 2}), Json(false)}) {
    sh().clear_events();
    ok("send-to-preview", Json::array({value}));
    EXPECT_EQ(sh().events()[0].payload, value);
    EXPECT_EQ(config()["lastVerse"], value);
  }
}

TEST_F(OutputEvents, ClearChannelsReachMainThenTheOutputs) {
  open_ndi(true);
  project_on_display();
  const Json styles = shared().settings.lock()->styles();
  struct Case {
    const char* channel;
    Routes routes;
  };
  const Case cases[] = {
      {"clear-preview-output", {{"main", "clear-preview-output"}}},
      {"clear-live-output", {{"main", "clear-live-output"}, {"live", "clear-live-output"}, {"ndi", "clear-live-output"}}},
      {"clear-output", {{"main", "clear-output"}, {"live", "clear-output"}, {"ndi", "clear-output"}}},
  };
  for (const auto& c : cases) {
    sh().clear_events();
    EXPECT_EQ(ok(c.channel, Json::array({"ignored"})), nullptr);
    EXPECT_EQ(routes(), c.routes) << c.channel;
    for (const auto& e : sh().events()) EXPECT_EQ(e.payload, Json({{"styles", styles}})) << c.channel;
  }
  // Not projecting: only main (and ndi while it runs).
  ok("toggle-live-window", Json::array({false}));
  sh().clear_events();
  ok("clear-output");
  EXPECT_EQ(routes(), (Routes{{"main", "clear-output"}, {"ndi", "clear-output"}}));
}

TEST_F(OutputEvents, ToggleChromaStoresTheValueAsSentAndTellsTheWindows) {
  project_virtual();
  open_ndi(false);  // exists, not running: styles-changed only
  for (Json value : {Json(true), Json("green")}) {
    sh().clear_events();
    ASSERT_TRUE(lumarion::toggle_chroma(app(), shared(), value));
    EXPECT_EQ(config()["styles"]["output"]["chroma"], value);
    EXPECT_EQ(routes(), (Routes{{"main", "styles-changed"},
                                {"live", "styles-changed"},
                                {"virtual", "styles-changed"},
                                {"ndi", "styles-changed"},
                                {"virtual", "toggle-chroma"}}));
    EXPECT_EQ(sh().events()[0].payload["output"]["chroma"], value);
    EXPECT_EQ(sh().events()[4].payload, value);
  }
}

// An output window that appears shows what is live, whatever the stored
// lastVerse says; one already shown is not sent the verse again.
TEST_F(OutputEvents, AnOutputThatAppearsShowsWhatIsLive) {
  const Json genesis = Json::parse(R"({"bookId":"GEN","bookName":"Genesis","chapter":1,"verse":1})");
  // (window, event, reference or "") of the verse and clear events to the outputs.
  auto shown = [&](const std::string& channel, Json args) {
    sh().clear_events();
    ok(channel, std::move(args));
    std::vector<std::string> out;
    for (const auto& e : sh().events()) {
      if (e.window == "main" || (e.event != "display-verse" && e.event != "clear-live-output")) continue;
      std::string line = e.window + " " + e.event;
      if (e.payload.contains("reference")) line += " " + e.payload["reference"].get<std::string>();
      if (e.event == "display-verse") EXPECT_EQ(e.payload["styles"], shared().settings.lock()->styles());
      out.push_back(line);
    }
    return out;
  };
  using Lines = std::vector<std::string>;
  ok("send-to-live", Json::array({john_3_16()}));  // nothing shows it yet
  ok("send-to-preview", Json::array({genesis}));   // lastVerse is now Genesis

  EXPECT_EQ(shown("set-live-display", Json::array({"virtual"})), Lines{"virtual display-verse John 3:16"});
  // Already shown: chosen again, resized (a profile load does both), nothing more.
  EXPECT_EQ(shown("set-live-display", Json::array({"virtual"})), Lines{});
  EXPECT_EQ(shown("resize-live-output", Json::array({1280, 720})), Lines{});
  EXPECT_EQ(shown("toggle-live-window", Json::array({true})), Lines{});
  EXPECT_FALSE(window("virtual").focused) << "the operator keeps the keyboard";

  // Hidden while another verse went live, shown again: that verse.
  ok("toggle-live-window", Json::array({false}));
  ok("send-to-live", Json::array({genesis}));
  EXPECT_EQ(shown("toggle-live-window", Json::array({true})), Lines{"virtual display-verse Genesis 1:1"});
  // Hidden while live was cleared: the old verse goes.
  ok("toggle-live-window", Json::array({false}));
  ok("clear-live-output");
  EXPECT_EQ(shown("toggle-live-window", Json::array({true})), Lines{"virtual clear-live-output"});

  // The display output the same way; moving it between displays is no appearance.
  ok("send-to-live", Json::array({john_3_16()}));
  EXPECT_EQ(shown("set-live-display", Json::array({kDisplay1Id})), Lines{"live display-verse John 3:16"});
  EXPECT_EQ(shown("toggle-live-window", Json::array({true})), Lines{});
  const Json second = lumarion::display_id(monitor("SECOND", 1920, 0, 2560, 1440, 1.5));
  EXPECT_EQ(shown("set-live-display", Json::array({second})), Lines{});
  ok("toggle-live-window", Json::array({false}));
  ok("clear-output");
  EXPECT_EQ(shown("toggle-live-window", Json::array({true})), Lines{"live clear-live-output"});
  EXPECT_FALSE(window("live").focused);
}

// Calls from many tasks at once: no deadlock between the output, NDI and
// settings locks, and every call still answers.
TEST_F(OutputEvents, ConcurrentCallsAllAnswer) {
  open_ndi(true);
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  const char* channels[] = {"send-to-live", "set-live-display", "toggle-live-window", "get-live-output-state",
                            "clear-output", "resize-live-output", "get-displays", "send-to-preview"};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 16; ++i) {
        std::string channel = channels[(t + i) % 8];
        Json args = Json::array();
        if (channel == "set-live-display") args.push_back(i % 2 ? Json("virtual") : Json(kDisplay1Id));
        if (channel == "toggle-live-window") args.push_back(i % 3 != 0);
        if (channel == "resize-live-output") args = Json::array({1280 + i, 720});
        if (channel == "send-to-live" || channel == "send-to-preview") args.push_back(john_3_16());
        auto r = lumarion::dispatch(app(), "main", shared(), channel, args);
        if (r.ok()) answered++;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(answered.load(), 8 * 16);
}

}  // namespace
}  // namespace outputtest
