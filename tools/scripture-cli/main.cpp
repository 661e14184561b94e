// scripture-cli: developer access to the scripture engine.
//
//   scripture-cli [--db PATH] [--compact] COMMAND ARGS...
//
// Prints one JSON value on standard output: the command's result, or
// {"error": "..."} with exit status 1 (2 for a usage error). Commands that
// read JSON lines from standard input answer one line per input line.
#include "cli.h"


#include <iostream>

namespace {

// Uses the directory of the running executable. If that link can't be read, it falls back to the
// current directory; if that fails too, current_path returns an empty path and the result is the
// relative "resources/bible.db".
std::filesystem::path default_db_path() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::filesystem::path dir = ec ? std::filesystem::current_path(ec) : exe.parent_path();
  return dir / "resources" / "bible.db";
}

void print_usage(std::ostream& out) {
  out << "usage: scripture-cli [--db PATH] [--compact] COMMAND ARGS...\n\ncommands:\n";
  for (const cli::Command& command : cli::commands())
    out << "  " << command.name << ' ' << command.usage << "\n      " << command.summary << '\n';
  out << "\n--db PATH   Bible database (default: resources/bible.db beside this program)\n";
}

int emit(const rt::Json& value, bool compact) {
  // Returns 0 so the success paths can return its result as the exit status.
  std::cout << (compact ? rt::to_compact(value) : rt::to_pretty(value)) << '\n';
  return 0;
}

// Errors are also printed as JSON on standard output; the exit status tells them apart.
int fail(const std::string& message, bool compact, int status) {
  emit(rt::Json{{"error", message}}, compact);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::filesystem::path> db;
  bool compact = false;
  std::vector<std::string> positional;
  bool options_done = false;
  // Options are recognized anywhere until "--", even after the command name, so "book --compact
  // john" is compact. A repeated --db keeps the last path.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!options_done && arg == "--") {
      options_done = true;
    } else if (!options_done && arg == "--db") {
      // compact reflects only the options seen so far, so an error here ignores a later --compact.
      if (i + 1 >= argc) {
        print_usage(std::cerr);
        return fail("--db needs a path", compact, 2);
      }
      db = argv[++i];
    } else if (!options_done && arg.rfind("--db=", 0) == 0) {
      db = arg.substr(5);
    } else if (!options_done && arg == "--compact") {
      compact = true;
    } else if (!options_done && (arg == "--help" || arg == "-h")) {
      print_usage(std::cout);
      return 0;
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.empty()) {
    print_usage(std::cerr);
    return fail("no command given", compact, 2);
  }

  const std::string name = positional.front();
  // The command name is removed, so run gets only its own arguments.
  positional.erase(positional.begin());
  for (const cli::Command& command : cli::commands()) {
    if (command.name != name) continue;
    if (positional.size() < command.min_args) {
      print_usage(std::cerr);
      return fail("usage: scripture-cli " + name + " " + std::string(command.usage), compact, 2);
    }
    // The context is made only after the name and the argument count have matched; it loads
    // nothing until the command asks for it.
    cli::Context context(db ? *db : default_db_path());
    auto result = command.run(context, positional);
    if (!result) return fail(result.error(), compact, 1);
    // A discarded result means the command has printed its own lines, so nothing more is printed
    // and the status is 0.
    if (result->is_discarded()) return 0;
    return emit(*result, compact);
  }
  print_usage(std::cerr);
  return fail("unknown command: " + name, compact, 2);
}
