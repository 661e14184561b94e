// Reading Nave's entries into topical index records: names, scopes, the
// module's citation faults and the derived votes.
#include "naves.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace naves {
namespace {

// Covers each step of clean_name. The arrow's bytes and numeric entities such as &#8220; become
// spaces, "0F" becomes "of", a leading list number is dropped, and revision markers like "(A.V.)"
// are removed with or without the inner space.
TEST(NavesNames, CleanName) {
  struct Case {
    const char* text;
    const char* clean;
  };
  const Case cases[] = {
      {"LOVE", "love"},
      {"ASS (DONKEY)", "ass donkey"},
      {"BEN-DEKAR (R. V.)", "ben-dekar"},
      {"BETH-EL-APHRAH (R. V.) APHRAH (A. V.)", "beth-el-aphrah aphrah"},
      {"EASTER (A.V.)", "easter"},
      {"ABSTINENCE, TOTAL", "abstinence total"},
      {"LORD'S SUPPER", "lord's supper"},
      {"By Abraham' s servant", "by abraham's servant"},
      {"\xE2\x86\x92 0F MAN FOR JESUS ", "of man for jesus"},
      {"2. OF SAUL", "of saul"},
      {"\xE2\x86\x92 11. A Levite, son of Jeduthun", "a levite son of jeduthun"},
      {"&#8220;The Lord' s Prayer,&#8221;", "the lord's prayer"},
      {"GOUT (?)", "gout"},
      {"- 'quoted' -", "quoted"},
      {"", ""},
  };
  // The raw input is printed on failure.
  for (const Case& c : cases) EXPECT_EQ(clean_name(c.text), c.clean) << c.text;

  // A name counts as filler only when every word is in the filler list; "instances of forgiveness"
  // fails because "forgiveness" is not.
  EXPECT_TRUE(is_filler("general scriptures concerning"));
  EXPECT_TRUE(is_filler("see"));
  EXPECT_TRUE(is_filler("miscellany of minor sub-topics"));
  EXPECT_FALSE(is_filler("instances of forgiveness"));

  EXPECT_EQ(topic_name("love", "of man for god"), "love of man for god");
  // The joined name is longer than 60 characters, so it is cut at the last space at or before
  // index 60, which drops "go to canaan".
  const std::string long_name =
      topic_name("faith", "abraham when commanded to leave his native land and to go to canaan");
  EXPECT_EQ(long_name, "faith abraham when commanded to leave his native land and to");
  EXPECT_LE(long_name.size(), 60u);
}

TEST(NavesVotes, PassageVotes) {
  // Each expected value is max(10, round(100 / sqrt(n))). For n = 36 that is 100/6 = 16.67, which
  // rounds to 17. For n = 100 it is exactly 10.
  EXPECT_EQ(passage_votes(1), 100u);
  EXPECT_EQ(passage_votes(2), 71u);
  EXPECT_EQ(passage_votes(4), 50u);
  EXPECT_EQ(passage_votes(36), 17u);
  EXPECT_EQ(passage_votes(100), 10u);
  EXPECT_EQ(passage_votes(176), 10u);  // never below 10
}

// Renders a citation as "topic first-last xverses". Codes are printed unpadded and last shows 0
// for a single verse, so Exod 23:4 appears as "2023004-0".
std::vector<std::string> lines(const std::vector<Citation>& citations) {
  std::vector<std::string> out;
  for (const Citation& c : citations)
    out.push_back(c.topic + " " + std::to_string(c.passage.first) + "-" + std::to_string(c.passage.last) + " x" +
                  std::to_string(c.passage.verses));
  return out;
}

TEST(NavesEntries, ScopesAndCitations) {
  const Versification kjv;
  Stats stats;
  // The first heading's name closes at its first ref, so both Exod refs count for "of enemies".
  // The "See ENEMY" item has no osisRef and yields no citation. "INSTANCES OF" is filler, so its
  // items count only for the entry and themselves.
  const std::string xml =
      "<entryFree n=\"FORGIVENESS\"> <def> "
      "<lb/>\xE2\x86\x92 OF ENEMIES <ref osisRef=\"Exod.23.4\">Ex 23:4</ref>,"
      "<ref osisRef=\"Exod.23.5-Exod.23.7\">5-7</ref> <list> <item>See "
      "<ref target=\"Nave:ENEMY\">ENEMY</ref></item> </list> "
      "<lb/>\xE2\x86\x92 INSTANCES OF <list> <item>Esau forgives Jacob <ref osisRef=\"Gen.33\">Ge 33</ref></item> "
      "<item>Jesus forgives <ref osisRef=\"Luke.23.34\">Lu 23:34</ref></item> </list> "
      "<lb/>\xE2\x86\x92 General scriptures concerning <ref osisRef=\"Ps.86.5\">Ps 86:5</ref> "
      "</def> </entryFree>";
  // "Gen.33" names a whole chapter, read as the 20 verses of Genesis 33.
  EXPECT_EQ(lines(read_entry("FORGIVENESS", xml, kjv, stats)),
            (std::vector<std::string>{
                "forgiveness 2023004-0 x1",
                "forgiveness of enemies 2023004-0 x1",
                "forgiveness 2023005-2023007 x3",
                "forgiveness of enemies 2023005-2023007 x3",
                "forgiveness 1033001-1033020 x20",  // a whole chapter; "Instances of" is filler
                "forgiveness esau forgives jacob 1033001-1033020 x20",
                "forgiveness 42023034-0 x1",
                "forgiveness jesus forgives 42023034-0 x1",
                "forgiveness 19086005-0 x1",  // a filler heading has no topic of its own
            }));
  // The target-only ENEMY ref is not counted, leaving the five refs that carry an osisRef.
  EXPECT_EQ(stats.refs, 5u);
}

TEST(NavesEntries, ModuleFaultsAreMendedOrDropped) {
  const Versification kjv;
  Stats stats;
  // Expected outcome: 6 and 7 become single verses; "8 - 10" becomes one range despite its spaces;
  // 2Jo becomes its whole 13-verse book. Obadiah is dropped because letters follow its tag, Wisdom
  // is outside the 66 books, and Gen 50:27, Gen 51 and the backwards range are dropped. The
  // cross-chapter range covers Gen 1:30 to 2:2, which is 4 verses.
  const std::string xml =
      "<entryFree n=\"JUDE\"> <def> <lb/>\xE2\x86\x92 Epistle of "
      "<ref osisRef=\"Jude.1.1\">Jude 1</ref>:6,7; "            // verses outside the tag
      "<ref osisRef=\"Jude.1.1\">Jude  1</ref>:8 - 10 "         // a range with spaces
      "<ref osisRef=\"2John.1.1\">2Jo 1</ref>; "                // the whole one-chapter book
      "<ref osisRef=\"Obad.1.1\">Obadiah 1</ref>Ki 18:12 "      // a mis-tagged 1 Kings reference
      "<ref osisRef=\"Wis.1.1\">Wis 1:1</ref> "                 // outside the 66 books
      "<ref osisRef=\"Gen.50.27\">Ge 50:27</ref> "              // Genesis 50 has 26 verses
      "<ref osisRef=\"Gen.51\">Ge 51</ref> "                    // no chapter 51
      "<ref osisRef=\"Gen.2.5-Gen.2.3\">Ge 2:5-3</ref> "        // backwards
      "<ref osisRef=\"Gen.1.30-Gen.2.2\">Ge 1:30-2:2</ref> "    // across chapters
      "</def> </entryFree>";
  EXPECT_EQ(lines(read_entry("JUDE", xml, kjv, stats)),
            (std::vector<std::string>{
                "jude 65001006-0 x1",
                "jude epistle of 65001006-0 x1",
                "jude 65001007-0 x1",
                "jude epistle of 65001007-0 x1",
                "jude 65001008-65001010 x3",
                "jude epistle of 65001008-65001010 x3",
                "jude 63001001-63001013 x13",
                "jude epistle of 63001001-63001013 x13",
                "jude 1001030-1002002 x4",
                "jude epistle of 1001030-1002002 x4",
            }));
  // refs includes all nine. repaired counts only the two Jude refs, since the whole-book 2John is
  // not a repair. dropped_book is Wisdom alone, and dropped_verse covers Obadiah, 50:27, chapter
  // 51 and the backwards range.
  EXPECT_EQ(stats.refs, 9u);
  EXPECT_EQ(stats.repaired, 2u);
  EXPECT_EQ(stats.dropped_book, 1u);
  EXPECT_EQ(stats.dropped_verse, 4u);
}

TEST(NavesIndex, VotesAddUpAndTheTextIsSorted) {
  const Versification kjv;
  Stats stats;
  TopicTable table;
  // The same verse under two headings of one entry, and once more elsewhere.
  add_citations(table, read_entry("PRAYER",
                                  "<def><lb/>\xE2\x86\x92 Secret <ref osisRef=\"Matt.6.6\">Mt 6:6</ref>"
                                  "<lb/>\xE2\x86\x92 In the morning <ref osisRef=\"Ps.5.3\">Ps 5:3</ref>,"
                                  "<ref osisRef=\"Matt.6.6\">Mt 6:6</ref>"
                                  "<ref osisRef=\"Matt.6.9-Matt.6.13\">Mt 6:9-13</ref></def>",
                                  kjv, stats));
  add_citations(table, read_entry("ABBA", "<def><ref osisRef=\"Mark.14.36\">Mr 14:36</ref></def>", kjv, stats));
  const std::string text = format_index(table);
  // Matt 6:6 is cited under two PRAYER headings, giving 200 for "prayer" and 100 for each heading
  // topic. Matt 6:9-13 has 5 verses, so it earns round(44.7) = 45. Passages tied at 100 follow
  // their codes, putting Ps 5:3 (19005003) before Matt 6:6. Topics follow byte order, so "prayer"
  // sorts before "prayer in the morning".
  const std::string expected_records =
      "abba\t41014036\t\t100\r\n"
      "prayer\t40006006\t\t200\r\n"
      "prayer\t19005003\t\t100\r\n"
      "prayer\t40006009\t40006013\t45\r\n"
      "prayer in the morning\t19005003\t\t100\r\n"
      "prayer in the morning\t40006006\t\t100\r\n"
      "prayer in the morning\t40006009\t40006013\t45\r\n"
      "prayer secret\t40006006\t\t100\r\n";
  // The output starts with the header comment line.
  ASSERT_TRUE(text.starts_with("# "));
  const std::size_t first_line = text.find("\r\n");
  EXPECT_NE(text.find("not from anyone's votes"), std::string::npos);
  // Compares everything after the header's CR LF byte for byte, including tabs, empty last-verse
  // columns and line ends.
  EXPECT_EQ(text.substr(first_line + 2), expected_records);
}

}  // namespace
}  // namespace naves
