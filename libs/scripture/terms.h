// The biblical vocabulary: biblical-terms.json is compiled into the library
// and read when an engine is built. The engine keeps two things of it: the
// rewrite rules (phrase fixes, then prefix patterns, in file order) that
// repair misheard book names before tokenising, and the homophone map
// (misheard book word to the book word that was meant). Everything else in
// the file is for the web pages.
#pragma once

#include "result.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace scripture {

// A compiled regular expression (PCRE2, UTF with Unicode properties, so \b
// and \s follow Unicode rules). Immutable and cheap to copy; one pattern may
// be matched from many threads at once.
class Regex {
 public:
  // The engine's message with its offset when the pattern does not compile.
  static rt::Result<Regex> compile(std::string_view pattern);

  const std::string& source() const;

  struct Compiled;
  const Compiled& compiled() const { return *impl_; }

 private:
  explicit Regex(std::shared_ptr<const Compiled> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Compiled> impl_;
};

struct RewriteRule {
  Regex pattern;
  // "$n", "${n}", "$name" and "${name}" name capture groups; "$$" is one
  // dollar sign; any other "$" stands for itself.
  std::string replacement;
};

using StringPair = std::pair<std::string, std::string>;

// The part of the file the engine reads, exactly as written.
struct RawBooks {
  std::map<std::string, std::string> homophones;  // a key given twice: the later value wins
  std::vector<StringPair> phraseFixes;
  std::vector<StringPair> prefixPatterns;
};

struct RawTerms {
  RawBooks books;
};

struct BiblicalTerms {
  std::vector<RewriteRule> rules;
  std::map<std::string, std::string> homophones;  // ordered by key, byte order
};

// The text of biblical-terms.json as built into the library.
std::string_view embedded_terms_text();

// Strict reader of the two records: required fields, no field twice, pairs of
// exactly two strings, nothing after the top-level value. A record may also
// be written as an array of its fields in order. Other keys are skipped (their
// values need only be well-formed JSON). Errors name the fault with its line
// and column.
rt::Result<RawTerms> read_raw_terms(std::string_view text);

// Reads the text and compiles the rules. A pair whose pattern does not
// compile is left out without a message.
rt::Result<BiblicalTerms> parse_terms(std::string_view text);

// Backslash before each regex metacharacter \ . + * ? ( ) | [ ] { } ^ $ # & - ~
std::string escape_pattern(std::string_view text);

// Each rule in order over the output of the one before, each replacing every
// non-overlapping match from left to right. Case-sensitive. Never fails;
// ill-formed UTF-8 in `text` is replaced by U+FFFD first.
std::string apply_rules(const std::vector<RewriteRule>& rules, std::string_view text);

}  // namespace scripture
