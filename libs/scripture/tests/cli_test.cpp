// scripture-cli as a child process: its commands answer one JSON value.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// Declared here so posix_spawn hands the child this process's own environment, which carries
// LUMARION_BUILD_DIR through to the tool.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Without the variable the path is relative, so the tests then find the tool only when run from
// the directory that holds "build".
fs::path build_dir() {
  const char* dir = std::getenv("LUMARION_BUILD_DIR");
  return dir ? fs::path(dir) : fs::path("build");
}

struct CliRun {
  // Stays -1 when the pipe or the spawn fails, or when the child ends by a signal instead of
  // exiting.
  int status = -1;
  std::string out;
  // Parses the whole of standard output as one value; empty or non-JSON output makes parse throw,
  // which fails the test.
  Json json() const { return Json::parse(out); }
};

// Captures standard output through a pipe and sends standard error to /dev/null, so only the
// tool's JSON reaches out; standard input is inherited.
CliRun run_cli(const std::vector<std::string>& args) {
  const std::string exe = (build_dir() / "bin" / "scripture-cli").string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int pipe_fds[2];
  // O_CLOEXEC keeps both pipe ends out of the child; the dup2 onto descriptor 1 yields a copy
  // without that flag, so only standard output stays open there.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end has to be closed before reading, otherwise read never sees end of file
  // after the child exits.
  close(pipe_fds[1]);
  CliRun run;
  if (rc != 0) {
    close(pipe_fds[0]);
    return run;
  }
  // Reads until end of file before waitpid, so output larger than the pipe buffer cannot leave the
  // child blocked on a full pipe.
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) run.out.append(buffer, n);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Tests that need the generated database skip instead of failing when it is absent.
bool have_builtin_db() { return fs::exists(build_dir() / "bin" / "resources" / "bible.db"); }

TEST(ScriptureCli, Normalize) {
  const CliRun run = run_cli({"normalize", "Thou", "walkest,", "Saviour's"});
  ASSERT_EQ(run.status, 0) << run.out;
  const Json out = run.json();
  ASSERT_EQ(out["words"].size(), 3u);
  EXPECT_EQ(out["words"][0]["normalize_word"], "you");
  EXPECT_EQ(out["words"][1]["normalize_word"], "walk");
  EXPECT_EQ(out["words"][2]["normalize_query_word"], "saviour");
  EXPECT_EQ(out["text_words"], Json({"you", "walk", "saviour"}));
}

TEST(ScriptureCli, Tokens) {
  const CliRun run = run_cli({"--compact", "tokens", "John 3:16 first hundred and"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.json()["tokens"],
            Json::parse(R"([{"kind":"Word","text":"john"},{"kind":"Number","value":3},
              {"kind":"Colon"},{"kind":"Number","value":16},{"kind":"Ordinal","value":1},
              {"kind":"Number","value":100},{"kind":"Word","text":"and"}])"));
}

TEST(ScriptureCli, RewriteShowsEachRuleThatChangedTheText) {
  const CliRun run = run_cli({"rewrite", "read palms 23"});
  ASSERT_EQ(run.status, 0) << run.out;
  const Json out = run.json();
  EXPECT_EQ(out["rewritten"], "read psalms  23");
  ASSERT_EQ(out["steps"].size(), 1u);
  EXPECT_EQ(out["steps"][0]["pattern"], "\\b(?:palms\\b)");
}

TEST(ScriptureCli, IllFormedArgumentsStillGiveJson) {
  // The argument carries bytes that are not valid UTF-8 and a control byte; the tool must still
  // answer with a status of 0 and two tokens.
  const CliRun run = run_cli({"tokens", "jon\xFF\x01 3"});
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.json()["tokens"].size(), 2u);
  const CliRun rewrite = run_cli({"rewrite", "jon\xFF"});
  ASSERT_EQ(rewrite.status, 0);
  // The invalid byte comes back as U+FFFD after the rewritten "john", so the output stays valid
  // JSON.
  EXPECT_EQ(rewrite.json()["rewritten"], "john\uFFFD");
}

TEST(ScriptureCli, BookLookupOnTheBuiltInDatabase) {
  if (!have_builtin_db()) GTEST_SKIP() << "built-in database not generated";
  const CliRun run = run_cli({"book", "first John"});
  ASSERT_EQ(run.status, 0) << run.out;
  const Json out = run.json();
  EXPECT_EQ(out["ordinal"], 1);
  EXPECT_EQ(out["match"]["id"], "1JN");
  EXPECT_EQ(out["match"]["common_name"], "1 John");
  EXPECT_EQ(out["candidates"].size(), 4u);  // John and 1, 2 and 3 John

  const CliRun none = run_cli({"book", "nothing"});
  ASSERT_EQ(none.status, 0) << none.out;
  EXPECT_TRUE(none.json()["match"].is_null());
}

TEST(ScriptureCli, FailuresAreJsonWithAStatus) {
  // The parent directory does not exist; the last check proves the tool did not create the file
  // while trying to open it.
  const fs::path missing = fs::temp_directory_path() / "scripture-cli-missing" / "none.db";
  const CliRun run = run_cli({"--db", missing.string(), "book", "John"});
  // Failures that come at run time exit with 1; usage errors below (unknown command, no arguments,
  // normalize with no words) exit with 2.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.json()["error"], "unable to open database file");
  EXPECT_FALSE(fs::exists(missing));

  const CliRun unknown = run_cli({"frobnicate"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_TRUE(unknown.json().contains("error"));
  EXPECT_EQ(run_cli({}).status, 2);
  EXPECT_EQ(run_cli({"normalize"}).status, 2);
}

}  // namespace
