// lumarion-llm itself, as the app runs it, on the generated tiny Qwen2 model:
// real llama.cpp loading the real Qwen2 tokenizer and chat template, greedy
// decoding of the planted note, stopping at the end of the turn, max_tokens,
// whole UTF-8 characters, and its error replies.
#ifdef LUMARION_LLM_HELPER

#include "json.h"
#include "llm_helper.h"
#include "llm_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>

namespace {

using lumarion::LlmSlot;
using rt::Json;
using namespace std::chrono_literals;

// What greedy decoding of the tiny model writes after any prompt; its last
// character (U+1D11E) is split across byte tokens.
const std::string kPlantedNote = "Scriptures referenced\n\nJohn 3:16 \xF0\x9D\x84\x9E";

class LlmProgram : public ::testing::Test {
 protected:
  // The helper is started without arguments, as the app starts it; the tiny
  // model needs one thread, and more only spin on a busy machine.
  LlmProgram() { ::setenv("LUMARION_LLM_THREADS", "1", 1); }
  LlmSlot slot() {
    LlmSlot s;
    s.program = LUMARION_LLM_HELPER;
    s.last_used = std::chrono::steady_clock::now();
    s.reply_timeout = 120s;
    return s;
  }
  const std::filesystem::path model = LUMARION_LLM_TEST_MODEL;
};

TEST_F(LlmProgram, WritesThePlantedNoteAndStopsAtTheEndOfTheTurn) {
  LlmSlot s = slot();
  auto reply = lumarion::llm_exchange(s, model, "You compile session notes.", R"({"entries":[{"reference":"John 3:16"}]})",
                                      900);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, kPlantedNote) << "stopped at <|im_end|>, far below 900 tokens";
  ASSERT_TRUE(s.helper);

  // The same process answers again with the model still loaded.
  const pid_t pid = s.helper->pid();
  auto again = lumarion::llm_exchange(s, model, "Other system text", "Grüße, \"quoted\" <|im_end|> text", 900);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, kPlantedNote);
  EXPECT_EQ(s.helper->pid(), pid);
}

TEST_F(LlmProgram, MaxTokensCutsOnlyAtWholeCharacters) {
  // The planted note is 13 tokens; its last character starts in the 12th.
  LlmSlot s = slot();
  const std::string before_char = kPlantedNote.substr(0, kPlantedNote.size() - 4);
  const struct {
    std::uint32_t max_tokens;
    std::string reply;
  } cases[] = {{0, ""}, {1, "Script"}, {12, before_char}, {13, kPlantedNote}};
  for (const auto& c : cases) {
    // A success means the reply line was valid UTF-8 and JSON with the right id.
    auto reply = lumarion::llm_exchange(s, model, "S", "U", c.max_tokens);
    ASSERT_TRUE(reply) << "max_tokens " << c.max_tokens << ": " << reply.error();
    EXPECT_EQ(*reply, c.reply) << "max_tokens " << c.max_tokens;
  }
}

TEST_F(LlmProgram, ErrorRepliesFailTheExchange) {
  testutil::TempDir dir;
  testutil::write_file(dir / "not-a-model.gguf", "GGUF but not really");
  std::string long_user;  // far more than the model's 4096-token context
  for (int i = 0; i < 6000; ++i) long_user += "word ";
  const struct {
    std::filesystem::path model;
    std::string user;
    std::string message_start;
  } cases[] = {
      {dir / "missing.gguf", "U", "The AI model file is missing: "},
      {dir / "not-a-model.gguf", "U", "The AI model could not be loaded: "},
      {model, long_user, "The text is too long for the AI model ("},
  };
  for (const auto& c : cases) {
    LlmSlot s = slot();
    auto reply = lumarion::llm_exchange(s, c.model, "S", c.user, 10);
    ASSERT_FALSE(reply) << c.model;
    EXPECT_EQ(reply.error().rfind(c.message_start, 0), 0u) << reply.error();
    EXPECT_FALSE(s.helper);
  }
}

// Runs the program with `input` on standard input; its output lines and status.
struct ProgramRun {
  std::vector<std::string> out;
  int status = -1;
};
ProgramRun run_with_input(const std::string& input) {
  testutil::TempDir dir;
  testutil::write_file(dir / "in.txt", input);
  const std::string cmd = llmtest::shell_quote(LUMARION_LLM_HELPER) + " --threads 1 < " +
                          llmtest::shell_quote((dir / "in.txt").string()) + " > " +
                          llmtest::shell_quote((dir / "out.txt").string()) + " 2> " +
                          llmtest::shell_quote((dir / "err.txt").string());
  ProgramRun run;
  run.status = std::system(cmd.c_str());
  run.out = llmtest::read_lines(dir / "out.txt");
  return run;
}

TEST_F(LlmProgram, OneReplyLinePerRequestAndNothingElseOnStandardOutput) {
  const std::string good = rt::to_compact(Json{{"id", 7}, {"model", model.string()}, {"system", "S"}, {"user", "U"},
                                               {"max_tokens", 3}, {"temperature", 0.0}, {"grammar", nullptr}});
  const std::string input = "not json\n"
                            "[1,2]\n"
                            R"({"id":-3,"model":"m"})" "\n"
                            R"({"id":4,"system":"S","user":"U","max_tokens":1})" "\n"
                            R"({"id":5,"model":"m","system":"S","user":"U","max_tokens":-1})" "\n"
                            "\n" +
                            good + "\r\n" + good + "\n";
  ProgramRun run = run_with_input(input);
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
  const std::vector<std::string> expected = {
      R"({"id":null,"error":"The request is not valid JSON."})",
      R"({"id":null,"error":"The request is not a JSON object."})",
      R"({"id":null,"error":"The request has no valid id."})",
      R"({"id":4,"error":"The request names no model file."})",
      R"({"id":5,"error":"The request has no valid max_tokens."})",
      R"({"id":7,"content":"Scriptures referenced"})",
      R"({"id":7,"content":"Scriptures referenced"})",
  };
  EXPECT_EQ(run.out, expected);
}

}  // namespace

#endif  // LUMARION_LLM_HELPER
