/*
 * Compiles PCRE2 patterns, reads the vocabulary JSON and builds the rewrite rules from it, then
 * applies those rules to text. read_raw_terms streams the JSON through TermsSax, which keeps one
 * Frame per open object or array; each frame's Role says what the values at that place must be,
 * and errors are written once with the line and column the lexer had reached. parse_terms compiles
 * each phrase fix as an escaped literal between word boundaries and each prefix pattern as a raw
 * regex, phrase fixes first. apply_rules cleans the text's UTF-8 and runs apply_one for each rule
 * in turn; all rules share one match-data block that is big enough for the largest capture count.
 */
#include "terms.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <nlohmann/json.hpp>

#include "unicode.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <optional>

namespace scripture {

// ---------------------------------------------------------------- Regex

struct Regex::Compiled {
  std::string source;
  pcre2_code* code = nullptr;
  // Number of capturing groups; apply_rules sizes its shared match data from the largest of these.
  std::uint32_t capture_count = 0;
  ~Compiled() { pcre2_code_free(code); }
};

rt::Result<Regex> Regex::compile(std::string_view pattern) {
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  // PCRE2_UTF makes offsets byte positions within UTF-8 text; PCRE2_UCP gives \b, \w and \s their
  // Unicode meaning.
  pcre2_code* code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                    PCRE2_UTF | PCRE2_UCP, &error_code, &error_offset, nullptr);
  if (code == nullptr) {
    std::array<PCRE2_UCHAR, 256> message{};
    pcre2_get_error_message(error_code, message.data(), message.size());
    return rt::err(std::string(reinterpret_cast<const char*>(message.data())) + " at offset " +
                   std::to_string(error_offset));
  }
  // JIT is only a speed-up; the interpreter serves where it is unavailable.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  // Compiled frees the code in its destructor, and the shared_ptr lets every copy of a Regex share
  // one compiled pattern.
  auto compiled = std::make_shared<Compiled>();
  compiled->source = std::string(pattern);
  compiled->code = code;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &compiled->capture_count);
  return Regex(std::move(compiled));
}

const std::string& Regex::source() const { return impl_->source; }

// ---------------------------------------------------------------- reader

namespace {

using Json = nlohmann::json;

// Input iterator over the text that records how far the JSON lexer has read,
// so errors found between tokens can still name a line and a column.
class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // Each advance stores the new position in *read_up_to. That pointer is shared by both end
  // iterators, every copy and TermsSax, so position() sees how far the lexer got.
  TrackingIterator(const char* p, const char** read_up_to) : p_(p), read_up_to_(read_up_to) {}
  reference operator*() const { return *p_; }
  TrackingIterator& operator++() {
    ++p_;
    *read_up_to_ = p_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator before = *this;
    ++*this;
    return before;
  }
  // Equality compares only the position, which is all the parser needs to find the end.
  bool operator==(const TrackingIterator& other) const { return p_ == other.p_; }
  bool operator!=(const TrackingIterator& other) const { return p_ != other.p_; }

 private:
  const char* p_;
  const char** read_up_to_;
};

// What the value at a given place must be; Skip marks a value under an unknown key, which is
// accepted if it is well-formed JSON.
enum class Role { Terms, Books, Homophones, HomophoneValue, Pairs, Pair, PairItem, Skip };

struct Frame {
  Role role;
  bool is_object;
  std::string key;         // object: the key of the value being read
  // value_role increments this before each element is handled, so inside an element it is that
  // element's 1-based position.
  std::size_t count = 0;   // array: elements so far
  // Indexed by field_index: for Terms slot 0 is books; for Books slots 0 to 2 are homophones,
  // phraseFixes and prefixPatterns.
  std::array<bool, 3> seen{};  // Terms / Books: which fields were given
  // The vector that finished pairs go into: phraseFixes or prefixPatterns of the result.
  std::vector<StringPair>* pairs = nullptr;  // Pairs, Pair
  std::string first;       // Pair: first string
};

// open refuses a new frame once 128 are on the stack, which bounds the nesting of values under
// skipped keys too.
constexpr std::size_t kMaxDepth = 128;

// Handler for nlohmann's SAX interface: returning false stops the parse, and `error` holds the
// first failure only.
class TermsSax {
 public:
  TermsSax(std::string_view text, const char** read_up_to)
      : text_(text), read_up_to_(read_up_to) {}

  RawTerms result;
  std::string error;
  bool done = false;

  bool null() { return scalar("null"); }
  bool boolean(bool) { return scalar("boolean"); }
  bool number_integer(std::int64_t) { return scalar("integer"); }
  bool number_unsigned(std::uint64_t) { return scalar("integer"); }
  bool number_float(double, const std::string&) { return scalar("floating point"); }
  bool binary(Json::binary_t&) { return scalar("binary"); }
  // In a pair, the first element is held in Frame::first and the second appends the finished pair;
  // a third element never gets here, because value_role refuses it.
  bool string(std::string& s) {
    const Role role = value_role();
    if (bad_) return false;
    if (role == Role::HomophoneValue) {
      // A homophone key given twice overwrites the earlier value.
      result.books.homophones[stack_.back().key] = s;
    } else if (role == Role::PairItem) {
      Frame& pair = stack_.back();
      if (pair.count == 1)
        pair.first = s;
      else
        pair.pairs->emplace_back(std::move(pair.first), s);
    } else if (role != Role::Skip) {
      return fail(type_error("string", role));
    }
    return true;
  }

  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }

  // Known field names of a record may appear only once; unknown keys may repeat, because their
  // values are skipped.
  bool key(std::string& k) {
    Frame& f = stack_.back();
    f.key = k;
    if (f.role == Role::Terms || f.role == Role::Books) {
      std::optional<std::size_t> field = field_index(f.role, k);
      if (field) {
        if (f.seen[*field]) return fail("duplicate field `" + k + "`");
        f.seen[*field] = true;
      }
    }
    return true;
  }

  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    // An error already written by a handler is kept, so the lexer's message does not replace a
    // more precise one.
    if (error.empty()) {
      // "[json.exception.parse_error.101] parse error at line 1, column 2: ..."
      std::string what = ex.what();
      const std::size_t bracket = what.find("] ");
      // Strips the exception id, keeping the "parse error at line …" part.
      error = bracket == std::string::npos ? what : what.substr(bracket + 2);
    }
    return false;
  }

 private:
  std::optional<std::size_t> field_index(Role record, std::string_view k) const {
    if (record == Role::Terms) {
      if (k == "books") return 0;
      return std::nullopt;
    }
    if (k == "homophones") return 0;
    if (k == "phraseFixes") return 1;
    if (k == "prefixPatterns") return 2;
    return std::nullopt;
  }

  static const char* expected(Role role) {
    switch (role) {
      case Role::Terms: return "struct RawTerms";
      case Role::Books: return "struct RawBooks";
      case Role::Homophones: return "a map of strings";
      case Role::HomophoneValue: return "a string";
      case Role::Pairs: return "a sequence of pairs";
      case Role::Pair: return "a tuple of size 2";
      case Role::PairItem: return "a string";
      case Role::Skip: return "any value";
    }
    return "a value";
  }

  static std::string type_error(std::string_view got, Role role) {
    return "invalid type: " + std::string(got) + ", expected " + expected(role);
  }

  // Where the value about to be read belongs; sets `bad_` and returns Skip
  // when it cannot belong anywhere (an extra element of a record or a pair).
  Role value_role() {
    // bad_ is reset each time, so callers must test it right after this call.
    bad_ = false;
    if (stack_.empty()) {
      if (done) return Role::Skip;  // unreachable: the parser stops at the end
      return Role::Terms;
    }
    Frame& f = stack_.back();
    if (f.role == Role::Skip) return Role::Skip;
    // Array elements are counted here, so a Books array [map, pairs, pairs, x] is refused at its
    // fourth element with "invalid length 4".
    if (!f.is_object) ++f.count;
    switch (f.role) {
      case Role::Terms:
        // In object form every key of Terms except books is skipped.
        if (f.is_object) return f.key == "books" ? Role::Books : Role::Skip;
        if (f.count == 1) return Role::Books;
        fail("invalid length " + std::to_string(f.count) +
             ", expected struct RawTerms with 1 element");
        return bad();
      case Role::Books:
        if (f.is_object) {
          auto field = field_index(Role::Books, f.key);
          if (!field) return Role::Skip;
          return *field == 0 ? Role::Homophones : Role::Pairs;
        }
        if (f.count == 1) return Role::Homophones;
        if (f.count <= 3) return Role::Pairs;
        fail("invalid length " + std::to_string(f.count) +
             ", expected struct RawBooks with 3 elements");
        return bad();
      case Role::Homophones: return Role::HomophoneValue;
      case Role::Pairs: return Role::Pair;
      case Role::Pair:
        if (f.count <= 2) return Role::PairItem;
        fail("invalid length " + std::to_string(f.count) + ", expected a tuple of size 2");
        return bad();
      default: return Role::Skip;
    }
  }

  Role bad() {
    bad_ = true;
    return Role::Skip;
  }

  // Scalars other than strings have no place in these records and are accepted only as skipped
  // values.
  bool scalar(std::string_view kind) {
    Role role = value_role();
    if (bad_) return false;
    if (role == Role::Skip) return true;
    return fail(type_error(kind, role));
  }

  bool open(bool is_object) {
    // The depth limit is checked before value_role, so an over-deep value fails before it is
    // counted.
    if (stack_.size() >= kMaxDepth) return fail("recursion limit exceeded");
    Role role = value_role();
    if (bad_) return false;
    switch (role) {
      case Role::Terms:
      case Role::Books:
        break;  // a record: object or array of its fields
      case Role::Homophones:
        if (!is_object) return fail(type_error("sequence", role));
        break;
      case Role::Pairs:
      case Role::Pair:
        if (is_object) return fail(type_error("map", role));
        break;
      case Role::HomophoneValue:
      case Role::PairItem:
        return fail(type_error(is_object ? "map" : "sequence", role));
      case Role::Skip:
        break;
    }
    // Key, count, seen and first start empty; pairs is set below for Pairs and Pair frames.
    Frame f{role, is_object, {}, 0, {}, nullptr, {}};
    if (role == Role::Pairs) {
      // Field order of RawBooks: 1 is phraseFixes, 2 is prefixPatterns.
      const Frame& parent = stack_.back();
      // Anything that is not phraseFixes (array position 3 or key prefixPatterns) goes to
      // prefixPatterns.
      const bool fixes = parent.is_object ? parent.key == "phraseFixes" : parent.count == 2;
      f.pairs = fixes ? &result.books.phraseFixes : &result.books.prefixPatterns;
      // A field given as an array replaces nothing: it is new (duplicates
      // were refused at the key).
      f.pairs->clear();
    } else if (role == Role::Pair) {
      // A pair shares its parent list's target vector, so string() can append to it directly.
      f.pairs = stack_.back().pairs;
    } else if (role == Role::Homophones) {
      result.books.homophones.clear();
    }
    stack_.push_back(std::move(f));
    return true;
  }

  bool close() {
    // The frame is taken off the stack before its checks, so `done` is set as soon as the
    // top-level value closes.
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    if (stack_.empty()) done = true;
    switch (f.role) {
      case Role::Terms:
        // Object form needs the books key. Array form needs at least one element; a second one was
        // already refused in value_role.
        if (f.is_object ? !f.seen[0] : f.count < 1) {
          return fail(f.is_object ? std::string("missing field `books`")
                                  : "invalid length " + std::to_string(f.count) +
                                        ", expected struct RawTerms with 1 element");
        }
        break;
      case Role::Books:
        if (f.is_object) {
          static constexpr std::array<const char*, 3> kNames{"homophones", "phraseFixes",
                                                             "prefixPatterns"};
          for (std::size_t k = 0; k < 3; ++k)
            if (!f.seen[k]) return fail(std::string("missing field `") + kNames[k] + "`");
        } else if (f.count < 3) {
          return fail("invalid length " + std::to_string(f.count) +
                      ", expected struct RawBooks with 3 elements");
        }
        break;
      case Role::Pair:
        // Catches zero or one element; a third one failed on arrival.
        if (f.count != 2)
          return fail("invalid length " + std::to_string(f.count) +
                      ", expected a tuple of size 2");
        break;
      default:
        break;
    }
    return true;
  }

  bool fail(std::string message) {
    // Only the first failure is kept, so a later close or the lexer cannot overwrite it.
    if (error.empty()) error = message + " at " + position();
    return false;
  }

  // Line and column of the last character the lexer has read.
  std::string position() const {
    const std::size_t offset =
        static_cast<std::size_t>(std::max<std::ptrdiff_t>(*read_up_to_ - text_.data(), 1)) - 1;
    std::size_t line = 1;
    std::size_t column = 0;
    for (std::size_t k = 0; k <= offset && k < text_.size(); ++k) {
      if (text_[k] == '\n') {
        ++line;
        column = 0;
      } else {
        ++column;
      }
    }
    return "line " + std::to_string(line) + " column " + std::to_string(column);
  }

  std::string_view text_;
  const char** read_up_to_;
  std::vector<Frame> stack_;
  bool bad_ = false;
};

}  // namespace

rt::Result<RawTerms> read_raw_terms(std::string_view text) {
  // Both iterators and the handler share this pointer; it starts at the first byte so position()
  // works before anything is read.
  const char* read_up_to = text.data();
  TermsSax sax(text, &read_up_to);
  TrackingIterator first(text.data(), &read_up_to);
  TrackingIterator last(text.data() + text.size(), &read_up_to);
  bool ok = false;
  try {
    // strict=true makes anything after the top-level value an error.
    ok = Json::sax_parse(first, last, &sax, Json::input_format_t::json, /*strict=*/true);
  } catch (const std::exception& e) {
    return rt::err(e.what());
  }
  if (!ok || !sax.error.empty()) {
    // A false return with no message (a handler stopped without writing one) becomes "invalid
    // JSON".
    return rt::err(sax.error.empty() ? std::string("invalid JSON") : sax.error);
  }
  return std::move(sax.result);
}

// ---------------------------------------------------------------- rules

std::string escape_pattern(std::string_view text) {
  // '#', '&', '-' and '~' are escaped as well; PCRE2 treats an escaped non-alphanumeric as the
  // literal character. The reserve covers the worst case, where every character gains a backslash.
  static constexpr std::string_view kMeta = "\\.+*?()|[]{}^$#&-~";
  std::string out;
  out.reserve(text.size() * 2);
  for (char ch : text) {
    if (kMeta.find(ch) != std::string_view::npos) out.push_back('\\');
    out.push_back(ch);
  }
  return out;
}

rt::Result<BiblicalTerms> parse_terms(std::string_view text) {
  auto raw = read_raw_terms(text);
  if (!raw) return rt::err(raw.error());
  BiblicalTerms terms;
  for (const auto& [from, to] : raw->books.phraseFixes) {
    const std::string_view trimmed_from = unicode::trim_white_space(from);
    // The source is trimmed and matched only as whole words: " song of " becomes \bsong of\b,
    // which leaves "song offering" alone. The replacement is trimmed too.
    auto pattern = Regex::compile("\\b" + escape_pattern(trimmed_from) + "\\b");
    if (!pattern) continue;
    terms.rules.push_back({std::move(*pattern), std::string(unicode::trim_white_space(to))});
  }
  for (const auto& [source, replacement] : raw->books.prefixPatterns) {
    // The leading "^" goes: a prefix pattern applies wherever its text
    // begins at a word boundary, not only at the start of the text.
    std::string_view body = source;
    if (!body.empty() && body.front() == '^') body.remove_prefix(1);
    // The group keeps the \b in front of every alternative of the body. Only one leading '^' is
    // dropped, and neither the body nor the replacement is escaped or trimmed.
    auto pattern = Regex::compile("\\b(?:" + std::string(body) + ")");
    if (!pattern) continue;
    terms.rules.push_back({std::move(*pattern), replacement});
  }
  terms.homophones = std::move(raw->books.homophones);
  return terms;
}

namespace {

// One process-wide match context. If creation fails, context stays null and pcre2_match uses its
// default limits.
struct MatchContext {
  pcre2_match_context* context = nullptr;
  MatchContext() {
    context = pcre2_match_context_create(nullptr);
    // Bounds the work of one match attempt; a pattern that exceeds it stops
    // rewriting instead of stalling the caller.
    if (context) pcre2_set_match_limit(context, 10'000'000);
  }
  ~MatchContext() { pcre2_match_context_free(context); }
};

const MatchContext& match_context() {
  // A function-local static, so it is built once, on first use, and thread-safely.
  static const MatchContext instance;
  return instance;
}

bool is_name_char(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
         ch == '_';
}

// Appends the text of one named or numbered group. Names of more than nine digits are ignored so
// that stoul stays in range; unknown names, groups beyond the match data and unset groups all add
// nothing, and "0" gives the whole match.
void append_group(std::string& out, const pcre2_code* code, pcre2_match_data* md,
                  std::uint32_t pairs, const std::string& subject, std::string_view name) {
  std::uint32_t group = 0;
  if (std::all_of(name.begin(), name.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
    if (name.size() > 9) return;  // no pattern has that many groups
    group = static_cast<std::uint32_t>(std::stoul(std::string(name)));
  } else {
    const int n = pcre2_substring_number_from_name(
        code, reinterpret_cast<PCRE2_SPTR>(std::string(name).c_str()));
    if (n < 0) return;  // unknown names expand to nothing
    group = static_cast<std::uint32_t>(n);
  }
  if (group >= pairs) return;
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  if (ov[2 * group] == PCRE2_UNSET) return;
  out.append(subject, ov[2 * group], ov[2 * group + 1] - ov[2 * group]);
}

// Because letters are name characters, "$1th" asks for a group named "1th" and expands to nothing,
// while "${1}th" gives group 1 followed by "th". A "${" with no closing brace, a "$" before any
// other character and a trailing "$" stay as a literal dollar sign.
void expand(std::string& out, std::string_view replacement, const pcre2_code* code,
            pcre2_match_data* md, std::uint32_t pairs, const std::string& subject) {
  for (std::size_t i = 0; i < replacement.size();) {
    const char ch = replacement[i];
    if (ch != '$' || i + 1 >= replacement.size()) {
      out.push_back(ch);
      ++i;
      continue;
    }
    const char next = replacement[i + 1];
    if (next == '$') {
      out.push_back('$');
      i += 2;
    } else if (next == '{') {
      const std::size_t close = replacement.find('}', i + 2);
      if (close == std::string_view::npos) {
        out.push_back('$');
        ++i;
        continue;
      }
      append_group(out, code, md, pairs, subject, replacement.substr(i + 2, close - i - 2));
      i = close + 1;
    } else if (is_name_char(next)) {
      std::size_t end = i + 1;
      while (end < replacement.size() && is_name_char(replacement[end])) ++end;
      append_group(out, code, md, pairs, subject, replacement.substr(i + 1, end - i - 1));
      i = end;
    } else {
      out.push_back('$');
      ++i;
    }
  }
}

// Replaces every non-overlapping match of one rule, left to right. After an empty match it tries
// again at the same place, anchored and non-empty. If that fails, it moves one UTF-8 character
// ahead (over the 10xxxxxx continuation bytes) and searches freely from there.
std::string apply_one(const RewriteRule& rule, const std::string& subject, pcre2_match_data* md) {
  const Regex::Compiled& re = rule.pattern.compiled();
  const auto* data = reinterpret_cast<PCRE2_SPTR>(subject.data());
  const std::size_t length = subject.size();
  const std::uint32_t pairs = pcre2_get_ovector_count(md);
  const bool plain = rule.replacement.find('$') == std::string::npos;

  std::string out;
  std::size_t copied = 0;
  std::size_t start = 0;
  std::uint32_t options = 0;
  bool matched_any = false;
  // `<=` allows an empty match at the very end of the subject.
  while (start <= length) {
    // PCRE2_NO_UTF_CHECK depends on the subject being valid UTF-8; apply_rules cleans the text
    // before the first rule.
    const int rc = pcre2_match(re.code, data, length, start, options | PCRE2_NO_UTF_CHECK, md,
                               match_context().context);
    if (rc == PCRE2_ERROR_NOMATCH && options != 0) {
      // No non-empty match where the empty one was: step over one character.
      options = 0;
      if (start >= length) break;
      ++start;
      while (start < length && (static_cast<unsigned char>(subject[start]) & 0xC0) == 0x80) ++start;
      continue;
    }
    // On the match limit, or any other error, matches already made are kept and the rest of the
    // subject is copied unchanged.
    if (rc < 0) break;  // no further match, or the match limit was hit
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    const std::size_t begin = ov[0];
    const std::size_t end = ov[1];
    if (!matched_any) {
      out.reserve(length + 16);
      matched_any = true;
    }
    // Copies the unmatched text between the previous match and this one.
    out.append(subject, copied, begin - copied);
    if (plain)
      out += rule.replacement;
    else
      expand(out, rule.replacement, re.code, md, pairs, subject);
    copied = end;
    start = end;
    // After an empty match, the next attempt must not be empty at this same start, which stops an
    // endless loop at one position.
    options = begin == end ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0;
  }
  if (!matched_any) return subject;
  out.append(subject, copied, std::string::npos);
  return out;
}

}  // namespace

std::string apply_rules(const std::vector<RewriteRule>& rules, std::string_view text) {
  // Cleaning happens even with no rules, so the output is always valid UTF-8.
  std::string current = unicode::sanitize_utf8(text);
  if (rules.empty()) return current;
  std::uint32_t groups = 0;
  for (const RewriteRule& rule : rules)
    groups = std::max(groups, rule.pattern.compiled().capture_count);
  // The extra pair is group 0, the whole match. If allocation fails, the cleaned text is returned
  // without rewriting.
  pcre2_match_data* md = pcre2_match_data_create(groups + 1, nullptr);
  if (md == nullptr) return current;
  // Each rule reads the previous rule's output, so an earlier phrase fix can create or remove text
  // that a later pattern matches.
  for (const RewriteRule& rule : rules) current = apply_one(rule, current, md);
  pcre2_match_data_free(md);
  return current;
}

}  // namespace scripture
