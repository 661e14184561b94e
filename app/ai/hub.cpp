/*
 * Reads the hub settings from hub.env text, reports them to the page, and calls the hub API over
 * HTTP with a bearer token cached in the HubClient. parse_hub_env checks the whole text as UTF-8,
 * then splits it into lines and keys using the private decoding and trimming helpers;
 * load_hub_config feeds it the file. hub_request gets a token from hub_access_token, which reuses
 * HubClient::token until expires_at or else posts the credentials. It then sends through
 * send_authenticated and exchange, and turns the answer into a reply with read_hub_response. Every
 * reply passes through redacted before it is returned. The token cache is plain state in the
 * client passed by reference, so calls on one client must not overlap.
 */
#include "hub.h"

#include "ipc.h"
#include "sync.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>

namespace lumarion {

namespace {

// Decodes one UTF-8 sequence at text[i]; returns its length, 0 when invalid.
std::size_t decode_utf8(std::string_view text, std::size_t i, char32_t& cp) {
  // Casting to unsigned char lets the range tests below work where char is signed.
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b0 = byte(i);
  std::size_t len;
  char32_t min;
  // The lead byte picks the length, its payload bits and the smallest code point that length may
  // carry. For example, "é" is C3 A9: 0xC3 gives len 2 and cp 0x03, then (0x03 << 6) | 0x29 =
  // 0xE9, which is at least 0x80.
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as invalid instead of being read past the
  // end.
  if (i + len > text.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // Rejects overlong forms (C0 80 decodes to 0, below min 0x80), values beyond the Unicode range
  // and surrogate halves.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// Empty text is valid; any undecodable position makes the whole text invalid.
bool valid_utf8(std::string_view text) {
  char32_t cp;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = decode_utf8(text, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// `text` is valid UTF-8.
std::string_view trim_white_space(std::string_view text) {
  // Both loops rely on the valid-UTF-8 precondition: decode_utf8 then never returns 0, so each
  // step advances.
  char32_t cp;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t n = decode_utf8(text, start, cp);
    if (!is_white_space(cp)) break;
    start += n;
  }
  // Starting end at start makes all-white-space text come out empty.
  std::size_t end = start;  // one past the last character that is not white space
  for (std::size_t i = start; i < text.size();) {
    std::size_t n = decode_utf8(text, i, cp);
    i += n;
    // Only a non-space character moves end, so trailing spaces are left out. For example, in "ab
    // " end stops at 2.
    if (!is_white_space(cp)) end = i;
  }
  return text.substr(start, end - start);
}

// Removes whole runs of c from both ends, not just one pair: "\"\"x\"" becomes "x".
std::string_view strip_char(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

// "X/api//" becomes "X/api", so paths appended later start with exactly one slash.
std::string strip_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

// Empty settings are reported as JSON null rather than "".
Json text_or_null(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

}  // namespace

// base_url and app_slug are not required; app_slug always has a default anyway.
bool HubConfig::configured() const {
  return !api_url.empty() && !client_id.empty() && !client_secret.empty();
}

HubConfig parse_hub_env(std::string_view text) {
  // The transparent comparator lets value_of look up a string_view key without building a string.
  std::map<std::string, std::string, std::less<>> values;
  // Text that is not valid UTF-8 leaves the map empty, so every field stays empty and the hub is
  // unconfigured.
  if (valid_utf8(text)) {
    std::size_t pos = 0;
    // After the last line pos becomes size + 1, which ends the loop. A final line without '\n' is
    // still read once, and a trailing '\n' yields one empty line that is skipped.
    while (pos <= text.size()) {
      std::size_t eol = text.find('\n', pos);
      std::string_view line = text.substr(pos, eol == std::string_view::npos ? text.size() - pos : eol - pos);
      pos = eol == std::string_view::npos ? text.size() + 1 : eol + 1;
      // A CR from CRLF endings is white space (0x0D), so it is trimmed here too.
      line = trim_white_space(line);
      if (line.empty() || line.front() == '#') continue;
      // Only the first '=' splits, so a value may itself contain '='.
      std::size_t eq = line.find('=');
      if (eq == std::string_view::npos) continue;
      std::string_view key = trim_white_space(line.substr(0, eq));
      std::string_view value = trim_white_space(line.substr(eq + 1));
      // Double quotes are stripped first, then single ones: "'abc'" inside double quotes ends as
      // abc.
      value = strip_char(strip_char(value, '"'), '\'');
      // A key given twice keeps its last value.
      values[std::string(key)] = std::string(value);
    }
  }
  auto value_of = [&](std::string_view key) -> std::string {
    auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
  };

  HubConfig config;
  config.api_url = strip_trailing_slashes(value_of("HUB_API_URL"));
  config.base_url = strip_trailing_slashes(value_of("HUB_BASE_URL"));
  // With no HUB_BASE_URL, an api_url of "X/apps/api/v1" gives a base_url of "X"; without that
  // marker, base_url equals api_url.
  if (config.base_url.empty()) {
    std::size_t at = config.api_url.find("/apps/api/v");
    config.base_url = at == std::string::npos ? config.api_url : config.api_url.substr(0, at);
  }
  config.client_id = value_of("HUB_CLIENT_ID");
  config.client_secret = value_of("HUB_CLIENT_SECRET");
  config.app_slug = value_of("HUB_APP_SLUG");
  if (config.app_slug.empty()) config.app_slug = std::string(kDefaultAppSlug);
  return config;
}

HubConfig load_hub_config(const std::filesystem::path& folder) {
  // Binary mode keeps the bytes as they are; CR characters are removed later by trimming.
  std::ifstream in(folder / "hub.env", std::ios::binary);
  // A missing or unopenable file parses as empty text: unconfigured, with the default slug.
  if (!in) return parse_hub_env({});
  std::ostringstream text;
  text << in.rdbuf();
  return parse_hub_env(text.str());
}

// Only the address, the slug and the configured flag go out; neither credential does.
Json hub_status_reply(const HubConfig& config) {
  Json reply = Json::object();
  reply["configured"] = config.configured();
  reply["apiUrl"] = text_or_null(config.api_url);
  reply["baseUrl"] = text_or_null(config.base_url);
  reply["appSlug"] = config.app_slug;
  return reply;
}

Json hub_not_configured_reply() {
  return failure_reply("Hub API credentials are not configured for this app build.");
}

// Counts up to 12 code points rather than bytes, so a multi-byte character is never cut. An
// undecodable byte counts as one character of one byte, which keeps the loop moving.
Json masked_client_id(const std::string& client_id) {
  if (client_id.empty()) return nullptr;
  std::size_t end = 0;
  char32_t cp;
  for (int chars = 0; chars < 12 && end < client_id.size(); ++chars) {
    std::size_t n = decode_utf8(client_id, end, cp);
    end += n == 0 ? 1 : n;
  }
  return client_id.substr(0, end) + "\u2026";
}

// ---- client ----

HubClient HubClient::create(HubConfig config) {
  HubClient client;
  client.config = std::move(config);
  // The time limit is kHubTimeLimit passed through rt::scaled and applies to each whole exchange.
  client.http.timeout = rt::scaled(std::chrono::milliseconds(kHubTimeLimit));
  // A 3xx answer comes back as its own status, which read_hub_response reports as success false.
  client.http.follow_redirects = false;
  // Bodies of 1 KiB and more would otherwise wait for a "100 Continue".
  client.http.headers = {"Expect:"};
  return client;
}

namespace {

// The transport's error text is appended to this prefix.
constexpr std::string_view kUnreachable = "Could not reach the hub API: ";
// Texts shorter than this are not taken for secrets when replies are
// cleaned: replacing every "a" would garble the reply and protect nothing.
constexpr std::size_t kMinRedactedLength = 8;
constexpr std::string_view kRedacted = "[redacted]";
// Far beyond any real token lifetime and far from the clock's limits.
constexpr std::chrono::seconds kMaxTokenLifetime{std::chrono::hours(24 * 366 * 10)};

// What came back from one HTTP exchange.
struct Exchange {
  std::optional<long> status;       // nothing: no response (error says why)
  std::optional<std::string> body;  // nothing: the body did not arrive whole
  std::string error;
};

// The URL is parsed before sending, so an address without a scheme fails here with the parser's
// error and no request goes out.
Exchange exchange(const HubClient& client, http::Request request) {
  Exchange out;
  // curl would guess a scheme for an address without one; the hub's address
  // must name its own.
  auto url = http::parse_url(request.url);
  if (!url) {
    out.error = url.error();
    return out;
  }
  std::string body;
  http::StreamCallbacks callbacks;
  callbacks.on_chunk = [&body](std::string_view chunk) -> rt::Status {
    // Returning an error from the chunk callback ends the transfer once the running total would
    // pass kMaxHubBody.
    if (body.size() + chunk.size() > kMaxHubBody) return rt::err("reply too large");
    body.append(chunk);
    return rt::ok_status();
  };
  http::StreamResult r = http::send_stream(request, client.http, callbacks);
  // With no response head there is no status either, and callers report the hub as unreachable.
  if (!r.head) {
    out.error = r.error.empty() ? "no response" : r.error;
    return out;
  }
  out.status = r.head->status;
  // A head with an incomplete body keeps the status but no body, which read_hub_response turns
  // into "Invalid hub response".
  if (r.failure == http::Failure::None) out.body = std::move(body);
  return out;
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  if (host.substr(0, 4) != "127.") return false;
  return std::all_of(host.begin(), host.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// A header value must not carry line breaks or other control bytes.
bool header_safe(std::string_view text) {
  // Tab is allowed; a CR or LF inside the token would end the Authorization header line early.
  return std::none_of(text.begin(), text.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
}

// One pass into a new string: replacing in place moves the whole tail once per
// match, which is quadratic on a large reply full of echoes.
void replace_all(std::string& text, std::string_view secret) {
  // With no match, the text is left alone and nothing is allocated.
  std::size_t at = text.find(secret);
  if (at == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (; at != std::string::npos; at = text.find(secret, from)) {
    out.append(text, from, at - from);
    out.append(kRedacted);
    // Matches do not overlap; the search resumes just past each replaced secret.
    from = at + secret.size();
  }
  out.append(text, from);
  text = std::move(out);
}

// Reaches strings inside arrays and objects at any depth; numbers, booleans and null are left as
// they are.
void redact_strings(Json& value, const std::vector<std::string_view>& secrets) {
  if (value.is_string()) {
    auto& text = value.get_ref<std::string&>();
    for (std::string_view s : secrets) replace_all(text, s);
  } else if (value.is_array() || value.is_object()) {
    for (auto& member : value) redact_strings(member, secrets);
  }
}

// A hub that echoes the secret or the token (in an error text, say) must not
// pass it on to the page.
Json redacted(Json reply, const HubClient& client, std::string_view used_token = {}) {
  // Covers the configured secret, the token the request used and the currently cached token, so
  // after a retry both the refused and the fresh token are hidden.
  std::vector<std::string_view> secrets;
  for (std::string_view s : {std::string_view(client.config.client_secret), used_token,
                             client.token ? std::string_view(client.token->access_token) : std::string_view()})
    if (s.size() >= kMinRedactedLength) secrets.push_back(s);
  if (!secrets.empty()) redact_strings(reply, secrets);
  return reply;
}

// An expires_in of 3600 gives 3540 s, keeping a 60 s margin. 30 gives 0, so expires_at equals now
// and the next call fetches a new token. Absent, negative or non-integer values give
// kDefaultTokenLifetime, and huge values are capped at kMaxTokenLifetime.
std::chrono::seconds token_lifetime(const Json& body) {
  const Json* expires = nullptr;
  if (auto it = body.find("expires_in"); it != body.end()) expires = &*it;
  std::optional<std::uint64_t> seconds;
  if (expires && expires->is_number_unsigned()) {
    seconds = expires->get<std::uint64_t>();
  } else if (expires && expires->is_number_integer() && expires->get<std::int64_t>() >= 0) {
    seconds = static_cast<std::uint64_t>(expires->get<std::int64_t>());
  }
  if (!seconds) return kDefaultTokenLifetime;
  if (*seconds < 60) return std::chrono::seconds(0);
  return std::chrono::seconds(std::min<std::uint64_t>(*seconds - 60, kMaxTokenLifetime.count()));
}

HubToken token_failure(Json reply) { return HubToken{std::nullopt, std::move(reply)}; }

// Letters, digits and "-._~" are kept; every other byte is escaped on its own, so "é" becomes
// "%C3%A9" and a space becomes "%20".
std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    }
  }
  return out;
}

// Content-Type is added only when there is a body to send.
Exchange send_authenticated(const HubClient& client, const std::string& token, const std::string& url,
                            std::string_view method, const std::optional<std::string>& body) {
  http::Request request;
  request.method = std::string(method);
  request.url = url;
  request.headers = {"Authorization: Bearer " + token, "Accept: application/json"};
  if (body) {
    request.headers.push_back("Content-Type: application/json");
    request.body = body;
  }
  return exchange(client, std::move(request));
}

}  // namespace

HubToken hub_access_token(HubClient& client) {
  // A cache hit returns a copy of the token with a null failure and makes no request.
  if (client.token && client.now() < client.token->expires_at) return HubToken{client.token->access_token, nullptr};
  if (!client.config.configured()) return token_failure(hub_not_configured_reply());

  const std::string url = client.config.api_url + "/auth/token";
  // Plain http is refused unless the host is loopback. A URL that does not parse skips this check
  // and fails in exchange without sending.
  if (auto parsed = http::parse_url(url); parsed && parsed->scheme == "http" && !is_loopback_host(parsed->host))
    return token_failure(
        failure_reply("The hub API address must use https: the client credentials are not sent over plain http."));

  http::Request request;
  request.method = "POST";
  request.url = url;
  request.headers = {"Content-Type: application/json"};
  request.body = rt::to_compact(
      Json{{"client_id", client.config.client_id}, {"client_secret", client.config.client_secret}});
  Exchange answer = exchange(client, std::move(request));
  if (!answer.status) return token_failure(redacted(failure_reply(std::string(kUnreachable) + answer.error), client));

  Json body = nullptr;
  if (answer.body) {
    // A body that does not parse leaves body null, which leads to the generic failure message
    // below.
    auto parsed = rt::parse_limited(*answer.body);
    if (parsed.value) body = std::move(*parsed.value);
  }
  const long status = *answer.status;
  // Any status up to 399 is accepted if the object holds a usable access_token.
  if (body.is_object() && status <= 399) {
    auto it = body.find("access_token");
    // A token that is not a string or not header-safe is treated as a failed login.
    if (it != body.end() && it->is_string() && header_safe(it->get_ref<const std::string&>())) {
      // The token is cached before returning, so the next call within its lifetime makes no
      // request.
      client.token = CachedToken{it->get<std::string>(), client.now() + token_lifetime(body)};
      return HubToken{client.token->access_token, nullptr};
    }
  }

  // The hub's own "error" text is preferred, then its "message"; otherwise this generic text with
  // the status is used.
  std::string message = "Hub authentication failed (" + std::to_string(status) + ").";
  if (body.is_object()) {
    if (auto e = body.find("error"); e != body.end() && e->is_string()) {
      message = e->get<std::string>();
    } else if (auto m = body.find("message"); m != body.end() && m->is_string()) {
      message = m->get<std::string>();
    }
  }
  Json reply = failure_reply(message);
  reply["status"] = status;
  return token_failure(redacted(std::move(reply), client));
}

Json hub_request(HubClient& client, std::string_view method, std::string_view path, const QueryPairs& query,
                 const std::optional<Json>& body) {
  // Read before hub_access_token runs, so the retry below happens only for a token that came from
  // the cache. A freshly issued token that gets a 401 is not retried.
  const bool had_token = client.token && client.now() < client.token->expires_at;
  HubToken token = hub_access_token(client);
  if (!token.token) return std::move(token.failure);

  std::string url = client.config.api_url + std::string(path);
  // Pairs {("q","a b"),("n","1")} become "?q=a%20b&n=1".
  for (std::size_t i = 0; i < query.size(); ++i)
    url += (i == 0 ? '?' : '&') + percent_encode(query[i].first) + '=' + percent_encode(query[i].second);
  std::optional<std::string> body_text;
  if (body) body_text = rt::to_compact(*body);

  Exchange answer = send_authenticated(client, *token.token, url, method, body_text);
  // The optional status compares false when there was no response, so a transport failure never
  // triggers the retry.
  if (answer.status == 401 && had_token) {
    // The hub no longer takes the cached token (revoked, or the hub
    // restarted): one more try with a fresh one.
    const std::string refused = *token.token;
    // Dropping the cache forces hub_access_token to request a new token.
    client.token.reset();
    token = hub_access_token(client);
    // The refused token is no longer cached, so it is passed on explicitly to be redacted.
    if (!token.token) return redacted(std::move(token.failure), client, refused);
    answer = send_authenticated(client, *token.token, url, method, body_text);
    if (!answer.status) return redacted(failure_reply(std::string(kUnreachable) + answer.error), client, refused);
    return redacted(read_hub_response(*answer.status, answer.body), client, refused);
  }
  if (!answer.status) return redacted(failure_reply(std::string(kUnreachable) + answer.error), client);
  return redacted(read_hub_response(*answer.status, answer.body), client, *token.token);
}

// Sends no Authorization header and leaves the method at the http::Request default.
Json hub_get_public(HubClient& client, std::string_view path) {
  http::Request request;
  request.url = client.config.api_url + std::string(path);
  request.headers = {"Accept: application/json"};
  Exchange answer = exchange(client, std::move(request));
  if (!answer.status) return redacted(failure_reply(std::string(kUnreachable) + answer.error), client);
  return redacted(read_hub_response(*answer.status, answer.body), client);
}

Json read_hub_response(long status, const std::optional<std::string>& body) {
  std::optional<Json> parsed;
  if (body) parsed = std::move(rt::parse_limited(*body).value);
  if (!parsed) {
    Json reply = failure_reply("Invalid hub response (" + std::to_string(status) + ").");
    reply["status"] = status;
    return reply;
  }
  // A non-object body such as [1,2] is wrapped as {"data":[1,2]}.
  Json reply = parsed->is_object() ? std::move(*parsed) : Json{{"data", std::move(*parsed)}};
  const auto own = reply.find("success");
  const bool refused = own != reply.end() && own->is_boolean() && !own->get<bool>();
  // success is overwritten: status 200 with "success": false gives false, and status 500 with
  // "success": true gives false.
  reply["success"] = status >= 200 && status <= 299 && !refused;
  reply["status"] = status;
  return reply;
}

}  // namespace lumarion
