/*
 * Serialises the ordered JSON type, replacing invalid UTF-8 instead of throwing. Removes object
 * keys by moving the last key into the gap. Parses outside text through a SAX builder that counts
 * nesting and stops past a limit, turning every failure into error text.
 */
#include "json.h"

namespace rt {

std::string to_compact(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string to_pretty(const Json& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool swap_remove(Json& object, std::string_view key) {
  if (!object.is_object()) return false;
  auto it = object.find(key);
  if (it == object.end()) return false;
  // Example: removing "b" from {a,b,c,d} copies a, puts d under "d" in b's place, then copies c,
  // giving {a,d,c}. The last entry is skipped on its own turn.
  auto last = std::prev(object.end());
  if (it != last) {
    // Rebuild so the last entry sits where the removed one was.
    Json rebuilt = Json::object();
    for (auto cur = object.begin(); cur != object.end(); ++cur) {
      if (cur == last) continue;
      if (cur == it)
        rebuilt[last.key()] = std::move(last.value());
      else
        rebuilt[cur.key()] = std::move(cur.value());
    }
    object = std::move(rebuilt);
  } else {
    object.erase(it);
  }
  return true;
}

namespace {

// DOM builder that stops the parse as soon as nesting passes the limit, so a
// hostile document costs no more than the limit allows.
class LimitedSax : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  LimitedSax(Json& root, int max_depth)
      : nlohmann::detail::json_sax_dom_parser<Json>(root, false), max_depth_(max_depth) {}

  bool start_object(std::size_t n) {
    // depth_ counts open arrays and objects. The one that pushes it past max_depth sets too_deep_
    // and returns false, which ends the parse. With a limit of 10, the eleventh '[' fails.
    if (++depth_ > max_depth_) return too_deep_ = true, false;
    return json_sax_dom_parser::start_object(n);
  }
  bool end_object() {
    --depth_;
    return json_sax_dom_parser::end_object();
  }
  bool start_array(std::size_t n) {
    if (++depth_ > max_depth_) return too_deep_ = true, false;
    return json_sax_dom_parser::start_array(n);
  }
  bool end_array() {
    --depth_;
    return json_sax_dom_parser::end_array();
  }
  bool parse_error(std::size_t pos, const std::string& token, const nlohmann::detail::exception& ex) {
    error_ = ex.what();
    (void)pos;
    (void)token;
    return false;
  }

  bool too_deep() const { return too_deep_; }
  const std::string& error() const { return error_; }

 private:
  int max_depth_;
  int depth_ = 0;
  bool too_deep_ = false;
  std::string error_;
};

}  // namespace

bool nesting_within(const Json& value, int max_depth) {
  if (!value.is_structured()) return true;
  // A structured value needs at least one level, and each child is checked with one level less, so
  // [[]] needs 2.
  if (max_depth < 1) return false;
  for (const auto& child : value)
    if (!nesting_within(child, max_depth - 1)) return false;
  return true;
}

ParseResult parse_limited(std::string_view text, int max_depth) {
  ParseResult result;
  Json root;
  LimitedSax sax(root, max_depth);
  bool ok = false;
  try {
    // strict=true rejects trailing text. Exceptions are caught below, so the function never
    // throws.
    ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
  } catch (const std::exception& e) {
    result.error = e.what();
    return result;
  }
  // too_deep is tested first because a depth abort also makes sax_parse return false, with no
  // parse error text.
  if (sax.too_deep()) {
    result.error = "JSON nested deeper than " + std::to_string(max_depth) + " levels";
  } else if (!ok) {
    result.error = sax.error().empty() ? "invalid JSON" : sax.error();
  } else {
    result.value = std::move(root);
  }
  return result;
}

std::string display_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return to_compact(value);
}

}  // namespace rt
