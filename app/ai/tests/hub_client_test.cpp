// The hub client against a scripted hub on 127.0.0.1: the token and its
// cache on a clock the test moves, the exact requests, and every kind of
// answer a hub (or something posing as one) can give.
#include "hub.h"
#include "ipc.h"
#include "loopback_hub.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace lumarion {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Every expected reply below is compared as compact JSON text, so key order matters: the hub's own
// fields come first, then "success", then "status", as the client builds them.
std::string compact(const Json& v) { return rt::to_compact(v); }

// Owns a scripted loopback hub and one shared fake clock; every client made here reads its time
// from that clock, so advance() moves "now" for all of them at once.
class HubClientTest : public ::testing::Test {
 protected:
  HubClient make_client(HubConfig config) {
    HubClient c = HubClient::create(std::move(config));
    // The lambda copies the shared_ptr, so the client keeps the clock alive and sees every later
    // advance(); token expiry checks therefore follow the test's clock, not the real steady clock.
    c.now = [t = now_] { return *t; };
    return c;
  }
  // Built from the env text the scripted hub supplies, so the address and credentials match that
  // hub.
  HubClient make_client() { return make_client(parse_hub_env(hub.env_text())); }
  void advance(Clock::duration d) { *now_ += d; }

  // Leaves the test's own request list alone and tells whether the reply
  // names any credential (without printing it).
  static bool leaks(const Json& reply) {
    // Searching the compact text means a credential anywhere, including inside nested objects or
    // arrays, counts as a leak.
    const std::string text = compact(reply);
    return text.find(loopback::kHubSecret) != std::string::npos ||
           text.find(loopback::kHubTokenMarker) != std::string::npos;
  }

  loopback::Hub hub;
  // Shared with each client from make_client; a fixed starting point makes the expiry arithmetic
  // in the tests reproducible.
  std::shared_ptr<Clock::time_point> now_ = std::make_shared<Clock::time_point>(Clock::time_point{} + 1000h);
};

// Expects exactly one POST to the token path whose body is the two credentials as compact JSON, in
// client_id then client_secret order, with a JSON content type and no authorization or expect
// header; the hub numbers its tokens, so the first one issued is token(1).
TEST_F(HubClientTest, TokenRequestIsExactlyTheCredentials) {
  HubClient client = make_client();
  HubToken t = hub_access_token(client);
  ASSERT_TRUE(t.token) << compact(t.failure);
  EXPECT_EQ(*t.token, loopback::Hub::token(1));

  auto sent = hub.requests("/auth/token");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].body, R"({"client_id":"lumarion-test-client-01","client_secret":"hubsecret-Qx7vR2mZ9k"})");
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  EXPECT_EQ(sent[0].header("authorization"), "");
  EXPECT_EQ(sent[0].header("expect"), "");
}

// How long a token is reused for each "expires_in" a hub may send.
TEST_F(HubClientTest, TokenLifetimeFromExpiresIn) {
  // Read from the table: a whole number above 60 gives expires_in minus 60 seconds (3600 gives
  // 3540s, 61 gives 1s). 60 or less gives zero, so the token is never reused. Absent, negative,
  // decimal or exponent spellings, a quoted string, null or true fall back to the 3540s default.
  struct Case {
    std::optional<std::string> expires_in;
    Clock::duration lifetime;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 3540s},
      {"3600", 3540s},
      {"61", 1s},
      {"60", 0s},
      {"30", 0s},
      {"0", 0s},
      {"-5", 3540s},
      {"3600.0", 3540s},
      {"3.6e3", 3540s},
      {R"("3600")", 3540s},
      {"null", 3540s},
      {"true", 3540s},
  };
  // Each case makes a fresh client but keeps the same hub, so expected token numbers count from
  // `before`, the hub's tally when the case starts.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expires_in.value_or("(absent)"));
    hub.set_expires_in(c.expires_in);
    HubClient client = make_client();
    const int before = hub.tokens_issued();
    ASSERT_TRUE(hub_access_token(client).token);
    // One millisecond short of the lifetime, the first token (before + 1) is reused with no new
    // issue; the last millisecond then lands exactly on the expiry.
    if (c.lifetime > 0s) {
      advance(c.lifetime - 1ms);
      EXPECT_EQ(*hub_access_token(client).token, loopback::Hub::token(before + 1)) << "still valid just before";
      EXPECT_EQ(hub.tokens_issued(), before + 1);
      advance(1ms);
    }
    // Used only while now is strictly before the expiry.
    EXPECT_EQ(*hub_access_token(client).token, loopback::Hub::token(before + 2));
    EXPECT_EQ(hub.tokens_issued(), before + 2);
  }
}

// Values at the top of the unsigned and signed 64-bit ranges must not overflow the expiry time
// point into the past: five years later on the fake clock, the first token is still reused.
TEST_F(HubClientTest, HugeLifetimeDoesNotWrapTheClock) {
  for (const char* huge : {"18446744073709551615", "9223372036854775807"}) {
    hub.set_expires_in(huge);
    HubClient client = make_client();
    const int before = hub.tokens_issued();
    ASSERT_TRUE(hub_access_token(client).token);
    advance(24h * 365 * 5);
    EXPECT_EQ(*hub_access_token(client).token, loopback::Hub::token(before + 1)) << huge;
  }
}

// Token answers that give no usable token.
TEST_F(HubClientTest, RefusedTokenRequests) {
  // The expected replies show the rules. A string "error" from the hub is kept, even when empty;
  // otherwise a string "message" is used. Anything else gives "Hub authentication failed
  // (status)." with that status: a status of 400 or above, HTML, a token that is no string, a
  // truncated body, a token holding CR LF, or a non-object.
  struct Case {
    const char* name;
    loopback::Handler answer;
    const char* reply;
  };
  const std::vector<Case> cases = {
      {"hub's error text", loopback::Handler([](auto&, auto& r) {
         r.send(401, R"({"error":"invalid_client","message":"ignored"})", "application/json");
       }),
       R"({"success":false,"error":"invalid_client","status":401})"},
      {"empty error text still wins", loopback::Handler([](auto&, auto& r) {
         r.send(401, R"({"error":"","message":"m"})", "application/json");
       }),
       R"({"success":false,"error":"","status":401})"},
      {"message when error is no text", loopback::Handler([](auto&, auto& r) {
         r.send(403, R"({"error":7,"message":"Client disabled."})", "application/json");
       }),
       R"({"success":false,"error":"Client disabled.","status":403})"},
      {"server error page", loopback::status(500, "Internal error"),
       R"({"success":false,"error":"Hub authentication failed (500).","status":500})"},
      {"HTML with 200", loopback::html_page(),
       R"({"success":false,"error":"Hub authentication failed (200).","status":200})"},
      {"token that is no text", loopback::json(R"({"access_token":42})"),
       R"({"success":false,"error":"Hub authentication failed (200).","status":200})"},
      {"token with a status of 400", loopback::Handler([](auto&, auto& r) {
         r.send(400, R"({"access_token":"abc"})", "application/json");
       }),
       R"({"success":false,"error":"Hub authentication failed (400).","status":400})"},
      {"body cut short", loopback::truncated(R"({"access_token":"abcdefgh","expires_in":3600})", 20),
       R"({"success":false,"error":"Hub authentication failed (200).","status":200})"},
      {"token with a line break (header injection)",
       loopback::json(R"({"access_token":"abc\r\nX-Injected: 1"})"),
       R"({"success":false,"error":"Hub authentication failed (200).","status":200})"},
      {"JSON array", loopback::json(R"(["access_token"])"),
       R"({"success":false,"error":"Hub authentication failed (200).","status":200})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Routing replaces the token handler for each case; the final check shows a refused exchange
    // leaves no cached token.
    hub.route("/auth/token", c.answer);
    HubClient client = make_client();
    HubToken t = hub_access_token(client);
    EXPECT_FALSE(t.token);
    EXPECT_EQ(compact(t.failure), c.reply);
    EXPECT_FALSE(client.token);
  }
}

TEST_F(HubClientTest, RedirectIsTheAnswerAndIsNotFollowed) {
  // A 3xx with a token is accepted (only 400 and above refuse); a redirect
  // is never followed, so the credentials go nowhere else.
  hub.route("/auth/token", [](auto&, auto& r) {
    r.send(302, R"({"access_token":"moved-token-1"})", "application/json", {"Location: /elsewhere"});
  });
  hub.server().route("/elsewhere", loopback::json(R"({"access_token":"elsewhere-token"})"));
  HubClient client = make_client();
  HubToken t = hub_access_token(client);
  ASSERT_TRUE(t.token);
  EXPECT_EQ(*t.token, "moved-token-1");
  hub.route("/auth/token", loopback::redirect("/elsewhere", 307));
  // Dropping the cached token forces a new exchange, which now meets a 307 with no token in its
  // body.
  client.token.reset();
  EXPECT_EQ(compact(hub_access_token(client).failure),
            R"({"success":false,"error":"Hub authentication failed (307).","status":307})");
  // Zero requests at the redirect target show the client never followed either redirect.
  EXPECT_EQ(hub.server().request_count("/elsewhere"), 0u);
}

TEST_F(HubClientTest, NoResponse) {
  // A transport failure has a fixed prefix followed by some description, and no "status" key; this
  // sets it apart from an HTTP error reply.
  auto unreachable = [](const Json& reply) {
    ASSERT_TRUE(reply.is_object());
    EXPECT_EQ(reply["success"], false);
    const std::string error = reply.value("error", "");
    EXPECT_EQ(error.rfind("Could not reach the hub API: ", 0), 0u) << error;
    EXPECT_GT(error.size(), std::string("Could not reach the hub API: ").size()) << "a description follows";
    EXPECT_FALSE(reply.contains("status"));
  };
  // A port nobody listens on.
  loopback::ClosedPort closed;
  const std::string closed_url = closed.url("/api");
  HubConfig config = parse_hub_env(hub.env_text());
  config.api_url = closed_url;
  HubClient client = make_client(config);
  unreachable(hub_access_token(client).failure);
  // The full request gives the same unreachable shape as the bare token call.
  unreachable(hub_request(client, "POST", "/ai/chat", {}, Json::object()));

  // An address without a scheme is not guessed at (it would go out as http).
  config.api_url = "127.0.0.1:" + std::to_string(hub.server().port()) + loopback::kHubApiPath;
  client = make_client(config);
  unreachable(hub_access_token(client).failure);
  // No request reached the scripted hub even though the scheme-less address names its port.
  EXPECT_EQ(hub.server().requests().size(), 0u);
}

TEST_F(HubClientTest, SecretNeverGoesOutOverPlainHttpToAnotherHost) {
  HubConfig config = parse_hub_env(hub.env_text());
  // Plain http to any host other than this computer is refused before anything is sent. That
  // includes a bare IP and a name that only begins with 127.0.0.1. The token call and a full
  // request return the same fixed failure reply.
  for (const char* url : {"http://hub.example/apps/api/v1", "http://10.0.0.7/api", "http://127.0.0.1.example/api"}) {
    config.api_url = url;
    HubClient client = make_client(config);
    Json expected =
        failure_reply("The hub API address must use https: the client credentials are not sent over plain http.");
    EXPECT_EQ(compact(hub_access_token(client).failure), compact(expected)) << url;
    EXPECT_EQ(compact(hub_request(client, "POST", "/ai/chat", {}, Json::object())), compact(expected)) << url;
  }
  // This computer is fine over http (the test hub is one).
  config.api_url = "http://localhost:" + std::to_string(hub.server().port()) + loopback::kHubApiPath;
  HubClient local = make_client(config);
  EXPECT_TRUE(hub_access_token(local).token) << compact(hub_access_token(local).failure);
}

TEST_F(HubClientTest, AuthenticatedRequestCarriesTokenAcceptBodyAndQuery) {
  HubClient client = make_client();
  hub.server().route(loopback::Hub::path("/search"), loopback::json(R"({"ok":1})"));
  // The query pairs include a space, reserved characters, non-ASCII text and an empty value, to
  // exercise encoding.
  Json reply = hub_request(client, "PUT", "/search", {{"q", "a b&c=d"}, {"lang", "é/ü"}, {"empty", ""}},
                           Json{{"k", Json::array({1, nullptr, "x"})}});
  EXPECT_EQ(compact(reply), R"({"ok":1,"success":true,"status":200})");
  auto sent = hub.requests("/search");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "PUT");
  // Pairs keep their given order. Values are percent-encoded as UTF-8: a space becomes %20, and &
  // = / are escaped. An empty value still appears as "name=".
  EXPECT_EQ(sent[0].query, "q=a%20b%26c%3Dd&lang=%C3%A9%2F%C3%BC&empty=");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer " + loopback::Hub::token(1));
  EXPECT_EQ(sent[0].header("accept"), "application/json");
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  EXPECT_EQ(sent[0].body, R"({"k":[1,null,"x"]})");

  // No body: no content type; the cached token is reused.
  hub_request(client, "GET", "/search", {}, std::nullopt);
  sent = hub.requests("/search");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].method, "GET");
  EXPECT_EQ(sent[1].query, "");
  EXPECT_EQ(sent[1].header("content-type"), "");
  EXPECT_EQ(sent[1].body, "");
  // Both requests used one token: the second found the cached token from the first.
  EXPECT_EQ(hub.tokens_issued(), 1);
}

// Every answer to the main request, as the page receives it.
TEST_F(HubClientTest, RepliesToTheMainRequest) {
  // The expected replies show the rules. An object reply gets "success" and "status" added. Any
  // other JSON value goes under "data". The hub's own boolean "success" is kept, while a
  // non-boolean one is replaced. An existing "status" keeps its position but takes the HTTP
  // status. An empty, HTML, invalid, trailing-text, non-UTF-8 or truncated body gives "Invalid hub
  // response (status)."; JSON with 500 or 302 keeps its body, with success false.
  struct Case {
    const char* name;
    loopback::Handler answer;
    const char* reply;
  };
  auto answer = [](int status, std::string body, std::string type = "application/json",
                   std::vector<std::string> headers = {}) {
    // Captures by copy, so the handler still holds its status, body and headers after this helper
    // returns.
    return loopback::Handler([=](auto&, auto& r) { r.send(status, body, type, headers); });
  };
  const std::vector<Case> cases = {
      {"object", answer(200, R"({"reply":"Amen."})"), R"({"reply":"Amen.","success":true,"status":200})"},
      {"array", answer(200, "[1,2]"), R"({"data":[1,2],"success":true,"status":200})"},
      {"string", answer(200, R"("hello")"), R"({"data":"hello","success":true,"status":200})"},
      {"null", answer(200, "null"), R"({"data":null,"success":true,"status":200})"},
      {"own success false", answer(200, R"({"success":false,"message":"Quota used up."})"),
       R"({"success":false,"message":"Quota used up.","status":200})"},
      {"own success not a boolean", answer(200, R"({"success":"no","status":null})"),
       R"({"success":true,"status":200})"},
      {"own status replaced in place", answer(201, R"({"status":"queued","id":4})"),
       R"({"status":201,"id":4,"success":true})"},
      {"empty 204", answer(204, ""), R"({"success":false,"error":"Invalid hub response (204).","status":204})"},
      {"500 with JSON", answer(500, R"({"error":"boom"})"), R"({"error":"boom","success":false,"status":500})"},
      {"500 page", loopback::status(500, "Internal error"),
       R"({"success":false,"error":"Invalid hub response (500).","status":500})"},
      {"HTML with 200", loopback::html_page(), R"({"success":false,"error":"Invalid hub response (200).","status":200})"},
      {"invalid JSON", answer(200, R"({"reply":)"),
       R"({"success":false,"error":"Invalid hub response (200).","status":200})"},
      {"JSON with trailing text", answer(200, R"({"a":1} x)"),
       R"({"success":false,"error":"Invalid hub response (200).","status":200})"},
      {"not UTF-8", answer(200, "{\"a\":\"\xff\"}"),
       R"({"success":false,"error":"Invalid hub response (200).","status":200})"},
      {"body cut short", loopback::truncated(R"({"reply":"Grace and peace to you."})", 12),
       R"({"success":false,"error":"Invalid hub response (200).","status":200})"},
      {"chunked", loopback::chunked(R"({"reply":"ok"})", 3), R"({"reply":"ok","success":true,"status":200})"},
      {"redirect not followed", answer(302, R"({"moved":true})", "application/json", {"Location: /x"}),
       R"({"moved":true,"success":false,"status":302})"},
  };
  // One client serves every case, and one token issued at the end shows that no reply here,
  // including the 500 and the 302, discards the cached token.
  HubClient client = make_client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hub.route("/ai/chat", c.answer);
    EXPECT_EQ(compact(hub_request(client, "POST", "/ai/chat", {}, Json::object())), c.reply);
  }
  EXPECT_EQ(hub.tokens_issued(), 1);
}

TEST_F(HubClientTest, SlowHubPastTheTimeLimit) {
  HubClient client = make_client();
  // The token first, with no limit: the limit below is then spent on the
  // one request each case is about, not on the token exchange before it.
  ASSERT_TRUE(hub_access_token(client).token);
  // Set only after the exchange, so the one-second limit applies to the calls below.
  client.http.timeout = 1s;
  // Headers and the first bytes at once, the rest long past the limit: the
  // reply is unreadable.
  hub.route("/ai/chat", [](auto&, loopback::Response& r) {
    // Content-Length promises 16 bytes, but only two arrive within the limit. The status is
    // already known, so the reply is the unreadable one with status 200, not the unreachable one.
    r.send_head(200, {"Content-Type: application/json", "Content-Length: 16"});
    if (r.write(R"({")") && r.pause(10s)) r.write(R"("reply":"late"})");
  });
  EXPECT_EQ(compact(hub_request(client, "POST", "/ai/chat", {}, Json::object())),
            R"({"success":false,"error":"Invalid hub response (200).","status":200})");
  // Nothing at all within the limit: no response.
  auto silent = [](auto&, loopback::Response& r) {
    if (r.pause(3s)) r.send(200, "{}", "application/json");
  };
  hub.route("/contact/purposes", silent);
  Json purposes = hub_get_public(client, "/contact/purposes");
  EXPECT_EQ(purposes.value("error", "").rfind("Could not reach the hub API: ", 0), 0u) << compact(purposes);
  hub.route("/auth/token", silent);
  client.token.reset();
  Json token = hub_access_token(client).failure;
  EXPECT_EQ(token.value("error", "").rfind("Could not reach the hub API: ", 0), 0u) << compact(token);
  EXPECT_FALSE(token.contains("status"));
}

TEST_F(HubClientTest, OversizedReplyIsUnreadable) {
  HubClient client = make_client();
  // kMaxHubBody characters of payload plus the JSON wrapping exceed the limit, so even well-formed
  // JSON is refused with the generic reply.
  std::string big = R"({"data":")" + std::string(kMaxHubBody, 'a') + R"("})";
  hub.route("/ai/chat", loopback::json(big));
  EXPECT_EQ(compact(hub_request(client, "POST", "/ai/chat", {}, Json::object())),
            R"({"success":false,"error":"Invalid hub response (200).","status":200})");
}

TEST_F(HubClientTest, RevokedTokenIsReplacedOnce) {
  HubClient client = make_client();
  ASSERT_EQ(hub_request(client, "POST", "/ai/chat", {}, Json{{"message", "one"}})["success"], true);
  // Every token becomes invalid, so the next request meets a 401 with the cached token(1).
  hub.revoke_all();
  Json second = hub_request(client, "POST", "/ai/chat", {}, Json{{"message", "two"}});
  EXPECT_EQ(second["success"], true) << compact(second);
  EXPECT_EQ(second["received"], (Json{{"message", "two"}}));
  auto chats = hub.requests("/ai/chat");
  // Three chats: the first call, the refused retry with token(1), and a single resend of the same
  // body with a freshly fetched token(2), which then stays cached.
  ASSERT_EQ(chats.size(), 3u);
  EXPECT_EQ(chats[1].header("authorization"), "Bearer " + loopback::Hub::token(1));
  EXPECT_EQ(chats[2].header("authorization"), "Bearer " + loopback::Hub::token(2));
  EXPECT_EQ(chats[2].body, R"({"message":"two"})");
  EXPECT_EQ(hub.tokens_issued(), 2);
  EXPECT_EQ(client.token->access_token, loopback::Hub::token(2));
}

TEST_F(HubClientTest, UnauthorizedWithAFreshTokenIsTheAnswer) {
  HubClient client = make_client();
  hub.route("/ai/chat", [](auto&, auto& r) { r.send(401, R"({"error":"Not allowed."})", "application/json"); });
  // A token obtained by this very request is not retried.
  EXPECT_EQ(compact(hub_request(client, "POST", "/ai/chat", {}, Json::object())),
            R"({"error":"Not allowed.","success":false,"status":401})");
  // The token was fetched during this same call, so the 401 is final and only one chat is sent.
  EXPECT_EQ(hub.request_count("/ai/chat"), 1u);
  // A cached token refused, then the fresh one refused too: one retry only.
  EXPECT_EQ(compact(hub_request(client, "POST", "/ai/chat", {}, Json::object())),
            R"({"error":"Not allowed.","success":false,"status":401})");
  // The cached token is refused, one fresh token is fetched and refused too: two more chats, three
  // in all, and a second token issued.
  EXPECT_EQ(hub.request_count("/ai/chat"), 3u);
  EXPECT_EQ(hub.tokens_issued(), 2);
  // The fresh token stays; other refusals (403) keep the token, as before.
  hub.route("/ai/chat", [](auto&, auto& r) { r.send(403, R"({"error":"No."})", "application/json"); });
  hub_request(client, "POST", "/ai/chat", {}, Json::object());
  // A 403 leaves the cached token in place, so no new token is issued.
  EXPECT_EQ(hub.tokens_issued(), 2);
  // The token request failing on the retry is the answer.
  hub.route("/ai/chat", [](auto&, auto& r) { r.send(401, R"({})", "application/json"); });
  // The 401 triggers a new exchange; that exchange failing with 503 becomes the reply instead of
  // the 401.
  hub.route("/auth/token", loopback::status(503, "down"));
  EXPECT_EQ(compact(hub_request(client, "POST", "/ai/chat", {}, Json::object())),
            R"({"success":false,"error":"Hub authentication failed (503).","status":503})");
}

TEST_F(HubClientTest, CredentialsEchoedByTheHubAreRedacted) {
  HubClient client = make_client();
  // Echoes the bearer header and the secret back in a top-level string and in a string nested
  // inside an array, to show redaction reaches every string in the reply.
  hub.route("/ai/chat", [](const loopback::Request& q, auto& r) {
    Json echo = {{"message", "You sent " + q.header("authorization") + " with " + loopback::kHubSecret},
                 {"nested", {{"list", Json::array({std::string(loopback::kHubSecret) + "!"})}}}};
    r.send(200, rt::to_compact(echo), "application/json");
  });
  Json reply = hub_request(client, "POST", "/ai/chat", {}, Json::object());
  EXPECT_FALSE(leaks(reply));
  // Only the credential is replaced; the "Bearer " scheme word before the token stays.
  EXPECT_EQ(reply["message"], "You sent Bearer [redacted] with [redacted]");
  EXPECT_EQ(reply["nested"]["list"][0], "[redacted]!");

  // Many echoes side by side, and one followed by the secret's own start: each
  // whole occurrence goes, left to right, and the partial tail stays.
  const std::string secret = loopback::kHubSecret;
  std::string many, many_redacted;
  // 2000 copies back to back check that many occurrences in one long string are each replaced.
  for (int i = 0; i < 2000; ++i) many += secret, many_redacted += "[redacted]";
  const std::string tail = secret.substr(0, secret.size() / 2);
  hub.route("/ai/chat", [&](auto&, auto& r) {
    r.send(200, rt::to_compact(Json{{"many", many}, {"prefix", "<" + secret + secret + tail + ">"}}),
           "application/json");
  });
  reply = hub_request(client, "POST", "/ai/chat", {}, Json::object());
  EXPECT_FALSE(leaks(reply));
  EXPECT_EQ(reply["many"], many_redacted);
  // Two whole copies followed by half of the secret: both whole copies become "[redacted]", and
  // the half is left as it was.
  EXPECT_EQ(reply["prefix"], "<[redacted][redacted]" + tail + ">");

  hub.route("/auth/token", [](auto&, auto& r) {
    r.send(401, rt::to_compact(Json{{"error", std::string("bad secret ") + loopback::kHubSecret}}),
           "application/json");
  });
  client.token.reset();
  // The failure from a refused token exchange is redacted too.
  Json refused = hub_access_token(client).failure;
  EXPECT_FALSE(leaks(refused));
  EXPECT_EQ(refused["error"], "bad secret [redacted]");
}

TEST_F(HubClientTest, NotConfiguredSendsNothing) {
  HubConfig config = parse_hub_env(hub.env_text());
  // With an empty secret the configuration counts as not configured, so both calls return the
  // fixed reply and the hub records no request at all.
  config.client_secret.clear();
  HubClient client = make_client(config);
  const std::string expected = compact(hub_not_configured_reply());
  EXPECT_EQ(compact(hub_access_token(client).failure), expected);
  EXPECT_EQ(compact(hub_request(client, "POST", "/ai/chat", {}, Json::object())), expected);
  EXPECT_EQ(hub.server().requests().size(), 0u);
}

TEST(HubReply, ReadingAResponse) {
  // A missing body is the invalid reply. Status 200 to 299 counts as success, while 199 and 300 do
  // not. A bare number goes under "data".
  EXPECT_EQ(rt::to_compact(read_hub_response(200, std::nullopt)),
            R"({"success":false,"error":"Invalid hub response (200).","status":200})");
  EXPECT_EQ(rt::to_compact(read_hub_response(299, R"({"success":true})")), R"({"success":true,"status":299})");
  EXPECT_EQ(rt::to_compact(read_hub_response(300, R"({})")), R"({"success":false,"status":300})");
  EXPECT_EQ(rt::to_compact(read_hub_response(199, R"({})")), R"({"success":false,"status":199})");
  EXPECT_EQ(rt::to_compact(read_hub_response(200, "3")), R"({"data":3,"success":true,"status":200})");
}

TEST(HubReply, MaskedClientId) {
  // An empty id gives JSON null. Up to twelve characters are kept whole, with an ellipsis always
  // added. Longer ids are cut to twelve characters, counted as code points: thirteen two-byte é
  // keep twelve.
  EXPECT_EQ(masked_client_id(""), nullptr);
  EXPECT_EQ(masked_client_id("abc"), "abc\u2026");
  EXPECT_EQ(masked_client_id("abcdefghijkl"), "abcdefghijkl\u2026");
  EXPECT_EQ(masked_client_id("abcdefghijklm"), "abcdefghijkl\u2026");
  // Characters, not bytes.
  EXPECT_EQ(masked_client_id("ééééééééééééé"), "éééééééééééé\u2026");
}

}  // namespace
}  // namespace lumarion
