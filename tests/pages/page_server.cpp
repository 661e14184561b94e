// Test tool: serves the asset table compiled into the program over HTTP on
// 127.0.0.1, so page tests load exactly the pages the app embeds.
//
//   lumarion-page-server [--port N] [--image-root DIR] [--lifetime SECONDS]
//
// Prints "listening <port>" on standard output once it accepts connections.
// "/__asset__/<percent-encoded absolute path>" serves an image from DIR
// through the same guard as the app's image scheme; every other path is
// answered by the app's own page resolver. The server stops when its
// standard input closes (the test that started it has gone) or after its
// lifetime (default 600 s).
#include "asset_table.h"
#include "embedded_assets.h"
#include "image_guard.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace {

constexpr std::string_view kAssetPrefix = "/__asset__/";
constexpr std::size_t kMaxRequestBytes = 64 * 1024;
constexpr int kMaxConnections = 64;

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The compiled pages never change while the server runs: a browser may keep
// them (and its compiled scripts), so a suite's later pages load faster.
// Images come from a folder a test writes to and are never kept.
enum class Keep { No, Yes };

void respond(int fd, int status, std::string_view reason, std::string_view mime, std::string_view body,
             Keep keep = Keep::No) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  head += "Content-Type: " + std::string(mime) + "\r\n";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  head += keep == Keep::Yes ? "Cache-Control: max-age=86400, immutable\r\n" : "Cache-Control: no-store\r\n";
  head += "Connection: close\r\n\r\n";
  if (write_all(fd, head)) write_all(fd, body);
}

// The request line's target, or nothing for a request that is not a GET
// (or that does not arrive within a few seconds).
std::optional<std::string> read_target(int fd, std::string& method) {
  std::string data;
  char buf[4096];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (data.find("\r\n\r\n") == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || data.size() > kMaxRequestBytes) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return std::nullopt;
    data.append(buf, static_cast<std::size_t>(n));
  }
  auto line_end = data.find("\r\n");
  std::string line = data.substr(0, line_end);
  auto sp1 = line.find(' ');
  auto sp2 = line.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return std::nullopt;
  method = line.substr(0, sp1);
  return line.substr(sp1 + 1, sp2 - sp1 - 1);
}

std::string read_fd(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

void serve_image(int fd, const std::optional<std::filesystem::path>& root, std::string_view rest) {
  if (!root) return respond(fd, 403, "Forbidden", "text/plain", "no image folder");
  std::string_view path_part = rest.substr(0, rest.find_first_of("?#"));
  shell::ImageOpen open = shell::open_image_in(*root, shell::image_request_path(path_part));
  if (!open.ok) {
    if (open.refusal == shell::ImageRefusal::NotFound) return respond(fd, 404, "Not Found", "text/plain", "");
    return respond(fd, 403, "Forbidden", "text/plain", "");
  }
  std::string body = read_fd(open.file.fd());
  respond(fd, 200, "OK", open.file.mime(), body);
}

void serve(int fd, const shell::AssetTable& table, const std::optional<std::filesystem::path>& image_root) {
  std::string method;
  auto target = read_target(fd, method);
  if (!target) return;
  if (method != "GET" && method != "HEAD") return respond(fd, 405, "Method Not Allowed", "text/plain", "");
  std::string_view t = *target;
  if (t.starts_with(kAssetPrefix)) return serve_image(fd, image_root, t.substr(kAssetPrefix.size()));
  auto page = shell::resolve_page_request(table, t);
  if (!page) return respond(fd, 404, "Not Found", "text/plain", "");
  respond(fd, 200, "OK", page->mime, method == "HEAD" ? std::string_view() : std::string_view(page->body), Keep::Yes);
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  long lifetime_s = 600;
  std::optional<std::filesystem::path> image_root;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "lumarion-page-server: %s needs a value\n", argv[i]);
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--port") port = std::stoi(value());
    else if (a == "--image-root") image_root = std::filesystem::path(value());
    else if (a == "--lifetime") lifetime_s = std::stol(value());
    else {
      std::fprintf(stderr, "usage: lumarion-page-server [--port N] [--image-root DIR] [--lifetime SECONDS]\n");
      return 2;
    }
  }
  std::signal(SIGPIPE, SIG_IGN);

  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 64) != 0) {
    std::perror("lumarion-page-server");
    return 1;
  }
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::printf("listening %u\n", static_cast<unsigned>(ntohs(addr.sin_port)));
  std::fflush(stdout);

  const shell::AssetTable& table = lumarion::embedded_assets();
  std::atomic<int> active{0};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(lifetime_s);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd fds[2] = {{listener, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (::poll(fds, 2, 500) < 0) continue;
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      char c;
      if (::read(STDIN_FILENO, &c, 1) <= 0) break;  // the parent has gone
    }
    if (fds[0].revents & POLLIN) {
      int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // One thread a connection: the browser opens sockets ahead of its
      // requests, and an idle one must not hold up the others.
      if (active.load() >= kMaxConnections) {
        ::close(fd);
        continue;
      }
      active.fetch_add(1);
      std::thread([fd, &table, &image_root, &active] {
        serve(fd, table, image_root);
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
        active.fetch_sub(1);
      }).detach();
    }
  }
  ::close(listener);
  // Detached connection threads may still be writing; leave without
  // running static destructors under them.
  std::fflush(stdout);
  std::_Exit(0);
}
