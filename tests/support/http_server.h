// A small HTTP/1.1 server on 127.0.0.1 for tests: a route table of handlers
// (exact path, any method unless one is given), a request log, and canned
// handlers for the good and the bad cases a client must survive (error
// statuses, an HTML page with 200, a body cut short, chunked without length,
// a slow body, redirects).
//
//   loopback::HttpServer server;                 // ephemeral port
//   server.route("/catalog", loopback::json(R"([{"id":"x"}])"));
//   server.route("/kjv.db", loopback::file(bytes));
//   std::string url = server.url("/catalog");
//
// Bounded: every connection is closed after one response, reads and writes
// give up after a few seconds, requests are capped in size, at most a few
// dozen connections are served at once. It lives as long as the object: the
// destructor stops it and joins every thread. (No clock of its own: a test
// slowed down by a loaded machine must not find its server gone.)
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace loopback {

struct Request {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // before '?'
  std::string query;   // after '?', without it
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;

  std::string header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// What a handler writes back. Every write reports whether the peer still
// listens; once it stops, later writes do nothing.
class Response {
 public:
  explicit Response(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}

  // A whole response with Content-Length.
  void send(int status, std::string_view body, std::string_view content_type = "application/octet-stream",
            const std::vector<std::string>& extra_headers = {});
  // Status line and headers only; the caller writes the body with write().
  void send_head(int status, const std::vector<std::string>& headers);
  bool write(std::string_view bytes);
  // One chunk of a chunked body; an empty view ends it.
  bool write_chunk(std::string_view bytes);
  // Sleeps in short steps; false when the server is stopping.
  bool pause(std::chrono::milliseconds duration);
  bool ok() const { return ok_; }

 private:
  int fd_;
  const std::atomic<bool>& stopping_;
  bool ok_ = true;
};

using Handler = std::function<void(const Request&, Response&)>;

class HttpServer {
 public:
  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Exact path match; a later route for the same key replaces the earlier.
  void route(const std::string& path, Handler handler);
  void route(const std::string& method, const std::string& path, Handler handler);

  std::uint16_t port() const { return port_; }
  std::string base_url() const;
  std::string url(std::string_view path) const;  // base_url() + path

  // Requests seen so far, in arrival order.
  std::vector<Request> requests() const;
  std::size_t request_count(const std::string& path) const;

  void stop();

 private:
  void accept_loop();
  void serve(int fd);
  Handler find(const std::string& method, const std::string& path) const;

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> active_{0};
  mutable std::mutex mutex_;
  std::map<std::string, Handler> routes_;  // "METHOD path" or " path"
  std::vector<Request> log_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// A loopback port where nothing listens, for as long as the object lives: it
// is bound but never listening, so a connection is refused and no other
// process can take the port meanwhile. (The port of a stopped server is free
// for anyone: under a full run another test's server could be listening
// there by the time the client connects.)
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  std::string url(std::string_view path) const;  // http://127.0.0.1:port + path

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// ---- canned handlers ----

// 200 with Content-Length.
Handler file(std::string body, std::string content_type = "application/octet-stream");
Handler json(std::string body);
// Any status with a short text body.
Handler status(int code, std::string body = "");
// An HTML error page with status 200, the classic captive-portal answer.
Handler html_page();
// Announces body.size() bytes, sends the first `sent` of them, then closes.
Handler truncated(std::string body, std::size_t sent);
// Chunked transfer with no Content-Length.
Handler chunked(std::string body, std::size_t chunk_size = 4096);
// Sends no length at all and closes the connection to end the body.
Handler until_close(std::string body);
// Content-Length, then the body in pieces with a pause before each.
Handler slow(std::string body, std::size_t piece, std::chrono::milliseconds pause);
// A redirect to `location` (absolute, or a path on this server).
Handler redirect(std::string location, int code = 302);

}  // namespace loopback
