// Engines over the generated built-in database for the detection tests. Each
// test process builds what it uses once: the name part alone (canon and
// vocabulary, milliseconds) for reference tests, the whole engine with its
// quote index for quotation and note tests.
#pragma once

#include "scripture_engine.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace scripture::testing {

inline std::filesystem::path builtin_db() {
  const char* build = std::getenv("LUMARION_BUILD_DIR");
  return std::filesystem::path(build ? build : "build") / "bin" / "resources" / "bible.db";
}

inline ScriptureEngine names_only_engine(const std::filesystem::path& db) {
  auto canon = Canon::load(db, kCanonTranslation);
  if (!canon) throw std::runtime_error(canon.error());
  auto terms = parse_terms(embedded_terms_text());
  if (!terms) throw std::runtime_error(terms.error());
  return ScriptureEngine::build(std::move(*canon), std::move(*terms), QuoteIndex{});
}

// Canon and vocabulary of the built-in database; no quote index.
inline const ScriptureEngine& names_engine() {
  static const ScriptureEngine engine = names_only_engine(builtin_db());
  return engine;
}

// The engine exactly as the application builds it.
inline const ScriptureEngine& full_engine() {
  static const ScriptureEngine engine = [] {
    auto built = build_scripture_engine(builtin_db());
    if (!built) throw std::runtime_error(built.error());
    return std::move(*built);
  }();
  return engine;
}

}  // namespace scripture::testing
