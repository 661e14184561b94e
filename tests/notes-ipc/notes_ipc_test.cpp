// summarize-session and transform-compiled-note through lumarion-ipc, with
// the real lumarion-llm beside it running the generated tiny Qwen2 model from
// the app's own language-model folder (its two part files at their catalogue
// sizes, the first one holding the tiny model).
#include "ipc_run.h"
#include "json.h"
#include "models.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using rt::Json;

namespace {

const std::string kPlantedNote = "Scriptures referenced\n\nJohn 3:16 \xF0\x9D\x84\x9E";

class NotesIpc : public ::testing::Test {
 protected:
  NotesIpc() {
    home = fs::temp_directory_path() / ("lumarion-notes-ipc-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home);
    fs::create_directories(home);
  }
  ~NotesIpc() override { fs::remove_all(home); }

  // The tiny model as the first part file and an empty second part, with a
  // catalogue that gives the parts these sizes. (At the real sizes the first
  // part would be a 4 GB file, and llama.cpp maps and reads a model file
  // whole.)
  void install_model() {
    const fs::path dir = home / "data" / "com.lumarionsys.bibleapp2" / "llm-models";
    fs::create_directories(dir);
    const auto parts = lumarion::builtin_catalog().llm.files;
    ASSERT_EQ(parts.size(), 2u);
    fs::copy_file(LUMARION_LLM_TEST_MODEL, dir / parts[0].file_name);
    std::ofstream(dir / parts[1].file_name).close();
    Json catalog = Json::object();
    catalog[parts[0].id] = {{"size", fs::file_size(dir / parts[0].file_name)}};
    catalog[parts[1].id] = {{"size", 0}};
    std::ofstream(home / "catalog.json") << rt::to_compact(catalog);
  }

  // The tiny model needs one thread; more only spin on a busy machine.
  ipc_test::IpcRun run_notes(const std::vector<Json>& requests) {
    return ipc_test::run_ipc(home, requests,
                             {"LUMARION_LLM_THREADS=1", "LUMARION_MODEL_CATALOG=" + (home / "catalog.json").string()});
  }

  static Json request(int id, const std::string& channel, Json payload) {
    return {{"channel", channel}, {"args", Json::array({std::move(payload)})}, {"id", id}};
  }

  fs::path home;
};

TEST_F(NotesIpc, BothChannelsAnswerWithTheRealHelper) {
  install_model();
  const Json log = Json::array({{{"kind", "reference"}, {"reference", "John 3:16"}, {"text", ""}},
                                {{"kind", "search"}, {"query", "mercy"}}});
  auto run = run_notes({request(1, "summarize-session", {{"entries", log}}),
                                      request(2, "transform-compiled-note",
                                              {{"mode", "revise"}, {"text", "Scriptures referenced\nJohn 3:16"}})});
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
  const Json* summary = run.line(1);
  ASSERT_TRUE(summary);
  EXPECT_EQ((*summary)["reply"], (Json{{"ok", true}, {"summary", kPlantedNote}, {"text", kPlantedNote},
                                       {"provider", "local-llm"}, {"missingEntries", Json::array({1})}}));
  const Json* revised = run.line(2);
  ASSERT_TRUE(revised);
  EXPECT_EQ((*revised)["reply"], (Json{{"ok", true}, {"summary", kPlantedNote}, {"text", kPlantedNote},
                                       {"provider", "local-llm"}}));
}

TEST_F(NotesIpc, ALineCitingAVerseNobodyMentionedIsDropped) {
  install_model();
  // The tiny model always writes John 3:16; this log never names it, so only
  // the heading is left of the note.
  auto run = run_notes(
      {request(1, "summarize-session",
                     {{"entries", Json::array({{{"kind", "reference"}, {"reference", "Psalm 23:1"}}})}})});
  const Json* reply = run.line(1);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["reply"], (Json{{"ok", true}, {"summary", "Scriptures referenced"},
                                     {"text", "Scriptures referenced"}, {"provider", "local-llm"},
                                     {"missingEntries", Json::array({0})}}));
}

TEST_F(NotesIpc, WithoutTheModelNothingIsStarted) {
  auto run = run_notes({request(1, "transform-compiled-note", {{"text", "x"}})});
  const Json* reply = run.line(1);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["reply"],
            (Json{{"ok", false}, {"error", "AI notes are optional. Download the model in Settings to turn them on."}}));
}

}  // namespace
