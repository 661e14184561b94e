// The helper's side of the line protocol: one JSON request a line in, exactly
// one JSON reply a line out, with the request's id and either `content` (the
// generated text) or `error` (a message for the operator).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace llm {

using Json = nlohmann::ordered_json;

struct Request {
  Json id;  // a non-negative integer, echoed as given
  std::string model;
  std::string system;
  std::string user;
  std::uint32_t max_tokens = 0;
  double temperature = 0.0;
  std::optional<std::string> grammar;
};

// A request, or the reply line that refuses it (id null when the line has no
// usable id).
std::variant<Request, std::string> parse_request(std::string_view line);

std::string content_reply(const Json& id, std::string_view content);
std::string error_reply(const Json& id, std::string_view message);

// The bytes of a generation as text: every whole UTF-8 character kept, an
// ill-formed sequence replaced by U+FFFD, and a character cut off at the end
// (the generation stopped inside it) dropped.
std::string whole_utf8(std::string_view bytes);

}  // namespace llm
