#include "http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace loopback {
namespace {

// The size is checked before each recv, so a head can grow to this plus one 4096-byte chunk before
// the read gives up.
constexpr std::size_t kMaxHead = 64 * 1024;
constexpr std::size_t kMaxBody = 8 * 1024 * 1024;
// Compared with active_ at accept time; a connection over the limit is accepted and closed at
// once, so the client sees a close rather than a hang.
constexpr int kMaxConnections = 32;
// Used for both SO_RCVTIMEO and SO_SNDTIMEO, so recv or send on a stalled peer fails after this
// many seconds.
constexpr int kIoTimeoutSeconds = 5;

// Reason phrase for the status line; any code not listed gets the generic word, e.g. 418 gives
// "HTTP/1.1 418 Status".
const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// ASCII-only lower-casing, applied to header names so a lookup of "content-length" matches however
// the client capitalised it.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Also drops a trailing carriage return, so "  42\r" becomes "42".
std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

// Reads one request; false when the peer sent nothing usable in time.
bool read_request(int fd, Request& req) {
  std::string buf;
  char chunk[4096];
  size_t head_end = std::string::npos;
  // Accumulates until the blank line that ends the head; bytes received past it are the start of
  // the body and are kept in rest.
  while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
    if (buf.size() > kMaxHead) return false;
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    // Zero means the peer closed, and a negative result includes the receive timeout; either way
    // the request is dropped.
    if (n <= 0) return false;
    buf.append(chunk, static_cast<size_t>(n));
  }
  std::string head = buf.substr(0, head_end);
  std::string rest = buf.substr(head_end + 4);

  size_t line_end = head.find("\r\n");
  std::string line = head.substr(0, line_end);
  // The first and last spaces delimit the target: "GET /a?b=1 HTTP/1.1" gives method GET and
  // target "/a?b=1", while a line with a single space fails the check below.
  size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) return false;
  req.method = line.substr(0, sp1);
  req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t q = req.target.find('?');
  // With no '?', substr(0, npos) keeps the whole target as the path.
  req.path = req.target.substr(0, q);
  req.query = q == std::string::npos ? "" : req.target.substr(q + 1);

  size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    if (e == std::string::npos) e = head.size();
    std::string h = head.substr(pos, e - pos);
    size_t colon = h.find(':');
    // Lines without a colon are skipped; a repeated header name keeps only its last value.
    if (colon != std::string::npos) req.headers[lower(trim(h.substr(0, colon)))] = trim(h.substr(colon + 1));
    pos = e + 2;
  }

  size_t length = 0;
  if (auto it = req.headers.find("content-length"); it != req.headers.end()) {
    try {
      // A value without leading digits makes stoul throw, and the request is dropped.
      length = std::stoul(it->second);
    } catch (...) {
      return false;
    }
  }
  // A body over 8 MiB is refused before any more of it is read.
  if (length > kMaxBody) return false;
  while (rest.size() < length) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    rest.append(chunk, static_cast<size_t>(n));
  }
  // Bytes past Content-Length are discarded, and without the header the body is empty.
  req.body = rest.substr(0, length);
  return true;
}

}  // namespace

// ---- Response ----

bool Response::write(std::string_view bytes) {
  // Loops because send may write only part of the view. EINTR retries; any other failure or a zero
  // return latches ok_ false, and every later write then does nothing. MSG_NOSIGNAL keeps a closed
  // peer from raising SIGPIPE.
  while (ok_ && !bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok_ = false;
      break;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return ok_;
}

void Response::send_head(int status, const std::vector<std::string>& headers) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  for (const auto& h : headers) head += h + "\r\n";
  // Every response announces Connection: close, matching the single request served per connection.
  head += "Connection: close\r\n\r\n";
  // A failed write is only latched in ok_; callers see it through ok() or the result of their next
  // write.
  write(head);
}

void Response::send(int status, std::string_view body, std::string_view content_type,
                    const std::vector<std::string>& extra_headers) {
  // Content-Length always comes from body.size(), and both headers go out before extra_headers.
  std::vector<std::string> headers = {"Content-Type: " + std::string(content_type),
                                      "Content-Length: " + std::to_string(body.size())};
  headers.insert(headers.end(), extra_headers.begin(), extra_headers.end());
  send_head(status, headers);
  write(body);
}

bool Response::write_chunk(std::string_view bytes) {
  char size[32];
  // Writes the size in lowercase hex as chunked encoding requires, e.g. 4096 bytes gives
  // "1000\r\n". An empty view writes "0\r\n" then "\r\n", which is the terminating chunk.
  std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
  return write(size) && write(bytes) && write("\r\n");
}

bool Response::pause(std::chrono::milliseconds duration) {
  auto until = std::chrono::steady_clock::now() + duration;
  // Each sleep lasts at most 10 ms, so a stop is noticed within about that time. The added
  // millisecond keeps the last step from truncating to zero and spinning, e.g. 0.4 ms left sleeps
  // 1 ms.
  while (std::chrono::steady_clock::now() < until) {
    if (stopping_.load()) return false;
    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(
        std::chrono::milliseconds(10),
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()) +
            std::chrono::milliseconds(1)));
  }
  // Also reports a stop that arrived during the final sleep.
  return !stopping_.load();
}

// ---- HttpServer ----

namespace {

// A TCP socket bound to a port of 127.0.0.1 that the kernel picks, written to
// `port`.
int bound_loopback_socket(bool reuse_address, std::uint16_t& port) {
  // SOCK_CLOEXEC keeps the socket out of any child started with exec.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
  if (reuse_address) {
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  // The port is left at zero so bind picks a free one, and getsockname then reads which one it
  // chose.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // errno is saved before close, which may overwrite it.
    std::string e = std::strerror(errno);
    ::close(fd);
    throw std::runtime_error("bind on 127.0.0.1: " + e);
  }
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

HttpServer::HttpServer() {
  listen_fd_ = bound_loopback_socket(true, port_);
  if (::listen(listen_fd_, 64) != 0) {
    std::string e = std::strerror(errno);
    ::close(listen_fd_);
    throw std::runtime_error("listen on 127.0.0.1: " + e);
  }
  // Started last, once listen_fd_ and port_ are set, since accept_loop reads listen_fd_.
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpServer::~HttpServer() { stop(); }

// ---- ClosedPort ----

// No SO_REUSEADDR: a server that sets it still cannot bind this port.
ClosedPort::ClosedPort() { fd_ = bound_loopback_socket(false, port_); }

ClosedPort::~ClosedPort() { ::close(fd_); }

std::string ClosedPort::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// A second call finds the acceptor already joined, no workers and listen_fd_ at -1, so it does
// nothing more.
void HttpServer::stop() {
  stopping_.store(true);
  // The acceptor is joined first, so no worker can be appended after the list is taken.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapped out under the lock and joined without it, because a worker still in serve() takes
    // mutex_ to log its request and find its route.
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
  // Closed only after every thread has ended, so no thread polls or accepts on a closed
  // descriptor.
  if (listen_fd_ >= 0) ::close(listen_fd_);
  listen_fd_ = -1;
}

std::string HttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string HttpServer::url(std::string_view path) const { return base_url() + std::string(path); }

// An empty method makes the key " path", which find() uses as the any-method fallback.
void HttpServer::route(const std::string& path, Handler handler) { route("", path, std::move(handler)); }

void HttpServer::route(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  routes_[method + " " + path] = std::move(handler);
}

Handler HttpServer::find(const std::string& method, const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // A method-specific route wins: with both "GET /x" and " /x" routed, a GET uses the first and a
  // POST the second. The handler is returned by copy so it runs without mutex_ held.
  if (auto it = routes_.find(method + " " + path); it != routes_.end()) return it->second;
  if (auto it = routes_.find(" " + path); it != routes_.end()) return it->second;
  return nullptr;
}

std::vector<Request> HttpServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

std::size_t HttpServer::request_count(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t n = 0;
  for (const auto& r : log_) n += r.path == path;
  return n;
}

void HttpServer::accept_loop() {
  while (!stopping_.load()) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 50 ms timeout bounds how long stop() waits for this loop to see the flag.
    int rc = ::poll(&p, 1, 50);
    if (rc <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (active_.load() >= kMaxConnections) {
      ::close(fd);
      continue;
    }
    timeval tv{kIoTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // Raised here before the worker exists and lowered by the worker when it finishes, so the
    // count covers connections not yet started.
    ++active_;
    std::lock_guard<std::mutex> lock(mutex_);
    // Threads stay in workers_ until stop(), whether finished or not; each worker closes its own
    // socket.
    workers_.emplace_back([this, fd] {
      serve(fd);
      ::close(fd);
      --active_;
    });
  }
}

void HttpServer::serve(int fd) {
  Request req;
  // An unreadable request is neither logged nor answered.
  if (!read_request(fd, req)) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Logged before the handler runs, so a test sees the request even if the handler blocks or
    // writes nothing.
    log_.push_back(req);
  }
  Response res(fd, stopping_);
  // find() takes mutex_ itself, so it is called only after the log lock is released.
  Handler h = find(req.method, req.path);
  if (h)
    h(req, res);
  else
    res.send(404, "Not Found", "text/plain");
  ::shutdown(fd, SHUT_WR);
  // Let the peer read to the end before the socket goes (no reset).
  char sink[256];
  // Bounded to 20 polls of 50 ms, about a second. The loop ends early when a poll sees nothing or
  // recv returns end of stream or an error.
  pollfd p{fd, POLLIN, 0};
  for (int i = 0; i < 20 && ::poll(&p, 1, 50) > 0; ++i)
    if (::recv(fd, sink, sizeof sink, 0) <= 0) break;
}

// ---- canned handlers ----

Handler file(std::string body, std::string content_type) {
  // Body and type are moved into the closure and sent on every call, so one Handler can serve any
  // number of requests.
  return [body = std::move(body), content_type = std::move(content_type)](const Request&, Response& res) {
    res.send(200, body, content_type);
  };
}

Handler json(std::string body) { return file(std::move(body), "application/json"); }

Handler status(int code, std::string body) {
  return [code, body = std::move(body)](const Request&, Response& res) { res.send(code, body, "text/plain"); };
}

Handler html_page() {
  return file("<!DOCTYPE html>\n<html><head><title>Sign in</title></head>"
              "<body><h1>Please sign in to the network</h1></body></html>\n",
              "text/html; charset=utf-8");
}

// sent is clamped to the body size: with a 100-byte body and sent 40, the head announces 100 and
// 40 bytes follow before the connection closes.
Handler truncated(std::string body, std::size_t sent) {
  return [body = std::move(body), sent](const Request&, Response& res) {
    res.send_head(200, {"Content-Type: application/octet-stream", "Content-Length: " + std::to_string(body.size())});
    res.write(std::string_view(body).substr(0, std::min(sent, body.size())));
  };
}

Handler chunked(std::string body, std::size_t chunk_size) {
  return [body = std::move(body), chunk_size](const Request&, Response& res) {
    res.send_head(200, {"Content-Type: application/octet-stream", "Transfer-Encoding: chunked"});
    std::string_view rest = body;
    // Stops at the first failed write; the terminating chunk is still attempted but does nothing
    // once ok_ is false.
    while (!rest.empty() && res.ok()) {
      size_t n = std::min(chunk_size, rest.size());
      res.write_chunk(rest.substr(0, n));
      rest.remove_prefix(n);
    }
    res.write_chunk({});
  };
}

Handler until_close(std::string body) {
  return [body = std::move(body)](const Request&, Response& res) {
    // HTTP/1.0-style: no length, the end of the connection ends the body.
    res.send_head(200, {"Content-Type: application/octet-stream"});
    res.write(body);
  };
}

Handler slow(std::string body, std::size_t piece, std::chrono::milliseconds pause) {
  return [body = std::move(body), piece, pause](const Request&, Response& res) {
    res.send_head(200, {"Content-Type: application/octet-stream", "Content-Length: " + std::to_string(body.size())});
    std::string_view rest = body;
    while (!rest.empty() && res.ok()) {
      // A pause comes before every piece, the first included, and a stop during any pause ends the
      // body short. With 10 bytes and piece 4, pieces of 4, 4 and 2 follow three pauses.
      if (!res.pause(pause)) return;
      size_t n = std::min(piece, rest.size());
      res.write(rest.substr(0, n));
      rest.remove_prefix(n);
    }
  };
}

Handler redirect(std::string location, int code) {
  return [location = std::move(location), code](const Request&, Response& res) {
    // An empty body, so Content-Length is 0, plus the Location header.
    res.send(code, "", "text/plain", {"Location: " + location});
  };
}

}  // namespace loopback
