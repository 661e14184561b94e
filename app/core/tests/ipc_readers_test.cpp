/*
 * Tests the readers and replies used by channel handlers, one table of inputs and expected results
 * per reader. `arg_string` turns any JSON element into text, and `arg_int` accepts numbers and
 * strict decimal strings. The field readers and `dialog_path` turn missing or foreign values into
 * empty results. The reply helpers and `ChannelTable` fix the shape of replies and route channel
 * names by exact match.
 */
#include "ipc.h"

#include <gtest/gtest.h>

#include <limits>

namespace lumarion {
namespace {

Json parse(const char* text) { return Json::parse(text); }

TEST(IpcReaders, ArgString) {
  // Strings come back without quotes, null as an empty string, and arrays and objects as compact
  // JSON. "-0.0" keeps its sign, and indexes 9 and 100 lie past the end and give "".
  Json args = parse(R"(["text", 5, true, null, [1, "a"], {"k": "v"}, 2.5, "", -0.0])");
  struct Case {
    std::size_t index;
    const char* expected;
  } cases[] = {{0, "text"}, {1, "5"},  {2, "true"}, {3, ""}, {4, R"([1,"a"])"}, {5, R"({"k":"v"})"},
               {6, "2.5"},  {7, ""}, {8, "-0.0"}, {9, ""}, {100, ""}};
  for (const auto& c : cases) EXPECT_EQ(arg_string(args, c.index), c.expected) << "index " << c.index;
  EXPECT_EQ(arg_string(Json::array(), 0), "");
}

TEST(IpcReaders, ArgInt) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // JSON numbers are clamped into the int64 range. 18446744073709551615 and 1e300 give the
  // maximum, and fractions are cut toward zero, e.g. 3.99 gives 3 and -3.99 gives -3.
  struct Ok {
    const char* json;
    std::int64_t expected;
  } accepted[] = {
      {"12", 12},
      {"-7", -7},
      {"18446744073709551615", kMax},  // unsigned above the signed range
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"3.99", 3},
      {"-3.99", -3},
      {"1e300", kMax},
      {"-1e300", kMin},
      {"1e3", 1000},
      {R"("12")", 12},
      {R"("+12")", 12},
      {R"("-12")", -12},
      {R"("007")", 7},
      {R"("9223372036854775807")", kMax},
      {R"("-9223372036854775808")", kMin},
  };
  for (const auto& c : accepted) {
    auto r = arg_int(parse(c.json));
    ASSERT_TRUE(r.ok()) << c.json << ": " << r.error();
    EXPECT_EQ(*r, c.expected) << c.json;
  }
  // The rejected inputs are non-numbers, an empty string, a bare sign, surrounding spaces,
  // decimals, hex, strings one past either end of the range and non-ASCII digits. Out-of-range
  // strings are refused rather than clamped, and each error embeds the input as compact JSON.
  const char* rejected[] = {
      "null", "true", "false", "[]", "[1]", R"({"a":1})", R"("")", R"("+")", R"("-")", R"("12a")",
      R"(" 12")", R"("12 ")", R"("1.5")", R"("0x10")", R"("9223372036854775808")",
      R"("-9223372036854775809")", R"("١٢")",
  };
  for (const char* json : rejected) {
    auto r = arg_int(parse(json));
    ASSERT_FALSE(r.ok()) << json;
    EXPECT_EQ(r.error(), "Expected a number, got " + rt::to_compact(parse(json)));
  }
  EXPECT_EQ(arg_int(parse(R"("12a")")).error(), R"(Expected a number, got "12a")");
  // NaN reads as 0 and not as an error.
  EXPECT_EQ(arg_int(Json(std::numeric_limits<double>::quiet_NaN())).value(), 0);
}

TEST(IpcReaders, StringFields) {
  Json object = parse(R"({"query": "love", "n": 5, "nul": null})");
  // A field is read only when the value is an object holding a string at that key. Numbers, null,
  // missing keys, arrays and bare strings all give "".
  EXPECT_EQ(json_str_field(object, "query"), "love");
  EXPECT_EQ(json_str_field(object, "n"), "");
  EXPECT_EQ(json_str_field(object, "nul"), "");
  EXPECT_EQ(json_str_field(object, "missing"), "");
  EXPECT_EQ(json_str_field(parse(R"(["query"])"), "query"), "");
  EXPECT_EQ(json_str_field(Json("query"), "query"), "");
  EXPECT_EQ(json_string_field(object, "query"), "love");
  EXPECT_EQ(opt_str_to_string(std::nullopt), std::nullopt);
  EXPECT_EQ(opt_str_to_string(std::string_view("Mic")), "Mic");
}

// Plain paths are kept as given, spaces and colons included. file: URLs are decoded, with any case
// of scheme, an optional "localhost" host and the query and fragment cut off. A bad escape is left
// as text. Another host, a decoded NUL byte, or any other scheme gives no path.
TEST(IpcReaders, DialogPath) {
  struct Case {
    std::optional<std::string> picked;
    std::optional<std::string> expected;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"/home/op/Pictures/cross.png", "/home/op/Pictures/cross.png"},
      {"/home/op/My Pictures/a:b.png", "/home/op/My Pictures/a:b.png"},
      {"file:///home/op/My%20Pictures/cross.png", "/home/op/My Pictures/cross.png"},
      {"file://localhost/srv/x.jpg", "/srv/x.jpg"},
      {"FILE:///srv/x.jpg", "/srv/x.jpg"},
      {"file:///srv/caf%C3%A9.jpg?x=1#frag", "/srv/café.jpg"},
      {"file:///srv/bad%zz.jpg", "/srv/bad%zz.jpg"},
      {"file://server/share/x.jpg", std::nullopt},
      {"file:///srv/a%00b.jpg", std::nullopt},
      {"https://example.com/x.jpg", std::nullopt},
      {"content://media/1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(dialog_path(c.picked), c.expected) << c.picked.value_or("<none>");
}

TEST(IpcReplies, FixedShapes) {
  // Stub replies exist only for exact channel names, and any other name gives an empty optional.
  EXPECT_EQ(rt::to_compact(*stub_reply("request-microphone-access")), R"({"ok":false,"status":"unavailable"})");
  EXPECT_EQ(rt::to_compact(*stub_reply("get-portal-status")), R"({"configured":false,"baseUrl":null,"appSlug":null})");
  EXPECT_FALSE(stub_reply("Get-Portal-Status"));
  EXPECT_FALSE(stub_reply("get-app-info"));
  EXPECT_EQ(rt::to_compact(failure_reply("Hub down.")), R"({"success":false,"error":"Hub down."})");
  // The channel name is placed into the message as given, its leading space included.
  EXPECT_EQ(unserved_message(" refine-transcript"), "This feature is not available in this build yet ( refine-transcript).");
}

// Lookup does no trimming, case folding or prefix matching, and `names` lists only what was added.
TEST(IpcTable, RoutesByExactNameOnly) {
  ChannelTable table;
  table.add("get-app-info", [](const Call&) -> ChannelReply { return Json(1); });
  EXPECT_NE(table.find("get-app-info"), nullptr);
  for (const char* name : {"Get-App-Info", " get-app-info", "get-app-info ", "get-app", "get-app-info-x", ""})
    EXPECT_EQ(table.find(name), nullptr) << "'" << name << "'";
  EXPECT_EQ(table.names(), std::vector<std::string>{"get-app-info"});
}

}  // namespace
}  // namespace lumarion
