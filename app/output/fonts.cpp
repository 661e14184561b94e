/*
 * Lists the installed font family names for the font pickers. list_system_fonts asks fontconfig
 * for every face and collects the first family name of each. finish_font_list then drops names
 * that begin with ".", orders the rest by a locale-independent lower-case key, removes neighbours
 * that are equal byte for byte, and falls back to the fixed list when nothing remains.
 */
#include "fonts.h"

#include <fontconfig/fontconfig.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <utility>

namespace lumarion {

namespace {

// The root locale keeps the lowering the same whatever the user's language, so the order never
// depends on locale settings.
std::string lower_case(const std::string& name) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(name);
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

const std::vector<std::string>& fallback_font_families() {
  static const std::vector<std::string> names = {"Arial",          "Courier New",     "Georgia", "Helvetica",
                                                 "Helvetica Neue", "Times New Roman", "Verdana"};
  return names;
}

std::vector<std::string> finish_font_list(std::vector<std::string> names) {
  std::vector<std::pair<std::string, std::string>> keyed;  // lower case, name
  keyed.reserve(names.size());
  for (auto& name : names) {
    // An empty name is kept; its empty key sorts first.
    if (!name.empty() && name.front() == '.') continue;
    keyed.emplace_back(lower_case(name), std::move(name));
  }
  // std::string compares as unsigned bytes, a prefix first.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  out.reserve(keyed.size());
  for (auto& [key, name] : keyed) {
    // Only neighbours are compared, on the full name: the many faces of one family collapse to a
    // single entry.
    if (!out.empty() && out.back() == name) continue;
    out.push_back(std::move(name));
  }
  // Returns a copy of the static list.
  if (out.empty()) return fallback_font_families();
  return out;
}

std::vector<std::string> list_system_fonts() {
  std::vector<std::string> names;
  // A database of its own, so a scan never depends on another user's state.
  if (FcConfig* config = FcInitLoadConfigAndFonts()) {
    // An empty pattern matches every installed face.
    FcPattern* pattern = FcPatternCreate();
    // The file and index keep every face apart: one name per face.
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_FILE, FC_INDEX, nullptr);
    if (FcFontSet* set = FcFontList(config, pattern, objects)) {
      for (int i = 0; i < set->nfont; ++i) {
        FcChar8* family = nullptr;
        // Index 0 is the face's primary family name; a face without one adds nothing.
        if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch && family)
          names.emplace_back(reinterpret_cast<const char*>(family));
      }
      FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    // The font set, object set and pattern are freed before the config they were built against.
    FcConfigDestroy(config);
  }
  // When the config could not be loaded, names is empty and the fallback list comes back.
  return finish_font_list(std::move(names));
}

}  // namespace lumarion
