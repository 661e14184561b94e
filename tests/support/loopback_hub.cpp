/*
 * Implements the scripted hub. The constructor registers four default routes under the API prefix
 * on the hub's own HttpServer, and each route checks its method and, where needed, the bearer
 * token. serve_token checks the posted credentials, issues numbered tokens and adds them to
 * valid_; authorized() consults that set and revoke_all() clears it. issued_, valid_ and
 * expires_in_ share the hub's mutex because handlers run on server worker threads.
 */
#include "loopback_hub.h"

namespace loopback {

namespace {

// Defaults are routed for any method (so that route() can replace them) and
// refuse the wrong one themselves.
bool wrong_method(const Request& q, Response& r, const char* method) {
  // Any other method gets a 405 and true, e.g. a GET to /auth/token.
  if (q.method == method) return false;
  r.send(405, R"({"error":"method_not_allowed"})", "application/json");
  return true;
}

}  // namespace

Hub::Hub() {
  route("/auth/token", [this](const Request& q, Response& r) {
    if (!wrong_method(q, r, "POST")) serve_token(q, r);
  });
  route("/ai/chat", [this](const Request& q, Response& r) {
    if (wrong_method(q, r, "POST")) return;
    // The Bearer prefix is required, and the token after it must be in valid_.
    if (!authorized(q)) return r.send(401, R"({"error":"invalid_token"})", "application/json");
    // Echoes the parsed request body, which is null when it was not JSON.
    rt::Json reply = {{"reply", "Grace and peace."}, {"received", body_json(q)}};
    r.send(200, rt::to_compact(reply), "application/json");
  });
  route("/contact/purposes", [](const Request& q, Response& r) {
    if (wrong_method(q, r, "GET")) return;
    r.send(200,
           R"({"purposes":[{"value":"feedback","label":"Feedback"},{"value":"bug","label":"Report a problem"}]})",
           "application/json");
  });
  route("/contact/submit", [this](const Request& q, Response& r) {
    if (wrong_method(q, r, "POST")) return;
    if (!authorized(q)) return r.send(401, R"({"error":"invalid_token"})", "application/json");
    r.send(200, R"({"success":true,"message_id":"msg-1","email_sent":true})", "application/json");
  });
}

std::string Hub::env_text() const {
  return "HUB_API_URL=" + api_url() + "\nHUB_CLIENT_ID=" + kHubClientId + "\nHUB_CLIENT_SECRET=" + kHubSecret + "\n";
}

void Hub::set_expires_in(std::optional<std::string> json_text) {
  std::lock_guard lock(mutex_);
  expires_in_ = std::move(json_text);
}

// Static and pure: token(3) names the third token, so a test can know a token before it is issued.
std::string Hub::token(int n) { return std::string(kHubTokenMarker) + "-" + std::to_string(n); }

int Hub::tokens_issued() const {
  std::lock_guard lock(mutex_);
  return issued_;
}

void Hub::revoke_all() {
  std::lock_guard lock(mutex_);
  valid_.clear();
}

void Hub::route(const std::string& tail, Handler handler) { server_.route(path(tail), std::move(handler)); }

std::vector<Request> Hub::requests(const std::string& tail) const {
  std::vector<Request> out;
  for (auto& r : server_.requests())
    if (r.path == path(tail)) out.push_back(r);
  return out;
}

bool Hub::authorized(const Request& request) const {
  const std::string value = request.header("authorization");
  const std::string prefix = "Bearer ";
  // A value shorter than the prefix, including a missing header, compares unequal and fails here.
  if (value.compare(0, prefix.size(), prefix) != 0) return false;
  std::lock_guard lock(mutex_);
  return valid_.count(value.substr(prefix.size())) != 0;
}

void Hub::serve_token(const Request& request, Response& response) {
  const rt::Json body = body_json(request);
  auto text = [&](const char* key) -> std::string {
    // A non-object body or a non-string member reads as an empty string and so fails the
    // credential check below.
    auto it = body.is_object() ? body.find(key) : body.end();
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  if (text("client_id") != kHubClientId || text("client_secret") != kHubSecret)
    return response.send(401, R"({"error":"invalid_client"})", "application/json");
  std::string reply;
  {
    std::lock_guard lock(mutex_);
    // issued_ is incremented first, so the first token issued is token(1).
    std::string token = Hub::token(++issued_);
    valid_.insert(token);
    reply = R"({"access_token":")" + token + R"(","token_type":"Bearer")";
    // Spliced in as raw JSON text: set_expires_in("\"3600\"") sends a string, and an empty
    // optional leaves the member out.
    if (expires_in_) reply += R"(,"expires_in":)" + *expires_in_;
    reply += "}";
  }
  response.send(200, reply, "application/json");
}

rt::Json body_json(const Request& request) {
  // Parsed with the same limited parser the IPC replies use; a failed parse gives JSON null.
  auto parsed = rt::parse_limited(request.body);
  return parsed.value ? std::move(*parsed.value) : rt::Json(nullptr);
}

}  // namespace loopback
