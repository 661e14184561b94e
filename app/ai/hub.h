// Hub configuration (hub.env) and the hub client's state.
//
// The client secret is used only in the token request. It never appears in a
// reply, a status object, a log line or an error text.
#pragma once

#include "json.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

struct CachedToken {
  std::string access_token;
  std::chrono::steady_clock::time_point expires_at;  // used while now < expires_at
};

// The hub client state kept in Shared behind the hub lock. Requests (token,
// main request) are sent by the hub operations while they hold that lock.
struct HubClient {
  HubConfig config;
  std::optional<CachedToken> token;  // in memory only

  static HubClient create(HubConfig config);
};

}  // namespace lumarion
