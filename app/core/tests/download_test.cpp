// The one downloader against a real loopback server: every way a transfer can
// end, each leaving nothing but a finished file.
#include "download.h"
#include "http_server.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <thread>

using namespace lumarion;
using testutil::names_in;
using testutil::sha256_hex;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Headers with a length and `first` of the body, then nothing until the server stops.
loopback::Handler silent_after(std::size_t length, std::string first = "") {
  // The head promises `length` bytes and `first` is written, then the server goes quiet. A client
  // therefore sees a valid head and must end the transfer on its own stall limit.
  return [length, first](const loopback::Request&, loopback::Response& res) {
    res.send_head(200, {"Content-Length: " + std::to_string(length)});
    if (!first.empty()) res.write(first);
    res.pause(60s);
  };
}

class Downloader : public ::testing::Test {
 protected:
  // Each job writes to a ".download" temporary named from the destination's stem in the same
  // folder, e.g. "file.bin" gives "file.download". The stall limit of 300 ms and the floor of 1000
  // bytes per 600 ms are kept short so that every failure case ends quickly.
  download::Job job(const std::string& path, const std::string& name = "file.bin") {
    download::Job j;
    j.url = server.url(path);
    j.destination = dir / name;
    j.temporary = dir / (fs::path(name).stem().string() + ".download");
    j.limits.stall = 300ms;
    j.limits.connect = 2s;
    j.limits.floor_bytes = 1000;
    j.limits.floor_window = 600ms;
    return j;
  }
  testutil::TempDir root;
  fs::path dir = root / "files";
  loopback::HttpServer server;
  // 5000 'b' bytes plus "end" make 5003 bytes, the figure that appears in the too-large message.
  const std::string body = std::string(5000, 'b') + "end";
};

}  // namespace

TEST_F(Downloader, EveryEndingLeavesOnlyAFinishedFile) {
  server.route("/ok", loopback::file(body));
  server.route("/missing", loopback::status(404, "no"));
  server.route("/loop", loopback::redirect("/loop"));
  server.route("/short", loopback::truncated(body, 1000));
  server.route("/silent", silent_after(body.size()));
  // This route promises 100000 bytes but sends one byte every 100 ms, about 6 bytes per 600 ms
  // window. The gaps stay inside the 300 ms stall limit, so only the 1000-byte floor can end it.
  server.route("/trickle", [](const loopback::Request&, loopback::Response& res) {
    res.send_head(200, {"Content-Length: 100000"});
    // A byte well inside the stall time-out, far below the floor.
    for (int i = 0; i < 600 && res.write("x") && res.pause(100ms); ++i) {
    }
  });
  // This route serves the 5003-byte body in 500-byte pieces 20 ms apart, so a transfer lasts long
  // enough to be cancelled part way.
  server.route("/slow", loopback::slow(body, 500, 20ms));
  struct Case {
    const char* what;
    std::string path;
    std::function<void(download::Job&)> adjust;
    download::Error error;
    std::string message;  // empty: any
  } cases[] = {
      {"OK", "/ok", nullptr, download::Error::None, ""},
      {"OK with its size and digest", "/ok",
       [&](download::Job& j) {
         // With the exact size and the SHA-256 of the body, the download passes both checks after
         // the transfer.
         j.size = body.size();
         j.sha256 = sha256_hex(body);
       },
       download::Error::None, ""},
      {"404", "/missing", nullptr, download::Error::Status, "Download failed (404)"},
      {"a redirect loop", "/loop", nullptr, download::Error::Request, ""},
      {"cut short", "/short", nullptr, download::Error::Incomplete, ""},
      {"wrong size (short of it)", "/ok", [&](download::Job& j) { j.size = body.size() + 1; },
       download::Error::WrongSize, ""},
      {"wrong size (past it)", "/ok", [&](download::Job& j) { j.size = body.size() - 1; },
       download::Error::WrongSize, ""},
      {"past the limit", "/ok", [](download::Job& j) { j.limits.max_bytes = 100; }, download::Error::TooLarge,
       "5003 bytes or more; the limit is 100 bytes"},
      {"wrong digest", "/ok", [&](download::Job& j) { j.sha256 = sha256_hex("other"); }, download::Error::Digest, ""},
      {"the caller's check", "/ok", [](download::Job& j) { j.check = [](const fs::path&) { return rt::Status(rt::err("not a Bible")); }; },
       download::Error::Check, "not a Bible"},
      {"a head, then silence", "/silent", nullptr, download::Error::Request, "No data from the server for 300 ms"},
      {"a trickle", "/trickle", nullptr, download::Error::Body, "The server sent less than 1000 bytes in 600 ms"},
  };
  // The folder is removed before each case, so a file left by an earlier case cannot satisfy or
  // spoil the checks below.
  for (auto& k : cases) {
    fs::remove_all(dir);
    download::Job j = job(k.path);
    // A case's `adjust` changes only its own job; the cases with null keep the defaults from
    // `job`.
    if (k.adjust) k.adjust(j);
    const download::Outcome out = download::fetch(j);
    EXPECT_EQ(out.error, k.error) << k.what << ": " << out.message;
    if (!k.message.empty()) {
      EXPECT_EQ(out.message, k.message) << k.what;
    }
    // A success must leave exactly the destination file with the full body. Every failure,
    // including a failed size, digest or caller check on a complete body, must leave the folder
    // empty, so the temporary is removed and nothing is renamed into place.
    if (k.error == download::Error::None) {
      EXPECT_EQ(testutil::read_file(dir / "file.bin"), body) << k.what;
      EXPECT_EQ(names_in(dir), std::vector<std::string>{"file.bin"}) << k.what;
    } else {
      EXPECT_TRUE(names_in(dir).empty()) << k.what;
    }
  }
}

TEST_F(Downloader, EachDownloadHasItsOwnCancelAndTheProgramsEndStopsAll) {
  server.route("/slow", loopback::slow(body, 500, 20ms));
  // Two at once, one cancelled: the other runs to its end.
  download::CancelToken first_token, second_token;
  // The two jobs have their own destinations and their own tokens, so cancelling one cannot reach
  // the other.
  download::Job first = job("/slow", "first.bin"), second = job("/slow", "second.bin");
  first.cancel = &first_token;
  second.cancel = &second_token;
  // The first job cancels itself from its progress callback once 1000 bytes have arrived, partway
  // through its 5003.
  first.progress = [&](std::uint64_t received, std::uint64_t) {
    if (received >= 1000) first_token.cancel();
  };
  // The second download runs on another thread at the same time, and `get` waits for it to finish.
  auto second_done = std::async(std::launch::async, [&] { return download::fetch(second); });
  const download::Outcome cancelled = download::fetch(first);
  const download::Outcome finished = second_done.get();
  EXPECT_EQ(cancelled.error, download::Error::Cancelled);
  EXPECT_TRUE(finished.ok()) << finished.message;
  EXPECT_FALSE(second_token.cancelled());
  // Only the uncancelled file remains; the cancelled job's temporary is gone.
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"second.bin"});

  // The program's end during a transfer: stopped, the temporary file gone.
  std::atomic<bool> stopping{false};
  download::Job ending = job("/slow", "ending.bin");
  // The abort flag is separate from the cancel token. Setting it yields `Stopped` rather than
  // `Cancelled`, and it too leaves no temporary behind.
  ending.abort = &stopping;
  ending.progress = [&](std::uint64_t, std::uint64_t) { stopping = true; };
  EXPECT_EQ(download::fetch(ending).error, download::Error::Stopped);
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"second.bin"});
}

TEST_F(Downloader, ASecondRequestForTheSameFileIsRefused) {
  // The head promises 100000 bytes, then only the 5003-byte body arrives, so the first download
  // stays running with its temporary on disk.
  server.route("/silent", silent_after(100000, body));
  server.route("/ok", loopback::file(body));
  download::CancelToken token;
  download::Job running = job("/silent");
  // A stall limit of 20 s keeps the running download from timing out while the rest of the test
  // works.
  running.limits.stall = 20s;
  running.cancel = &token;
  auto first = std::async(std::launch::async, [&] { return download::fetch(running); });
  while (!fs::exists(running.temporary)) std::this_thread::sleep_for(2ms);
  // This job uses the same default name "file.bin" as the running one, so it is refused as `Busy`
  // while the first still holds the destination.
  EXPECT_EQ(download::fetch(job("/ok")).error, download::Error::Busy);
  // The start-up sweep leaves a running download's file alone.
  download::sweep_leftovers({dir});
  EXPECT_TRUE(fs::exists(running.temporary));
  token.cancel();
  EXPECT_EQ(first.get().error, download::Error::Cancelled);
  // Once the first download has ended, the same destination is free again and a new fetch
  // succeeds.
  EXPECT_TRUE(download::fetch(job("/ok")).ok());
}

TEST_F(Downloader, ACrashLeavesAPartialFileThatTheNextStartSweeps) {
  server.route("/silent", silent_after(100000, body));
  download::Job j = job("/silent");
  // A 60 s stall limit and a floor of 0 bytes leave the kill as the only thing that ends the
  // child's transfer.
  j.limits.stall = 60s;
  j.limits.floor_bytes = 0;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    static_cast<void>(download::fetch(j));
    ::_exit(0);
  }
  // The parent waits until the child's temporary holds at least the 5003 sent bytes, then kills it
  // with SIGKILL so that no clean-up code runs.
  while (!fs::exists(j.temporary) || fs::file_size(j.temporary) < body.size())
    std::this_thread::sleep_for(2ms);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A plain file and a directory whose name ends in ".download" are added beside the orphaned
  // temporary.
  testutil::write_file(dir / "kept.bin", "mine");
  fs::create_directories(dir / "folder.download");
  ASSERT_TRUE(fs::exists(j.temporary));
  // The sweep removes only the orphaned ".download" file. It keeps the plain file and the
  // directory, and it tolerates a listed folder that does not exist.
  download::sweep_leftovers({dir, root / "absent"});
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"folder.download", "kept.bin"}));
}
