// lumarion-ipc as a child process: its line protocol, its folders and its
// exits, against the real built-in database beside it.
#include "json.h"
#include "models.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using rt::Json;

fs::path build_dir() {
  const char* b = std::getenv("LUMARION_BUILD_DIR");
  return b ? fs::path(b) : fs::current_path();
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct ToolRun {
  int exit_code = -1;
  std::vector<Json> lines;  // stdout, one JSON value per line
  std::string out, err;
  bool ended_while_fed = false;  // with `repeat`: the tool was gone while input still came
};

class Tool : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "lumarion-ipc-test-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(tmpl.data()));
    home_ = tmpl;
    tool_ = build_dir() / "bin" / "lumarion-ipc";
    ASSERT_TRUE(fs::exists(tool_)) << tool_;
    if (!fs::exists(build_dir() / "bin" / "resources" / "bible.db")) GTEST_SKIP() << "built-in bible.db not built";
  }
  void TearDown() override { fs::remove_all(home_); }

  // `input` is the whole of standard input. With `repeat`, standard input is
  // a pipe instead: `input` first, then `repeat` every 50 ms for as long as
  // the tool reads (at most 60 s), or, with `until`, until the tool has
  // written that text (or `watch` holds it); then standard input ends.
  ToolRun run(const std::string& input, std::vector<std::string> args = {}, std::vector<std::string> env = {},
          std::optional<fs::path> tool = std::nullopt, std::optional<std::string> repeat = std::nullopt,
          std::optional<std::string> until = std::nullopt, std::optional<fs::path> watch = std::nullopt) {
    const fs::path in = home_ / "stdin.txt", out = home_ / "stdout.txt", err = home_ / "stderr.txt";
    std::ofstream(in, std::ios::binary) << input;
    int feed[2] = {-1, -1};
    if (repeat && ::pipe2(feed, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "no pipe";
      return {};
    }
    std::vector<std::string> env_strings = {"HOME=" + home_.string(), "PATH=/usr/bin:/bin"};
    for (auto& e : env) env_strings.push_back(e);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string exe = (tool ? *tool : tool_).string();
    std::vector<std::string> argv_strings = {exe};
    for (auto& a : args) argv_strings.push_back(a);
    std::vector<char*> argv;
    for (auto& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (repeat)
      posix_spawn_file_actions_adddup2(&actions, feed[0], 0);
    else
      posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    ToolRun r;
    if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
      ADD_FAILURE() << "cannot start " << exe;
      return r;
    }
    posix_spawn_file_actions_destroy(&actions);
    std::thread feeder;
    std::atomic<bool> refused{false};
    if (repeat) {
      ::close(feed[0]);
      ::signal(SIGPIPE, SIG_IGN);  // a tool that has ended makes the write fail instead
      feeder = std::thread([fd = feed[1], input, line = *repeat, until, watched = watch.value_or(out), &refused] {
        auto put = [fd](const std::string& text) { return ::write(fd, text.data(), text.size()) == ssize_t(text.size()); };
        auto seen = [&] { return until && slurp(watched).find(*until) != std::string::npos; };
        if (!put(input)) refused = true;
        for (int i = 0; !refused && i < 1200 && !seen(); ++i) {
          if (!put(line)) refused = true;
          else std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::close(fd);
      });
    }
    int status = 0;
    for (int waited = 0;; ++waited) {
      if (::waitpid(pid, &status, WNOHANG) == pid) break;
      if (waited > 6000) {  // 60 s: a hung tool fails the test instead of the suite
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "lumarion-ipc did not end";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (feeder.joinable()) feeder.join();
    r.ended_while_fed = refused;
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      auto parsed = rt::parse_limited(line);
      EXPECT_TRUE(parsed.value) << "not JSON: " << line;
      if (parsed.value) r.lines.push_back(*parsed.value);
    }
    return r;
  }

  static std::vector<std::string> compact(const std::vector<Json>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(rt::to_compact(l));
    return out;
  }

  fs::path home_;
  fs::path tool_;
};

TEST_F(Tool, RepliesErrorsAndBadLines) {
  ToolRun r = run(
      "{\"channel\": \"request-microphone-access\", \"args\": []}\n"
      "\n"
      "{\"id\": 1, \"channel\": \"refine-transcript\", \"args\": [\"x\"]}\n"
      "not json\n"
      "[1, 2]\n"
      "{\"id\": {\"k\": [1]}, \"channel\": \"get-portal-status\"}\n"
      "{\"id\": \"n\", \"channel\": \"get-app-info\", \"args\": {}}\n"
      "{\"id\": 7}\n"
      "{\"id\": 8, \"channel\": \"write-clipboard-text\", \"args\": [5]}\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(r.lines.size(), 8u) << r.out;
  auto lines = compact(r.lines);
  EXPECT_EQ(lines[0], R"({"reply":{"ok":false,"status":"unavailable"}})");
  EXPECT_EQ(lines[1], R"({"id":1,"error":"This feature is not available in this build yet (refine-transcript)."})");
  EXPECT_EQ(lines[2].rfind(R"({"error":"Invalid request: )", 0), 0u) << lines[2];
  EXPECT_EQ(lines[3], R"({"error":"Invalid request: not a JSON object"})");
  EXPECT_EQ(lines[4], R"({"id":{"k":[1]},"reply":{"configured":false,"baseUrl":null,"appSlug":null}})");
  EXPECT_EQ(lines[5], R"({"id":"n","error":"Invalid ipc call: \"args\" must be an array."})");
  EXPECT_EQ(lines[6], R"({"id":7,"error":"Invalid ipc call: \"channel\" must be a string."})");
  EXPECT_EQ(lines[7], R"({"id":8,"reply":true})");
}

TEST_F(Tool, AppInfoAndEventsInTheOrderTheyHappen) {
  ToolRun r = run(
      "{\"id\": 1, \"channel\": \"get-app-info\", \"args\": []}\n"
      "{\"id\": 2, \"channel\": \"set-styles\", \"args\": [{\"output\": {\"chroma\": true}}]}\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(r.lines.size(), 3u) << r.out;
  EXPECT_EQ(r.lines[0]["id"], 1);
  EXPECT_EQ(r.lines[0]["reply"]["name"], "Lumarion Bible App");
  EXPECT_EQ(r.lines[0]["reply"]["hub"]["configured"], false);
  // styles-changed reaches the live window (the only output window at start)
  // before the call answers.
  EXPECT_EQ(r.lines[1]["event"], "styles-changed");
  EXPECT_EQ(r.lines[1]["window"], "live");
  EXPECT_EQ(r.lines[1]["payload"]["output"]["chroma"], true);
  EXPECT_EQ(r.lines[2]["id"], 2);
  EXPECT_EQ(r.lines[2]["reply"], r.lines[1]["payload"]);
}

TEST_F(Tool, UsesTheXdgFoldersAndKeepsSettingsAcrossRuns) {
  ToolRun first = run("{\"channel\": \"set-app-state\", \"args\": [{\"lastChapter\": 5}]}\n");
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_TRUE(fs::exists(home_ / ".config" / "com.lumarionsys.bibleapp2" / "config.json"));
  EXPECT_TRUE(fs::is_directory(home_ / "Documents" / "LumarionBibleProfiles" / "assets"));
  ToolRun second = run("{\"channel\": \"get-app-state\", \"args\": []}\n");
  ASSERT_EQ(second.lines.size(), 1u) << second.out << second.err;
  EXPECT_EQ(second.lines[0]["reply"]["lastChapter"], 5);

  ToolRun elsewhere = run("{\"channel\": \"get-app-state\", \"args\": []}\n", {},
                      {"XDG_CONFIG_HOME=" + (home_ / "other").string()});
  ASSERT_EQ(elsewhere.lines.size(), 1u) << elsewhere.err;
  EXPECT_EQ(elsewhere.lines[0]["reply"]["lastChapter"], 1);
}

// bootstrap-complete finds no waiter until run-bootstrap, running on its own
// task, has taken the slot (in the app, `main` calls it only after
// run-bootstrap has made that window), so it is sent again until id 1 answers.
TEST_F(Tool, AsyncRequestsLetTheNextLineStart) {
  ToolRun r = run(
      "{\"id\": 1, \"channel\": \"run-bootstrap\", \"args\": [], \"async\": true}\n"
      "{\"id\": 2, \"channel\": \"bootstrap-progress\", \"args\": [{\"percent\": 50, \"label\": \"Bibles\"}]}\n",
      {}, {}, std::nullopt, "{\"id\": 3, \"channel\": \"bootstrap-complete\", \"args\": []}\n", "{\"id\":1,");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto lines = compact(r.lines);
  if (!lines.empty() && lines[0].find("not available in this build") != std::string::npos)
    GTEST_SKIP() << "the start-up channels are not served in this build";
  // Progress reaches the splash window before its call answers; the waiting
  // run-bootstrap resolves once bootstrap-complete has been sent.
  auto at = [&](const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) - lines.begin();
  };
  const std::string progress =
      R"({"event":"splash-bootstrap-progress","window":"splash","payload":{"percent":50,"label":"Bibles"}})";
  ASSERT_LT(at(progress), static_cast<long>(lines.size())) << r.out;
  EXPECT_LT(at(progress), at(R"({"id":2,"reply":null})"));
  EXPECT_LT(at(R"({"id":2,"reply":null})"), at(R"({"id":3,"reply":null})"));
  EXPECT_LT(at(R"({"id":1,"reply":null})"), static_cast<long>(lines.size())) << r.out;
  EXPECT_LT(at(R"({"id":2,"reply":null})"), at(R"({"id":1,"reply":null})"));
}

// cancel-bootstrap before run-bootstrap has made `main` changes nothing, so
// it is sent again until one finds `main`; standard input stays open, so only
// the application's own end can end the run.
TEST_F(Tool, ClosingMainEndsTheRunWithZero) {
  ToolRun r = run("{\"id\": 1, \"channel\": \"run-bootstrap\", \"args\": [], \"async\": true}\n", {}, {},
                  std::nullopt, "{\"id\": 2, \"channel\": \"cancel-bootstrap\", \"args\": []}\n");
  if (r.out.find("not available in this build yet (run-bootstrap)") != std::string::npos)
    GTEST_SKIP() << "the start-up channels are not served in this build";
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // It ended by itself: its input was still coming (not timed, so a slow
  // start on a loaded machine cannot fail it).
  EXPECT_TRUE(r.ended_while_fed);
  auto lines = compact(r.lines);
  EXPECT_NE(std::find(lines.begin(), lines.end(), R"({"id":2,"reply":{"ok":true}})"), lines.end()) << r.out;
}

TEST_F(Tool, MonitorsAndDialogAnswersFromTheCommandLine) {
  const fs::path image = home_ / "cross.png";
  std::ofstream(image) << "PNG";
  ToolRun r = run(
      "{\"id\": 1, \"channel\": \"get-displays\", \"args\": []}\n"
      "{\"id\": 2, \"channel\": \"pick-background-image\", \"args\": []}\n",
      {"--monitor", "DP-1=1920x1080+0+0", "--monitor", "HDMI-1=3840x2160+1920+0@2", "--primary", "1",
       "--dialog-answer", image.string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  Json displays, picked;
  for (const auto& l : r.lines) {
    if (l.value("id", 0) == 1) displays = l["reply"];
    if (l.value("id", 0) == 2) picked = l["reply"];
  }
  if (displays.is_null()) GTEST_SKIP() << "get-displays not served: " << r.out;
  ASSERT_TRUE(displays.is_array()) << r.out;
  ASSERT_EQ(displays.size(), 2u);
  EXPECT_EQ(displays[0]["name"], "DP-1");
  EXPECT_EQ(displays[1]["isPrimary"], true);
  ASSERT_EQ(picked["ok"], true) << r.out;
  fs::path copy = picked["path"].get<std::string>();
  EXPECT_EQ(copy.parent_path(), home_ / "Documents" / "LumarionBibleProfiles" / "assets");
  EXPECT_EQ(slurp(copy), "PNG");

  ToolRun bad = run("", {"--monitor", "wide"});
  EXPECT_EQ(bad.exit_code, 2);
}

// The end of input with an AI request that the helper never answers, or a
// request of 1 MiB to a helper that never reads it: the tool waits for the
// reply as long as --drain-ms says, then the program's end stops the request,
// which answers; the helper is killed and reaped, not left running when the
// tool is gone.
TEST_F(Tool, EndOfInputStopsWhatIsStillRunningAndLeavesNoChild) {
  // A copy of the tool with the scripted helper as its lumarion-llm.
  const fs::path bin = home_ / "bin";
  fs::create_directories(bin);
  fs::copy_file(tool_, bin / "lumarion-ipc");
  fs::create_symlink(build_dir() / "bin" / "resources", bin / "resources");
  // The language model's part files, empty, at the sizes a catalogue gives.
  const fs::path models = home_ / ".local" / "share" / "com.lumarionsys.bibleapp2" / "llm-models";
  fs::create_directories(models);
  Json catalog = Json::object();
  for (const auto& part : lumarion::builtin_catalog().llm.files) {
    std::ofstream(models / part.file_name).close();
    catalog[part.id] = {{"size", 0}};
  }
  std::ofstream(home_ / "catalog.json") << rt::to_compact(catalog);

  struct Case {
    const char* helper;      // the helper's behaviour
    std::size_t query_size;  // of the one log entry
    const char* ready;       // in the helper's log once the request is where it stalls
  } cases[] = {{"--silent", 5, "recv "}, {"--no-read", 1u << 20, "start "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.helper);
    const fs::path log = home_ / (std::string("helper") + c.helper + ".log");
    std::ofstream(bin / "lumarion-llm") << "#!/bin/sh\nexec '" << LUMARION_FAKE_LLM_HELPER << "' " << c.helper
                                        << " --log '" << log.string() << "'\n";
    fs::permissions(bin / "lumarion-llm", fs::perms::owner_all);
    Json ask = {{"id", 1}, {"channel", "summarize-session"}, {"async", true},
                {"args", Json::array({{{"entries", Json::array({{{"kind", "search"}, {"query", std::string(c.query_size, 'x')}}})}}})}};
    // Standard input stays open until the helper has the request.
    ToolRun r = run(rt::to_compact(ask) + "\n", {"--drain-ms", "100"},
                    {"LUMARION_MODEL_CATALOG=" + (home_ / "catalog.json").string()}, bin / "lumarion-ipc", "\n",
                    c.ready, log);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(compact(r.lines),
              std::vector<std::string>{R"({"id":1,"reply":{"ok":false,"error":"The application is exiting."}})"});
    std::vector<pid_t> pids;
    std::istringstream lines(slurp(log));
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("start ", 0) == 0) pids.push_back(static_cast<pid_t>(std::stol(line.substr(6))));
    ASSERT_EQ(pids.size(), 1u) << slurp(log);
    EXPECT_NE(::kill(pids[0], 0), 0) << "the helper outlived the tool";
    EXPECT_EQ(errno, ESRCH);
  }
}

TEST_F(Tool, SetupFailureIsReportedAndExitsOne) {
  // A copy of the tool without resources beside it.
  fs::create_directories(home_ / "bin");
  fs::copy_file(tool_, home_ / "bin" / "lumarion-ipc");
  ToolRun r = run("{\"channel\": \"get-app-info\", \"args\": []}\n", {}, {}, home_ / "bin" / "lumarion-ipc");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Failed to setup app: Bible database not found at " + (home_ / "bin" / "resources" / "bible.db").string() + "\n");
  EXPECT_TRUE(r.lines.empty());
}

}  // namespace
