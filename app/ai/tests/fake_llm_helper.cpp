// A scripted AI helper for the tests: a real child process that speaks (or
// breaks) the helper protocol as its options say. The tests start it through a
// small shell script, because the app starts its helper without arguments.
//
//   fake-llm-helper [--log FILE] [--reply TEXT]... [--before TEXT] [--delay-ms N]
//                   [--exit-after N] [--die-at-start] [--silent] [--flood]
//                   [--flood-lines] [--no-newline] [--half-reply] [--no-read]
//
// --no-read: logs its start, then waits without ever reading its input.
// --reply: the reply line for each request in turn (the last one repeats);
//   "{id}" becomes the request's id as JSON, "{user}" the user text as a JSON
//   string. Default: {"id":{id},"content":"ok"}.
// --log: appends "start <pid>", each request line as "recv <line>" and
//   "sent <id>" after each reply, one line each, flushed at once.
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

void write_out(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (n <= 0) std::exit(3);
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> replies;
  std::string before, log_path;
  long delay_ms = 0, exit_after = -1;
  bool die_at_start = false, silent = false, flood = false, flood_lines = false, no_newline = false,
       half_reply = false, no_read = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) std::exit(2);
      return argv[++i];
    };
    if (a == "--reply") replies.push_back(next());
    else if (a == "--before") before = next();
    else if (a == "--log") log_path = next();
    else if (a == "--delay-ms") delay_ms = std::atol(next().c_str());
    else if (a == "--exit-after") exit_after = std::atol(next().c_str());
    else if (a == "--die-at-start") die_at_start = true;
    else if (a == "--silent") silent = true;
    else if (a == "--flood") flood = true;
    else if (a == "--flood-lines") flood_lines = true;
    else if (a == "--no-newline") no_newline = true;
    else if (a == "--half-reply") half_reply = true;
    else if (a == "--no-read") no_read = true;
    else return 2;
  }
  if (replies.empty()) replies.push_back(R"({"id":{id},"content":"ok"})");

  FILE* log = log_path.empty() ? nullptr : std::fopen(log_path.c_str(), "a");
  auto note = [&](const std::string& line) {
    if (!log) return;
    std::fprintf(log, "%s\n", line.c_str());
    std::fflush(log);
  };
  note("start " + std::to_string(::getpid()));
  if (die_at_start) return 1;
  if (no_read)
    for (;;) ::pause();

  std::string line;
  long answered = 0;
  while (std::getline(std::cin, line)) {
    note("recv " + line);
    if (silent) continue;
    if (flood || flood_lines) {
      const std::string chunk(65536, flood_lines ? '\n' : 'x');
      for (;;) write_out(chunk);
    }
    nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
    const std::string id = request.is_object() && request.contains("id") ? request["id"].dump() : "null";
    const std::string user =
        request.is_object() && request.contains("user") ? request["user"].dump() : std::string("\"\"");
    if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    const std::string& tmpl = replies[std::min<std::size_t>(static_cast<std::size_t>(answered), replies.size() - 1)];
    std::string reply = replace_all(replace_all(tmpl, "{id}", id), "{user}", user);
    if (!before.empty()) write_out(before + "\n");
    if (half_reply) {
      write_out(reply.substr(0, reply.size() / 2));
      return 1;
    }
    note("sent " + id);  // logged first: the app may read the reply and the test the log at once
    write_out(no_newline ? reply : reply + "\n");
    if (no_newline) return 0;
    if (++answered == exit_after) return 0;
  }
  return 0;
}
