// scripture-cli keyword and topic as a child process on the built-in database.
#include "json.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// Runs the command-line tool as a child process, pipes its standard output back, parses that
// output as JSON and checks the keyword and topic commands' hits, empty answers and usage errors.
// environ is declared so the child inherits this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using rt::Json;

// Same build directory lookup as the other search tests, with build relative to the working
// directory as the fallback.
fs::path build_dir() {
  const char* dir = std::getenv("LUMARION_BUILD_DIR");
  return dir ? fs::path(dir) : fs::path("build");
}

struct CliRun {
  int exit_code = -1;
  Json json;
};

// Every run passes --compact first, then the given arguments. A failed pipe, a failed spawn or a
// signal exit leaves exit_code at -1, and output that does not parse leaves json default.
CliRun run_cli(const std::vector<std::string>& args) {
  const std::string exe = (build_dir() / "bin" / "scripture-cli").string();
  std::vector<char*> argv{const_cast<char*>(exe.c_str()), const_cast<char*>("--compact")};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The pipe was made close-on-exec; dup2 onto descriptor 1 gives the child a copy without that
  // flag, so only stdout survives the exec.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  // Standard error is discarded so the JSON on stdout is the only thing read back.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must close before reading, or read never sees end of file once the
  // child exits.
  close(fds[1]);
  CliRun run;
  std::string out;
  if (rc == 0) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  }
  close(fds[0]);
  auto parsed = rt::parse_limited(out);
  if (parsed.value) run.json = *parsed.value;
  return run;
}

TEST(SearchCli, KeywordAndTopicAnswerScoredHits) {
  const CliRun keyword = run_cli({"keyword", "Jesus wept", "3"});
  ASSERT_EQ(keyword.exit_code, 0);
  // Limit 3 caps the hits, and the best-scoring verse must come first.
  ASSERT_EQ(keyword.json["hits"].size(), 3u) << keyword.json;
  EXPECT_EQ(keyword.json["hits"][0]["book_id"], "JHN");
  EXPECT_EQ(keyword.json["hits"][0]["chapter"], 11);
  EXPECT_EQ(keyword.json["hits"][0]["verse"], 35);
  EXPECT_EQ(keyword.json["words"], Json::array({"jesu", "wept"}));

  const CliRun topic = run_cli({"topic", "forgiveness"});
  ASSERT_EQ(topic.exit_code, 0);
  const Json& hits = topic.json["hits"];
  // With no limit given, 20 hits come back in non-increasing score order.
  ASSERT_EQ(hits.size(), 20u) << topic.json;
  for (std::size_t i = 1; i < hits.size(); ++i)
    EXPECT_GE(hits[i - 1]["score"].get<double>(), hits[i]["score"].get<double>());
  EXPECT_TRUE(hits[0].contains("verse_end"));

  // Questions without usable words answer no hits; a bad limit is an error.
  EXPECT_EQ(run_cli({"topic", "what does the bible say"}).json["hits"], Json::array());
  EXPECT_EQ(run_cli({"keyword", "?!"}).json["hits"], Json::array());
  EXPECT_EQ(run_cli({"keyword", "love", "0"}).json["hits"], Json::array());
  const CliRun bad = run_cli({"topic", "love", "-1"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.json["error"], "LIMIT must be a whole number, got -1");
  // A missing query is a usage error with its own exit code, distinct from the bad-limit error.
  EXPECT_EQ(run_cli({"keyword"}).exit_code, 2);
}

}  // namespace
