// Style profiles on real folders: name and file rules, the index format,
// saves, loads and deletes, summaries, export and import with hostile files,
// image copies, crashes in the middle of a save and saves at once.
#include "image_guard.h"
#include "profiles.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <regex>
#include <thread>

namespace lumarion {
namespace {

namespace fs = std::filesystem;
using testutil::read_file;
using testutil::TempDir;
using testutil::write_file;

// Lets the cases be written as JSON text; text that does not parse throws and ends the test.
Json parse(const std::string& text) { return Json::parse(text); }

// Every file below `root` with its bytes (links as "-> target").
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // The keys are paths relative to root, and the sorted map makes two snapshots compare equal
  // whatever order the iteration used.
  std::map<std::string, std::string> files;
  // The iterator does not descend through links to directories, so a linked folder is recorded as
  // its link text and not as its contents.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    // The link test comes first because is_regular_file follows a link to its target.
    if (it->is_symlink())
      files[rel] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_regular_file())
      files[rel] = read_file(it->path());
    else
      files[rel] = "<dir>";
  }
  return files;
}

// Each test gets a fresh temporary folder, made by prepare_profiles_folder together with its
// assets subfolder, which the import and image tests rely on.
class Profiles : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, so dir already exists when folder is prepared
  // from it.
  Profiles() : folder(prepare_profiles_folder(dir / "Documents" / "LumarionBibleProfiles")) {}

  // Saves through the library and returns the stored copy from the reply's "profile" member. A
  // failed save is reported and yields null.
  Json saved(const std::string& json) {
    auto reply = save_profile(folder, parse(json));
    EXPECT_TRUE(reply.ok()) << reply.error();
    return reply.ok() ? (*reply)["profile"] : Json();
  }
  // index_text gives the raw bytes, for checking the format; index gives the names as the tolerant
  // reader returns them.
  std::string index_text() { return read_file(folder / "profiles.json"); }
  std::vector<std::string> index() { return read_profile_index(folder); }

  TempDir dir;
  fs::path folder;
};

using Names = std::vector<std::string>;

// ---- names, stamps and the index format ----

TEST(ProfileNames, SanitisedFileNames) {
  // Each case pairs a name with the file stem it must map to. Only ASCII letters, digits, space,
  // '-' and '_' are kept, and every other character becomes one '_'; for example
  // "../../etc/passwd" keeps only "etc" and "passwd".
  struct Case {
    std::string name, file;
  } cases[] = {
      {"Sunday AM / Choir", "Sunday AM _ Choir"},
      {"\xC3\x89t\xC3\xA9 2024", "_t_ 2024"},  // Été: one '_' per character, not per byte
      {"Sunday 10:30", "Sunday 10_30"},
      {"Evening/Youth", "Evening_Youth"},
      {"../../etc/passwd", "______etc_passwd"},
      {"/abs/path", "_abs_path"},
      {std::string("a\0b", 3), "a_b"},
      {"C:\\Users\\x", "C__Users_x"},
      {"tab\there\n", "tab_here_"},
      {"\xF0\x9F\x99\x8F pray", "_ pray"},      // four-byte character
      {"bad\xFF\xC3x", "bad__x"},               // ill-formed bytes: one '_' each maximal part
      {"\xE2\x82", "_"},                         // truncated sequence
      {"keep-this_One 9", "keep-this_One 9"},
      {"", ""},
  };
  // The three functions must agree. The export name and the stored path both add ".json" to the
  // same stem, and the stored path lies directly inside the given folder.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sanitize_profile_file_name(c.name), c.file);
    EXPECT_EQ(export_file_name(c.name), c.file + ".json");
    EXPECT_EQ(profile_file_path("/p", c.name), fs::path("/p") / (c.file + ".json"));
  }
  // Sanitising does not trim, so the spaces survive into the export name; only the save trims.
  EXPECT_EQ(export_file_name("  spaced  "), "  spaced  .json");  // untrimmed
}

TEST(ProfileNames, Timestamps) {
  using namespace std::chrono;
  // Stamps are written in UTC with the milliseconds always shown as .000. A time before 1970 gives
  // the epoch's stamp, and the leap-day and 2100 cases check the calendar arithmetic.
  struct Case {
    system_clock::time_point at;
    std::string text;
  } cases[] = {
      {sys_days{2024y / March / 5} + 7h + 8min + 9s + 750ms, "2024-03-05T07:08:09.000Z"},  // dropped, not rounded
      {sys_days{1970y / January / 1}, "1970-01-01T00:00:00.000Z"},
      {sys_days{1969y / December / 31} + 23h + 59min + 59s, "1970-01-01T00:00:00.000Z"},
      {sys_days{2000y / February / 29} + 23h + 59min + 59s + 999ms, "2000-02-29T23:59:59.000Z"},
      {sys_days{2100y / March / 1}, "2100-03-01T00:00:00.000Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(profile_timestamp(c.at), c.text);
}

// The index is printed as a JSON array with two-space indentation, with the empty list on one line
// as "[]", non-ASCII bytes written as they are and quotes escaped.
TEST(ProfileIndex, WrittenFormat) {
  EXPECT_EQ(profile_index_text({}), "[]");
  EXPECT_EQ(profile_index_text({"A"}), "[\n  \"A\"\n]");
  EXPECT_EQ(profile_index_text({"Sunday AM", "\xC3\x89t\xC3\xA9", "q\"uote"}),
            "[\n  \"Sunday AM\",\n  \"\xC3\x89t\xC3\xA9\",\n  \"q\\\"uote\"\n]");
}

TEST_F(Profiles, IndexIsReadTolerantly) {
  // Reading never fails. Any text that is not exactly one JSON array gives no names: trailing
  // text, an unclosed array and nesting too deep for the parser all count. Inside an array only
  // strings that are not blank survive, in order and with their padding.
  struct Case {
    std::optional<std::string> text;  // nothing: no file
    Names names;
  } cases[] = {
      {std::nullopt, {}},
      {"", {}},
      {"not json", {}},
      {"{\"A\": 1}", {}},
      {"[\"A\"] trailing", {}},
      {"[\"A\"", {}},
      {std::string(300, '[') + std::string(300, ']'), {}},
      {"[1, \"\", \"   \", \"A\", null, [\"B\"], \"\xC2\xA0\xE3\x80\x80\", \" padded \"]", {"A", " padded "}},
      {"  [\"A\",\"B\"]  \n", {"A", "B"}},
  };
  // Each case first removes the index, so the case with no file really has none.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("<none>"));
    fs::remove(folder / "profiles.json");
    if (c.text) write_file(folder / "profiles.json", *c.text);
    EXPECT_EQ(index(), c.names);
  }
}

// ---- list, save, load, delete ----

TEST_F(Profiles, ListDropsNamesWhoseFileHasGoneAndOnlyThenRewritesTheIndex) {
  // With no index file, listing returns nothing and does not create one.
  EXPECT_EQ(list_profiles(folder), Names{});
  EXPECT_FALSE(fs::exists(folder / "profiles.json"));

  const std::string messy = "[1, \"\", \"   \", \"A\"]";
  write_file(folder / "profiles.json", messy);
  write_file(folder / "A.json", "{}");
  EXPECT_EQ(list_profiles(folder), Names{"A"});
  // The messy entries are already skipped when read, so no listed name lacks its file, and the
  // index keeps its exact bytes.
  EXPECT_EQ(index_text(), messy);  // nothing dropped, nothing written

  write_file(folder / "profiles.json", "[\"A\", \"B\", \"C\"]");
  write_file(folder / "C.json", "{}");
  // B has no file, so it is dropped, and only because of that is the index rewritten in the
  // printed format.
  EXPECT_EQ(list_profiles(folder), (Names{"A", "C"}));
  EXPECT_EQ(index_text(), "[\n  \"A\",\n  \"C\"\n]");
}

TEST_F(Profiles, SaveTrimsTheNameForFileAndIndexAndStampsTheCopy) {
  const auto before = std::chrono::system_clock::now();
  // The stored name keeps its surrounding spaces, while the index entry and the file use the
  // trimmed "Sunday".
  Json stored = saved(R"({"name":"  Sunday  ","styles":{"output":{"width":1280}},"updatedAt":"old"})");
  EXPECT_EQ(index_text(), "[\n  \"Sunday\"\n]");
  ASSERT_TRUE(fs::exists(folder / "Sunday.json"));
  EXPECT_EQ(read_file(folder / "Sunday.json"), rt::to_pretty(stored, 2));

  // Keys in the page's order; updatedAt keeps its place, the others follow.
  std::vector<std::string> keys;
  for (auto it = stored.begin(); it != stored.end(); ++it) keys.push_back(it.key());
  // Keys the page sent keep their order; the new createdAt and savedAt are appended in that order.
  EXPECT_EQ(keys, (Names{"name", "styles", "updatedAt", "createdAt", "savedAt"}));
  EXPECT_EQ(stored["name"], "  Sunday  ");
  const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.000Z)");
  const std::string now = stored["savedAt"];
  EXPECT_TRUE(std::regex_match(now, stamp)) << now;
  // On a first save all three stamps are the same time, so the page's "old" updatedAt is
  // overwritten.
  EXPECT_EQ(stored["createdAt"], now);
  EXPECT_EQ(stored["updatedAt"], now);
  // The stamps can be compared as strings because their fixed-width format sorts in time order.
  EXPECT_GE(now, profile_timestamp(before));
  EXPECT_LE(now, profile_timestamp(std::chrono::system_clock::now()));

  // Load trims its argument, a tab included, before it looks for the file.
  auto loaded = load_profile(folder, " Sunday\t");
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(*loaded, stored);
}

TEST_F(Profiles, ResaveKeepsThePlaceAndTheCreationTime) {
  saved(R"({"name":"First"})");
  saved(R"({"name":"Sunday","createdAt":"2020-01-01T00:00:00.000Z"})");
  saved(R"({"name":"Last"})");
  // An index with a blank entry shows whether a save rewrote it.
  const std::string text = "[\"First\", \"  \", \"Sunday\", \"Last\"]";
  write_file(folder / "profiles.json", text);

  // The cases resave Sunday in order and build on each other: the fourth case finds the 42 stored
  // by the third.
  struct Case {
    std::string sent;
    Json created;
  } cases[] = {
      {R"({"name":"Sunday"})", "2020-01-01T00:00:00.000Z"},                   // none sent: the stored one
      {R"({"name":"Sunday","createdAt":null})", "2020-01-01T00:00:00.000Z"},  // null counts as none
      {R"({"name":"Sunday","createdAt":42})", 42},                            // the page's own, any type
      {R"({"name":"Sunday"})", 42},                                           // ... and kept from then on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    Json stored = saved(c.sent);
    EXPECT_EQ(stored["createdAt"], c.created);
    EXPECT_EQ(parse(read_file(folder / "Sunday.json"))["createdAt"], c.created);
  }
  // None of the resaves rewrote the index, blank entry included, because Sunday was already
  // listed.
  EXPECT_EQ(index_text(), text);

  // A stored createdAt of null is taken as stored; an unreadable file gives now.
  write_file(folder / "Sunday.json", R"({"name":"Sunday","createdAt":null})");
  EXPECT_TRUE(saved(R"({"name":"Sunday"})")["createdAt"].is_null());
  write_file(folder / "Sunday.json", "{broken");
  // A stored file that does not parse supplies no createdAt, so a fresh string stamp is used.
  EXPECT_TRUE(saved(R"({"name":"Sunday"})")["createdAt"].is_string());
}

TEST_F(Profiles, RefusalsChangeNothing) {
  saved(R"({"name":"Kept"})");
  // Ten thousand characters exceed the file system's limit on a name, and the refusal carries the
  // system's own message.
  const std::string long_name(10000, 'x');
  // A name must be a string that is not blank after trimming. The reserved name is refused in any
  // letter case once trimmed, and the error quotes the trimmed name.
  struct Case {
    Json profile;
    std::string error;
  } cases[] = {
      {nullptr, "Profile name is required"},
      {"Sunday", "Profile name is required"},
      {Json::array({"name"}), "Profile name is required"},
      {parse("{}"), "Profile name is required"},
      {parse(R"({"name":5})"), "Profile name is required"},
      {parse(R"({"name":" \t\u00a0\u3000 "})"), "Profile name is required"},
      {parse(R"({"name":"profiles"})"),
       "The profile name \"profiles\" cannot be used: its file would replace the list of profiles."},
      {parse(R"({"name":"PROFILES "})"),
       "The profile name \"PROFILES\" cannot be used: its file would replace the list of profiles."},
      {Json{{"name", long_name}}, "File name too long"},
  };
  // The snapshot is taken once and compared after every case, so any partial write, such as a
  // temporary file or an index, would show.
  const auto before = snapshot(folder);
  for (const auto& c : cases) {
    SCOPED_TRACE(rt::to_compact(c.profile).substr(0, 60));
    auto reply = save_profile(folder, c.profile);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), c.error);
    EXPECT_EQ(snapshot(folder), before);
  }
  // Loading the reserved name or an overlong name gives a plain not-found error.
  EXPECT_EQ(load_profile(folder, "profiles").error(), "Profile not found: profiles");
  EXPECT_EQ(load_profile(folder, long_name).error(), "Profile not found: " + long_name);
  EXPECT_EQ(snapshot(folder), before);
}

TEST_F(Profiles, NamesSharingAFileAreRefusedNotOverwritten) {
  saved(R"({"name":"A_B","styles":{"mine":true}})");
  const auto before = snapshot(folder);
  // "A/B" sanitises to A_B.json, the file that "A_B" already holds. The save reads the name inside
  // that file and refuses instead of overwriting it.
  auto clash = save_profile(folder, parse(R"({"name":"A/B"})"));
  ASSERT_FALSE(clash.ok());
  EXPECT_EQ(clash.error(), "Another profile, \"A_B\", is stored in the file A_B.json. Choose a different name.");
  EXPECT_EQ(snapshot(folder), before);

  // Names that differ only in case are two profiles on this file system.
  saved(R"({"name":"Sunday"})");
  // Sanitising keeps letter case, so these are two files, and listing follows the order of the
  // saves.
  saved(R"({"name":"SUNDAY"})");
  EXPECT_EQ(list_profiles(folder), (Names{"A_B", "Sunday", "SUNDAY"}));
  EXPECT_TRUE(fs::exists(folder / "Sunday.json") && fs::exists(folder / "SUNDAY.json"));

  // Once A_B's file has gone, A/B may take it.
  fs::remove(folder / "A_B.json");
  // With the file gone the clash check finds nothing. The stale entry A_B drops out of the list,
  // and A/B is appended.
  saved(R"({"name":"A/B"})");
  EXPECT_EQ(list_profiles(folder), (Names{"Sunday", "SUNDAY", "A/B"}));
}

TEST_F(Profiles, LoadFailures) {
  saved(R"({"name":"Gone"})");
  saved(R"({"name":"Broken"})");
  write_file(folder / "Broken.json", "{\"name\": \"Broken\",\n  \"x\": }");
  write_file(folder / "Scalar.json", "\"just text\"");
  fs::remove(folder / "Gone.json");

  struct Case {
    std::string name, error;
  } cases[] = {
      {"", "Profile name is required"},
      {"   ", "Profile name is required"},
      {" Gone ", "Profile not found: Gone"},
      {"Nobody", "Profile not found: Nobody"},
      {"Broken", "parse error at line 2, column 8: syntax error while parsing value - unexpected '}'; "
                 "expected '[', '{', or a literal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto loaded = load_profile(folder, c.name);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error(), c.error);
  }
  EXPECT_EQ(index(), Names{"Broken"});  // the failed load pruned Gone
  EXPECT_EQ(*load_profile(folder, "Scalar"), "just text");  // any JSON kind is returned
}

TEST_F(Profiles, DeleteUsesTheExactName) {
  saved(R"({"name":"Sunday"})");
  saved(R"({"name":"Youth"})");
  // A second file whose name has spaces, listed twice, tests that delete matches the exact name
  // without trimming it.
  write_file(folder / " Sunday .json", "{}");
  write_file(folder / "profiles.json", "[\"Sunday\", \" Sunday \", \"Youth\", \" Sunday \"]");

  ASSERT_TRUE(delete_profile(folder, " Sunday ").ok());
  EXPECT_FALSE(fs::exists(folder / " Sunday .json"));
  EXPECT_TRUE(fs::exists(folder / "Sunday.json"));
  // Both entries of " Sunday " are removed, "Sunday" stays, and the rewrite drops nothing else.
  EXPECT_EQ(index_text(), "[\n  \"Sunday\",\n  \"Youth\"\n]");

  // A delete that removes nothing says so and leaves the index as it was.
  // "Sunday?" shares Sunday_.json with the listed "Sunday/": not its file.
  saved(R"({"name":"Sunday/"})");
  // The compact spelling of this index shows whether a refused delete rewrote it.
  const std::string kept_index = "[\"Sunday\",\"Youth\",\"Sunday/\"]";
  write_file(folder / "profiles.json", kept_index);
  const std::string kept_file = read_file(folder / "Sunday_.json");
  struct Refusal {
    std::string name, error;
  } refusals[] = {{"Nobody", "Profile not found: Nobody"},   {"profiles", "Profile not found: profiles"},
                  {"Sunday?", "Profile not found: Sunday?"}, {"Sunday_", "Profile not found: Sunday_"},
                  {"", "Profile name is required"},          {"  ", "Profile name is required"}};
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    auto refused = delete_profile(folder, r.name);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), r.error);
    EXPECT_EQ(index_text(), kept_index);
  }
  EXPECT_TRUE(fs::exists(folder / "profiles.json"));
  EXPECT_EQ(read_file(folder / "Sunday_.json"), kept_file);
  // An unlisted file of its own is removed, as before.
  write_file(folder / "Stray.json", "{}");
  // Stray has no index entry, yet its file is removed and the delete succeeds.
  ASSERT_TRUE(delete_profile(folder, "Stray").ok());
  EXPECT_FALSE(fs::exists(folder / "Stray.json"));
  ASSERT_TRUE(delete_profile(folder, "Sunday/").ok());
  EXPECT_FALSE(fs::exists(folder / "Sunday_.json"));
  EXPECT_EQ(index(), (Names{"Sunday", "Youth"}));

  // A file that cannot be removed keeps its entry.
  fs::remove(folder / "Youth.json");
  // A directory where Youth's file belongs makes the removal fail with the system's message.
  fs::create_directory(folder / "Youth.json");
  auto refused = delete_profile(folder, "Youth");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Is a directory");
  EXPECT_EQ(index(), (Names{"Sunday", "Youth"}));

  ASSERT_TRUE(delete_profile(folder, "Sunday").ok());
  EXPECT_EQ(index(), Names{"Youth"});
  EXPECT_FALSE(fs::exists(folder / "Sunday.json"));
}

TEST_F(Profiles, AnIndexThatCannotBeWrittenFailsTheSaveAndTheDelete) {
  saved(R"({"name":"Kept"})");
  // A folder where the index belongs: every write of it fails, as root too.
  fs::remove(folder / "profiles.json");
  fs::create_directory(folder / "profiles.json");
  write_file(folder / "profiles.json" / "x", "");

  auto reply = save_profile(folder, parse(R"({"name":"New"})"));
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "Is a directory");
  // The failed index write leaves no New.json behind.
  EXPECT_FALSE(fs::exists(folder / "New.json"));  // the profile file is not written

  auto deleted = delete_profile(folder, "Kept");
  ASSERT_FALSE(deleted.ok());
  EXPECT_EQ(deleted.error(), "Is a directory");
  // The failed index write also keeps Kept's file in place.
  EXPECT_TRUE(fs::exists(folder / "Kept.json"));

  // A listed name is saved without touching the index.
  fs::remove_all(folder / "profiles.json");
  write_file(folder / "profiles.json", "[\"Kept\", \"New\"]");
  fs::create_directory(folder / "New.json");
  // New is already listed, so the save goes straight to its file. The directory there makes the
  // save fail, and the index text stays exactly as it was.
  auto blocked = save_profile(folder, parse(R"({"name":"New"})"));
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error(), "Is a directory");
  EXPECT_EQ(index_text(), "[\"Kept\", \"New\"]");
  // rfind with position 0 tests whether a name starts with ".tmp-", so a failed save must leave no
  // temporary file.
  for (const auto& entry : fs::directory_iterator(folder))
    EXPECT_NE(entry.path().filename().string().rfind(".tmp-", 0), 0u) << "temporary file left: " << entry.path();
}

// ---- summaries ----

TEST(ProfileSummary, EveryKeyInOrder) {
  // A profile that fills every field the summary reads, plus a top-level output that must be
  // ignored.
  Json profile = parse(R"({
    "name": "Sunday", "translationId": "eng_kjv", "lastBookId": "JHN", "lastChapter": "3", "lastVerse": 16,
    "goStraightToLive": true, "showSectionHelpIcons": true, "bookmarks": [1, 2, 3],
    "styles": {"output": {"width": 1920, "height": 1080.5, "displayId": "virtual", "ndi": true, "chroma": "yes"},
               "transitions": {"intro": "fade", "outro": "slide"}},
    "output": {"width": 1},
    "createdAt": "c", "updatedAt": "u", "savedAt": "s"})");
  // Output fields come from styles.output, so the top-level width 1 is ignored. A chroma of "yes"
  // is not true and gives false. The transition is written outro first, then intro. bookmarkCount
  // is the array's length, and indexName, added last, is the argument.
  EXPECT_EQ(rt::to_compact(profile_summary("Index", profile)),
            R"({"name":"Sunday","translationId":"eng_kjv","lastBookId":"JHN","lastChapter":"3","lastVerse":16,)"
            R"("goStraightToLive":true,"outputWidth":1920,"outputHeight":1080.5,"displayId":"virtual",)"
            R"("ndiEnabled":true,"chromaEnabled":false,"transition":"slide → fade","bookmarkCount":3,)"
            R"("showSectionHelpIcons":true,"createdAt":"c","updatedAt":"u","savedAt":"s","indexName":"Index"})");
  // For a profile that is not an object every field takes its default: the index name, "—" for the
  // ids, null for the numbers and stamps, false for the flags and "fade" for the transition.
  EXPECT_EQ(rt::to_compact(profile_summary("Index", "not an object")),
            R"({"name":"Index","translationId":"—","lastBookId":"—","lastChapter":null,"lastVerse":null,)"
            R"("goStraightToLive":false,"outputWidth":null,"outputHeight":null,"displayId":null,)"
            R"("ndiEnabled":false,"chromaEnabled":false,"transition":"fade","bookmarkCount":0,)"
            R"("showSectionHelpIcons":false,"createdAt":null,"updatedAt":null,"savedAt":null,"indexName":"Index"})");
}

TEST(ProfileSummary, MemberRules) {
  // The transition is shown as outro, an arrow, then intro. A missing intro uses a string type and
  // otherwise "fade", and a missing outro uses "fade". With neither given, a string type stands
  // alone. If transitions is not an object, or exists only at the top level, the result is "fade".
  struct Case {
    std::string profile;
    std::string key;
    Json expected;
  } cases[] = {
      {R"({"styles":{"transitions":{"intro":"fade","outro":"slide"}}})", "transition", "slide → fade"},
      {R"({"styles":{"transitions":{"intro":"zoom"}}})", "transition", "fade → zoom"},
      {R"({"styles":{"transitions":{"type":"zoom"}}})", "transition", "zoom"},
      {R"({"styles":{"transitions":{"type":"zoom","outro":"cut"}}})", "transition", "cut → zoom"},
      {R"({"styles":{"transitions":{"type":7,"intro":"x"}}})", "transition", "fade → x"},
      {R"({"styles":{"transitions":"slide"}})", "transition", "fade"},
      {R"({"transitions":{"type":"zoom"}})", "transition", "fade"},  // top level not consulted
      {R"({})", "transition", "fade"},
      {R"({"output":{"width":1280,"height":720}})", "outputWidth", 1280},
      {R"({"output":{"width":1280,"height":720}})", "outputHeight", 720},
      {R"({"styles":{"output":{}},"output":{"width":1280}})", "outputWidth", nullptr},
      {R"({"styles":{"output":{"width":null}}})", "outputWidth", nullptr},
      {R"({"styles":{"output":{"width":"wide"}}})", "outputWidth", "wide"},
      {R"({})", "ndiEnabled", false},
      {R"({"output":{"chroma":true}})", "chromaEnabled", true},
      {R"({"name":7})", "name", "Index"},
      {R"({"name":""})", "name", ""},
      {R"({"translationId":null})", "translationId", "—"},
      {R"({"lastChapter":null})", "lastChapter", nullptr},
      {R"({"lastChapter":[3]})", "lastChapter", Json::array({3})},
      {R"({"bookmarks":{"a":1}})", "bookmarkCount", 0},
      {R"({"goStraightToLive":"true"})", "goStraightToLive", false},
      {R"({"savedAt":"s"})", "updatedAt", "s"},
      {R"({"createdAt":"c"})", "savedAt", "c"},
      {R"({"createdAt":"c"})", "updatedAt", nullptr},
      {R"({"createdAt":"c","updatedAt":"u"})", "savedAt", "u"},
      {R"({"savedAt":null,"createdAt":"c"})", "savedAt", nullptr},  // present though null
  };
  // Output comes from styles.output, falling back to the top-level output only when styles.output
  // is absent, and a width of any type passes through. updatedAt falls back to savedAt, and
  // savedAt falls back to updatedAt, then createdAt; a null that is present is kept.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile + " " + c.key);
    EXPECT_EQ(profile_summary("Index", parse(c.profile))[c.key], c.expected);
  }
}

TEST_F(Profiles, SummariesSkipProfilesThatDoNotLoad) {
  saved(R"({"name":"One","bookmarks":[1]})");
  saved(R"({"name":"Two"})");
  saved(R"({"name":"Three"})");
  // Two's file is cut off mid-value, so its summary is skipped but it stays listed; Gone is pruned
  // because it has no file.
  write_file(folder / "Two.json", "{\"name\":");
  saved(R"({"name":"Gone"})");
  fs::remove(folder / "Gone.json");

  auto summaries = list_profile_summaries(folder);
  ASSERT_EQ(summaries.size(), 2u);
  EXPECT_EQ(summaries[0]["name"], "One");
  EXPECT_EQ(summaries[0]["bookmarkCount"], 1);
  EXPECT_EQ(summaries[1]["name"], "Three");
  EXPECT_EQ(index(), (Names{"One", "Two", "Three"}));  // Gone pruned, Two kept
}

// ---- export and import ----

TEST_F(Profiles, ExportWritesTheStoredProfileAndImportBringsItBack) {
  Json stored = saved(R"({"name":"Sunday AM/PM","styles":{"background":{"imagePath":"/elsewhere/bg.png"}}})");
  const fs::path out = dir / "mail" / export_file_name("Sunday AM/PM");
  EXPECT_EQ(out.filename(), "Sunday AM_PM.json");
  fs::create_directories(out.parent_path());
  write_file(out, std::string(5000, 'z'));  // replaced, not appended to
  // Export trims the name, as load does.
  ASSERT_TRUE(export_profile(folder, " Sunday AM/PM ", out).ok());
  EXPECT_EQ(read_file(out), rt::to_pretty(stored, 2));

  // Another computer: a fresh folder.
  TempDir other;
  const fs::path there = prepare_profiles_folder(other / "LumarionBibleProfiles");
  auto imported = import_profile(there, out);
  ASSERT_TRUE(imported.ok()) << imported.error();
  EXPECT_EQ((*imported)["ok"], true);
  EXPECT_EQ((*imported)["profile"], stored);  // the file's own stamps
  EXPECT_EQ(list_profiles(there), Names{"Sunday AM/PM"});
  Json there_stored = *load_profile(there, "Sunday AM/PM");
  EXPECT_EQ(there_stored["createdAt"], stored["createdAt"]);
  EXPECT_EQ(there_stored["styles"]["background"]["imagePath"], "/elsewhere/bg.png");  // travels as it is
  // Import brings the image path but no image, so the new folder's assets stay empty.
  EXPECT_TRUE(fs::is_empty(there / "assets"));

  struct Bad {
    std::string name, error;
  } bad[] = {{"", "Profile name is required"}, {"Nobody", "Profile not found: Nobody"}};
  for (const auto& b : bad) {
    const fs::path target = dir / "mail" / "untouched.json";
    EXPECT_EQ(export_profile(folder, b.name, target).error(), b.error);
    EXPECT_FALSE(fs::exists(target));
  }
  // Export does not create a missing parent folder; the system's error is returned.
  EXPECT_EQ(export_profile(folder, "Sunday AM/PM", dir / "no-such-folder" / "x.json").error(),
            "No such file or directory");
}

TEST_F(Profiles, ExportRefusesPlacesInsideTheProfilesFolder) {
  saved(R"({"name":"Sunday"})");
  saved(R"({"name":"Youth"})");
  fs::create_directories(dir / "mail");
  fs::create_directory_symlink(folder, dir / "mail" / "link");
  // The snapshot covers the whole temporary folder, so a refused export must write nothing
  // anywhere.
  const auto before = snapshot(dir.path());
  const fs::path inside[] = {
      folder / "Youth.json",                              // would replace another profile
      folder / "profiles.json",                           // the index
      folder / "assets" / "x.json",                       // below the folder
      folder / "new" / "x.json",                          // below it, not there yet
      dir / "mail" / "link" / "Youth.json",               // through a link
      dir / "mail" / ".." / "Documents" / "LumarionBibleProfiles" / "x.json",
  };
  for (const auto& target : inside) {
    SCOPED_TRACE(target.string());
    EXPECT_EQ(export_profile(folder, "Sunday", target).error(), "Choose a place outside the profiles folder.");
  }
  EXPECT_EQ(snapshot(dir.path()), before);
  // Beside the folder, or a folder whose name merely starts the same, is fine.
  for (const auto& target : {dir / "Documents" / "x.json", dir / "Documents" / "LumarionBibleProfiles2.json"}) {
    ASSERT_TRUE(export_profile(folder, "Sunday", target).ok()) << target;
    EXPECT_EQ(read_file(target), read_file(folder / "Sunday.json"));
  }
}

TEST_F(Profiles, ImportNamesAndStamps) {
  // Each case gives the source file, its contents, the expected index entry and the stored file. A
  // missing or empty name comes from the file name, and a given name is trimmed for the index and
  // the file.
  struct Case {
    std::string file, text;
    std::string stored_name;  // index entry
    std::string file_name;    // in the folder
  } cases[] = {
      {"Easter.late.json", R"({"styles":{}})", "Easter.late", "Easter_late.json"},
      {"Empty name.json", R"({"name":""})", "Empty name", "Empty name.json"},
      {".json", R"({})", ".json", "_json.json"},
      {"noext", R"({"translationId":"eng_web"})", "noext", "noext.json"},
      {"named.json", R"({"name":"  Youth  "})", "Youth", "Youth.json"},
      {"\xFF.json", R"({})", "\xEF\xBF\xBD", "_.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    write_file(dir / "in" / c.file, c.text);
    auto imported = import_profile(folder, dir / "in" / c.file);
    ASSERT_TRUE(imported.ok()) << imported.error();
    const Json& profile = (*imported)["profile"];
    // The reply carries none of the stamps, while the stored file does have a savedAt.
    EXPECT_FALSE(profile.contains("createdAt") || profile.contains("updatedAt") || profile.contains("savedAt"));
    Json original = parse(c.text);
    // The replied name is the file's own when it is a non-empty string, untrimmed, and otherwise
    // the name taken from the file name.
    EXPECT_EQ(profile["name"], original.value("name", "").empty() ? Json(c.stored_name) : original["name"]);
    EXPECT_EQ(index().back(), c.stored_name);
    EXPECT_TRUE(fs::exists(folder / c.file_name));
    EXPECT_TRUE(parse(read_file(folder / c.file_name))["savedAt"].is_string());
  }

  // Replacing a stored profile: its place and createdAt stay unless the file has its own.
  saved(R"({"name":"Sunday","createdAt":"first"})");
  const Names order = index();
  write_file(dir / "in" / "a.json", R"({"name":"Sunday","v":2})");
  write_file(dir / "in" / "b.json", R"({"name":"Sunday","v":3,"createdAt":"theirs"})");
  // a.json has no createdAt, so the stored "first" stays; b.json has its own, which replaces it.
  // The index order does not change.
  ASSERT_TRUE(import_profile(folder, dir / "in" / "a.json").ok());
  EXPECT_EQ(load_profile(folder, "Sunday")->at("createdAt"), "first");
  EXPECT_EQ(load_profile(folder, "Sunday")->at("v"), 2);
  ASSERT_TRUE(import_profile(folder, dir / "in" / "b.json").ok());
  EXPECT_EQ(load_profile(folder, "Sunday")->at("createdAt"), "theirs");
  EXPECT_EQ(index(), order);
}

TEST_F(Profiles, HostileImportsAreRefusedAndChangeNothing) {
  saved(R"({"name":"Sunday","styles":{"fonts":"kept"}})");
  const fs::path in = dir / "in";
  fs::create_directories(in);
  write_file(in / "array.json", "[{\"name\":\"x\"}]");
  write_file(in / "spaces.json", R"({"name":"   "})");
  write_file(in / "number.json", "42");
  write_file(in / "truncated.json", R"({"name":"Sunday","styles":{"fon)");
  // Two JSON values in one file: the text after the first is refused.
  write_file(in / "garbage.json", "{\"name\":\"Sunday\"} {\"second\":1}");
  // Two hundred nested arrays exceed the limit of 128 levels.
  write_file(in / "deep.json", "{\"name\":\"Sunday\",\"x\":" + std::string(200, '[') + std::string(200, ']') + "}");
  write_file(in / "reserved.json", R"({"name":"profiles"})");
  write_file(in / "clash.json", R"({"name":"Sun/day"})");
  fs::create_directory(in / "folder.json");
  ASSERT_EQ(::mkfifo((in / "fifo.json").c_str(), 0600), 0);
  // Sun_day is saved after clash.json is written, so "Sun/day" finds its file taken.
  saved(R"({"name":"Sun_day"})");

  struct Case {
    std::string file, error;
  } cases[] = {
      {"array.json", "Profile must be an object"},
      {"number.json", "Profile must be an object"},
      {"spaces.json", "Profile name is required"},
      {"truncated.json", "parse error at line 1, column 32: syntax error while parsing object key - "
                         "invalid string: missing closing quote; last read: '\"fon'; expected string literal"},
      {"garbage.json", "parse error at line 1, column 19: syntax error while parsing value - unexpected '{'; "
                       "expected end of input"},
      {"deep.json", "JSON nested deeper than 128 levels"},
      {"reserved.json",
       "The profile name \"profiles\" cannot be used: its file would replace the list of profiles."},
      {"clash.json", "Another profile, \"Sun_day\", is stored in the file Sun_day.json. Choose a different name."},
      {"missing.json", "No such file or directory"},
      {"folder.json", "Is a directory"},
      {"fifo.json", "Not a regular file"},  // refused at once, not waited on
  };
  // One snapshot, taken before all cases, shows that no refusal left anything behind.
  const auto before = snapshot(folder);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto imported = import_profile(folder, in / c.file);
    ASSERT_FALSE(imported.ok());
    EXPECT_EQ(imported.error(), c.error);
    EXPECT_EQ(snapshot(folder), before);
  }
}

// A profile is a few KiB: a file past 1 MiB is refused by its size, before
// it is read (a sparse 400 MB file costs nothing to refuse), whether it is
// imported or already stored; exactly 1 MiB still loads.
TEST_F(Profiles, FilesOverOneMebibyteAreRefusedUnread) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  const std::string tooLarge = "The file is larger than 1 MiB: not a profile.";
  // Builds a profile of exactly `size` bytes: the prefix, then 'x' padding, then the closing quote
  // and brace. For "Limit" the prefix is 23 bytes, so the padding is 1048576 − 23 − 2 = 1048551
  // bytes.
  auto padded = [](const std::string& name, std::size_t size) {
    std::string text = R"({"name":")" + name + R"(","pad":")";
    return text + std::string(size - text.size() - 2, 'x') + "\"}";
  };
  const fs::path in = dir / "in";
  fs::create_directories(in);
  write_file(in / "limit.json", padded("Limit", kMiB));
  write_file(in / "over.json", padded("Over", kMiB + 1));
  write_file(in / "sparse.json", "{}");
  // truncate extends the file to 400 MiB without writing data, so refusing it by its size keeps
  // the test fast.
  ASSERT_EQ(::truncate((in / "sparse.json").c_str(), 400 * kMiB), 0);
  saved(R"({"name":"Sunday"})");
  const auto before = snapshot(folder);
  for (const char* file : {"over.json", "sparse.json"}) {
    SCOPED_TRACE(file);
    auto imported = import_profile(folder, in / file);
    ASSERT_FALSE(imported.ok());
    EXPECT_EQ(imported.error(), tooLarge);
    EXPECT_EQ(snapshot(folder), before);
  }
  // A file of 1 MiB is read, but its stamped copy would not load again.
  auto limit = import_profile(folder, in / "limit.json");
  ASSERT_FALSE(limit.ok());
  // The stamps added to the 1 MiB file push the stored copy over the limit, so the save refuses
  // with this second message.
  EXPECT_EQ(limit.error(), "The profile is larger than 1 MiB.");
  EXPECT_EQ(snapshot(folder), before);
  // 1024 bytes of room is enough for the stamps, so this import and its load succeed.
  write_file(in / "fits.json", padded("Fits", kMiB - 1024));
  ASSERT_TRUE(import_profile(folder, in / "fits.json").ok());
  EXPECT_TRUE(load_profile(folder, "Fits").ok());

  // A stored file grown past the limit is named as too large, stays listed,
  // and is left out of the summaries like any profile that does not load.
  ASSERT_EQ(::truncate((folder / "Sunday.json").c_str(), 400 * kMiB), 0);
  auto loaded = load_profile(folder, "Sunday");
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(), tooLarge);
  EXPECT_EQ(list_profiles(folder), (Names{"Sunday", "Fits"}));
  auto summaries = list_profile_summaries(folder);
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0]["name"], "Fits");
}

TEST_F(Profiles, HostileNamesStayInsideTheFolder) {
  const auto outside = snapshot(dir.path() / "Documents");
  // Traversal, absolute, NUL, dot-only and Windows-style names, plus 250 characters, which with
  // ".json" make a 255-byte file name. All of them sanitise to different stems.
  const std::string names[] = {"../../escape", "/etc/cron.d/evil", std::string("nul\0byte", 8), "..", ".",
                               "assets/../../up", "C:\\Windows\\x", std::string(250, 'n')};
  for (const auto& name : names) {
    SCOPED_TRACE(name.substr(0, 40));
    write_file(dir / "in.json", rt::to_compact(Json{{"name", name}}));
    auto imported = import_profile(folder, dir / "in.json");
    ASSERT_TRUE(imported.ok()) << imported.error();
    // Each name lands at the folder path joined with its export file name.
    EXPECT_TRUE(fs::exists(folder / export_file_name(name)));
  }
  // Only the folder gained files, and only plain files at its top level.
  for (const auto& [rel, bytes] : snapshot(dir.path() / "Documents")) {
    if (outside.count(rel)) continue;
    // Each new path must start with the folder and have the folder as its direct parent, so no
    // file lands in a subfolder.
    EXPECT_EQ(rel.rfind("LumarionBibleProfiles/", 0), 0u) << rel;
    EXPECT_EQ(fs::path(rel).parent_path(), "LumarionBibleProfiles") << rel;
  }
  // Every name got its own entry; none clashed with another.
  EXPECT_EQ(list_profiles(folder).size(), std::size(names));

  // 10,000 characters: refused by the file system, nothing written.
  const auto before = snapshot(folder);
  write_file(dir / "long.json", rt::to_compact(Json{{"name", std::string(10000, 'L')}}));
  EXPECT_EQ(import_profile(folder, dir / "long.json").error(), "File name too long");
  EXPECT_EQ(snapshot(folder), before);
}

// ---- images ----

TEST_F(Profiles, ImageCopies) {
  const std::string png = "\x89PNG\r\n\x1a\n rest of the picture";
  write_file(dir / "pics" / "bg.png", png);
  // t0 is the time in milliseconds since the epoch, taken just before the copy.
  const auto t0 = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  auto copy = copy_profile_image(folder, (dir / "pics" / "bg.png").string());
  ASSERT_TRUE(copy.ok()) << copy.error();
  EXPECT_EQ(copy->parent_path(), folder / "assets");
  const std::string file = copy->filename().string();
  // The copy is named after a millisecond stamp, then '_', then the original file name. The stamp
  // is read up to the first '_' and must fall within a minute after t0.
  const auto millis = std::stoll(file.substr(0, file.find('_')));
  EXPECT_GE(millis, t0);
  EXPECT_LE(millis, t0 + 60000);
  EXPECT_EQ(file.substr(file.find('_')), "_bg.png");
  EXPECT_EQ(read_file(*copy), png);
  // The page shows the copy through the image scheme.
  EXPECT_TRUE(shell::open_image_in(folder, copy->string()).ok);

  // A name that is not text keeps its place as U+FFFD; a link is followed to its file.
  write_file(dir / "pics" / "\xFF.png", png);
  fs::create_symlink(dir / "pics" / "bg.png", dir / "pics" / "link.png");
  // substr(13) skips a 13-digit millisecond stamp.
  EXPECT_EQ(copy_profile_image(folder, (dir / "pics" / "\xFF.png").string())->filename().string().substr(13),
            "_\xEF\xBF\xBD.png");
  // The copy holds the bytes of the link's target.
  EXPECT_EQ(read_file(*copy_profile_image(folder, (dir / "pics" / "link.png").string())), png);

  ASSERT_EQ(::mkfifo((dir / "pics" / "fifo.png").c_str(), 0600), 0);
  struct Bad {
    std::string source, error;
  } bad[] = {
      {"", "Image has no file name."},
      {"/", "Image has no file name."},
      {(dir / "pics" / "..").string(), "Image has no file name."},
      {(dir / "pics" / "missing.png").string(), "No such file or directory"},
      {(dir / "pics").string() + "/", "Is a directory"},
      {(dir / "pics" / "fifo.png").string(), "Not a regular file"},
      {"/dev/zero", "Not a regular file"},
  };
  // One snapshot taken before the bad sources shows that none of them left a file in the folder.
  const auto before = snapshot(folder);
  for (const auto& b : bad) {
    SCOPED_TRACE(b.source);
    auto refused = copy_profile_image(folder, b.source);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), b.error);
  }
  EXPECT_EQ(snapshot(folder), before);

  fs::remove_all(folder / "assets");
  // With assets removed, the copy does not recreate it and reports the system's error.
  EXPECT_EQ(copy_profile_image(folder, (dir / "pics" / "bg.png").string()).error(), "No such file or directory");
}

TEST_F(Profiles, ImportedImagePathsAreNeverCopiedOrServedFromOutside) {
  write_file(dir / "secret.png", "\x89PNG\r\n\x1a\n secret");
  write_file(dir / "in.json", rt::to_compact(Json{
                                  {"name", "Mail"},
                                  {"styles", {{"background", {{"imagePath", (dir / "secret.png").string()}}}}}}));
  ASSERT_TRUE(import_profile(folder, dir / "in.json").ok());
  // Import leaves the outside image where it is.
  EXPECT_TRUE(fs::is_empty(folder / "assets"));
  const std::string path = load_profile(folder, "Mail")->at("styles")["background"]["imagePath"];
  // The imported path points outside the folder, so the image scheme refuses it as Forbidden.
  auto served = shell::open_image_in(folder, path);
  ASSERT_FALSE(served.ok);
  EXPECT_EQ(served.refusal, shell::ImageRefusal::Forbidden);
}

// ---- crashes and concurrency ----

// Saves, re-saves and deletes in a loop until killed.
[[noreturn]] void work_until_killed(const fs::path& folder, int ready_fd, unsigned seed) {
  // The seed differs per child, so each run follows its own sequence, and the same one every time.
  std::mt19937 rng(seed);
  bool told = false;
  for (std::uint64_t n = 0;; ++n) {
    // Only twelve names, so saves and deletes keep landing on the same files and index entries.
    const std::string name = "P" + std::to_string(rng() % 12);
    // About one step in five is a delete.
    if (rng() % 5 == 0) {
      (void)delete_profile(folder, name);
    } else {
      // Padding of up to 30000 bytes varies how long each write takes, so kills land at varied
      // points inside a save.
      Json profile = {{"name", name}, {"n", n}, {"pad", std::string(rng() % 30000, 'x')}};
      (void)save_profile(folder, profile);
    }
    // The byte on the pipe tells the parent that the first step has finished, so no kill lands
    // before any work has been done.
    if (!told) {
      told = true;
      (void)!::write(ready_fd, "r", 1);
    }
  }
}

TEST(ProfilesCrash, KillsWhileSavingLeaveALoadableIndex) {
  TempDir dir(testutil::memory_temp_base());  // the order of steps under test, not the disk
  const fs::path folder = prepare_profiles_folder(dir / "LumarionBibleProfiles");
  std::mt19937 rng(2024);
  const int kKills = 150;
  for (int i = 0; i < kKills; ++i) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child never returns from work_until_killed, so it never reaches the parent's checks.
    if (pid == 0) {
      ::close(fds[0]);
      work_until_killed(folder, fds[1], static_cast<unsigned>(i));
    }
    ::close(fds[1]);
    char byte = 0;
    // Blocks until the child has finished its first step.
    ASSERT_EQ(::read(fds[0], &byte, 1), 1) << "child did not start";
    ::close(fds[0]);
    // A random delay of up to 4 ms before the kill.
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 4000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The child must have died from the signal, not exited.
    ASSERT_TRUE(WIFSIGNALED(status));

    // After any kill the index must be one whole array in exactly the printed format, never half
    // written.
    if (fs::exists(folder / "profiles.json")) {
      auto parsed = rt::parse_limited(read_file(folder / "profiles.json"));
      ASSERT_TRUE(parsed.value && parsed.value->is_array()) << "kill " << i << ": " << parsed.error;
      // Reprinting what was read reproduces the file, so the tolerant reader dropped nothing from
      // it.
      ASSERT_EQ(read_file(folder / "profiles.json"), profile_index_text(read_profile_index(folder)));
    }
    // Every name in the index file itself has its profile.
    for (const auto& name : read_profile_index(folder)) {
      auto loaded = load_profile(folder, name);
      ASSERT_TRUE(loaded.ok()) << "kill " << i << ", " << name << ": " << loaded.error();
      // The loaded profile's name matches its index entry, so no file holds another profile's
      // data.
      ASSERT_EQ((*loaded)["name"], name);
    }
  }
  // Start-up sweeps what interrupted writes left.
  prepare_profiles_folder(folder);
  for (const auto& entry : fs::directory_iterator(folder))
    EXPECT_NE(entry.path().filename().string().rfind(".tmp-", 0), 0u) << entry.path();
}

TEST(ProfilesConcurrency, SavesAtOnceFromThreadsAndProcesses) {
  TempDir dir(testutil::memory_temp_base());
  const fs::path folder = prepare_profiles_folder(dir / "LumarionBibleProfiles");
  // Threads of one process: distinct names, and one name saved by everybody.
  const int kThreads = 8, kEach = 15;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        (void)save_profile(folder, Json{{"name", "T" + std::to_string(t) + "-" + std::to_string(i)}});
        (void)save_profile(folder, Json{{"name", "Shared"}, {"by", t}});
      }
    });
  for (auto& t : threads) t.join();
  auto names = list_profiles(folder);
  // 8 × 15 distinct names plus "Shared" gives 121, so no concurrent index rewrite lost a name.
  EXPECT_EQ(names.size(), std::size_t(kThreads * kEach + 1));
  // "Shared" was saved 120 times but must be listed only once.
  EXPECT_EQ(std::count(names.begin(), names.end(), "Shared"), 1);
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i)
      EXPECT_EQ(std::count(names.begin(), names.end(), "T" + std::to_string(t) + "-" + std::to_string(i)), 1);

  // Two processes (two app instances) on one folder.
  std::vector<pid_t> children;
  for (int c = 0; c < 2; ++c) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // Each child saves 20 names and exits with status 1 at the first failed save.
    if (pid == 0) {
      for (int i = 0; i < 20; ++i)
        if (!save_profile(folder, Json{{"name", "C" + std::to_string(c) + "-" + std::to_string(i)}}).ok()) _exit(1);
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  names = list_profiles(folder);
  // The 121 names from the threads plus 2 × 20 from the processes give 161.
  EXPECT_EQ(names.size(), std::size_t(kThreads * kEach + 1 + 40));
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < 20; ++i)
      EXPECT_EQ(std::count(names.begin(), names.end(), "C" + std::to_string(c) + "-" + std::to_string(i)), 1);
}

}  // namespace
}  // namespace lumarion
