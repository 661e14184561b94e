#include "normalize.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace scripture {
namespace {

struct Case {
  const char* input;
  const char* expected;
};

TEST(NormalizeWord, EndingsArchaicFormsAndShortWords) {
  const Case cases[] = {
      // "eth", "est", "ing" need 7 bytes, "ed" 6, "s" 5.
      {"walketh", "walk"}, {"heareth", "hear"}, {"goeth", "goeth"}, {"seeth", "seeth"},
      {"greatest", "great"}, {"doest", "doest"},
      {"praising", "prais"}, {"going", "going"},
      {"blessed", "bless"}, {"rested", "rest"}, {"loved", "loved"}, {"bed", "bed"},
      {"things", "thing"}, {"kings", "king"}, {"bless", "bles"}, {"witness", "witnes"},
      {"Jesus", "jesu"}, {"beds", "beds"}, {"was", "was"}, {"does", "does"}, {"goes", "goes"},
      // One ending at most.
      {"blessings", "blessing"},
      {"believeth", "believ"}, {"believes", "believe"},
      // Archaic forms replace the whole folded word; nothing is stripped after.
      {"Thou", "you"}, {"THEE", "you"}, {"Ye", "you"}, {"thy", "your"}, {"thine", "your"},
      {"unto", "to"}, {"shalt", "will"}, {"wilt", "will"}, {"saith", "say"}, {"says", "say"},
      {"said", "say"}, {"art", "are"}, {"hath", "has"}, {"doth", "does"},
      {"whosoever", "whoever"},
      // The fold drops punctuation first.
      {"Thou,", "you"}, {"thou\u2019", "you"}, {"don't", "dont"}, {"LORD's", "lord"},
      {"well-pleased", "wellpleas"},
      {"12", "12"}, {"3rd", "3rd"}, {"", ""}, {"...", ""}, {"'", ""}, {"\u2014", ""},
      // Two-letter words stay, "ye" aside.
      {"is", "is"}, {"he", "he"},
      // Unicode letters fold by their full lower-case mapping, per character.
      {"\u00C9TERNEL", "\u00E9ternel"}, {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C3"},
      {"\u0663", "\u0663"},  // ARABIC-INDIC DIGIT THREE is a digit
      {"na\xFFme", "name"},  // an ill-formed byte is no letter
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_word(c.input), c.expected) << c.input;
}

TEST(NormalizeWord, EndingLengthsAreBytes) {
  // "é" is two bytes: "éeth" + "eth" leaves 4 bytes before the ending.
  EXPECT_EQ(normalize_word("\u00E9teeth"), "\u00E9te");
  EXPECT_EQ(normalize_word("aaeth"), "aaeth");
}

TEST(TextWords, CutsAtNonWordCharactersAndDropsEmptyForms) {
  using Words = std::vector<std::string>;
  EXPECT_EQ(text_words("Thou walkest, and the LORD's hand \u2014 blessed is he!"),
            (Words{"you", "walk", "and", "the", "lord", "hand", "bless", "is", "he"}));
  EXPECT_EQ(text_words("in ' the"), (Words{"in", "the"}));
  EXPECT_EQ(text_words("well-pleased"), (Words{"well", "pleas"}));
  EXPECT_EQ(text_words("a,b"), (Words{"a", "b"}));
  EXPECT_EQ(text_words("God\u2019s"), (Words{"gods"}));
  EXPECT_EQ(text_words(""), Words{});
  EXPECT_EQ(text_words("\x1e" "For God so loved\x1f"), (Words{"for", "god", "so", "loved"}));
  EXPECT_EQ(text_words("bad\xC3(byte"), (Words{"bad", "byte"}));
}

TEST(NormalizeQueryWord, FoldsBritishSpellingsFirst) {
  const Case cases[] = {
      {"Honour", "honor"}, {"neighbours", "neighbor"}, {"Saviour", "savior"},
      {"Saviour's", "saviour"}, {"behaviour", "behavior"}, {"LABOUR", "labor"},
      {"honour!", "honour"},  // other punctuation keeps it out of the table
      {"Thou", "you"}, {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_query_word(c.input), c.expected) << c.input;
  // The plain normaliser knows no British spellings.
  EXPECT_EQ(normalize_word("honour"), "honour");
  EXPECT_EQ(normalize_word("neighbours"), "neighbour");
}

}  // namespace
}  // namespace scripture
