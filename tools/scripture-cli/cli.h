// scripture-cli: each command reads its arguments and answers one JSON value.
// A command is one entry of the table in commands.cpp; the context loads the
// built-in database and the vocabulary only when a command asks for them.
#pragma once

#include "canon.h"
#include "json.h"
#include "result.h"
#include "scripture_engine.h"
#include "terms.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

class Context {
 public:
  explicit Context(std::filesystem::path db_path) : db_path_(std::move(db_path)) {}

  const std::filesystem::path& db_path() const { return db_path_; }

  // Each is loaded once, on first use.
  rt::Result<const scripture::BiblicalTerms*> terms();
  rt::Result<const scripture::Canon*> canon();  // translation eng_kjv
  rt::Result<const scripture::BookNames*> book_names();
  rt::Result<scripture::ScriptureEngine*> engine();  // the whole engine build

 private:
  std::filesystem::path db_path_;
  std::optional<rt::Result<scripture::BiblicalTerms>> terms_;
  std::optional<rt::Result<scripture::Canon>> canon_;
  std::optional<scripture::BookNames> book_names_;
  std::optional<rt::Result<scripture::ScriptureEngine>> engine_;
};

struct Command {
  std::string_view name;
  std::string_view usage;    // arguments, for the help text
  std::string_view summary;
  std::size_t min_args = 0;
  // A command that writes its own output lines returns a discarded value.
  std::function<rt::Result<rt::Json>(Context&, const std::vector<std::string>&)> run;
};

const std::vector<Command>& commands();
// The commands over the assembled engine (engine_commands.cpp).
std::vector<Command> engine_commands();
// The commands over the verse search indexes (search_commands.cpp), and
// their benchmark figures.
std::vector<Command> search_commands();
rt::Result<rt::Json> search_bench(Context& context);

// What the command files share (commands.cpp).
std::string join(const std::vector<std::string>& args);  // with single spaces
rt::Json optional_number(const std::optional<std::uint32_t>& value);  // null when absent
double ms_between(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b);
std::size_t resident_bytes();  // this process's resident set, from /proc/self/statm

}  // namespace cli
