// bible-bench [CALLS]: median latency of get-chapter and search-verses
// through the dispatcher on the built-in database beside this program
// (bin/resources/bible.db), with the real setup hook over the headless shell.
#include "headless_shell.h"
#include "ipc.h"
#include "lib.h"
#include "shared.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using lumarion::Json;

namespace {

struct Figures {
  double median_us, p90_us, max_us;
};

// The vector is taken by value, so sorting it leaves the caller's data alone. Index size/2 is the
// upper middle for even counts, and size*9/10 is the p90: 200 samples give indices 100 and 180.
// The input must not be empty.
Figures summarize(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[us.size() * 9 / 10], us.back()};
}

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric argument makes atoi return 0, which is raised to 10.
  const int calls = argc > 1 ? std::max(10, std::atoi(argv[1])) : 1000;
  // On Linux /proc/self/exe resolves to this program, so the database is found beside it whatever
  // the working directory is.
  const fs::path exe_dir = fs::canonical("/proc/self/exe").parent_path();
  if (!fs::is_regular_file(exe_dir / "resources" / "bible.db")) {
    std::fprintf(stderr, "bible-bench: %s is missing (build the bible_db target)\n",
                 (exe_dir / "resources" / "bible.db").c_str());
    return 1;
  }
  std::string tmpl = (fs::temp_directory_path() / "bible-bench-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, so it needs the string's writable buffer.
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path root = tmpl;

  int status = 0;
  {
    shell::HeadlessShell shell;
    lumarion::App app(shell, lumarion::PackageInfo::from_version("2.0.0"));
    lumarion::PlatformFolders folders;
    folders.config_home = root / "config";
    folders.data_home = root / "data";
    folders.documents = root / "Documents";
    folders.resources_base = exe_dir;
    auto st = lumarion::setup(app, folders);
    if (!st) {
      std::fprintf(stderr, "bible-bench: setup failed: %s\n", st.error().c_str());
      return 1;
    }
    lumarion::Shared& shared = *app.shared();
    // Times one dispatch. A failure sets the exit status but the run goes on; answered keeps the
    // item count of the last successful reply.
    auto run = [&](const std::string& channel, const Json& args, size_t& answered) {
      auto t0 = std::chrono::steady_clock::now();
      auto r = lumarion::dispatch(app, "main", shared, channel, args);
      auto t1 = std::chrono::steady_clock::now();
      if (!r) {
        std::fprintf(stderr, "bible-bench: %s failed: %s\n", channel.c_str(), r.error().c_str());
        status = 1;
      } else {
        answered = r->size();
      }
      return std::chrono::duration<double, std::micro>(t1 - t0).count();
    };

    std::printf("bible-bench: %d calls per case, built-in database %s\n", calls,
                (exe_dir / "resources" / "bible.db").c_str());
    if (auto list = lumarion::dispatch(app, "main", shared, "get-translations", Json::array()); list) {
      std::printf("translations:");
      for (const auto& t : *list) std::printf(" %s", t.at("id").get<std::string>().c_str());
      std::printf("\n");
    }
    std::printf("%-44s %8s %10s %10s %10s\n", "case", "answers", "median_us", "p90_us", "max_us");
    struct Case {
      std::string label, channel;
      Json args;
    };
    const std::vector<Case> cases = {
        {"get-chapter eng_kjv JHN 3", "get-chapter", {"eng_kjv", "JHN", 3}},
        {"get-chapter eng_kjv PSA 119 (176 verses)", "get-chapter", {"eng_kjv", "PSA", 119}},
        {"get-chapter eng_web GEN 1", "get-chapter", {"eng_web", "GEN", 1}},
        {"search-verses eng_kjv \"love\" (50 hits)", "search-verses", {"eng_kjv", "love"}},
        {"search-verses eng_kjv \"everlasting life\"", "search-verses", {"eng_kjv", "everlasting life"}},
        {"search-verses eng_kjv \"xyzzy\" (no hit)", "search-verses", {"eng_kjv", "xyzzy"}},
        {"search-verses eng_web \"50%\" (escaped, no hit)", "search-verses", {"eng_web", "50%"}},
    };
    for (const auto& c : cases) {
      size_t answered = 0;
      // This call is not timed, so one-time opening and compiling stays out of the figures.
      run(c.channel, c.args, answered);  // first call opens and compiles
      std::vector<double> us;
      // Searches run a fifth as many times, at least 10, so 1000 calls give 200 searches.
      int n = c.channel == "search-verses" ? std::max(10, calls / 5) : calls;
      for (int i = 0; i < n; ++i) us.push_back(run(c.channel, c.args, answered));
      Figures f = summarize(us);
      std::printf("%-44s %8zu %10.1f %10.1f %10.1f\n", c.label.c_str(), answered, f.median_us, f.p90_us, f.max_us);
    }
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return status;
}
