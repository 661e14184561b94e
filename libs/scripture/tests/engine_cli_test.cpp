// scripture-cli's engine commands as a child process, fed on standard input
// where a command reads it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

// Passed to posix_spawn so the child inherits LUMARION_BUILD_DIR and the rest of this process's
// environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

struct CliRun {
  int status = -1;
  std::string out;
  // Each newline-separated line is parsed as its own value, so an empty line or a partial line
  // would throw.
  std::vector<Json> lines() const {
    std::vector<Json> parsed;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) parsed.push_back(Json::parse(line));
    return parsed;
  }
};

// Runs the tool with `input` on its standard input; both pipes are served
// with poll so neither side can block the other.
CliRun run_cli(const std::vector<std::string>& args, const std::string& input = "") {
  const char* build = std::getenv("LUMARION_BUILD_DIR");
  const std::string exe = (fs::path(build ? build : "build") / "bin" / "scripture-cli").string();
  std::vector<char*> argv{const_cast<char*>(exe.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int in_fds[2], out_fds[2];
  if (pipe2(in_fds, O_CLOEXEC) != 0 || pipe2(out_fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child reads from in_fds[0] and writes to out_fds[1]; standard error goes to /dev/null, as
  // in the other CLI tests.
  posix_spawn_file_actions_adddup2(&actions, in_fds[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's ends; keeping out_fds[1] open would stop read from ever seeing
  // end of file.
  close(in_fds[0]);
  close(out_fds[1]);
  CliRun run;
  if (rc != 0) {
    close(in_fds[1]);
    close(out_fds[0]);
    return run;
  }
  // Non-blocking writes return a partial count once the pipe is full, so the loop can go back to
  // draining output while the child is still writing.
  fcntl(in_fds[1], F_SETFL, O_NONBLOCK);
  std::size_t written = 0;
  int to_child = in_fds[1];
  // With no input the child sees end of file at once, and only the output pipe is polled.
  if (input.empty()) {
    close(to_child);
    to_child = -1;
  }
  while (true) {
    // When to_child is -1, the second entry is left out by passing a count of 1 to poll.
    pollfd fds[2] = {{out_fds[0], POLLIN, 0}, {to_child, POLLOUT, 0}};
    // A timeout of 120000 ms (two minutes) or a poll error ends the loop with whatever output has
    // arrived.
    if (poll(fds, to_child >= 0 ? 2 : 1, 120000) <= 0) break;
    // An error or hang-up also triggers a write; when that write fails, n < 0 closes the end, so
    // the loop does not spin on a closed reader.
    if (to_child >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = write(to_child, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      // Closing right after the last byte is what gives the child end of file on its standard
      // input.
      if (n < 0 || written == input.size()) {
        close(to_child);
        to_child = -1;
      }
    }
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      char buffer[4096];
      const ssize_t n = read(out_fds[0], buffer, sizeof buffer);
      // A read of 0 means the child closed its output, which ends the loop even if some input was
      // never written.
      if (n <= 0) break;
      run.out.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // Still open only when the loop stopped early because of a timeout or end of output.
  if (to_child >= 0) close(to_child);
  close(out_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(EngineCli, DetectAndQuote) {
  // The words arrive as separate arguments, yet the expected answer is one reference spanning
  // verses 16 to 18.
  const CliRun detect = run_cli({"--compact", "detect", "turn", "to", "John", "3:16", "to", "18"});
  ASSERT_EQ(detect.status, 0) << detect.out;
  // Compared byte for byte, so key order and the single trailing newline of compact output both
  // matter.
  EXPECT_EQ(detect.out,
            "[{\"book_id\":\"JHN\",\"book_name\":\"John\",\"chapter\":3,\"verse\":16,\"verse_end\":18,"
            "\"at_end\":true,\"confidence\":2,\"inexact\":false}]\n");
  // The misspelt book still resolves to EXO but is marked inexact with confidence 0, and with no
  // verse given both verse fields are null.
  const CliRun chapter = run_cli({"--compact", "detect", "Exudus 3"});
  EXPECT_EQ(chapter.out,
            "[{\"book_id\":\"EXO\",\"book_name\":\"Exodus\",\"chapter\":3,\"verse\":null,"
            "\"verse_end\":null,\"at_end\":true,\"confidence\":0,\"inexact\":true}]\n");
  // Invalid bytes with no reference give an empty array rather than an error.
  EXPECT_EQ(run_cli({"--compact", "detect", "\xFF\xFE nothing"}).out, "[]\n");

  const CliRun quote = run_cli({"--compact", "quote", "the Lord is my shepherd I shall not want"});
  ASSERT_EQ(quote.status, 0);
  const Json matches = Json::parse(quote.out);
  ASSERT_FALSE(matches.empty());
  const Json& best = matches[0];
  EXPECT_EQ(best["book_id"], "PSA");
  EXPECT_EQ(best["chapter"], 23);
  EXPECT_EQ(best["verse"], 1);
  EXPECT_EQ(best["translation_id"], "eng_kjv");
  EXPECT_EQ(best["text"], "The LORD is my shepherd; I shall not want.");
  // Only the type of these figures is checked, not their values.
  for (const char* key : {"matched_words", "coverage", "score"}) EXPECT_TRUE(best[key].is_number()) << key;
}

TEST(EngineCli, TranscriptReplaysSegmentsWithTheirClock) {
  // Nine input lines: the blank fourth line gets no answer and the fifth is not JSON, which is why
  // eight answers are expected.
  const std::string input =
      "{\"text\": \"turn to John 3 16\", \"final\": false, \"t\": 1}\n"
      "{\"text\": \"turn to John 3 16 for God\", \"final\": false, \"t\": 2}\n"
      "{\"text\": \"turn to John 3 16 for God so loved\", \"final\": true, \"t\": 3}\n"
      "\n"
      "not json\n"
      "{\"text\": \"now chapter 5 verse 2\", \"final\": true, \"t\": 4}\n"
      "{\"text\": \"John 3:16 again\", \"final\": true, \"t\": 20}\n"
      "{\"text\": \"John 3:16 again\", \"final\": true, \"t\": 50.5}\n"
      "{\"text\": 42, \"final\": \"yes\"}\n";
  const CliRun run = run_cli({"transcript"}, input);
  ASSERT_EQ(run.status, 0) << run.out;
  const auto lines = run.lines();
  ASSERT_EQ(lines.size(), 8u) << run.out;
  const Json john = Json::parse(
      R"([{"bookId":"JHN","chapter":3,"verse":16,"verseEnd":null,"source":"Reference","key":"JHN 3:16"}])");
  const Json none = Json::array();
  // Interim: at the end of the text, then confirmed; the final adds nothing.
  EXPECT_EQ(lines[0]["text"], "turn to John 3 16");
  EXPECT_EQ(lines[0]["final"], false);
  // An integer t of 1 is reported as a number equal to 1.0.
  EXPECT_EQ(lines[0]["t"], 1.0);
  EXPECT_EQ(lines[0]["inBook"], nullptr);
  EXPECT_EQ(lines[0]["detections"], none);
  EXPECT_EQ(lines[1]["detections"], john);
  EXPECT_EQ(lines[2]["detections"], none);
  EXPECT_EQ(lines[2]["inBook"], nullptr);  // the text holds a reference
  // A line that is not JSON is reported by its number; the replay goes on.
  EXPECT_EQ(lines[3]["line"], 5);
  EXPECT_TRUE(lines[3]["error"].is_string());
  // A bare chapter and verse with no book name is reported under inBook, not as a detection.
  EXPECT_EQ(lines[4]["inBook"], Json::parse(R"({"chapter":5,"verse":2})"));
  // 18 s after the last report: suppressed; 30.5 s after that one: announced.
  EXPECT_EQ(lines[5]["detections"], none);
  EXPECT_EQ(lines[6]["detections"], john);
  // Any value reads as text; only true makes a final segment.
  EXPECT_EQ(lines[7]["text"], "42");
  EXPECT_EQ(lines[7]["final"], false);
  // A missing t reads as 0, and the number 42 comes back as the text "42".
  EXPECT_EQ(lines[7]["t"], 0.0);
}

TEST(EngineCli, NotesCheck) {
  // The request is one object spread over two lines of input, and a single answer is expected for
  // it.
  const CliRun one = run_cli({"--compact", "notes-check"},
                          R"({"source": "We read Romans 8:28.", "note": "Romans 8:28 matters.\nAlso John 3:16.",
                              "entries": [{"text": "Romans 8:28"}, {"text": "Psalm 23:1", "query": null}]})");
  ASSERT_EQ(one.status, 0) << one.out;
  // John 3:16 is in the note but not in the source, so it is an ExtraReference; missingEntries
  // holds index 1, the Psalm 23:1 entry, which the note never cites, while Romans 8:28 is present.
  EXPECT_EQ(Json::parse(one.out),
            Json::parse(R"({"issues":[{"kind":"ExtraReference","text":"JHN 3:16"}],
                            "kept":"Romans 8:28 matters.","missingEntries":[1]})"));

  // JSON lines: one answer per line.
  const CliRun lines = run_cli({"notes-check"}, "{\"source\": \"a\", \"note\": \"a\"}\n[1]\n"
                                             "{\"source\": \"\", \"note\": \"Also John 3:16\"}\n");
  ASSERT_EQ(lines.status, 0) << lines.out;
  const auto answers = lines.lines();
  ASSERT_EQ(answers.size(), 3u);
  // With no entries given, the answer has no missingEntries key.
  EXPECT_EQ(answers[0], Json::parse(R"({"issues":[],"kept":"a"})"));
  EXPECT_EQ(answers[1]["line"], 2);
  EXPECT_EQ(answers[2]["kept"], nullptr);

  // A single non-object document fails the run with status 1, while the same kind of value inside
  // JSON lines gets an error answer with status 0.
  EXPECT_EQ(run_cli({"notes-check"}, "[1, 2]").status, 1);
}

TEST(EngineCli, BenchAndFailures) {
  const CliRun bench = run_cli({"--compact", "bench", "8"});
  ASSERT_EQ(bench.status, 0) << bench.out;
  const Json figures = Json::parse(bench.out);
  EXPECT_EQ(figures["build"]["quote_rows"], 31102 + 31098);
  EXPECT_GT(figures["build"]["quote_index_bytes"].get<double>(), 1e6);
  EXPECT_GT(figures["segments"]["interim"]["count"].get<int>(), 0);
  // Checks for at least 100 KiB, which is 102400 bytes, of long text.
  EXPECT_GE(figures["long_text"]["bytes"].get<int>(), 100 * 1024);

  const CliRun missing = run_cli({"--compact", "--db", "/nonexistent/bible.db", "detect", "John 3:16"});
  EXPECT_EQ(missing.status, 1);
  // The error is the database library's own message, written as compact JSON on one line.
  EXPECT_EQ(missing.out, "{\"error\":\"unable to open database file\"}\n");
  EXPECT_FALSE(fs::exists("/nonexistent/bible.db"));
}

}  // namespace
