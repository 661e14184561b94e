// JSON helpers shared by every subsystem: one ordered JSON type, the compact
// text the pages expect, removal that keeps the stored-document key order
// rules, and parsing of outside JSON with a nesting limit.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace rt {

// Objects keep the insertion order of their keys.
using Json = nlohmann::ordered_json;

// Compact text with no spaces; invalid UTF-8 in strings becomes U+FFFD
// instead of throwing.
std::string to_compact(const Json& value);

// Text indented by `indent` spaces (files written for people to read).
std::string to_pretty(const Json& value, int indent = 2);

// Removes `key` from an object. The object's last key moves into the removed
// key's position and the others keep their order. Returns whether the key was
// present; a non-object is left as it is.
bool swap_remove(Json& object, std::string_view key);

struct ParseResult {
  std::optional<Json> value;
  std::string error;  // set when value is empty
};

// Default nesting limit for JSON from files, peers and the network.
inline constexpr int kDefaultMaxDepth = 128;

// Parses text from outside; rejects invalid JSON, trailing garbage and
// arrays or objects nested deeper than `max_depth`. Never throws.
ParseResult parse_limited(std::string_view text, int max_depth = kDefaultMaxDepth);

// Whether the value's arrays and objects nest at most `max_depth` levels, the
// way parse_limited counts them (a scalar is level 0, [] is level 1).
bool nesting_within(const Json& value, int max_depth);

// The value as text the way a JSON reader shows it: strings without quotes,
// everything else in compact JSON.
std::string display_text(const Json& value);

}  // namespace rt
