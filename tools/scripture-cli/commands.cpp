/*
 * Implements the lazy loaders of Context, the helpers the command files share, and the four
 * commands that need no engine build (normalize, tokens, rewrite, book), then assembles the
 * command table. Each loader but book_names stores its Result in an optional, so a failed load is
 * cached as an error and returned again without retrying. book_names pulls canon and terms through
 * the same context, so asking for book names loads both. commands() builds its table once and puts
 * the four local commands first, then the engine commands, then the search commands; main takes
 * the first entry whose name matches.
 */
#include "cli.h"

#include "normalize.h"
#include "tokens.h"

#include <chrono>
#include <fstream>
#include <unistd.h>

namespace cli {

using rt::Json;

// The first call parses the embedded vocabulary; a parse error gets a prefix naming the bundled
// file and is stored like a success, so every later call returns that same error.
rt::Result<const scripture::BiblicalTerms*> Context::terms() {
  if (!terms_) {
    auto parsed = scripture::parse_terms(scripture::embedded_terms_text());
    if (!parsed) parsed = rt::err("bundled biblical-terms.json is valid: " + parsed.error());
    terms_.emplace(std::move(parsed));
  }
  // terms_ is only emplaced while empty and never reset, so the returned pointer stays valid for
  // the life of this Context.
  if (!*terms_) return rt::err(terms_->error());
  return &terms_->value();
}

rt::Result<const scripture::Canon*> Context::canon() {
  // The canon is always the one for translation "eng_kjv", read from the database at db_path_.
  if (!canon_) canon_.emplace(scripture::Canon::load(db_path_, "eng_kjv"));
  if (!*canon_) return rt::err(canon_->error());
  return &canon_->value();
}

rt::Result<const scripture::BookNames*> Context::book_names() {
  // book_names_ holds a plain BookNames, not a Result, so only a success is cached; a failure
  // returns early and leaves it empty, while canon() and terms() have cached their own errors.
  if (!book_names_) {
    auto canon = this->canon();
    if (!canon) return rt::err(canon.error());
    auto terms = this->terms();
    if (!terms) return rt::err(terms.error());
    book_names_ = scripture::build_book_names(**canon, (*terms)->homophones);
  }
  return &*book_names_;
}

std::string join(const std::vector<std::string>& args) {
  std::string text;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Puts a separator before every argument but the first: {"a", "b"} gives "a b", and no
    // arguments give "".
    if (i) text += ' ';
    text += args[i];
  }
  return text;
}

rt::Json optional_number(const std::optional<std::uint32_t>& value) {
  return value ? rt::Json(*value) : rt::Json(nullptr);
}

double ms_between(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  // The difference b - a as fractional milliseconds; it is negative when b comes before a.
  return std::chrono::duration<double, std::milli>(b - a).count();
}

std::size_t resident_bytes() {
  // The first two fields of /proc/self/statm are total and resident pages. If the file can't be
  // read, resident stays 0 and the result is 0.
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

namespace {

Json token_json(const scripture::Token& token) {
  // Only words carry "text" and only numbers and ordinals carry "value"; other kinds yield just
  // the kind name.
  Json out = {{"kind", scripture::kind_name(token.kind)}};
  if (token.is_word()) out["text"] = token.text;
  if (token.is_number() || token.is_ordinal()) out["value"] = token.value;
  return out;
}

Json candidate_json(const scripture::NameCandidate& candidate, const scripture::Canon& canon) {
  // book_index is used directly as an index into the canon, so it must be within the canon's
  // books.
  const scripture::CanonBook& book = canon[candidate.book_index];
  return {{"words", candidate.words},
          {"ordinal", optional_number(candidate.ordinal)},
          {"book_index", candidate.book_index},
          {"id", book.id},
          {"common_name", book.common_name},
          {"from_homophone", candidate.from_homophone}};
}

rt::Result<Json> run_normalize(Context&, const std::vector<std::string>& args) {
  Json words = Json::array();
  // Each word gets both normal forms; text_words then runs over all the arguments joined with
  // spaces.
  for (const std::string& word : args) {
    words.push_back({{"word", word},
                     {"normalize_word", scripture::normalize_word(word)},
                     {"normalize_query_word", scripture::normalize_query_word(word)}});
  }
  return Json{{"words", std::move(words)}, {"text_words", scripture::text_words(join(args))}};
}

rt::Result<Json> run_tokens(Context&, const std::vector<std::string>& args) {
  const std::string text = join(args);
  Json tokens = Json::array();
  for (const scripture::Token& token : scripture::tokenize(text)) tokens.push_back(token_json(token));
  return Json{{"text", text}, {"tokens", std::move(tokens)}};
}

rt::Result<Json> run_rewrite(Context& context, const std::vector<std::string>& args) {
  auto terms = context.terms();
  if (!terms) return rt::err(terms.error());
  const std::string text = join(args);
  // Rule by rule, so the output shows which rules changed the text.
  Json steps = Json::array();
  std::string current = text;
  // Each rule runs alone on the output of the rules before it, and a step is recorded only when
  // that rule changed the text.
  for (const scripture::RewriteRule& rule : (*terms)->rules) {
    std::string next = scripture::apply_rules({rule}, current);
    if (next != current) {
      steps.push_back({{"pattern", rule.pattern.source()},
                       {"replacement", rule.replacement},
                       {"text", next}});
      current = std::move(next);
    }
  }
  // "rewritten" applies the whole rule list in one apply_rules call on the original text, apart
  // from the step chain above.
  return Json{{"text", text},
              {"rewritten", scripture::apply_rules((*terms)->rules, text)},
              {"steps", std::move(steps)}};
}

rt::Result<Json> run_book(Context& context, const std::vector<std::string>& args) {
  // book_names() already loads the canon, so the canon() call here returns the cached value.
  auto names = context.book_names();
  if (!names) return rt::err(names.error());
  auto canon = context.canon();
  if (!canon) return rt::err(canon.error());

  const std::string name = join(args);
  const std::vector<scripture::Token> tokens = scripture::tokenize(name);
  // As the reference matcher reads a name: an optional 1, 2 or 3 before it
  // ("1 John", "first John", "3rd John").
  std::size_t position = 0;
  std::optional<std::uint32_t> ordinal;
  // A leading 1 to 3 becomes the ordinal only when another token follows. For "2 kings" the
  // ordinal is 2 and the lookup starts at token 1. For "4 kings", or a lone "2", position stays 0,
  // and a leading number is not a word, so nothing matches.
  if (tokens.size() > 1 && (tokens[0].is_number() || tokens[0].is_ordinal()) &&
      tokens[0].value >= 1 && tokens[0].value <= 3) {
    ordinal = tokens[0].value;
    position = 1;
  }

  Json match = nullptr;
  Json candidates = Json::array();
  // "candidates" lists every entry keyed by the word at position, whatever the ordinal; "match" is
  // only the entry first_fitting_candidate accepts for these tokens and this ordinal, or null.
  if (position < tokens.size() && tokens[position].is_word()) {
    const auto& lookup = (*names)->name_lookup;
    if (auto it = lookup.find(tokens[position].text); it != lookup.end()) {
      for (const auto& candidate : it->second) candidates.push_back(candidate_json(candidate, **canon));
    }
    if (const auto* found =
            scripture::first_fitting_candidate(lookup, tokens, position, ordinal)) {
      match = candidate_json(*found, **canon);
      // "next" is position plus the size of the matched candidate's words.
      match["next"] = position + found->words.size();
    }
  }
  Json token_list = Json::array();
  for (const auto& token : tokens) token_list.push_back(token_json(token));
  return Json{{"name", name},
              {"tokens", std::move(token_list)},
              {"ordinal", optional_number(ordinal)},
              {"match", std::move(match)},
              {"candidates", std::move(candidates)}};
}

}  // namespace

// Builds the whole engine from db_path_ and caches success or error like the other loaders. The
// pointer is mutable, so a caller may move the engine out of the cache; run_transcript does.
rt::Result<scripture::ScriptureEngine*> Context::engine() {
  if (!engine_) engine_.emplace(scripture::build_scripture_engine(db_path_));
  if (!*engine_) return rt::err(engine_->error());
  return &engine_->value();
}

const std::vector<Command>& commands() {
  // The lambda runs once, on the first call, when the function-local static is initialized.
  static const std::vector<Command> table = [] {
    std::vector<Command> list = {
      {"normalize", "WORD...", "normal forms of each word, and the words of the whole text", 1,
       run_normalize},
      {"tokens", "TEXT", "tokens of the text (number words and ordinals folded)", 0, run_tokens},
      {"rewrite", "TEXT", "the vocabulary's rewrite rules applied to the text as given", 0,
       run_rewrite},
      {"book", "NAME", "book-name lookup over the canon of eng_kjv", 1, run_book},
    };
    // The engine and search commands go after the local four; if two names were equal, main would
    // run the earlier one.
    for (Command& command : engine_commands()) list.push_back(std::move(command));
    for (Command& command : search_commands()) list.push_back(std::move(command));
    return list;
  }();
  return table;
}

}  // namespace cli
