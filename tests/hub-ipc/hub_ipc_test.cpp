// The hub channels through lumarion-ipc as a child process (the real setup
// and dispatcher), with hub.env in its configuration folder pointing at a
// scripted hub on 127.0.0.1. The chat path answers by the question asked, so
// one run walks through every kind of answer.
#include "ipc_run.h"
#include "json.h"
#include "loopback_hub.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using rt::Json;
using namespace std::chrono_literals;

namespace {

using ipc_test::IpcRun;
using ipc_test::run_ipc;

// The async key is added only when true, so ordinary requests carry none.
Json request(int id, const std::string& channel, Json args = Json::array(), bool async = false) {
  Json r = {{"channel", channel}, {"args", std::move(args)}, {"id", id}};
  if (async) r["async"] = true;
  return r;
}

Json ask(int id, const std::string& question, bool async = false) {
  return request(id, "hub-ask-ai", Json::array({Json{{"question", question}}}), async);
}

// The home path is unique per test name and process id. It is cleared first so files from an
// earlier run cannot leak in. hub.env is written only for non-empty text, so an empty text gives a
// config folder with no file.
fs::path home_with_hub_env(const std::string& name, const std::string& env_text) {
  const fs::path home = fs::temp_directory_path() / ("lumarion-hub-ipc-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home / "config" / "com.lumarionsys.bibleapp2");
  if (!env_text.empty()) std::ofstream(home / "config" / "com.lumarionsys.bibleapp2" / "hub.env") << env_text;
  return home;
}

// An absent or rejected answer is recorded as a failure and gives null, so the comparisons that
// follow fail instead of reading a missing key.
Json reply_of(const IpcRun& run, int id) {
  const Json* line = run.line(id);
  if (!line) {
    ADD_FAILURE() << "no answer to request " << id;
    return nullptr;
  }
  if (!line->contains("reply")) {
    ADD_FAILURE() << "request " << id << " was rejected: " << rt::to_compact(*line);
    return nullptr;
  }
  return (*line)["reply"];
}

// Each output line is serialized and searched for the secret or the token marker, so any
// credential that reaches the output is caught.
bool names_a_credential(const IpcRun& run) {
  for (const Json& line : run.lines) {
    const std::string text = rt::to_compact(line);
    if (text.find(loopback::kHubSecret) != std::string::npos ||
        text.find(loopback::kHubTokenMarker) != std::string::npos)
      return true;
  }
  return false;
}

// The chat path scripted by the question: each names the answer it gets.
void script_chat(loopback::Hub& hub, std::atomic<bool>& revoked_once) {
  // The handler keeps hub and revoked_once by reference, so both must outlive every request to the
  // route. The question comes from the body's "message" and is empty when the body is not an
  // object or "message" is not a string.
  hub.route("/ai/chat", [&hub, &revoked_once](const loopback::Request& q, loopback::Response& r) {
    const Json body = loopback::body_json(q);
    const std::string question = body.is_object() && body["message"].is_string() ? body["message"].get<std::string>() : "";
    // exchange lets only the first "revoke" revoke the tokens, so the client's retry with a fresh
    // token can succeed.
    if (question == "revoke" && !revoked_once.exchange(true)) hub.revoke_all();
    // The check follows the revocation, so the revoking request itself gets a 401.
    if (!hub.authorized(q)) return r.send(401, R"({"error":"invalid_token"})", "application/json");
    if (question == "server error") return r.send(500, R"({"error":"The model is resting."})", "application/json");
    if (question == "html") return r.send(200, "<html><body>Sign in</body></html>", "text/html");
    if (question == "invalid json") return r.send(200, R"({"reply":"unfinished)", "application/json");
    if (question == "array") return r.send(200, R"(["Psalm 23","John 3:16"])", "application/json");
    if (question == "cut short") {
      // The response announces 400 bytes and sends fewer, so the client sees a body cut short.
      r.send_head(200, {"Content-Type: application/json", "Content-Length: 400"});
      r.write(R"({"reply":"The Lord is my)");
      return;
    }
    if (question == "slow") {
      // Past the (scaled) time limit before a byte is sent.
      if (r.pause(5s)) r.send(200, R"({"reply":"too late"})", "application/json");
      return;
    }
    if (question == "declined") return r.send(200, R"({"success":false,"message":"Ask about Scripture."})", "application/json");
    // The body is echoed under "received" so the tests can see exactly what the client sent.
    r.send(200, rt::to_compact(Json{{"reply", "Grace and peace."}, {"received", body}}), "application/json");
  });
}

TEST(HubIpc, EveryChannelAgainstTheLoopbackHub) {
  loopback::Hub hub;
  std::atomic<bool> revoked{false};
  script_chat(hub, revoked);
  const fs::path home = home_with_hub_env("channels", hub.env_text());
  const IpcRun run = run_ipc(home, {
                                       request(1, "get-hub-status"),
                                       request(2, "hub-contact-purposes"),
                                       ask(3, "What is grace?"),
                                       request(4, "hub-contact-submit",
                                               Json::array({Json{{"purpose", "feedback"},
                                                                 {"title", "Sunday"},
                                                                 {"message", "Thank you."}}})),
                                       request(5, "hub-test-auth"),
                                       request(6, "hub-ask-ai", Json::array({Json{{"message", "Hi"},
                                                                                  {"triggerKey", nullptr},
                                                                                  {"maxTokens", 64}}})),
                                       request(7, "get-app-info"),
                                   });
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  const std::string api = hub.api_url();

  EXPECT_EQ(rt::to_compact(reply_of(run, 1)),
            R"({"configured":true,"apiUrl":")" + api + R"(","baseUrl":")" + hub.server().base_url() +
                R"(","appSlug":"lumarion-bible"})");
  EXPECT_EQ(rt::to_compact(reply_of(run, 2)),
            R"({"purposes":[{"value":"feedback","label":"Feedback"},{"value":"bug","label":"Report a problem"}],"success":true,"status":200})");
  // An ask without a trigger key is sent with "ai.chat", and the fields not given are sent as
  // null.
  EXPECT_EQ(rt::to_compact(reply_of(run, 3)),
            R"({"reply":"Grace and peace.","received":{"message":"What is grace?","system":null,"history":null,"trigger_key":"ai.chat","max_tokens":null,"temperature":null},"success":true,"status":200})");
  EXPECT_EQ(rt::to_compact(reply_of(run, 4)), R"({"success":true,"message_id":"msg-1","email_sent":true,"status":200})");
  // Only a prefix of the client id is shown, ended by an ellipsis.
  EXPECT_EQ(rt::to_compact(reply_of(run, 5)),
            R"({"ok":true,"status":null,"error":null,"apiUrl":")" + api + R"(","clientId":"lumarion-tes…"})");
  // An explicit null trigger key stays null, and maxTokens is forwarded as max_tokens.
  EXPECT_EQ(rt::to_compact(reply_of(run, 6)["received"]),
            R"({"message":"Hi","system":null,"history":null,"trigger_key":null,"max_tokens":64,"temperature":null})");
  EXPECT_EQ(reply_of(run, 7)["hub"], reply_of(run, 1));

  // What the hub saw: one token for the first requests, a second from the
  // credential test, used by the request after it.
  auto tokens = hub.requests("/auth/token");
  // The first token serves the opening requests. hub-test-auth fetches a second one, which request
  // 6 then uses.
  ASSERT_EQ(tokens.size(), 2u);
  // The client id and secret travel in the body of the token request.
  EXPECT_EQ(tokens[0].body, R"({"client_id":"lumarion-test-client-01","client_secret":"hubsecret-Qx7vR2mZ9k"})");
  // The contact purposes are fetched without an authorization header.
  EXPECT_EQ(hub.requests("/contact/purposes")[0].header("authorization"), "");
  EXPECT_EQ(hub.requests("/contact/submit")[0].body, R"({"purpose":"feedback","title":"Sunday","message":"Thank you."})");
  auto chats = hub.requests("/ai/chat");
  ASSERT_EQ(chats.size(), 2u);
  EXPECT_EQ(chats[0].header("authorization"), "Bearer " + loopback::Hub::token(1));
  EXPECT_EQ(chats[1].header("authorization"), "Bearer " + loopback::Hub::token(2));
  EXPECT_FALSE(names_a_credential(run));
  fs::remove_all(home);
}

TEST(HubIpc, EveryFailureReply) {
  loopback::Hub hub;
  std::atomic<bool> revoked{false};
  script_chat(hub, revoked);
  const fs::path home = home_with_hub_env("failures", hub.env_text());
  // A tenth of the time limit (1.5 s) keeps the slow case short.
  const IpcRun run = run_ipc(home,
                             {
                                 ask(1, "server error"),
                                 ask(2, "html"),
                                 ask(3, "invalid json"),
                                 ask(4, "cut short"),
                                 ask(5, "slow"),
                                 ask(6, "array"),
                                 ask(7, "declined"),
                                 ask(8, "revoke"),
                                 ask(9, "after"),
                             },
                             {"LUMARION_TIME_SCALE=10"});
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  auto reply = [&](int id) { return rt::to_compact(reply_of(run, id)); };
  EXPECT_EQ(reply(1), R"({"error":"The model is resting.","success":false,"status":500})");
  // An HTML body, broken JSON and a cut-short body all give the same invalid-response error with
  // the status 200.
  EXPECT_EQ(reply(2), R"({"success":false,"error":"Invalid hub response (200).","status":200})");
  EXPECT_EQ(reply(3), R"({"success":false,"error":"Invalid hub response (200).","status":200})");
  EXPECT_EQ(reply(4), R"({"success":false,"error":"Invalid hub response (200).","status":200})");
  const Json slow = reply_of(run, 5);
  EXPECT_EQ(slow["success"], false);
  // rfind with position 0 tests whether the error starts with this prefix. No status is present
  // because no response arrived.
  EXPECT_EQ(slow.value("error", "").rfind("Could not reach the hub API: ", 0), 0u) << rt::to_compact(slow);
  EXPECT_FALSE(slow.contains("status"));
  // A JSON array from the hub is placed under "data".
  EXPECT_EQ(reply(6), R"({"data":["Psalm 23","John 3:16"],"success":true,"status":200})");
  // A refusal from the hub is passed on with its message and status.
  EXPECT_EQ(reply(7), R"({"success":false,"message":"Ask about Scripture.","status":200})");
  // A revoked token: refused once, then a fresh token and the same request again.
  EXPECT_EQ(reply_of(run, 8)["success"], true);
  EXPECT_EQ(reply_of(run, 9)["success"], true);
  EXPECT_EQ(hub.tokens_issued(), 2);
  auto chats = hub.requests("/ai/chat");
  // There are nine asks plus one retry of "revoke", which makes ten chats.
  ASSERT_EQ(chats.size(), 10u);
  // chats[7] is the first "revoke" attempt, made with token 1. chats[8] is its retry with token 2
  // and the same body.
  EXPECT_EQ(chats[7].header("authorization"), "Bearer " + loopback::Hub::token(1));
  EXPECT_EQ(chats[8].header("authorization"), "Bearer " + loopback::Hub::token(2));
  EXPECT_EQ(chats[8].body, chats[7].body);
  EXPECT_FALSE(names_a_credential(run));
  fs::remove_all(home);
}

TEST(HubIpc, CallsInParallelMeetInTheHubLock) {
  loopback::Hub hub;
  // inside counts the handlers running at the same moment, and most records the highest such
  // count.
  std::atomic<int> inside{0}, most{0};
  hub.route("/ai/chat", [&](const loopback::Request& q, loopback::Response& r) {
    const int now = ++inside;
    int seen = most.load();
    // On failure compare_exchange_weak reloads seen. The loop ends once most holds a value at
    // least as large as now.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    // The pause widens the window in which overlapping calls would be counted.
    r.pause(50ms);
    --inside;
    if (!hub.authorized(q)) return r.send(401, "{}", "application/json");
    r.send(200, R"({"reply":"ok"})", "application/json");
  });
  const fs::path home = home_with_hub_env("parallel", hub.env_text());
  std::vector<Json> requests;
  for (int i = 1; i <= 6; ++i) requests.push_back(ask(i, "q" + std::to_string(i), true));
  requests.push_back(request(7, "get-hub-status", Json::array(), true));
  const IpcRun run = run_ipc(home, requests);
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(reply_of(run, i)["success"], true) << i;
  EXPECT_EQ(reply_of(run, 7)["configured"], true);
  // A maximum of 1 means the six async asks reached the hub one at a time and shared one token.
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(hub.tokens_issued(), 1);
  fs::remove_all(home);
}

TEST(HubIpc, UnconfiguredAndPlainHttpHubs) {
  const std::string not_configured =
      R"({"success":false,"error":"Hub API credentials are not configured for this app build."})";
  // Empty text leaves the config folder without a hub.env, so the hub is unconfigured.
  const fs::path bare = home_with_hub_env("bare", "");
  const IpcRun none = run_ipc(bare, {request(1, "get-hub-status"), request(2, "hub-contact-purposes"), ask(3, "x"),
                                     request(4, "hub-contact-submit"), request(5, "hub-test-auth")});
  EXPECT_EQ(rt::to_compact(reply_of(none, 1)),
            R"({"configured":false,"apiUrl":null,"baseUrl":null,"appSlug":"lumarion-bible"})");
  EXPECT_EQ(rt::to_compact(reply_of(none, 2)), not_configured);
  EXPECT_EQ(rt::to_compact(reply_of(none, 3)), not_configured);
  EXPECT_EQ(rt::to_compact(reply_of(none, 4)), not_configured);
  EXPECT_EQ(rt::to_compact(reply_of(none, 5)),
            R"({"ok":false,"status":null,"error":"Hub API credentials are not configured for this app build.","apiUrl":null,"clientId":null})");
  fs::remove_all(bare);

  // Plain http to a host other than this one: the secret stays home.
  const fs::path remote = home_with_hub_env(
      "remote", std::string("HUB_API_URL=http://hub.invalid/apps/api/v1\nHUB_CLIENT_ID=abc\nHUB_CLIENT_SECRET=") +
                    loopback::kHubSecret + "\n");
  // Both the credential test and an ask are refused before any request is made, and the secret
  // must appear in no output line.
  const IpcRun plain = run_ipc(remote, {request(1, "hub-test-auth"), ask(2, "x")});
  const std::string refused = "The hub API address must use https: the client credentials are not sent over plain http.";
  EXPECT_EQ(rt::to_compact(reply_of(plain, 1)),
            R"({"ok":false,"status":null,"error":")" + refused + R"(","apiUrl":"http://hub.invalid/apps/api/v1","clientId":"abc…"})");
  EXPECT_EQ(rt::to_compact(reply_of(plain, 2)), R"({"success":false,"error":")" + refused + R"("})");
  EXPECT_FALSE(names_a_credential(plain));
  fs::remove_all(remote);
}

}  // namespace
