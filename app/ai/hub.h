// Hub configuration (hub.env), the hub client and its replies.
//
// The client secret is used only in the token request. It never appears in a
// reply, a status object, a log line or an error text; neither does the
// access token. Every function taking a HubClient runs under the hub lock
// (Shared::hub_client), so one exchange runs at a time and the token cache
// needs no lock of its own.
#pragma once

#include "http.h"
#include "json.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumarion {

using rt::Json;

struct HubConfig {
  std::string api_url;        // no trailing "/"
  std::string base_url;       // given, else derived from api_url
  std::string client_id;
  std::string client_secret;  // never shown
  std::string app_slug;       // never empty

  // The API address and both credentials are set.
  bool configured() const;
};

inline constexpr std::string_view kDefaultAppSlug = "lumarion-bible";

// Reads hub.env text: KEY=VALUE lines, "#" comments, Unicode white space
// trimmed, one layer of surrounding quotes stripped, the last value winning.
// Text that is not valid UTF-8 counts as empty.
HubConfig parse_hub_env(std::string_view text);
// hub.env in `folder`; a missing or unreadable file gives an unconfigured hub.
HubConfig load_hub_config(const std::filesystem::path& folder);

// {configured, apiUrl, baseUrl, appSlug}; empty texts as null.
Json hub_status_reply(const HubConfig& config);
// {success: false, error: "Hub API credentials are not configured for this app build."}
Json hub_not_configured_reply();
// The first 12 characters of the client id followed by "…"; null when empty.
Json masked_client_id(const std::string& client_id);

struct CachedToken {
  std::string access_token;
  std::chrono::steady_clock::time_point expires_at;  // used while now < expires_at
};

// The hub client state kept in Shared behind the hub lock.
struct HubClient {
  HubConfig config;
  std::optional<CachedToken> token;  // in memory only
  // The hub's own HTTP settings: one time limit over each whole exchange
  // (15 s, scaled), redirects not followed.
  http::Options http;
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;

  static HubClient create(HubConfig config);
};

inline constexpr std::chrono::seconds kHubTimeLimit{15};
// A token reply without a usable lifetime is trusted for this long.
inline constexpr std::chrono::seconds kDefaultTokenLifetime{3540};
// Reply bodies beyond this size count as unreadable.
inline constexpr std::size_t kMaxHubBody = 16u << 20;

// A bearer token, or the hub reply that says why there is none.
struct HubToken {
  std::optional<std::string> token;
  Json failure;  // set when there is no token
};

// The cached token while it is valid; else a new one from POST /auth/token
// with {client_id, client_secret}. The secret goes only to an https address
// or to this computer over http.
HubToken hub_access_token(HubClient& client);

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// An authenticated request to api_url + path (query pairs URL-encoded, body
// as JSON). Always a hub reply. A 401 answered to a cached token drops it and
// the request is sent once more with a fresh one.
Json hub_request(HubClient& client, std::string_view method, std::string_view path, const QueryPairs& query,
                 const std::optional<Json>& body);

// GET api_url + path with Accept: application/json and no token; the token
// cache is neither read nor filled.
Json hub_get_public(HubClient& client, std::string_view path);

// A response as a hub reply: the JSON object body (any other JSON value as
// {data}), then success (2xx and the body's own success not false) and status
// set in place. `body` is nothing when it could not be read whole; that, or a
// body that is not JSON, gives {success: false, error: "Invalid hub response
// (<status>).", status}.
Json read_hub_response(long status, const std::optional<std::string>& body);

}  // namespace lumarion
