// The scripture engine: the read-only state behind every detection, built once
// per owner from the built-in Bible database and the embedded vocabulary.
//
//   auto engine = scripture::build_scripture_engine(db_path);   // seconds' work
//   for (auto& ref : scripture::detect_references(*engine, text)) ...
//
// Two owners build one each: the application's engine cache shares its copy
// read-only between threads; the speech worker wraps its own in a
// LiveDetectionState, whose detection memory only that thread changes.
#pragma once

#include "canon.h"
#include "quote.h"
#include "result.h"
#include "terms.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace scripture {

// The translations of the built-in database that the quote index reads. The
// built-in second translation is the World English Bible.
inline constexpr std::string_view kCanonTranslation = "eng_kjv";
inline constexpr std::string_view kQuoteTranslations[] = {"eng_kjv", "eng_web"};

class ScriptureEngine {
 public:
  Canon books;                            // eng_kjv, canon order
  std::vector<BookNameEntry> book_names;  // one per book, canon order
  std::vector<RewriteRule> rules;         // phrase fixes, then prefix patterns
  std::map<std::string, std::string> homophones;
  NameLookup name_lookup;
  QuoteIndex quotes;

  // Names of book_names as code points, for the similar-spelling match
  // (same order; a name with a space is left empty and never compared).
  std::vector<std::u32string> spelling_names;

  // Builds the name tables from the canon and the vocabulary and takes
  // ownership of everything. Cannot fail.
  static ScriptureEngine build(Canon canon, BiblicalTerms terms, QuoteIndex quotes);
};

// The whole build: canon of eng_kjv, quote index over kQuoteTranslations,
// embedded vocabulary, name tables. Either a complete engine or the error of
// the step that failed (the database's own text). Touches no shared state.
rt::Result<ScriptureEngine> build_scripture_engine(std::filesystem::path db_path);

// One verse or chapter to announce.
struct Detection {
  enum class Source { Reference, Quote };

  std::string book_id;
  std::uint32_t chapter = 0;
  std::optional<std::uint32_t> verse;
  std::optional<std::uint32_t> verse_end;  // references only
  Source source = Source::Reference;

  bool operator==(const Detection&) const = default;
};

std::string_view source_name(Detection::Source source);  // "Reference" or "Quote"

// "JHN 3:16", or "PSA 23" without a verse. verse_end and source are not part
// of it, so a reference and a quotation of one verse share a key.
std::string detection_key(const Detection& detection);

struct LastReported {
  std::string key;
  float time = 0;  // segment time, seconds
};

// The speech worker's engine with its detection memory. Owned and used by
// that one thread only.
class LiveDetectionState {
 public:
  explicit LiveDetectionState(ScriptureEngine engine) : engine(std::move(engine)) {}

  ScriptureEngine engine;
  // Detections accepted since the last final segment, announced or not.
  std::vector<Detection> recent;
  std::optional<LastReported> last_reported;
  // Keys of the latest interim segment: consecutive interim segments, up to
  // that one, that held the key.
  std::unordered_map<std::string, std::uint32_t> interim_counts;

  // Look-up sets over `recent` (its keys, and its "BOOK chapter" pairs), so a
  // long final transcript stays linear. Kept by the detection operations.
  std::unordered_set<std::string> recent_keys;
  std::unordered_set<std::string> recent_chapters;
};

}  // namespace scripture
