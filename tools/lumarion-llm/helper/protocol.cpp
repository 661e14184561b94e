/*
 * Turns one request line into a checked Request or a ready refusal line, builds the one-line JSON
 * replies, and turns generated bytes into whole UTF-8 text. parse_request checks the id first so
 * that every later refusal can echo it, and anything wrong before that point is answered with a
 * null id. Replies are dumped compact, with ill-formed UTF-8 replaced, so a reply is always a
 * single line that serializes.
 */
#include "protocol.h"

#include <limits>

namespace llm {
namespace {

// Length of the well-formed UTF-8 sequence at s[i], 0 when it is ill-formed,
// -1 when it is a valid start cut off by the end of the text.
int sequence_length(std::string_view s, std::size_t i) {
  // Bytes are read as unsigned so that comparisons against 0x80 and above work even where char is
  // signed.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  int len = 0;
  // lo and hi bound only the second byte; the third and fourth bytes always take 0x80 to 0xBF (see
  // the loop below).
  unsigned char lo = 0x80, hi = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only encode ASCII in two bytes.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    // E0 needs a second byte of A0 or more to rule out overlong three-byte forms, and ED stops at
    // 9F so the surrogates U+D800 to U+DFFF are refused.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    // F0 needs 90 or more to rule out overlong four-byte forms, and F4 stops at 8F so nothing past
    // U+10FFFF is accepted.
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (int k = 1; k < len; ++k) {
    // -1 is returned only when every byte before the end was valid. For example, "E2 82" at the
    // end gives -1, while "E2 41" gives 0 at the first continuation byte.
    if (i + static_cast<std::size_t>(k) >= s.size()) return -1;
    const unsigned char n = b(i + static_cast<std::size_t>(k));
    if (n < (k == 1 ? lo : 0x80) || n > (k == 1 ? hi : 0xBF)) return 0;
  }
  return len;
}

}  // namespace

std::string whole_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const int len = sequence_length(bytes, i);
    // A -1 reaches the end of the input, so stopping here drops only that unfinished character.
    if (len < 0) break;  // cut off at the end
    if (len == 0) {
      // Each ill-formed lead byte becomes one U+FFFD, and scanning resumes at the next byte. For
      // example, "E2 41" gives U+FFFD then "A".
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(bytes.substr(i, static_cast<std::size_t>(len)));
    i += static_cast<std::size_t>(len);
  }
  return out;
}

std::variant<Request, std::string> parse_request(std::string_view line) {
  // This parses with no callback and exceptions off, so bad JSON yields a discarded value instead
  // of throwing.
  Json doc = Json::parse(line.begin(), line.end(), nullptr, false);
  if (doc.is_discarded()) return error_reply(nullptr, "The request is not valid JSON.");
  if (!doc.is_object()) return error_reply(nullptr, "The request is not a JSON object.");
  const auto id = doc.find("id");
  // Unsigned and non-negative signed integers pass, while floats such as 1.0 fail because they are
  // not integers.
  if (id == doc.end() || !(id->is_number_unsigned() || (id->is_number_integer() && id->get<std::int64_t>() >= 0)))
    return error_reply(nullptr, "The request has no valid id.");
  Request r;
  // The id is kept as Json so that replies echo it in the same number type it arrived in.
  r.id = *id;
  const auto text = [&](const char* key, std::string& out) {
    const auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  // The model must be a non-empty string, while system and user must be present but may be empty.
  if (!text("model", r.model) || r.model.empty()) return error_reply(r.id, "The request names no model file.");
  if (!text("system", r.system)) return error_reply(r.id, "The request has no system text.");
  if (!text("user", r.user)) return error_reply(r.id, "The request has no user text.");
  const auto max = doc.find("max_tokens");
  // Negatives are refused before the unsigned read, and the cap is 4294967295 so the uint32_t read
  // below cannot truncate.
  if (max == doc.end() || !max->is_number_integer() || max->get<std::int64_t>() < 0 ||
      max->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
    return error_reply(r.id, "The request has no valid max_tokens.");
  r.max_tokens = max->get<std::uint32_t>();
  // An absent or null temperature leaves 0.0, and any non-negative number, integer or not, is
  // taken.
  if (const auto t = doc.find("temperature"); t != doc.end() && !t->is_null()) {
    if (!t->is_number() || t->get<double>() < 0.0) return error_reply(r.id, "The request has no valid temperature.");
    r.temperature = t->get<double>();
  }
  // An absent or null grammar leaves the optional empty, while an empty string is stored as an
  // engaged empty grammar.
  if (const auto g = doc.find("grammar"); g != doc.end() && !g->is_null()) {
    if (!g->is_string()) return error_reply(r.id, "The request's grammar is not text.");
    r.grammar = g->get<std::string>();
  }
  return r;
}

std::string content_reply(const Json& id, std::string_view content) {
  Json reply{{"id", id}, {"content", std::string(content)}};
  // The arguments mean no indent and no ASCII escaping, and the replace handler turns ill-formed
  // UTF-8 in the text into U+FFFD rather than throwing.
  return reply.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string error_reply(const Json& id, std::string_view message) {
  Json reply{{"id", id}, {"error", std::string(message)}};
  return reply.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace llm
