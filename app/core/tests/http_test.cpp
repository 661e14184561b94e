// The HTTP client against the loopback server: redirects and their schemes,
// streamed bodies of every shape, stopping, cancelling and time-outs.
#include "http.h"
#include "http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace lumarion;
using namespace std::chrono_literals;

namespace {

// The body repeats a to z, e.g. n = 28 gives "abc…zab", so a lost, repeated or reordered piece
// changes the result.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

// Holds what the callbacks saw: the head if it was reported, the body joined from its pieces, and
// the number of `on_chunk` calls.
struct Collected {
  std::optional<http::Head> head;
  std::string body;
  int chunks = 0;
};

// The head callback returns true to go on, and each chunk is appended with an ok status, so the
// whole body is taken.
http::StreamResult stream(const std::string& url, Collected& c, const http::Options& options = {}) {
  http::StreamCallbacks cb;
  cb.on_head = [&](const http::Head& h) {
    c.head = h;
    return true;
  };
  cb.on_chunk = [&](std::string_view chunk) {
    c.body.append(chunk);
    ++c.chunks;
    return rt::ok_status();
  };
  return http::get_stream(url, options, cb);
}

}  // namespace

TEST(Http, BodiesOfEveryShape) {
  loopback::HttpServer server;
  const std::string body = pattern(300 * 1024);
  server.route("/length", loopback::file(body));
  server.route("/chunked", loopback::chunked(body, 7000));
  server.route("/close", loopback::until_close(body));
  server.route("/empty", loopback::file(""));
  struct Case {
    const char* path;
    std::optional<std::uint64_t> length;
  };
  // The three framings are a Content-Length header, chunked encoding in 7000-byte pieces, and a
  // body ended by closing the connection. Only the first reports `content_length`; the other two
  // report none.
  for (const Case& c : {Case{"/length", body.size()}, Case{"/chunked", std::nullopt}, Case{"/close", std::nullopt}}) {
    Collected got;
    auto r = stream(server.url(c.path), got);
    EXPECT_EQ(r.failure, http::Failure::None) << c.path << ": " << r.error;
    ASSERT_TRUE(got.head) << c.path;
    EXPECT_EQ(got.head->status, 200);
    EXPECT_EQ(got.head->content_length, c.length) << c.path;
    EXPECT_EQ(got.body, body) << c.path;
    EXPECT_EQ(r.received, body.size());
    // A 300 KiB body must arrive in more than one `on_chunk` call, which shows the client streams
    // and does not buffer the whole body.
    EXPECT_GT(got.chunks, 1) << "the body arrives in pieces, not whole";
  }
  Collected empty;
  auto r = stream(server.url("/empty"), empty);
  EXPECT_EQ(r.failure, http::Failure::None);
  ASSERT_TRUE(empty.head) << "the head is reported for an empty body too";
  // An empty body still reports its head, with a length of 0 and no chunks.
  EXPECT_EQ(empty.head->content_length, 0u);
}

TEST(Http, StatusesAreResponsesAndFailuresAreErrors) {
  loopback::HttpServer server;
  server.route("/missing", loopback::status(404, "nope"));
  server.route("/boom", loopback::status(500, "boom"));
  server.route("POST", "/echo", [](const loopback::Request& req, loopback::Response& res) {
    res.send(201, req.method + " " + req.header("content-type") + " " + req.body, "text/plain");
  });
  // A 404 is a successful result that carries the status and body; only transport failures become
  // errors.
  auto missing = http::get(server.url("/missing"));
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "nope");
  EXPECT_EQ(http::get(server.url("/boom"))->status, 500);

  http::Request post;
  post.method = "POST";
  post.url = server.url("/echo");
  post.headers = {"Content-Type: application/json"};
  post.body = R"({"a":1})";
  // `send` carries the method, headers and body, and the echo returns all three in one line.
  auto echoed = http::send(post);
  ASSERT_TRUE(echoed) << echoed.error();
  EXPECT_EQ(echoed->status, 201);
  EXPECT_EQ(echoed->body, R"(POST application/json {"a":1})");

  // Nobody listens on the port.
  loopback::ClosedPort closed;
  // The port has no listener, so the failure text names the connection attempt.
  const std::string dead = closed.url("/x");
  auto refused = http::get(dead);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("Failed to connect"), std::string::npos) << refused.error();

  auto json = http::get_json(server.url("/missing"));
  ASSERT_TRUE(json);
  EXPECT_FALSE(json->json);
  // The 404 response itself succeeds, but its body "nope" is not JSON. `json` is therefore empty,
  // and `rfind` at position 0 checks that `parse_error` starts with the fixed prefix.
  EXPECT_EQ(json->parse_error.rfind("error decoding response body: ", 0), 0u) << json->parse_error;
}

TEST(Http, RedirectsAreFollowedOnlyToHttpAndHttps) {
  loopback::HttpServer server;
  server.route("/final", loopback::file("arrived"));
  server.route("/hop", loopback::redirect("/final"));
  server.route("/abs", loopback::redirect(server.url("/hop"), 301));
  server.route("/to-file", loopback::redirect("file:///etc/passwd"));
  server.route("/to-ftp", loopback::redirect("ftp://127.0.0.1/x"));
  server.route("/loop", loopback::redirect("/loop"));

  // "/abs" gives a 301 to the absolute URL of "/hop", which gives a relative redirect to "/final".
  // Both hops are followed.
  auto r = http::get(server.url("/abs"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "arrived");

  // Redirects to file: or ftp: URLs are refused with "not supported" and are never followed.
  for (const char* path : {"/to-file", "/to-ftp"}) {
    auto bad = http::get(server.url(path));
    ASSERT_FALSE(bad) << path;
    EXPECT_NE(bad.error().find("not supported"), std::string::npos) << bad.error();
  }
  // A file: URL is refused when asked for directly as well.
  auto direct = http::get("file:///etc/passwd");
  ASSERT_FALSE(direct);
  auto loop = http::get(server.url("/loop"));
  ASSERT_FALSE(loop);
  EXPECT_NE(loop.error().find("redirect"), std::string::npos) << loop.error();
  // A redirect loop ends in an error that mentions redirects, after at most 11 requests: the first
  // request plus up to ten redirects followed.
  EXPECT_LE(server.request_count("/loop"), 11u);
}

TEST(Http, CutShortBodiesAreTruncatedNotComplete) {
  loopback::HttpServer server;
  const std::string body = pattern(100000);
  // The head promises 100000 bytes and the server closes after 50000, or after none at all on the
  // second route.
  server.route("/half", loopback::truncated(body, 50000));
  server.route("/none", loopback::truncated(body, 0));
  Collected got;
  auto r = stream(server.url("/half"), got);
  // A body shorter than its stated length ends as `Truncated`. `received` counts the bytes that
  // did arrive, and the head keeps its promised length.
  EXPECT_EQ(r.failure, http::Failure::Truncated) << r.error;
  EXPECT_EQ(r.received, 50000u);
  ASSERT_TRUE(got.head);
  EXPECT_EQ(got.head->content_length, 100000u);

  Collected nothing;
  auto n = stream(server.url("/none"), nothing);
  EXPECT_EQ(n.failure, http::Failure::Truncated) << n.error;
  // The head is reported even when not one body byte follows.
  EXPECT_TRUE(nothing.head) << "a response with headers but no body byte still reports its head";
  EXPECT_EQ(n.received, 0u);
}

TEST(Http, HeadAndChunkCallbacksCanStopTheTransfer) {
  loopback::HttpServer server;
  server.route("/big", loopback::file(pattern(2 * 1024 * 1024)));
  http::StreamCallbacks refuse;
  int chunks = 0;
  // When `on_head` returns false, the transfer ends as `Stopped` before any chunk is delivered.
  refuse.on_head = [](const http::Head&) { return false; };
  refuse.on_chunk = [&](std::string_view) {
    ++chunks;
    return rt::ok_status();
  };
  auto r = http::get_stream(server.url("/big"), {}, refuse);
  EXPECT_EQ(r.failure, http::Failure::Stopped);
  EXPECT_EQ(chunks, 0);

  http::StreamCallbacks failing;
  // A sink error ends the transfer as `Sink` and passes on the sink's text unchanged. `received`
  // stays 0, so the rejected chunk is not counted.
  failing.on_chunk = [](std::string_view) -> rt::Status { return rt::err("No space left on device"); };
  auto f = http::get_stream(server.url("/big"), {}, failing);
  EXPECT_EQ(f.failure, http::Failure::Sink);
  EXPECT_EQ(f.error, "No space left on device");
  EXPECT_EQ(f.received, 0u);
}

TEST(Http, CancelAndTimeOutEndASlowBody) {
  loopback::HttpServer server;
  // 1000 bytes in 10-byte pieces, 200 ms apart, make 100 pieces and about 20 s in all.
  server.route("/slow", loopback::slow(pattern(1000), 10, 200ms));  // 20 s in all

  std::atomic<bool> cancel{false};
  http::Options options;
  options.cancel = &cancel;
  http::StreamCallbacks cb;
  cb.on_chunk = [&](std::string_view) {
    // The flag is set from inside the first chunk callback. The result is `Cancelled` well before
    // the 20 s the body would take.
    cancel = true;  // after the first piece
    return rt::ok_status();
  };
  auto start = std::chrono::steady_clock::now();
  auto r = http::get_stream(server.url("/slow"), options, cb);
  EXPECT_EQ(r.failure, http::Failure::Cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  http::Options quick;
  // A 300 ms time-out ends the same slow body, and the error text says "timed out" whichever stage
  // it hit.
  quick.timeout = 300ms;
  Collected got;
  start = std::chrono::steady_clock::now();
  auto t = stream(server.url("/slow"), got, quick);
  // Body when the time-out falls after the first byte, Request before it.
  EXPECT_TRUE(t.failure == http::Failure::Body || t.failure == http::Failure::Request) << t.error;
  EXPECT_NE(t.error.find("timed out"), std::string::npos) << t.error;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  // The cancel flag also ends a wait before the first byte.
  loopback::HttpServer quiet;
  // This handler never sends a head, so the client waits before the first byte until the cancel
  // flag, set from another thread after 300 ms, ends the wait.
  quiet.route("/stall", [](const loopback::Request&, loopback::Response& res) { res.pause(10s); });
  std::atomic<bool> stop{false};
  http::Options stoppable;
  stoppable.cancel = &stop;
  std::thread setter([&] {
    std::this_thread::sleep_for(300ms);
    stop = true;
  });
  start = std::chrono::steady_clock::now();
  auto s = http::get(quiet.url("/stall"), stoppable);
  setter.join();
  EXPECT_FALSE(s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// The program's end (the abort flag) stops a transfer wherever it waits,
// and the caller's own cancel flag need not be set.
TEST(Http, TheAbortFlagEndsATransferWhereverItWaits) {
  // The same slow body and a route that never answers, so both the wait for the body and the wait
  // for the head are covered.
  loopback::HttpServer server;
  server.route("/slow", loopback::slow(pattern(1000), 10, 200ms));  // 20 s in all
  server.route("/stall", [](const loopback::Request&, loopback::Response& res) { res.pause(10s); });
  for (const char* route : {"/slow", "/stall"}) {
    SCOPED_TRACE(route);
    // Only `abort` is set; `cancel` stays false, yet the result is still `Cancelled`.
    std::atomic<bool> cancel{false}, abort{false};
    http::Options options;
    options.cancel = &cancel;
    options.abort = &abort;
    std::thread setter([&] {
      std::this_thread::sleep_for(300ms);
      abort = true;
    });
    // Default-constructed callbacks are passed, so the transfer runs with no head or chunk
    // handling of its own.
    auto r = http::get_stream(server.url(route), options, {});
    setter.join();
    // The server would have gone on for 10 s or more: the flag ended it.
    EXPECT_EQ(r.failure, http::Failure::Cancelled) << r.error;
  }
}

TEST(Http, UrlParsing) {
  // The path keeps its percent-encoding as given, and the query is split off without its "?".
  auto u = http::parse_url("https://example.org/files/My%20Bible.db?x=1");
  ASSERT_TRUE(u) << u.error();
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->host, "example.org");
  EXPECT_EQ(u->path, "/files/My%20Bible.db");
  EXPECT_EQ(u->query, "x=1");
  // A URL with no path gets "/" as its path.
  EXPECT_EQ(http::parse_url("http://h")->path, "/");
  // An empty string, text with no scheme, a relative path and a scheme with no host all fail, each
  // with an error text.
  for (const char* bad : {"", "no scheme here", "/relative/path", "http://"}) {
    auto r = http::parse_url(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_FALSE(r.error().empty());
  }
}
