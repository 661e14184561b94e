// The OSIS conversion on markup shaped like the modules' own, including the
// faults they carry.
#include "osis_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using bibledb::osis_to_text;
using bibledb::text_problem;

// One-character strings holding the two markers, so expected texts can splice them in by
// concatenation, as in S + "Come." + E.
const std::string S(1, bibledb::kJesusStart);
const std::string E(1, bibledb::kJesusEnd);

// what names the case in failure messages, raw is the OSIS input and text the exact expected
// output; an empty text means the entry converts to nothing.
struct Case {
  const char* what;
  std::string raw;
  std::string text;
};

TEST(OsisText, ConvertsMarkupToPlainText) {
  // Besides tag removal, the cases fix where spaces land once markup is gone. A note between two
  // words leaves one space, a note before punctuation leaves none, and a quote of Jesus split by a
  // note becomes a single marked run.
  const Case cases[] = {
      {"Strong's tags dropped, words kept",
       R"(In the <w lemma="strong:H7225">beginning</w> <w lemma="strong:H0430">God</w> created.)",
       "In the beginning God created."},
      {"notes with nested markup removed",
       R"(the <w lemma="strong:H0216">light</w>.<note placement="foot"><reference type="annotateRef">1.4 </reference>Heb. <seg><divineName>LORD</divineName></seg></note>)",
       "the light."},
      {"psalm title and heading removed",
       R"(<title canonical="true" type="psalm">A Psalm of David.</title> <divineName>LORD</divineName>, how)",
       "LORD, how"},
      {"speaker label removed", R"(<speaker>Beloved</speaker> <lg sID="a"/><l level="1" sID="b"/>Let him kiss me<l eID="b" level="1"/>)",
       "Let him kiss me"},
      {"pilcrow and milestones removed",
       R"(<div type="x-milestone" subType="x-preverse" sID="pv2"/><div sID="gen5" type="x-p"/> <div type="x-milestone" subType="x-preverse" eID="pv2"/>¶ And God said)",
       "And God said"},
      {"added words (italics) kept", R"(darkness <transChange type="added">was</transChange> upon)",
       "darkness was upon"},
      {"entities decoded", "salt &amp; light", "salt & light"},
      {"white space collapsed and trimmed", "  a\tb \n c  ", "a b c"},
      {"words of Jesus marked",
       R"(Jesus said, <q marker="" who="Jesus">“Follow me.”</q> And they)",
       "Jesus said, " + S + "“Follow me.”" + E + " And they"},
      {"other speakers not marked", R"(He said, <q who="Peter">“No.”</q>)", "He said, “No.”"},
      {"space inside a quote moved outside the markers",
       R"(said, <q marker="" who="Jesus"> Come. </q>And)", "said, " + S + "Come." + E + " And"},
      {"empty quote of Jesus dropped", R"(a <q who="Jesus"><note>n</note></q> b)", "a b"},
      // Faults of the KJV module: USFM codes in place of divineName tags.
      {"stray \\nd opener", R"(by my name \nd <w lemma="strong:H3068">JEHOVAH</w></divineName> was I)",
       "by my name JEHOVAH was I"},
      {"stray \\+nd* closer in a note",
       R"(the <divineName>LORD</divineName>:<note placement="foot">the <divineName>LORD\+nd*: or, <seg type="x-nested"><divineName>JEHOVAH</divineName></seg></note>)",
       "the LORD:"},
      // Faults of the WEB module.
      {"note between two words",
       R"(<w>God</w><note placement="foot">The Hebrew word rendered “God” is “אֱלֹהִ֑ים” (Elohim).</note><w>created</w> the)",
       "God created the"},
      {"note after a comma", R"(named him Moses,<note>n</note>and said)", "named him Moses, and said"},
      {"note before punctuation keeps it attached", R"(went to Beer<note>n</note>.)", "went to Beer."},
      {"closing quote of Jesus glued to the next word",
       R"(<q marker="" who="Jesus">“Be made clean.”</q><w>Immediately</w> his)",
       S + "“Be made clean.”" + E + " Immediately his"},
      {"one speech split by a note becomes one run",
       R"(<q who="Jesus">“Go tell my brothers </q><note>n</note><q who="Jesus">that they should go.”</q>)",
       S + "“Go tell my brothers that they should go.”" + E},
      {"speech split by a note between words",
       R"(<q who="Jesus">“Get behind me,</q><note>n</note><q who="Jesus">Satan!”</q>)",
       S + "“Get behind me, Satan!”" + E},
      {"glossary after the end of the book cut off",
       R"(be with all the saints. Amen.  <chapter eID="Rev.22"/><div eID="g1" type="x-p"/> <div canonical="true" eID="g0" osisID="Rev" type="book"/> <div sID="g2" type="glossary"/> <title level="1" type="main">Glossary</title> Abaddon is Hebrew for destruction.)",
       "be with all the saints. Amen."},
      {"entry holding only a note is empty",
       R"(<note placement="foot"><reference type="annotateRef">17:36 </reference>Some Greek manuscripts add: “Two will be in the field.”</note><div eID="g" type="x-p"/>)",
       ""},
  };
  // Each case is checked twice: the conversion must match exactly, and the expected text itself
  // must pass text_problem, so every expected output is also well formed under the checker.
  for (const Case& c : cases) {
    EXPECT_EQ(osis_to_text(c.raw), c.text) << c.what;
    // Empty expected texts skip the second check, since text_problem reports "empty text" for
    // them.
    if (!c.text.empty()) {
      EXPECT_EQ(text_problem(c.text), "") << c.what;
    }
  }
}

// Each pair maps a text to the exact message text_problem must return; the messages are compared
// as literal strings, so rewording one breaks this test.
TEST(OsisText, TextProblemsAreFound) {
  const std::pair<std::string, const char*> cases[] = {
      {"", "empty text"},
      {" a", "space at an end"},
      {"a  b", "double space"},
      {"a <w>b", "markup left"},
      {"the \\nd LORD", "USFM code left"},
      {"word H7225 word", "Strong's number left"},
      {"strong:G2424", "Strong's number left"},
      {S + "a", "unclosed words-of-Jesus marker"},
      {"a" + E, "unopened words-of-Jesus marker"},
      {S + S + "a" + E, "nested words-of-Jesus marker"},
      {"a\tb", "control character"},
      {"a \xC2\xB6 b", "pilcrow left"},
      {"a \xFF b", "invalid UTF-8"},
  };
  // The failing input is streamed into the failure message.
  for (const auto& [text, problem] : cases) EXPECT_EQ(text_problem(text), problem) << text;
  // Natural text that looks close to the patterns is fine.
  EXPECT_EQ(text_problem("great nations and strong: but as for you"), "");
  // Capital G followed by letters, and multibyte curly quotes that are valid UTF-8, must raise
  // neither the Strong's-number nor the UTF-8 check.
  EXPECT_EQ(text_problem("Gog and Magog, \u201cHallelujah!\u201d"), "");
}

}  // namespace
