/*
 * Checks that compact output matches page text and replaces bad UTF-8, and checks swap_remove's
 * key order over a table of cases. Also checks that parse_limited rejects malformed input,
 * enforces its depth bound at the exact limit and keeps key order.
 */
#include "json.h"

#include <gtest/gtest.h>

using rt::Json;

TEST(JsonCompact, MatchesPageTextAndSurvivesBadUtf8) {
  Json v = Json::parse(R"({"b":1,"a":[true,null,"x"],"f":1.5})");
  EXPECT_EQ(rt::to_compact(v), R"({"b":1,"a":[true,null,"x"],"f":1.5})");
  Json bad = std::string("ok\xff");
  // The trailing 0xFF byte turns into the three-byte encoding of the replacement character instead
  // of raising an exception.
  EXPECT_EQ(rt::to_compact(bad), "\"ok\xEF\xBF\xBD\"");
  EXPECT_EQ(rt::to_compact(Json("é\u001e")), "\"é\\u001e\"");
}

TEST(JsonSwapRemove, LastKeyTakesTheRemovedPlace) {
  struct Case {
    const char* doc;
    const char* key;
    bool removed;
    const char* expected;
  } cases[] = {
      {R"({"a":1,"b":2,"c":3,"d":4})", "b", true, R"({"a":1,"d":4,"c":3})"},
      {R"({"a":1,"b":2,"c":3})", "c", true, R"({"a":1,"b":2})"},
      {R"({"a":1})", "a", true, R"({})"},
      {R"({"a":1,"b":2})", "z", false, R"({"a":1,"b":2})"},
      {R"([1,2])", "a", false, R"([1,2])"},
  };
  for (const auto& c : cases) {
    Json v = Json::parse(c.doc);
    EXPECT_EQ(rt::swap_remove(v, c.key), c.removed) << c.doc;
    EXPECT_EQ(rt::to_compact(v), c.expected) << c.doc << " - " << c.key;
  }
}

TEST(JsonParseLimited, AcceptsRejectsAndBoundsDepth) {
  EXPECT_TRUE(rt::parse_limited(R"({"a":[1,2,{"b":null}]})").value);
  for (const char* bad : {"", "{", "[1,]", "{\"a\":1} x", "nul", "\"\\u12\""}) {
    auto r = rt::parse_limited(bad);
    EXPECT_FALSE(r.value) << bad;
    EXPECT_FALSE(r.error.empty()) << bad;
  }
  // 100000 opening brackets pass the default 128 levels, so the error must come from the depth
  // check, not from the missing closing brackets.
  std::string deep(100000, '[');
  auto r = rt::parse_limited(deep);
  EXPECT_FALSE(r.value);
  EXPECT_NE(r.error.find("deeper"), std::string::npos);

  // Exactly 10 levels pass with a limit of 10 and 11 levels fail, which pins the limit as
  // inclusive.
  std::string ok_nest = std::string(10, '[') + std::string(10, ']');
  EXPECT_TRUE(rt::parse_limited(ok_nest, 10).value);
  std::string too = std::string(11, '[') + std::string(11, ']');
  EXPECT_FALSE(rt::parse_limited(too, 10).value);
}

TEST(JsonParseLimited, KeepsKeyOrder) {
  auto r = rt::parse_limited(R"({"z":1,"a":2,"m":3})");
  ASSERT_TRUE(r.value);
  EXPECT_EQ(rt::to_compact(*r.value), R"({"z":1,"a":2,"m":3})");
}
