// summarize-session and transform-compiled-note through the pages' road
// (shell invoke → task → ipc → dispatch) with the scripted fake helper as a
// real child process and the note check on the sample Bible's engine.
#include "core_fixture.h"
#include "llm_helper.h"
#include "llm_test_support.h"
#include "notes.h"

#include <future>
#include <map>
#include <set>
#include <utility>

namespace {

using coretest::CoreApp;
using lumarion::Json;
using llmtest::fake_helper;

// The reply when the model is not installed; it is sent without starting a helper.
const std::string kNotInstalled = "AI notes are optional. Download the model in Settings to turn them on.";
// The reply when the note check drops every line of the AI's note.
const std::string kRejected = "The AI note did not match what was said, so your plain notes were kept.";

// A channel's arguments are a list; the payload goes in as its only element.
Json args(Json payload) { return Json::array({std::move(payload)}); }

// A reference entry with an empty text and a timestamp.
Json john_entry() {
  return Json{{"kind", "reference"}, {"reference", "John 3:16"}, {"text", ""}, {"ts", 1}};
}

// The sample Bible with a filler verse in every chapter it skips. The engine's
// canon counts a book's chapter rows, so on the sparse sample Psalm 23 and
// John 3 would lie past the last chapter and the note check would find no
// reference in a note at all.
fixtures::BibleSpec sample_bible_without_gaps() {
  fixtures::BibleSpec spec = fixtures::sample_bible();
  // Chapter numbers seen for each translation and book pair.
  std::map<std::pair<std::string, std::string>, std::set<std::int64_t>> chapters;
  for (const auto& v : spec.verses) chapters[{*v.translationId, *v.bookId}].insert(v.chapterNumber);
  // Adds verse 1 of every chapter missing below a book's highest one; a book present only in
  // chapter 3 gains filler chapters 1 and 2.
  for (const auto& [book, present] : chapters)
    for (std::int64_t c = 1; c < *present.rbegin(); ++c)
      if (!present.contains(c)) spec.verses.push_back({book.first, book.second, c, 1, "filler"});
  return spec;
}

class NotesChannels : public CoreApp {
 protected:
  // Replaces the core's Bible before any channel call, so the note check uses the sample without
  // gaps.
  NotesChannels() { fixtures::write_bible_db(folders.resources() / "bible.db", sample_bible_without_gaps()); }

  // The model installed and the fake helper in the slot, replying `reply`.
  void use_helper(const std::vector<std::string>& extra, bool install = true) {
    // `install` false leaves the model absent, so a test can check the reply when the model is not
    // installed.
    if (install) llmtest::install_llm_model(shared().llm_models_dir);
    std::vector<std::string> a = {"--log", log().string()};
    a.insert(a.end(), extra.begin(), extra.end());
    // Built by hand because `fake_helper` takes an initializer_list, not the vector `a`.
    std::string script = "#!/bin/sh\nexec " + llmtest::shell_quote(LUMARION_FAKE_LLM_HELPER);
    for (const auto& x : a) script += " " + llmtest::shell_quote(x);
    testutil::write_file(dir / "helper.sh", script + "\n");
    std::filesystem::permissions(dir / "helper.sh", std::filesystem::perms::owner_all);
    // Set under the slot's lock; calling again rewrites helper.sh, and the next helper started
    // uses the new script.
    shared().llm_slot.lock()->program = dir / "helper.sh";
  }
  // One reply per request in turn, the last one repeating.
  void replying(const std::vector<std::string>& contents) {
    std::vector<std::string> extra;
    for (const auto& content : contents) {
      extra.push_back("--reply");
      // `dump` escapes the content and puts the id first, so replacing the single character at
      // index 6 turns {"id":0,"content":"x"} into {"id":{id},"content":"x"}.
      extra.push_back(Json{{"id", 0}, {"content", content}}.dump().replace(6, 1, "{id}"));
    }
    use_helper(extra);
  }
  void replying(const std::string& content) { replying(std::vector<std::string>{content}); }
  std::filesystem::path log() const { return dir / "helper.log"; }
  // The last request the helper received, parsed.
  Json last_request() const {
    auto lines = llmtest::logged_requests(log());
    return lines.empty() ? Json() : Json::parse(lines.back());
  }

  testutil::TempDir dir;
};

TEST_F(NotesChannels, ModelNotInstalledAnswersAtOnceWithoutAHelper) {
  // The script is set but nothing is installed; if the check were skipped, a helper would run and
  // create the log.
  use_helper({}, false);
  // One part short by a byte is not installed either.
  llmtest::install_llm_model(shared().llm_models_dir);
  const auto& last = lumarion::model_catalog().llm.files.back();
  // The last part is then cut one byte short of its catalogued size.
  std::filesystem::resize_file(shared().llm_models_dir / last.file_name, last.size - 1);
  for (const char* channel : {"summarize-session", "transform-compiled-note"}) {
    auto r = call(channel, args(Json{{"entries", Json::array({john_entry()})}, {"text", "x"}}));
    // `r.ok` is whether the call itself succeeded; the channel reports its own failure inside
    // `r.value`.
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, (Json{{"ok", false}, {"error", kNotInstalled}})) << channel;
  }
  EXPECT_FALSE(std::filesystem::exists(log())) << "no helper was started";
  // The id counter was never touched, so the helper slot was not used at all.
  EXPECT_EQ(shared().llm_slot.lock()->next_id, 0u) << "no request id was used";
}

TEST_F(NotesChannels, FaithfulNoteIsAcceptedWithTheEntriesItCovers) {
  replying("Scriptures referenced\n\nJohn 3:16");
  // The note covers only John 3:16, so the Psalm entry (index 1) and the search (index 2) are
  // reported missing; the non-object at index 3 is not listed.
  Json entries = Json::array({john_entry(),
                              {{"kind", "reference"}, {"reference", "Psalm 23:1"}, {"text", ""}},
                              {{"kind", "search"}, {"query", "grace"}},
                              "not an object"});
  auto r = call("summarize-session", args(Json{{"entries", entries}}));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(rt::to_compact(r.value),
            R"({"ok":true,"summary":"Scriptures referenced\n\nJohn 3:16","text":"Scriptures referenced\n\nJohn 3:16",)"
            R"("provider":"local-llm","missingEntries":[1,2]})");
}

TEST_F(NotesChannels, InventedReferencesNeverReachThePage) {
  // The log names John 3:16 only. Lines citing anything else are dropped; a
  // note with nothing else left is rejected.
  const Json accepted = {{"ok", true},
                         {"summary", "Scriptures referenced\n\nJohn 3:16"},
                         {"text", "Scriptures referenced\n\nJohn 3:16"},
                         {"provider", "local-llm"},
                         {"missingEntries", Json::array()}};
  const Json rejected = {{"ok", false}, {"error", kRejected}};
  // The first note keeps its two lines without the Psalm; the second has one line citing both
  // references and loses it; the third cites only invented verses.
  const std::vector<std::pair<std::string, Json>> cases = {
      {"Scriptures referenced\n\nJohn 3:16\nPsalm 23:1", accepted},
      {"John 3:16 and Psalm 23:1", rejected},
      {"Psalm 23:1\nGenesis 1:1", rejected},
  };
  std::vector<std::string> notes;
  for (const auto& c : cases) notes.push_back(c.first);
  // One scripted reply per call, in the order of `cases`.
  replying(notes);
  for (const auto& [note, expected] : cases) {
    auto r = call("summarize-session", args(Json{{"entries", Json::array({john_entry()})}}));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, expected) << note;
  }
}

// An empty note is still a success; the transform reply carries no missingEntries.
TEST_F(NotesChannels, EmptyAcceptedNoteIsASuccessWithEmptyText) {
  replying("");
  auto r = call("transform-compiled-note", args(Json{{"text", "John 3:16"}}));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, (Json{{"ok", true}, {"summary", ""}, {"text", ""}, {"provider", "local-llm"}}));
}

TEST_F(NotesChannels, SummarizeSessionTexts) {
  const std::string base(lumarion::kNotesPrompt);
  const std::string updating = base + "\n" + std::string(lumarion::kNotesUpdateRule);
  // The prompt sizes are pinned, so any change to these texts shows up here.
  ASSERT_EQ(base.size(), 1093u);
  ASSERT_EQ(lumarion::kNotesUpdateRule.size(), 247u);
  replying("Notes");
  // A blank existingNote is left out and a non-blank one is trimmed and switches to the updating
  // prompt. A non-string existingNote is ignored, and missing or non-object arguments mean empty
  // entries. A non-array entries value is passed on as it is and gives no missingEntries.
  const struct {
    const char* name;
    Json call_args;
    std::string user;
    // A reference to `base` or `updating`, both of which outlive the array.
    const std::string& system;
    bool has_missing;
  } cases[] = {
      {"blank note, empty entries", args(Json{{"existingNote", " \t "}, {"entries", Json::array()}}),
       R"({"entries":[]})", base, true},
      {"note and one entry", args(Json{{"existingNote", "  Old notes \n"}, {"entries", Json::array({john_entry()})}}),
       R"({"existingNote":"Old notes","entries":[{"kind":"reference","reference":"John 3:16","text":"","ts":1}]})",
       updating, true},
      {"no entries key", args(Json{{"existingNote", 5}}), R"({"entries":[]})", base, true},
      {"entries as a string", args(Json{{"entries", "abc"}}), R"({"entries":"abc"})", base, false},
      {"no argument", Json::array(), R"({"entries":[]})", base, true},
      {"argument not an object", args(Json::array({1})), R"({"entries":[]})", base, true},
  };
  for (const auto& c : cases) {
    auto r = call("summarize-session", c.call_args);
    ASSERT_TRUE(r.ok) << c.name << ": " << r.error;
    EXPECT_EQ(r.value["ok"], true) << c.name << ": " << rt::to_compact(r.value);
    EXPECT_EQ(r.value.contains("missingEntries"), c.has_missing) << c.name;
    const Json sent = last_request();
    EXPECT_EQ(sent["user"], c.user) << c.name;
    EXPECT_EQ(sent["system"], c.system) << c.name;
    EXPECT_EQ(sent["max_tokens"], 900) << c.name;
  }
}

TEST_F(NotesChannels, TransformCompiledNoteTexts) {
  replying("Notes");
  const std::string rules =
      "\nRefer to verses by reference only, and never write out the words of a verse unless the notes already quote "
      "them.\nNever add a reference, name or detail that is not in the notes.\nOutput only the new note text, in "
      "plain text with no markdown symbols.";
  // The shared rules are pinned by size, like the notes prompts above.
  ASSERT_EQ(rules.size(), 248u);
  const std::string summarise =
      "You summarise compiled session notes for a live Bible presentation operator. Produce a shorter version with "
      "the same facts; every scripture reference must remain." + rules;
  const std::string revise =
      "You revise compiled session notes for a live Bible presentation operator. Improve clarity, flow and "
      "organisation while keeping every scripture reference and every fact." + rules;
  // Only a mode of "revise", in any case, revises; "revise " and "revised" fall back to
  // summarising. Instructions are trimmed and added only when revising and not blank, the text is
  // sent untrimmed, and a non-string text becomes "".
  const struct {
    Json payload;
    std::string system;
    std::string user;
  } cases[] = {
      {Json{{"mode", "REVISE"}, {"text", " Note \n"}, {"instructions", "  shorter  "}},
       revise + "\nFollow these revision instructions: shorter", " Note \n"},
      {Json{{"mode", "ReViSe"}, {"text", "n"}, {"instructions", "   "}}, revise, "n"},
      {Json{{"mode", "revise "}, {"text", "n"}}, summarise, "n"},
      {Json{{"mode", "revised"}, {"text", "n"}}, summarise, "n"},
      {Json{{"mode", "summarize"}, {"text", "n"}, {"instructions", "ignored"}}, summarise, "n"},
      {Json{{"text", 12}}, summarise, ""},
      {Json::array(), summarise, ""},
  };
  for (const auto& c : cases) {
    auto r = call("transform-compiled-note", args(c.payload));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value["ok"], true) << rt::to_compact(c.payload) << ": " << rt::to_compact(r.value);
    EXPECT_FALSE(r.value.contains("missingEntries"));
    const Json sent = last_request();
    EXPECT_EQ(sent["system"], c.system) << rt::to_compact(c.payload);
    EXPECT_EQ(sent["user"], c.user) << rt::to_compact(c.payload);
  }
}

TEST_F(NotesChannels, HelperFailuresComeBackInTheReplyObject) {
  // The helper's own error message reaches the page unchanged.
  use_helper({"--reply", R"({"id":{id},"error":"The model file is damaged."})"});
  auto r = call("summarize-session", args(Json{{"entries", Json::array({john_entry()})}}));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, (Json{{"ok", false}, {"error", "The model file is damaged."}}));
  EXPECT_FALSE(shared().llm_slot.lock()->helper);

  // Set on the slot, not in the script, so the silent helper below fails after 300 ms.
  shared().llm_slot.lock()->reply_timeout = std::chrono::milliseconds(300);
  // The slot is empty after the error reply, so this call starts a helper from the rewritten
  // script.
  use_helper({"--silent"});
  r = call("transform-compiled-note", args(Json{{"text", "x"}}));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, (Json{{"ok", false}, {"error", "The AI took too long to answer."}}));
  for (pid_t pid : llmtest::logged_pids(log())) EXPECT_TRUE(llmtest::process_gone(pid));
}

TEST_F(NotesChannels, EngineThatCannotBeBuiltFailsTheRequestButNotTheCall) {
  replying("John 3:16");
  fixtures::BibleSpec broken = fixtures::sample_bible();
  broken.has_verse_table = false;
  broken.verses.clear();
  // Overwrites the gap-free Bible with one that has no verse table.
  fixtures::write_bible_db(folders.resources() / "bible.db", broken);
  auto r = call("summarize-session", args(Json{{"entries", Json::array({john_entry()})}}));
  ASSERT_TRUE(r.ok) << r.error;
  // The engine's error text goes back inside the reply object, while the call itself still
  // succeeds.
  EXPECT_EQ(r.value, (Json{{"ok", false}, {"error", "no such table: ChapterVerse"}}));
}

// Three calls made at once through the shell; the log must show a single start and then
// alternating recv/sent lines, one request at a time.
TEST_F(NotesChannels, ConcurrentRequestsAreServedOneAtATime) {
  use_helper({"--delay-ms", "200", "--reply", R"({"id":{id},"content":"John 3:16"})"});
  std::vector<std::future<coretest::Reply>> calls;
  for (int i = 0; i < 3; ++i)
    calls.push_back(std::async(std::launch::async, [&] {
      return coretest::call_through(shell, "summarize-session", args(Json{{"entries", Json::array({john_entry()})}}));
    }));
  for (auto& f : calls) {
    auto r = f.get();
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value["ok"], true) << rt::to_compact(r.value);
  }
  std::vector<std::string> kinds;
  // Four characters per line, so "start" appears as "star".
  for (const std::string& line : llmtest::read_lines(log())) kinds.push_back(line.substr(0, 4));
  EXPECT_EQ(kinds, (std::vector<std::string>{"star", "recv", "sent", "recv", "sent", "recv", "sent"}));
}

}  // namespace
