/*
 * Tests for the biblical terms data. The embedded terms text is checked as JSON for its section
 * order and list sizes. parse_terms is checked as it turns phrase fixes and prefix patterns into
 * an ordered list of rewrite rules plus a homophone map. apply_rules is checked as it runs those
 * rules over text, and parse_terms' error messages are checked on bad input. The rule tests share
 * one parse of the embedded text through shipped(), which throws if that parse fails, so every
 * test that calls it fails with the parse error as the message.
 */
#include "terms.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace scripture {
namespace {

using OJson = nlohmann::ordered_json;

// A function-local static, so the embedded text is parsed once, on the first call, whichever test
// runs first.
const BiblicalTerms& shipped() {
  static const BiblicalTerms terms = [] {
    auto parsed = parse_terms(embedded_terms_text());
    // A failed parse has no terms to return, so the error string becomes the exception message.
    if (!parsed) throw std::runtime_error(parsed.error());
    return std::move(*parsed);
  }();
  return terms;
}

// ordered_json keeps keys in insertion order, so this lists them as they appear in the text; that
// lets the tests below check section order, not just presence.
std::vector<std::string> keys(const OJson& object) {
  std::vector<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  return out;
}

TEST(TermsFile, EmbeddedTextHasEverySectionWithItsCounts) {
  const std::string_view text = embedded_terms_text();
  ASSERT_FALSE(text.empty());
  // CR LF line ends throughout.
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') {
      // The i > 0 test keeps text[i - 1] in range when the text starts with a line feed.
      ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare LF at byte " << i;
    }

  // Unlike parse_terms, this throws on malformed JSON, which fails the test instead of returning
  // an error.
  const OJson doc = OJson::parse(text);
  using Keys = std::vector<std::string>;
  EXPECT_EQ(keys(doc), (Keys{"$docs", "version", "books", "translations", "reference",
                             "voiceCommands", "stt", "biblicalVocabulary"}));
  EXPECT_EQ(keys(doc["$docs"]), (Keys{"summary", "howToEdit", "sections"}));
  EXPECT_EQ(keys(doc["$docs"]["sections"]),
            (Keys{"books", "translations", "reference", "voiceCommands", "stt",
                  "biblicalVocabulary"}));
  EXPECT_EQ(doc["version"], 1);

  const OJson& books = doc["books"];
  EXPECT_EQ(keys(books), (Keys{"canonical", "spokenTokens", "homophones", "phraseFixes",
                               "prefixPatterns", "scriptureCueTokens"}));
  // The phraseFixes and prefixPatterns counts, 62 and 51, are the same numbers whose sum, 113, is
  // the rule count checked in CompilesEveryPairInOrder.
  const std::pair<const char*, std::size_t> book_counts[] = {
      {"canonical", 66}, {"spokenTokens", 61}, {"homophones", 114},
      {"phraseFixes", 62}, {"prefixPatterns", 51}, {"scriptureCueTokens", 45}};
  for (const auto& [key, count] : book_counts) EXPECT_EQ(books[key].size(), count) << key;
  EXPECT_EQ(books["canonical"].front(), "Genesis");
  // Index 21 is the twenty-second book of the canonical list.
  EXPECT_EQ(books["canonical"][21], "Song of Songs");
  EXPECT_EQ(books["canonical"].back(), "Revelation");
  for (const auto& pair : books["phraseFixes"]) EXPECT_EQ(pair.size(), 2u);
  for (const auto& pair : books["prefixPatterns"]) {
    ASSERT_EQ(pair.size(), 2u);
    // Replacements end in a space. The matched text need not consume the following space, so
    // output can hold two spaces, as "a good day" becomes "a fine  day" below.
    EXPECT_TRUE(pair[1].get<std::string>().ends_with(' ')) << pair;
  }

  const OJson& translations = doc["translations"];
  EXPECT_EQ(keys(translations), (Keys{"aliases", "abbreviations", "spokenNames"}));
  EXPECT_EQ(translations["aliases"].size(), 11u);
  EXPECT_EQ(translations["aliases"]["eng_kjv"].size(), 6u);
  EXPECT_EQ(translations["abbreviations"].size(), 14u);
  EXPECT_EQ(translations["spokenNames"].size(), 10u);

  const OJson& reference = doc["reference"];
  EXPECT_EQ(reference["markers"].size(), 8u);
  EXPECT_EQ(reference["numberWords"].size(), 29u);
  EXPECT_EQ(reference["numberWords"]["zero"], 0);
  EXPECT_EQ(reference["numberWords"]["hundred"], 100);
  EXPECT_EQ(reference["ordinalWords"].size(), 20u);
  EXPECT_EQ(reference["ordinalWords"]["twentieth"], 20);

  const OJson& voice = doc["voiceCommands"];
  // size() of a JSON object counts its keys.
  EXPECT_EQ(voice.size(), 20u);  // 19 lists and helpSections
  EXPECT_EQ(keys(voice).back(), "helpSections");
  EXPECT_EQ(voice["navigation"].size(), 20u);
  EXPECT_EQ(voice["singleWordAllowlist"].size(), 15u);
  ASSERT_EQ(voice["helpSections"].size(), 5u);
  EXPECT_EQ(keys(voice["helpSections"][0]), (Keys{"title", "body", "examples"}));
  EXPECT_EQ(voice["helpSections"][3]["body"],
            "Requires Search Scriptures and/or conversational AI in Settings \u2192 AI System.");

  const OJson& stt = doc["stt"];
  EXPECT_EQ(stt["hallucinationPhrases"].size(), 38u);
  EXPECT_EQ(stt["fillerWords"].size(), 7u);
  EXPECT_EQ(stt["fillerPatterns"].size(), 12u);

  const OJson& vocabulary = doc["biblicalVocabulary"];
  EXPECT_EQ(vocabulary["promptTerms"].size(), 30u);
  EXPECT_EQ(vocabulary["names"].size(), 59u);
  EXPECT_EQ(vocabulary["places"].size(), 40u);
  EXPECT_EQ(vocabulary["terms"].size(), 111u);
}

TEST(TermsFile, CompilesEveryPairInOrder) {
  const BiblicalTerms& terms = shipped();
  // Phrase fixes come first, at indices 0 to 61, then prefix patterns at 62 to 112, each group in
  // file order.
  ASSERT_EQ(terms.rules.size(), 62u + 51u);
  EXPECT_EQ(terms.rules[0].pattern.source(), "\\bjhon\\b");
  // Phrase fixes are trimmed: "jon " becomes the word "jon".
  EXPECT_EQ(terms.rules[1].pattern.source(), "\\bjon\\b");
  EXPECT_EQ(terms.rules[1].replacement, "john");
  EXPECT_EQ(terms.rules[61].pattern.source(), "\\bs 1 1\\b");
  // Prefix patterns lose their "^" and keep their replacement as written.
  EXPECT_EQ(terms.rules[62].pattern.source(), "\\b(?:efficient\\b)");
  EXPECT_EQ(terms.rules[62].replacement, "ephesians ");
  EXPECT_EQ(terms.rules.back().pattern.source(), "\\b(?:solomon songs\\s+)");

  EXPECT_EQ(terms.homophones.size(), 114u);
  EXPECT_EQ(terms.homophones.at("exudus"), "exodus");
  EXPECT_EQ(terms.homophones.at("psalm"), "psalms");
  EXPECT_EQ(terms.homophones.begin()->first, "afession");  // ordered by key
}

TEST(ApplyRules, ShippedRules) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"jon 3 16", "john 3 16"},
      {"jonah 2", "jonah 2"},
      {"jon", "john"},
      {"song of solomon 2", "song of solomon 2"},  // to "song of songs" and back
      {"canticles 2", "song of solomon 2"},
      {"first samuel 3", "1 samuel 3"},
      {"the first day", "the 1 day"},
      {"read palms 23", "read psalms  23"},
      {"psalm 23", "psalms 23"},
      {"revelations 3", "revelation 3"},
      {"genisis 1 1", "genesis 1 1"},
      {"s one with one", "genesis 1 1"},
      {"efficient 2 8", "ephesians 2 8"},
      {"galations 5 22", "galatians 5 22"},
      {"third john 1", "3 john 1"},
      {"John 3 16", "John 3 16"},  // case-sensitive: upper case is left alone
      {"JON 3 16", "JON 3 16"},
      {"", ""},
  };
  // Each case runs the whole shipped rule list in order, so one rule's output can be rewritten
  // again by a later rule.
  for (const Case& c : cases) EXPECT_EQ(apply_rules(shipped().rules, c.text), c.expected) << c.text;
}

TEST(ApplyRules, WordBoundariesAreUnicode) {
  // "é" is a word character, so "jonéa" holds no word "jon".
  EXPECT_EQ(apply_rules(shipped().rules, "jon\u00E9a"), "jon\u00E9a");
  // U+00A0 NO-BREAK SPACE is white space for "\s+".
  EXPECT_EQ(apply_rules(shipped().rules, "song of songs\u00A02"), "song of solomon 2");
}

// Builds a single rule from a hand-written pattern for the small rule lists below; a pattern that
// fails to compile is reported as a test failure.
RewriteRule rule(const char* pattern, const char* replacement) {
  auto compiled = Regex::compile(pattern);
  EXPECT_TRUE(compiled) << compiled.error();
  return {std::move(*compiled), replacement};
}

TEST(ApplyRules, ReplacementSyntaxAndEmptyMatches) {
  // "abab" holds two matches of "ab", and each becomes group 2 then group 1, giving "baba".
  EXPECT_EQ(apply_rules({rule("(a)(b)", "$2$1")}, "abab"), "baba");
  EXPECT_EQ(apply_rules({rule("(?<x>a)", "${x}-")}, "aa"), "a-a-");
  // $x reads the named group, and a trailing $ with nothing after it stays as a literal dollar
  // sign.
  EXPECT_EQ(apply_rules({rule("(?<x>a)", "$x$")}, "a"), "a$");
  EXPECT_EQ(apply_rules({rule("a", "$$")}, "a"), "$");
  // There is no group 9, so the replacement is empty and the match is deleted.
  EXPECT_EQ(apply_rules({rule("a", "$9")}, "a"), "");
  // An empty pattern matches between characters without looping.
  EXPECT_EQ(apply_rules({rule("", "-")}, "ab"), "-a-b-");
  // "é" is two bytes in UTF-8, but the empty matches fall only at the start and end, never between
  // its bytes, so there are two dashes and not three.
  EXPECT_EQ(apply_rules({rule("x*", "-")}, "\u00E9"), "-\u00E9-");
  // Rules feed each other in list order.
  EXPECT_EQ(apply_rules({rule("a", "b"), rule("b", "c")}, "a"), "c");
}

TEST(ApplyRules, IllFormedInputIsRepairedNotRejected) {
  // 0xFF is never valid UTF-8 and 0xC3 lacks its continuation byte, so each becomes U+FFFD. "jon"
  // is still rewritten, since U+FFFD is not a word character.
  const std::string out = apply_rules(shipped().rules, "jon\xFF 3 \xC3 16");
  EXPECT_EQ(out, "john\uFFFD 3 \uFFFD 16");
}

TEST(ParseTerms, PhraseFixesAreEscapedAndTrimmed) {
  auto terms = parse_terms(
      R"({"books":{"homophones":{},"phraseFixes":[["  a.b\t", " x "],["c(d", "y"]],"prefixPatterns":[]}})");
  ASSERT_TRUE(terms) << terms.error();
  ASSERT_EQ(terms->rules.size(), 2u);
  // "  a.b\t" is trimmed to "a.b" and the dot is escaped, so only a literal dot matches; "axb" is
  // left alone.
  EXPECT_EQ(terms->rules[0].pattern.source(), "\\ba\\.b\\b");
  EXPECT_EQ(terms->rules[0].replacement, "x");
  EXPECT_EQ(apply_rules(terms->rules, "a.b axb"), "x axb");
  // Unescaped, "c(d" would not compile, but escaped it matches the literal text.
  EXPECT_EQ(apply_rules(terms->rules, "c(d e"), "y e");
  // Each listed punctuation character, including #, &, - and ~, gains a backslash, while the space
  // and letters pass through.
  EXPECT_EQ(escape_pattern("\\.+*?()|[]{}^$#&-~ az"), "\\\\\\.\\+\\*\\?\\(\\)\\|\\[\\]\\{\\}\\^\\$\\#\\&\\-\\~ az");
}

TEST(ParseTerms, PatternThatDoesNotCompileIsDroppedQuietly) {
  auto terms = parse_terms(
      R"({"books":{"homophones":{},"phraseFixes":[],
          "prefixPatterns":[["^bad(\\b", "x "],["^good\\b", "fine "]]}})");
  ASSERT_TRUE(terms) << terms.error();
  ASSERT_EQ(terms->rules.size(), 1u);
  // "^bad(\b" has an unclosed group and is left out, yet the parse succeeds with the one good
  // rule.
  EXPECT_EQ(apply_rules(terms->rules, "a good day"), "a fine  day");
}

TEST(ParseTerms, RecordsMayBeArraysAndLaterHomophonesWin) {
  // In array form the top level holds one element, and books holds homophones, phraseFixes and
  // prefixPatterns in that order. The repeated homophone key "x" keeps the later value, while a
  // repeated struct field is an error.
  auto terms = parse_terms(R"([[{"x":"a","x":"b"},[["p","q"]],[]]])");
  ASSERT_TRUE(terms) << terms.error();
  EXPECT_EQ(terms->homophones.at("x"), "b");
  ASSERT_EQ(terms->rules.size(), 1u);
  EXPECT_EQ(apply_rules(terms->rules, "p"), "q");

  // Other keys are skipped whatever they hold, also before the fields.
  auto skipped = parse_terms(
      R"({"version":[1,{"a":[null,true,2.5]}],"books":{"canonical":{"x":[]},"homophones":{},"phraseFixes":[],"prefixPatterns":[],"extra":0}})");
  // Unknown keys such as "version", "canonical" and "extra" are skipped, whatever JSON they hold.
  EXPECT_TRUE(skipped) << skipped.error();
}

TEST(ParseTerms, RejectsWhatTheReaderRejects) {
  struct Case {
    const char* text;
    const char* error_part;
  };
  const Case cases[] = {
      {"", "parse error"},
      {"{\"books\":", "parse error"},
      {R"({"books":{"homophones":{},"phraseFixes":[],"prefixPatterns":[]}} x)", "parse error"},
      {"{}", "missing field `books`"},
      {R"({"books":{"homophones":{},"phraseFixes":[]}})", "missing field `prefixPatterns`"},
      {R"({"books":{"homophones":{},"phraseFixes":[],"prefixPatterns":[]},"books":1})",
       "duplicate field `books`"},
      {R"({"books":{"homophones":{},"homophones":{},"phraseFixes":[],"prefixPatterns":[]}})",
       "duplicate field `homophones`"},
      {R"({"books":{"homophones":{"a":1},"phraseFixes":[],"prefixPatterns":[]}})",
       "invalid type: integer"},
      {R"({"books":{"homophones":[],"phraseFixes":[],"prefixPatterns":[]}})", "invalid type"},
      {R"({"books":{"homophones":{},"phraseFixes":[["a"]],"prefixPatterns":[]}})",
       "invalid length 1, expected a tuple of size 2"},
      {R"({"books":{"homophones":{},"phraseFixes":[["a","b","c"]],"prefixPatterns":[]}})",
       "invalid length 3, expected a tuple of size 2"},
      {R"({"books":{"homophones":{},"phraseFixes":[["a",2]],"prefixPatterns":[]}})",
       "invalid type: integer"},
      {R"({"books":{"homophones":{},"phraseFixes":{},"prefixPatterns":[]}})", "invalid type: map"},
      {"[]", "invalid length 0, expected struct RawTerms with 1 element"},
      {R"([[{},[],[]],1])", "invalid length 2, expected struct RawTerms with 1 element"},
      {R"([[{},[]]])", "invalid length 2, expected struct RawBooks with 3 elements"},
      {R"([[{},[],[],[]]])", "invalid length 4, expected struct RawBooks with 3 elements"},
      {"7", "invalid type: integer, expected struct RawTerms"},
      {"\"books\"", "invalid type: string"},
  };
  for (const Case& c : cases) {
    auto terms = parse_terms(c.text);
    // Each case only has to fail with an error containing error_part; the rest of the message may
    // differ.
    ASSERT_FALSE(terms) << c.text;
    EXPECT_NE(terms.error().find(c.error_part), std::string::npos)
        << c.text << " gave: " << terms.error();
  }
}

TEST(ParseTerms, ErrorsNameLineAndColumn) {
  auto missing = parse_terms("{\r\n  \"books\": {\r\n    \"homophones\": {}\r\n  }\r\n}");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `phraseFixes` at line 4 column 3");

  auto syntax = parse_terms("{\n  \"books\": tru\n}");
  ASSERT_FALSE(syntax);
  // rfind with start 0 returns 0 only when the error begins with that prefix.
  EXPECT_EQ(syntax.error().rfind("parse error at line ", 0), 0u) << syntax.error();
}

TEST(ParseTerms, DeepNestingIsRefused) {
  std::string deep = "{\"books\":{\"homophones\":{},\"phraseFixes\":[],\"prefixPatterns\":[],\"x\":";
  // The 100000 levels sit inside an otherwise skipped key, so the depth limit holds even for
  // values that are discarded.
  deep += std::string(100000, '[') + std::string(100000, ']') + "}}";
  auto terms = parse_terms(deep);
  ASSERT_FALSE(terms);
  EXPECT_NE(terms.error().find("recursion limit exceeded"), std::string::npos) << terms.error();
}

}  // namespace
}  // namespace scripture
