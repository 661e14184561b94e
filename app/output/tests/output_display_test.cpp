// Displays and the live output target: ids, the display list, choosing a
// target, switching the output on and off, placing the windows, resizing.
#include "output_test_support.h"

namespace outputtest {
namespace {

using lumarion::display_id;
using lumarion::display_json;

// ---- ids and display objects ----

TEST(DisplayId, DependsOnNameAndSizeOnly) {
  const auto id = display_id(monitor("DISPLAY1", 0, 0, 1920, 1080));
  EXPECT_EQ(id, kDisplay1Id);
  EXPECT_EQ(display_id(monitor(std::nullopt, 0, 0, 1920, 1080)), 4016832250495509ULL);
  // Position and scale play no part.
  EXPECT_EQ(display_id(monitor("DISPLAY1", -2560, 300, 1920, 1080, 2.0)), id);
  // Another resolution, another id; the name is hashed as reported (untrimmed).
  EXPECT_NE(display_id(monitor("DISPLAY1", 0, 0, 3840, 2160)), id);
  EXPECT_NE(display_id(monitor("DISPLAY1 ", 0, 0, 1920, 1080)), id);
  EXPECT_NE(display_id(monitor("", 0, 0, 1920, 1080)), display_id(monitor(std::nullopt, 0, 0, 1920, 1080)));
  // Always below 2^52, so a double holds it exactly.
  for (const char* name : {"a", "HDMI-1", "DP-2", "Samsung LC27", "\xff\xfe", "Monitor #1"})
    for (std::uint32_t w : {640u, 1920u, 7680u}) EXPECT_LT(display_id(monitor(name, 0, 0, w, w / 2)), 1ULL << 52);
}

TEST(DisplayJson, LabelNameAndLogicalBounds) {
  struct Case {
    shell::Monitor m;
    std::size_t position;
    bool primary;
    Json name;
    std::string label;
    double width, height;
  };
  const Case cases[] = {
      {monitor("DISPLAY1", 0, 0, 2560, 1440, 1.5), 0, true, "DISPLAY1", "Display 1: DISPLAY1 \u2014 1707\u00d7960 (Primary)",
       2560 / 1.5, 960},
      {monitor(std::nullopt, 0, 0, 1366, 768, 1.25), 1, false, nullptr, "Display 2 \u2014 1093\u00d7614", 1092.8, 614.4},
      // White space, Unicode included, is trimmed; a blank name counts as none.
      {monitor("\u00a0 DELL U2720Q\t\u3000", 0, 0, 3840, 2160, 2), 2, false, "DELL U2720Q",
       "Display 3: DELL U2720Q \u2014 1920\u00d71080", 1920, 1080},
      {monitor(" \u2003 ", 0, 0, 800, 600), 0, false, nullptr, "Display 1 \u2014 800\u00d7600", 800, 600},
      // Placeholder names are dropped.
      {monitor("Monitor #2", 0, 0, 1024, 768), 3, false, nullptr, "Display 4 \u2014 1024\u00d7768", 1024, 768},
      // Ties round to the even neighbour: 1025/2 = 512.5 -> 512, 1027/2 = 513.5 -> 514.
      {monitor("TIE", 0, 0, 1025, 1027, 2), 0, false, "TIE", "Display 1: TIE \u2014 512\u00d7514", 512.5, 513.5},
  };
  for (const auto& c : cases) {
    auto primary = c.primary ? std::optional<std::uint64_t>(display_id(c.m)) : std::optional<std::uint64_t>(42);
    Json d = display_json(c.m, c.position, primary);
    SCOPED_TRACE(c.label);
    std::vector<std::string> keys;
    for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "label", "bounds", "isPrimary"}));
    EXPECT_EQ(d["id"], display_id(c.m));
    EXPECT_EQ(d["name"], c.name);
    EXPECT_EQ(d["label"], c.label);
    EXPECT_DOUBLE_EQ(d["bounds"]["width"].get<double>(), c.width);
    EXPECT_DOUBLE_EQ(d["bounds"]["height"].get<double>(), c.height);
    EXPECT_EQ(d["isPrimary"], c.primary);
  }
  // Negative positions divide like sizes; a zero scale gives no finite bounds.
  Json left = display_json(monitor("L", -1920, -200, 1920, 1080, 2), 0, std::nullopt);
  EXPECT_EQ(rt::to_compact(left["bounds"]), R"({"x":-960.0,"y":-100.0,"width":960.0,"height":540.0})");
  EXPECT_EQ(left["isPrimary"], false);
  // A name that is not UTF-8 keeps its bytes and still serialises.
  Json odd = display_json(monitor("\xff\xfe" "BAD\xc3 ", 0, 0, 640, 480), 0, std::nullopt);
  EXPECT_EQ(odd["name"].get<std::string>(), "\xff\xfe" "BAD\xc3");
  EXPECT_NO_THROW((void)rt::to_compact(odd));
  Json broken = display_json(monitor("Z", 0, 0, 100, 100, 0), 0, std::nullopt);
  EXPECT_EQ(rt::to_compact(broken["bounds"]), R"({"x":null,"y":null,"width":null,"height":null})");
}

// ---- get-displays ----

TEST_F(OutputTest, GetDisplaysListsInSystemOrderWithThePrimary) {
  start({monitor("LEFT", -1366, 0, 1366, 768, 1.25), monitor("DISPLAY1", 0, 0, 1920, 1080)}, 1);
  Json list = ok("get-displays");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["label"], "Display 1: LEFT \u2014 1093\u00d7614");
  EXPECT_EQ(list[0]["isPrimary"], false);
  EXPECT_EQ(list[1]["id"], kDisplay1Id);
  EXPECT_EQ(list[1]["label"], "Display 2: DISPLAY1 \u2014 1920\u00d71080 (Primary)");
  EXPECT_EQ(list[1]["isPrimary"], true);

  // Order changes do not change ids.
  start({monitor("DISPLAY1", 0, 0, 1920, 1080), monitor("LEFT", 1920, 0, 1366, 768)}, std::nullopt);
  Json again = ok("get-displays");
  EXPECT_EQ(again[0]["id"], list[1]["id"]);
  EXPECT_EQ(again[1]["id"], list[0]["id"]);
  EXPECT_EQ(again[0]["isPrimary"], false);  // no primary reported

  sh().set_monitor_error("display server went away");
  EXPECT_EQ(ok("get-displays"), Json::array());
}

// ---- set-live-display ----

TEST_F(OutputTest, SetLiveDisplayReadsTheTargetForms) {
  const std::string id = std::to_string(kDisplay1Id);
  // Each of these selects DISPLAY1 (a JSON number written with ".0" too).
  for (Json arg : {Json(kDisplay1Id), Json(static_cast<double>(kDisplay1Id)), Json(id), Json("+" + id)}) {
    SCOPED_TRACE(rt::to_compact(arg));
    ok("set-live-display", Json::array({nullptr}));
    Json reply = ok("set-live-display", Json::array({arg}));
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["displayId"], kDisplay1Id);
    EXPECT_TRUE(reply["displayId"].is_number_integer());
    EXPECT_EQ(config()["liveDisplayId"], kDisplay1Id);
    EXPECT_EQ(config()["styles"]["output"]["displayId"], kDisplay1Id);
  }
  // Each of these clears the target and switches projecting off.
  for (Json arg : {Json(" " + id), Json("3.5"), Json(3.5), Json("abc"), Json(""), Json("+"), Json("-"), Json(nullptr),
                   Json(true), Json::array({1}), Json::object(), Json(18446744073709551615ULL), Json(id + " ")}) {
    SCOPED_TRACE(rt::to_compact(arg));
    ok("set-live-display", Json::array({"virtual"}));
    Json reply = ok("set-live-display", Json::array({arg}));
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["displayId"], nullptr);
    EXPECT_EQ(reply["virtual"], false);
    EXPECT_FALSE(config().contains("liveDisplayId"));
    EXPECT_EQ(config()["styles"]["output"]["displayId"], nullptr);
    EXPECT_FALSE(shared().output_state.lock()->projecting);
    EXPECT_FALSE(window("virtual").visible);
  }
  // No argument at all counts as null.
  ok("set-live-display", Json::array({"virtual"}));
  EXPECT_EQ(ok("set-live-display")["displayId"], nullptr);
}

TEST_F(OutputTest, UnconnectedDisplayChangesNothing) {
  ok("set-live-display", Json::array({"virtual"}));
  const Json before = config();
  sh().clear_events();
  for (Json arg : {Json("-1"), Json(-1), Json(12345), Json(display_id(monitor("DISPLAY1", 0, 0, 3840, 2160)))}) {
    SCOPED_TRACE(rt::to_compact(arg));
    Json reply = ok("set-live-display", Json::array({arg}));
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["error"], "Selected display is not connected.");
    EXPECT_EQ(reply["displayId"], "virtual");
    EXPECT_EQ(reply["virtual"], true);
    // The reply carries the styles like every set-live-display reply.
    EXPECT_EQ(reply["styles"], shared().settings.lock()->styles());
    std::vector<std::string> keys;
    for (auto it = reply.begin(); it != reply.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"visible", "displayId", "projecting", "previewing", "virtual",
                                              "ndiActive", "ok", "error", "styles"}));
  }
  EXPECT_EQ(config(), before);
  EXPECT_TRUE(routes().empty());
  EXPECT_TRUE(window("virtual").visible);
}

TEST_F(OutputTest, ChoosingADisplayWaitsForTheOutputToBeSwitchedOn) {
  open_main();
  Json reply = ok("set-live-display", Json::array({kDisplay1Id}));
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["projecting"], false);
  EXPECT_FALSE(window("live").visible);
  // The new styles went to every window that exists, in the fixed order.
  EXPECT_EQ(routes(), (Routes{{"main", "styles-changed"}, {"live", "styles-changed"}}));
  EXPECT_EQ(sh().events()[0].payload["output"]["displayId"], kDisplay1Id);

  // The only show is the JSON value true.
  for (Json off : {Json("true"), Json(1), Json(nullptr), Json(false)}) {
    Json r = ok("toggle-live-window", Json::array({off}));
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(r["projecting"], false);
    EXPECT_FALSE(window("live").visible);
  }
  EXPECT_EQ(ok("toggle-live-window")["projecting"], false);

  Json on = ok("toggle-live-window", Json::array({true}));
  EXPECT_EQ(rt::to_compact(on),
            R"({"visible":true,"displayId":3192754594340662,"projecting":true,"previewing":false,)"
            R"("virtual":false,"ndiActive":false,"ok":true})");
  EXPECT_EQ(ok("get-live-output-state"), [&] {
    Json s = on;
    s.erase("ok");
    return s;
  }());

  ok("toggle-live-window", Json::array({false}));
  EXPECT_FALSE(window("live").visible);
  EXPECT_EQ(ok("get-live-output-state")["visible"], false);
}

TEST_F(OutputTest, LiveCoversTheChosenDisplay) {
  const auto second = monitor("SECOND", 1920, 0, 2560, 1440, 1.5);
  ok("set-live-display", Json::array({display_id(second)}));
  ok("toggle-live-window", Json::array({true}));
  auto live = window("live");
  EXPECT_TRUE(live.visible);
  ASSERT_TRUE(live.position.has_value());
  EXPECT_EQ(live.position->x, 1920);
  EXPECT_EQ(live.position->y, 0);
  // Physical pixels, whatever the scale factor.
  EXPECT_FALSE(live.size.logical);
  EXPECT_EQ(live.size.width, 2560);
  EXPECT_EQ(live.size.height, 1440);
  EXPECT_TRUE(live.always_on_top);
  EXPECT_TRUE(live.all_workspaces);
  EXPECT_TRUE(live.fullscreen);
  EXPECT_FALSE(live.focused);

  // Moving to another display leaves full screen first and lands there.
  ok("set-live-display", Json::array({kDisplay1Id}));
  live = window("live");
  EXPECT_TRUE(live.visible);
  EXPECT_EQ(live.position->x, 0);
  EXPECT_EQ(live.size.width, 1920);
  EXPECT_TRUE(live.fullscreen);

  // The same display at another resolution is another display: the stored
  // target no longer finds it and the output stays hidden.
  start({monitor("DISPLAY1", 0, 0, 3840, 2160), monitor("SECOND", 3840, 0, 2560, 1440)});
  EXPECT_EQ(ok("get-live-output-state")["displayId"], kDisplay1Id);
  Json r = ok("toggle-live-window", Json::array({true}));
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["projecting"], false);
  EXPECT_FALSE(window("live").visible);
  EXPECT_EQ(ok("set-live-display", Json::array({kDisplay1Id}))["error"], "Selected display is not connected.");
}

TEST_F(OutputTest, OperatorWindowMovesOffTheOutputDisplay) {
  const auto second = monitor("SECOND", 1920, 0, 2560, 1440, 1.5);
  // main on the second display, which becomes the output.
  open_main(shell::Position{2000, 100});
  ok("set-live-display", Json::array({display_id(second)}));
  ok("toggle-live-window", Json::array({true}));
  auto main = window("main");
  EXPECT_EQ(main.position->x, 40);
  EXPECT_EQ(main.position->y, 40);

  // main elsewhere: it stays.
  ASSERT_TRUE(sh().set_position("main", shell::Position{300, 200}).ok());
  ok("toggle-live-window", Json::array({true}));
  EXPECT_EQ(window("main").position->x, 300);

  // A single display: the output covers it and main stays where it is.
  start({monitor("DISPLAY1", -100, -50, 1920, 1080)});
  open_main(shell::Position{10, 10});
  ok("set-live-display", Json::array({kDisplay1Id}));
  Json r = ok("toggle-live-window", Json::array({true}));
  EXPECT_EQ(r["projecting"], true);
  EXPECT_EQ(window("main").position->x, 10);
  EXPECT_EQ(window("live").position->x, -100);
}

TEST_F(OutputTest, ToggleWithoutATargetAsksForOne) {
  Json r = ok("toggle-live-window", Json::array({true}));
  EXPECT_EQ(rt::to_compact(r),
            R"({"visible":false,"displayId":null,"projecting":false,"previewing":false,"virtual":false,)"
            R"("ndiActive":false,"ok":false,"error":"Select an output target first."})");
  EXPECT_FALSE(shared().output_state.lock()->projecting);
  EXPECT_FALSE(window("live").visible);
}

TEST_F(OutputTest, VirtualOutputIsCreatedOnFirstUseAtTheOutputSize) {
  ok("resize-live-output", Json::array({1280, 720}));
  ok("set-live-display", Json::array({kDisplay1Id}));
  ok("toggle-live-window", Json::array({true}));
  EXPECT_TRUE(window("live").visible);
  ASSERT_FALSE(sh().has_window("virtual"));

  Json r = ok("set-live-display", Json::array({"virtual"}));
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["virtual"], true);
  EXPECT_EQ(r["projecting"], false);
  EXPECT_EQ(r["visible"], true);
  EXPECT_EQ(r["displayId"], "virtual");
  EXPECT_EQ(r["styles"]["output"]["displayId"], "virtual");
  EXPECT_EQ(config()["liveDisplayId"], "virtual");
  auto v = window("virtual");
  EXPECT_TRUE(v.visible);
  EXPECT_FALSE(v.focused);  // the operator's keys stay in the operator window
  EXPECT_EQ(v.options.title, "Virtual Output");
  EXPECT_EQ(v.options.page, "projection.html");
  EXPECT_TRUE(v.options.decorations);
  EXPECT_EQ(v.size.width, 1280);
  EXPECT_EQ(v.size.height, 720);
  EXPECT_TRUE(v.size.logical);
  EXPECT_FALSE(window("live").visible);

  // Off and on again: the same window, hidden then shown.
  EXPECT_EQ(ok("toggle-live-window", Json::array({false}))["virtual"], false);
  EXPECT_FALSE(window("virtual").visible);
  EXPECT_EQ(ok("toggle-live-window", Json::array({true}))["virtual"], true);

  // Back to a display hides the virtual window (projecting stays on).
  ok("set-live-display", Json::array({kDisplay1Id}));
  EXPECT_FALSE(window("virtual").visible);
  EXPECT_TRUE(window("live").visible);

  // A virtual window the user closed is made anew.
  ok("set-live-display", Json::array({"virtual"}));
  ASSERT_TRUE(sh().close("virtual").ok());
  EXPECT_EQ(ok("toggle-live-window", Json::array({true}))["virtual"], true);
  EXPECT_TRUE(window("virtual").visible);
}

TEST_F(OutputTest, VirtualCreationFailureRejectsButKeepsWhatWasStored) {
  sh().fail_window_creation("virtual", "could not create the window");
  auto r = call("set-live-display", Json::array({"virtual"}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "could not create the window");
  EXPECT_EQ(config()["liveDisplayId"], "virtual");
  EXPECT_TRUE(shared().output_state.lock()->projecting);
  // The next try creates it.
  EXPECT_EQ(ok("toggle-live-window", Json::array({true}))["virtual"], true);
}

TEST_F(OutputTest, StoredTargetIsReadAtStart) {
  ok("set-live-display", Json::array({kDisplay1Id}));
  start();
  Json s = ok("get-live-output-state");
  EXPECT_EQ(s["displayId"], kDisplay1Id);
  EXPECT_EQ(s["projecting"], false);  // hidden until switched on
  EXPECT_FALSE(window("live").visible);
  EXPECT_EQ(ok("toggle-live-window", Json::array({true}))["projecting"], true);

  // A hand-edited target that is neither a display nor a string.
  write_config(R"({"liveDisplayId": true})");
  start();
  Json r = ok("toggle-live-window", Json::array({true}));
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["displayId"], true);
  EXPECT_EQ(r["projecting"], false);
  EXPECT_EQ(r["visible"], false);
  EXPECT_FALSE(window("live").visible);

  // Any string counts as the virtual output.
  write_config(R"({"liveDisplayId": "elsewhere"})");
  start();
  EXPECT_EQ(ok("toggle-live-window", Json::array({true}))["virtual"], true);

  // A display id stored as a number with a fraction selects no display.
  write_config(R"({"liveDisplayId": 3192754594340662.5})");
  start();
  EXPECT_EQ(ok("toggle-live-window", Json::array({true}))["visible"], false);
}

// ---- resize-live-output ----

TEST_F(OutputTest, ResizeReadsItsArgumentsAndResizesTheOtherOutputs) {
  open_ndi(false);
  ok("set-live-display", Json::array({"virtual"}));
  sh().clear_events();
  Json r = ok("resize-live-output", Json::array({1280, "720"}));
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["styles"], shared().settings.lock()->styles());
  Json output = config()["styles"]["output"];
  EXPECT_TRUE(output["width"].is_number_float());
  EXPECT_EQ(rt::to_compact(output["width"]), "1280.0");
  EXPECT_EQ(rt::to_compact(output["height"]), "720.0");
  EXPECT_EQ(window("ndi").size.width, 1280);
  EXPECT_EQ(window("virtual").size.width, 1280);
  EXPECT_EQ(window("virtual").size.height, 720);
  EXPECT_TRUE(window("virtual").visible);
  EXPECT_EQ(routes(), (Routes{{"live", "styles-changed"}, {"virtual", "styles-changed"}, {"ndi", "styles-changed"}}));

  // Fractions are cut; signs are read.
  ok("resize-live-output", Json::array({1280.9, "+720"}));
  EXPECT_EQ(rt::to_compact(config()["styles"]["output"]["width"]), "1280.0");

  // With a display target, live keeps covering its display.
  ok("set-live-display", Json::array({kDisplay1Id}));
  ok("resize-live-output", Json::array({800, 600}));
  EXPECT_EQ(window("live").size.width, 1920);
  EXPECT_FALSE(window("live").size.logical);
  EXPECT_EQ(window("virtual").size.width, 1280);  // not the target: left alone
  EXPECT_EQ(window("ndi").size.width, 800);
}

TEST_F(OutputTest, ResizeRejectsNonNumbersBeforeChangingAnything) {
  const Json before = config();
  struct Case {
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {Json::array({"12a", 720}), R"(Expected a number, got "12a")"},
      {Json::array({1280}), "Expected a number, got null"},
      {Json::array(), "Expected a number, got null"},  // the width is read first
      {Json::array({1280, true}), "Expected a number, got true"},
      {Json::array({" 1280", 720}), R"(Expected a number, got " 1280")"},
      {Json::array({1280, Json::array({720})}), "Expected a number, got [720]"},
      // Sizes no window can have.
      {Json::array({0, 720}), "The output size must be 1 to 16384 pixels on each side, not 0 x 720."},
      {Json::array({1280, -1}), "The output size must be 1 to 16384 pixels on each side, not 1280 x -1."},
      {Json::array({1e9, 720}), "The output size must be 1 to 16384 pixels on each side, not 1000000000 x 720."},
      {Json::array({16385, "720"}), "The output size must be 1 to 16384 pixels on each side, not 16385 x 720."},
      {Json::array({"-9223372036854775808", 0}),
       "The output size must be 1 to 16384 pixels on each side, not -9.22337203685478e+18 x 0."},
  };
  for (const auto& c : cases) {
    auto r = call("resize-live-output", c.args);
    ASSERT_FALSE(r.ok()) << rt::to_compact(c.args);
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(config(), before);
}

TEST_F(OutputTest, ResizeTakesTheLargestAndSmallestPossibleSides) {
  ok("resize-live-output", Json::array({16384, 1}));
  EXPECT_EQ(rt::to_compact(config()["styles"]["output"]["width"]), "16384.0");
  EXPECT_EQ(rt::to_compact(config()["styles"]["output"]["height"]), "1.0");
}

TEST_F(OutputTest, AStoredSizeNoWindowCanHaveGivesTheDefaultSize) {
  struct Case {
    const char* output;
    double width, height;
  };
  const Case cases[] = {
      {R"({"width":1280,"height":720})", 1280, 720},
      {R"({"width":0,"height":720})", 1920, 720},
      {R"({"width":-1280,"height":-720})", 1920, 1080},
      {R"({"width":1e9,"height":1080.5})", 1920, 1080.5},
      {R"({"width":16384,"height":16385})", 16384, 1080},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    write_config(std::string(R"({"styles":{"output":)") + c.output + "}}");
    start();
    EXPECT_EQ(window("live").size.width, c.width);
    EXPECT_EQ(window("live").size.height, c.height);
  }
}

}  // namespace
}  // namespace outputtest
