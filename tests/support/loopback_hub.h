// A scripted hub on the loopback server, for the hub client and channel
// tests. It speaks the four paths the application uses under
// api_url() = http://127.0.0.1:<port>/apps/api/v1:
//
//   POST /auth/token        {client_id, client_secret} → {access_token, token_type, expires_in}
//                           (401 {"error": "invalid_client"} for other credentials)
//   POST /ai/chat           bearer token → {"reply": ..., "received": <the body sent>}
//   GET  /contact/purposes  no token     → {"purposes": [...]}
//   POST /contact/submit    bearer token → {"success": true, "message_id": ..., "email_sent": true}
//
// A bearer request with a token the hub did not issue, or one revoked since,
// gets 401 {"error": "invalid_token"}. Any path can be scripted over with
// route(). Every request is recorded (the server's log).
//
// The credentials and every issued token carry markers that appear nowhere
// else, so a search of captured test output for them finds only leaks.
#pragma once

#include "http_server.h"
#include "json.h"

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace loopback {

inline constexpr const char* kHubClientId = "lumarion-test-client-01";
inline constexpr const char* kHubSecret = "hubsecret-Qx7vR2mZ9k";
inline constexpr const char* kHubTokenMarker = "hubtoken-Wn4pT8";
inline constexpr const char* kHubApiPath = "/apps/api/v1";

class Hub {
 public:
  Hub();

  HttpServer& server() { return server_; }
  std::string api_url() const { return server_.url(kHubApiPath); }
  static std::string path(const std::string& tail) { return std::string(kHubApiPath) + tail; }
  // hub.env text for this hub (credentials included).
  std::string env_text() const;

  // What the token reply carries as "expires_in": compact JSON, or nothing to
  // leave the member out. Default 3600.
  void set_expires_in(std::optional<std::string> json_text);
  // The n-th token issued (1-based), whether issued yet or not.
  static std::string token(int n);
  int tokens_issued() const;
  // Every token issued so far is refused from now on.
  void revoke_all();

  // Scripts a path under the API (tail such as "/ai/chat") over the default.
  void route(const std::string& tail, Handler handler);
  // Recorded requests to one path under the API, in arrival order.
  std::vector<Request> requests(const std::string& tail) const;
  std::size_t request_count(const std::string& tail) const { return requests(tail).size(); }

  // Whether a request carries a bearer token that the hub takes.
  bool authorized(const Request& request) const;

 private:
  void serve_token(const Request& request, Response& response);

  HttpServer server_;
  mutable std::mutex mutex_;
  std::optional<std::string> expires_in_ = "3600";
  int issued_ = 0;
  std::set<std::string> valid_;
};

// The body of a recorded request as JSON (null when it is not JSON).
rt::Json body_json(const Request& request);

}  // namespace loopback
