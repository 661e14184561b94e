// The program's end stops a catalogue request and a Bible download that the
// server keeps waiting, and the download leaves no temporary file; the
// folder scan reads past an entry it cannot read.
#include "bible_test_support.h"
#include "http_server.h"

#include <atomic>
#include <cstdlib>
#include <deque>
#include <thread>

using namespace lumarion;
using namespace std::chrono_literals;
using bibletest::file_names;
using bibletest::LibraryDirs;

namespace {

// Sets the flag after a moment, from another thread, as App::shut_down does.
class LaterAbort {
 public:
  explicit LaterAbort(std::atomic<bool>& flag) : thread_([&flag] {
    std::this_thread::sleep_for(300ms);
    flag = true;
  }) {}
  ~LaterAbort() { thread_.join(); }

 private:
  std::thread thread_;
};

TEST(BibleEnding, TheEndStopsADownloadTheServerHoldsAndRemovesItsTemporaryFile) {
  LibraryDirs dirs;
  dirs.write_sample_builtin();
  BibleLibrary lib = dirs.open();
  std::mutex lock;
  loopback::HttpServer server;
  // A head announcing 1 MiB, the first piece, then nothing.
  server.route("/stalled.db", [](const loopback::Request&, loopback::Response& res) {
    res.send_head(200, {"Content-Type: application/octet-stream", "Content-Length: 1048576"});
    if (res.write(std::string(4096, 'x'))) res.pause(10s);
  });

  std::atomic<bool> abort{false};
  std::atomic<bool> wrote{false};
  rt::Result<Json> r = rt::err("not run");
  {
    LaterAbort later(abort);
    r = download_bible(Json{{"url", server.url("/stalled.db")}, {"translationId", "x"}}, lock, lib,
                       [&](const Json& p) {
                         if (p.at("status") == "downloading") wrote = fs::exists(dirs.installed("stalled.db.download"));
                       },
                       kBibleDownloadLimits, &abort);
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cancelled") << "the abort ended it, not the server";
  EXPECT_TRUE(wrote.load()) << "the first piece was on disk before the end";
  EXPECT_EQ(file_names(dirs.bibles), std::vector<std::string>{});
}

TEST(BibleEnding, TheEndStopsACatalogueRequestTheServerNeverAnswers) {
  LibraryDirs dirs;
  dirs.write_sample_builtin();
  BibleLibrary lib = dirs.open();
  std::mutex lock;
  loopback::HttpServer server;
  server.route("/catalog", [](const loopback::Request&, loopback::Response& res) { res.pause(10s); });
  ::setenv("BIBLE_CATALOG_URL", server.url("/catalog").c_str(), 1);

  std::atomic<bool> abort{false};
  Json reply;
  {
    LaterAbort later(abort);
    reply = fetch_remote_catalog(lock, lib, kCatalogLimits, &abort);
  }
  ::unsetenv("BIBLE_CATALOG_URL");
  EXPECT_EQ(reply.at("online"), false) << reply;
  EXPECT_EQ(reply.at("message"), "cancelled") << "the abort ended it, not the server";
}

// readdir can fail on one entry (an I/O error, a damaged or network folder)
// and still read the next ones.
TEST(BibleFolderScan, AnEntryThatCannotBeReadIsSkippedAndTheRestAreListed) {
  using Kind = FolderRead::Kind;
  struct Case {
    const char* name;
    std::deque<FolderRead> reads;
    std::vector<std::string> listed;
  };
  const FolderRead failed{Kind::Failed, {}};
  const FolderRead end{Kind::End, {}};
  auto entry = [](const char* n) { return FolderRead{Kind::Entry, n}; };
  std::vector<Case> cases = {
      {"no failure", {entry("."), entry("a.db"), entry(".."), entry("b.db"), end}, {"a.db", "b.db"}},
      {"one failure between entries", {entry("a.db"), failed, entry("b.db"), end}, {"a.db", "b.db"}},
      {"failure first", {failed, failed, entry("b.db"), end}, {"b.db"}},
      {"failure last", {entry("a.db"), failed, end}, {"a.db"}},
  };
  // A reader stuck on one failure gives up instead of spinning.
  Case stuck{"stuck", {entry("a.db")}, {"a.db"}};
  for (int i = 0; i < 1000; ++i) stuck.reads.push_back(failed);
  stuck.reads.push_back(entry("never.db"));
  cases.push_back(stuck);

  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t reads = 0;
    auto listed = collect_folder_entries("/folder", [&] {
      ++reads;
      if (c.reads.empty()) return FolderRead{Kind::End, {}};
      FolderRead next = c.reads.front();
      c.reads.pop_front();
      return next;
    });
    std::vector<fs::path> expected;
    for (const auto& name : c.listed) expected.push_back(fs::path("/folder") / name);
    EXPECT_EQ(listed, expected);
    EXPECT_LT(reads, 100u);
  }
}

TEST(BibleFolderScan, TheRealFolderIsListedWholeAndAMissingOneIsEmpty) {
  testutil::TempDir dir;
  for (const char* name : {"b.db", "a.db", "sub"}) testutil::write_file(dir / name, "");
  auto listed = list_folder_entries(dir.path());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<fs::path>{dir / "a.db", dir / "b.db", dir / "sub"}));
  EXPECT_TRUE(list_folder_entries(dir / "missing").empty());
}

}  // namespace
