// lumarion-llm: the AI helper program that the app starts beside itself.
//
// Reads request lines on standard input, in order, and writes exactly one
// reply line for each on standard output; nothing else ever reaches standard
// output (the library's logs, and anything else written to file descriptor 1,
// go to standard error). Ends when standard input closes.
//
//   lumarion-llm [--threads N] [--stats]
//
// --threads: CPU threads for llama.cpp (default: LUMARION_LLM_THREADS when
// it holds a number, else half the logical cores, at least 1; the app starts
// the helper without arguments, so its tests choose through the variable:
// llama.cpp's threads spin at each step, and on a busy machine more threads
// than a tiny model needs make it many times slower).
// --stats: one line of token counts and timings per request on standard
// error, for benchmarks.
#include "protocol.h"
#include "runner.h"

#include "llama.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

namespace {

void log_to_stderr(ggml_log_level level, const char* text, void*) {
  if (level >= GGML_LOG_LEVEL_WARN) std::fputs(text, stderr);
}

std::optional<int> thread_count(const char* text) {
  char* end = nullptr;
  const long n = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || n < 1 || n > 512) return std::nullopt;
  return static_cast<int>(n);
}

int usage() {
  std::fputs("usage: lumarion-llm [--threads N] [--stats]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency() / 2));
  if (const char* env = std::getenv("LUMARION_LLM_THREADS")) {
    if (auto n = thread_count(env)) threads = *n;
  }
  bool stats = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      auto n = thread_count(argv[++i]);
      if (!n) return usage();
      threads = *n;
    } else if (std::strcmp(argv[i], "--stats") == 0) {
      stats = true;
    } else {
      return usage();
    }
  }

  // Replies get a private copy of standard output; descriptor 1 becomes
  // standard error so that no library output can be mistaken for a reply.
  const int reply_fd = ::dup(STDOUT_FILENO);
  if (reply_fd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::perror("lumarion-llm");
    return 1;
  }
  FILE* replies = ::fdopen(reply_fd, "w");
  if (!replies) {
    std::perror("lumarion-llm");
    return 1;
  }
  std::cout.rdbuf(std::cerr.rdbuf());

  llama_log_set(log_to_stderr, nullptr);
  llama_backend_init();
  int status = 0;
  {
    llm::Runner runner(threads);
    std::string line;
    while (std::getline(std::cin, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.find_first_not_of(" \t") == std::string::npos) continue;
      auto parsed = llm::parse_request(line);
      std::string reply;
      if (auto* refused = std::get_if<std::string>(&parsed)) {
        reply = std::move(*refused);
      } else {
        const llm::Request& request = std::get<llm::Request>(parsed);
        auto result = runner.generate(request);
        if (auto* failure = std::get_if<llm::Failure>(&result)) {
          reply = llm::error_reply(request.id, failure->message);
        } else {
          const llm::Generated& g = std::get<llm::Generated>(result);
          if (stats)
            std::fprintf(stderr, "lumarion-llm stats: prompt %u tokens %.3f s, generated %u tokens %.3f s\n",
                         g.prompt_tokens, g.prompt_seconds, g.tokens, g.generate_seconds);
          reply = llm::content_reply(request.id, g.text);
        }
      }
      reply += '\n';
      if (std::fwrite(reply.data(), 1, reply.size(), replies) != reply.size() || std::fflush(replies) != 0) {
        status = 1;  // the app is gone
        break;
      }
    }
  }
  llama_backend_free();
  std::fclose(replies);
  return status;
}
