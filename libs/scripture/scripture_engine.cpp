/*
 * Puts together a ScriptureEngine from the canon, the quote index and the embedded vocabulary, and
 * returns the error of the first step that fails. ScriptureEngine::build works out the book-name
 * tables before it moves the canon and vocabulary into the engine, then fills spelling_names in
 * step with book_names.
 */
#include "scripture_engine.h"

#include "reference.h"
#include "unicode.h"

#include <malloc.h>

namespace scripture {

ScriptureEngine ScriptureEngine::build(Canon canon, BiblicalTerms terms, QuoteIndex quotes) {
  // build_book_names reads the canon and the homophones, so it has to run before both are moved
  // into the engine below.
  BookNames names = build_book_names(canon, terms.homophones);
  ScriptureEngine engine;
  engine.books = std::move(canon);
  engine.book_names = std::move(names.book_names);
  engine.rules = std::move(terms.rules);
  engine.homophones = std::move(terms.homophones);
  engine.name_lookup = std::move(names.name_lookup);
  engine.quotes = std::move(quotes);
  engine.spelling_names.reserve(engine.book_names.size());
  // Every entry pushes exactly one string, so spelling_names keeps the same indices as book_names;
  // a name with a space pushes an empty string instead of being skipped.
  for (const BookNameEntry& entry : engine.book_names) {
    std::u32string chars;
    if (entry.name.find(' ') == std::string::npos) {
      std::size_t i = 0;
      while (i < entry.name.size()) chars.push_back(unicode::next_code_point(entry.name, i));
    }
    engine.spelling_names.push_back(std::move(chars));
  }
  return engine;
}

rt::Result<ScriptureEngine> build_scripture_engine(std::filesystem::path db_path) {
  // The steps run in order, and each one passes its error through unchanged.
  auto canon = Canon::load(db_path, kCanonTranslation);
  if (!canon) return rt::err(canon.error());

  const std::vector<std::string> translations(std::begin(kQuoteTranslations),
                                              std::end(kQuoteTranslations));
  auto quotes = QuoteIndex::build(db_path, translations);
  if (!quotes) return rt::err(quotes.error());

  auto terms = parse_terms(embedded_terms_text());
  if (!terms) return rt::err("bundled biblical-terms.json is valid: " + terms.error());

  ScriptureEngine engine =
      ScriptureEngine::build(std::move(*canon), std::move(*terms), std::move(*quotes));
  // The quote index is built through tens of megabytes of short-lived
  // buffers; a process holds two engines, so hand the freed pages back
  // rather than keep them as heap slack.
  malloc_trim(0);
  return engine;
}

std::string_view source_name(Detection::Source source) {
  return source == Detection::Source::Quote ? "Quote" : "Reference";
}

std::string detection_key(const Detection& detection) {
  return reference_key(detection.book_id, detection.chapter, detection.verse);
}

}  // namespace scripture
