// Shared set-up of the Bible library tests: a temporary Documents-like folder
// with a built-in database and the installed-Bibles folder beside it.
#pragma once

#include "bible.h"
#include "bible_fixture.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace bibletest {

namespace fs = std::filesystem;

// Builds a spec with one translation, two books and one verse in each; each verse text ends with
// the translation id in brackets, so a test can tell which translation a verse was read from.
inline fixtures::BibleSpec one_translation(const std::string& id, const std::string& english,
                                           const std::string& short_name) {
  fixtures::BibleSpec spec;
  spec.translations = {{id, english, short_name}};
  spec.books = {{"GEN", id, "Genesis", 1, 50}, {"JHN", id, "John", 43, 21}};
  spec.verses = {{id, "GEN", 1, 1, "In the beginning (" + id + ")"},
                 {id, "JHN", 3, 16, "For God so loved the world (" + id + ")"}};
  return spec;
}

// A root folder holding resources/bible.db and Documents/LumarionBibles.
class LibraryDirs {
 public:
  // Only the built-in database's folder is created here; the installed-Bibles folder appears on
  // the first install, so a test can open a library while that folder is still missing.
  LibraryDirs() : builtin(tmp.path() / "resources" / "bible.db"), bibles(tmp.path() / "Documents" / "LumarionBibles") {
    fs::create_directories(builtin.parent_path());
  }
  void write_builtin(const fixtures::BibleSpec& spec) { fixtures::write_bible_db(builtin, spec); }
  void write_sample_builtin() { fixtures::write_sample_bible_db(builtin); }
  fs::path installed(const std::string& name) const { return bibles / name; }
  void install(const std::string& name, const fixtures::BibleSpec& spec) {
    fs::create_directories(bibles);
    fixtures::write_bible_db(bibles / name, spec);
  }

  // Throws instead of returning the error, so a test that cannot open the library stops at once
  // with the library's own text.
  lumarion::BibleLibrary open() {
    auto lib = lumarion::BibleLibrary::create(builtin, bibles);
    if (!lib) throw std::runtime_error("library did not open: " + lib.error());
    return std::move(*lib);
  }

  // Declared before builtin and bibles on purpose: members are built in declaration order, and
  // their initialisers read tmp.path().
  testutil::TempDir tmp;
  fs::path builtin;
  fs::path bibles;
};

inline std::vector<std::string> ids_of(const lumarion::Json& list) {
  std::vector<std::string> out;
  // Each entry must carry an "id" field; at() throws on an entry without one.
  for (const auto& t : list) out.push_back(t.at("id").get<std::string>());
  return out;
}

inline std::vector<std::string> ids_of(const std::vector<lumarion::TranslationRecord>& list) {
  std::vector<std::string> out;
  for (const auto& t : list) out.push_back(t.id);
  return out;
}

// Files of a folder by name (to check that nothing was left behind).
inline std::vector<std::string> file_names(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // The error-code overloads end the loop instead of throwing, so a missing folder gives an empty
  // list; the sort makes the comparison independent of directory order.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace bibletest
