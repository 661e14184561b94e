// One llama.cpp model kept loaded between requests, and the generation of one
// chat reply: the model's own chat template, greedy sampling at temperature 0
// (temperature and grammar honoured when a request asks), stopping at the end
// of the turn or at max_tokens.
#pragma once

#include "protocol.h"

#include <string>
#include <variant>

struct llama_model;

namespace llm {

struct Generated {
  std::string text;      // whole UTF-8 characters only
  unsigned prompt_tokens = 0;
  unsigned tokens = 0;   // generated, the end-of-turn token not counted
  double prompt_seconds = 0;
  double generate_seconds = 0;
};

struct Failure {
  std::string message;
};

class Runner {
 public:
  explicit Runner(int threads);
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  std::variant<Generated, Failure> generate(const Request& request);

 private:
  std::variant<llama_model*, Failure> model_for(const std::string& path);

  int threads_;
  llama_model* model_ = nullptr;
  std::string model_path_;
};

}  // namespace llm
