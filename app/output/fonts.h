// The installed font families for the style settings' font pickers.
#pragma once

#include <string>
#include <vector>

namespace lumarion {

// Returned when the scan finds no family name at all.
const std::vector<std::string>& fallback_font_families();

// Scans the installed fonts (fontconfig) and answers one primary family name
// per face, sorted and without repeats; never empty. Blocking: run it on the
// blocking pool.
std::vector<std::string> list_system_fonts();

// The steps after the scan, on the names in database order: skips names that
// begin with ".", sorts stably by full Unicode lower case (compared as UTF-8
// bytes), removes neighbours that are equal byte for byte, and falls back to
// the fixed list when nothing is left.
std::vector<std::string> finish_font_list(std::vector<std::string> names);

}  // namespace lumarion
