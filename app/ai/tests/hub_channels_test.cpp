// The hub channels through the real setup and dispatcher (headless shell),
// with hub.env pointing at a scripted hub on 127.0.0.1: the exact bodies
// sent, the credential test, the lock that lets one exchange run at a time.
#include "core_fixture.h"
#include "hub.h"
#include "loopback_hub.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using coretest::CoreApp;
using coretest::Reply;
using lumarion::Json;
using namespace std::chrono_literals;

Json parse(const char* text) { return Json::parse(text); }
std::string compact(const Json& v) { return rt::to_compact(v); }

// The constructor writes hub.env before SetUp starts the app, so start-up reads the loopback hub's
// address and credentials. Setup-time starting is turned off to allow this.
class HubChannels : public CoreApp {
 protected:
  HubChannels() {
    start_in_setup_ = false;
    // The hub member is built before this body runs, so its address is ready to write.
    testutil::write_file(folders.config_dir() / "hub.env", hub.env_text());
  }
  void SetUp() override { start(); }

  loopback::Hub hub;
};

// The cases trace the mapping to /ai/chat. Only a first element that is an object counts. question
// replaces message even when null. triggerKey beats trigger_key, and a null one is sent as null.
// maxTokens is sent as max_tokens.
TEST_F(HubChannels, AskAiBodies) {
  struct Case {
    const char* args;
    const char* body;
  };
  const std::vector<Case> cases = {
      {"[]", R"({"message":"","system":null,"history":null,"trigger_key":"ai.chat","max_tokens":null,"temperature":null})"},
      {"[{}]", R"({"message":"","system":null,"history":null,"trigger_key":"ai.chat","max_tokens":null,"temperature":null})"},
      {R"([{"message":"Who wrote Hebrews?"}])",
       R"({"message":"Who wrote Hebrews?","system":null,"history":null,"trigger_key":"ai.chat","max_tokens":null,"temperature":null})"},
      {R"([{"message":"m","question":"q"}])",
       R"({"message":"q","system":null,"history":null,"trigger_key":"ai.chat","max_tokens":null,"temperature":null})"},
      {R"([{"question":null,"message":"m"}])",
       R"({"message":null,"system":null,"history":null,"trigger_key":"ai.chat","max_tokens":null,"temperature":null})"},
      {R"([{"triggerKey":null}])",
       R"({"message":"","system":null,"history":null,"trigger_key":null,"max_tokens":null,"temperature":null})"},
      {R"([{"triggerKey":"notes.recap","trigger_key":"ignored"}])",
       R"({"message":"","system":null,"history":null,"trigger_key":"notes.recap","max_tokens":null,"temperature":null})"},
      // Every value goes as the page sent it, whatever its type; unknown keys stay home.
      {R"([{"question":{"q":1},"system":"Be brief.","history":[{"role":"user","content":"hi"}],"maxTokens":"256","temperature":0.2,"extra":1}])",
       R"({"message":{"q":1},"system":"Be brief.","history":[{"role":"user","content":"hi"}],"trigger_key":"ai.chat","max_tokens":"256","temperature":0.2})"},
      {R"([["question","x"]])",
       R"({"message":"","system":null,"history":null,"trigger_key":"ai.chat","max_tokens":null,"temperature":null})"},
      {R"(["Who?"])",
       R"({"message":"","system":null,"history":null,"trigger_key":"ai.chat","max_tokens":null,"temperature":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // Requests pile up across the cases, so each case compares against the count taken before its
    // call.
    const std::size_t before = hub.request_count("/ai/chat");
    Json reply = value_of("hub-ask-ai", parse(c.args));
    EXPECT_EQ(reply["success"], true) << compact(reply);
    EXPECT_EQ(reply["reply"], "Grace and peace.");
    auto sent = hub.requests("/ai/chat");
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back().body, c.body);
    // The reply carries the body back under "received", so this checks the parsed body too, not
    // just the raw bytes.
    EXPECT_EQ(compact(reply["received"]), c.body);
  }
  // All ten cases share one token: it is fetched once and reused.
  EXPECT_EQ(hub.tokens_issued(), 1);
}

TEST_F(HubChannels, ContactForm) {
  Json purposes = value_of("hub-contact-purposes");
  EXPECT_EQ(compact(purposes),
            R"({"purposes":[{"value":"feedback","label":"Feedback"},{"value":"bug","label":"Report a problem"}],"success":true,"status":200})");
  auto sent = hub.requests("/contact/purposes");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  // An empty authorization header shows the purposes request went out without a token.
  EXPECT_EQ(sent[0].header("authorization"), "");
  EXPECT_EQ(sent[0].header("accept"), "application/json");
  EXPECT_EQ(hub.tokens_issued(), 0) << "the purposes need no token";

  // A bare list arrives under "data".
  hub.route("/contact/purposes", loopback::json(R"([{"key":"prayer","name":"Prayer request"}])"));
  EXPECT_EQ(compact(value_of("hub-contact-purposes")),
            R"({"data":[{"key":"prayer","name":"Prayer request"}],"success":true,"status":200})");

  struct Case {
    const char* args;
    const char* body;
  };
  // The body always has purpose, title and message, null when absent. Other keys such as email are
  // dropped, and a value of any type, like the number title, goes through unchanged.
  for (const Case& c : std::vector<Case>{
           {"[]", R"({"purpose":null,"title":null,"message":null})"},
           {R"([{"message":"Thanks!","purpose":"feedback","title":"Sunday","email":"x@y"}])",
            R"({"purpose":"feedback","title":"Sunday","message":"Thanks!"})"},
           {R"([{"purpose":null,"title":7}])", R"({"purpose":null,"title":7,"message":null})"},
       }) {
    SCOPED_TRACE(c.args);
    Json reply = value_of("hub-contact-submit", parse(c.args));
    EXPECT_EQ(compact(reply), R"({"success":true,"message_id":"msg-1","email_sent":true,"status":200})");
    sent = hub.requests("/contact/submit");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().body, c.body);
    // Token 1 is the only one issued in this test, reused for every submission.
    EXPECT_EQ(sent.back().header("authorization"), "Bearer " + loopback::Hub::token(1));
  }

  // The hub's refusal passes through with its own keys.
  hub.route("/contact/submit", [](auto&, auto& r) {
    r.send(422, R"({"success":false,"error":"Message is required.","field":"message"})", "application/json");
  });
  EXPECT_EQ(compact(value_of("hub-contact-submit")),
            R"({"success":false,"error":"Message is required.","field":"message","status":422})");
}

TEST_F(HubChannels, TestAuthAlwaysRequestsAFreshToken) {
  // Only a masked client id is returned, ending in an ellipsis.
  const std::string masked = std::string("lumarion-tes") + "\u2026";
  const std::string expected = R"({"ok":true,"status":null,"error":null,"apiUrl":")" + hub.api_url() +
                               R"(","clientId":")" + masked + R"("})";
  EXPECT_EQ(compact(value_of("hub-test-auth")), expected);
  EXPECT_EQ(compact(value_of("hub-test-auth")), expected);
  // Each credential test fetches a new token even while one is cached, hence two.
  EXPECT_EQ(hub.tokens_issued(), 2);
  value_of("hub-ask-ai", parse(R"([{"question":"q"}])"));
  EXPECT_EQ(hub.tokens_issued(), 2);
  // The chat call after the tests reuses the second token rather than fetching a third.
  EXPECT_EQ(hub.requests("/ai/chat").back().header("authorization"), "Bearer " + loopback::Hub::token(2));

  hub.route("/auth/token", [](auto&, auto& r) { r.send(401, R"({"error":"invalid_client"})", "application/json"); });
  EXPECT_EQ(compact(value_of("hub-test-auth")),
            R"({"ok":false,"status":401,"error":"invalid_client","apiUrl":")" + hub.api_url() + R"(","clientId":")" +
                masked + R"("})");
  // The refused test emptied the cache: the next request asks again.
  Json ask = value_of("hub-ask-ai");
  // The 401 comes from the token request, and chat is never called, so the chat count stays at the
  // single earlier call.
  EXPECT_EQ(compact(ask), R"({"success":false,"error":"invalid_client","status":401})");
  EXPECT_EQ(hub.request_count("/ai/chat"), 1u);

  hub.route("/auth/token", loopback::html_page());
  // A 200 answer that is not a token still counts as failed authentication and carries its status
  // in the message.
  EXPECT_EQ(value_of("hub-test-auth")["error"], "Hub authentication failed (200).");
}

// Calls on the hub meet in its lock: one exchange at a time, one token.
TEST_F(HubChannels, OneExchangeAtATime) {
  // inside counts handlers running now; most keeps the highest value seen across both routes.
  std::atomic<int> inside{0}, most{0};
  auto counting = [&](const char* body) {
    return loopback::Handler([&, body](auto&, loopback::Response& r) {
      const int now = ++inside;
      int seen = most.load();
      // On failure compare_exchange_weak reloads seen, so the loop ends once most is at least now.
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      // The pause keeps each handler inside long enough for an overlapping call to raise inside to
      // 2.
      r.pause(60ms);
      --inside;
      r.send(200, body, "application/json");
    });
  };
  hub.route("/ai/chat", counting(R"({"reply":"ok"})"));
  hub.route("/contact/submit", counting(R"({"success":true})"));
  std::vector<std::future<Reply>> calls;
  for (int i = 0; i < 6; ++i)
    calls.push_back(std::async(std::launch::async, [this, i] {
      // Even indexes submit contact forms and odd ones ask the AI: three calls on each route, all
      // behind the same lock.
      return call(i % 2 ? "hub-ask-ai" : "hub-contact-submit", Json::array({Json{{"message", i}}}));
    }));
  for (auto& c : calls) {
    Reply r = c.get();
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value["success"], true) << compact(r.value);
  }
  // A peak of 1 across both routes shows that no two exchanges overlapped.
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(hub.tokens_issued(), 1) << "the first exchange fetched the token; the others waited and reused it";
  EXPECT_EQ(hub.request_count("/ai/chat") + hub.request_count("/contact/submit"), 6u);
}

// get-hub-status waits behind the running exchange; get-app-info (the About
// page, the splash) answers at once from the status known since start-up,
// with three submissions held by the hub.
TEST_F(HubChannels, StatusWaitsForTheRunningExchangeAndAppInfoDoesNot) {
  // The submit handler waits on this promise, so the submissions stay held until the test releases
  // them.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> answering{false};
  hub.route("/contact/submit", [&answering, released](auto&, loopback::Response& r) {
    released.wait();
    answering = true;
    r.send(200, R"({"success":true})", "application/json");
  });
  std::vector<std::future<Reply>> submits;
  for (int i = 0; i < 3; ++i)
    submits.push_back(std::async(std::launch::async, [&] { return call("hub-contact-submit", parse(R"([{"message":"hi"}])")); }));
  // One submission is at the hub and holds the lock; the other two wait for it.
  for (int i = 0; i < 500 && (hub.request_count("/contact/submit") == 0 || shared().hub_client->mutex().waiters() < 2); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(hub.request_count("/contact/submit"), 1u);
  ASSERT_EQ(shared().hub_client->mutex().waiters(), 2u);

  auto asked = std::async(std::launch::async, [&] { return call("get-app-info"); });
  // The hub is released before failing so that the waiting submissions and their async threads can
  // finish instead of hanging the test.
  if (asked.wait_for(30s) != std::future_status::ready) {
    release.set_value();
    FAIL() << "get-app-info waited for the hub";
  }
  Reply info = asked.get();
  ASSERT_TRUE(info.ok) << info.error;
  // No submission was answered yet, so app info did not pass through the hub lock.
  EXPECT_FALSE(answering.load());

  auto status = std::async(std::launch::async, [&] {
    Reply r = call("get-hub-status");
    // answering is read when the status call returns, to show it finished only after a submission
    // was answered.
    return std::make_pair(r, answering.load());
  });
  // The third waiter is the status call, queued behind the two waiting submissions.
  for (int i = 0; i < 500 && shared().hub_client->mutex().waiters() < 3; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(shared().hub_client->mutex().waiters(), 3u) << "the status waits behind the submissions";
  release.set_value();

  for (auto& submit : submits) EXPECT_EQ(submit.get().value["success"], true);
  auto [s, s_after] = status.get();
  ASSERT_TRUE(s.ok) << s.error;
  EXPECT_TRUE(s_after);
  const std::string base = hub.server().base_url();
  EXPECT_EQ(compact(s.value), R"({"configured":true,"apiUrl":")" + hub.api_url() + R"(","baseUrl":")" + base +
                                  R"(","appSlug":"lumarion-bible"})");
  // The About data's hub entry must match the status the hub lock guards.
  EXPECT_EQ(info.value["hub"], s.value);
}

// The program's end stops an exchange the hub holds, well before the time
// limit would.
TEST_F(HubChannels, TheProgramsEndStopsAnExchangeTheHubHolds) {
  // The handler holds the only submission until released, so only the stop signal can end the call
  // early.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  hub.route("/contact/submit", [released](auto&, loopback::Response& r) {
    released.wait();
    r.send(200, R"({"success":true})", "application/json");
  });
  auto submit = std::async(std::launch::async, [&] { return call("hub-contact-submit", parse(R"([{"message":"hi"}])")); });
  for (int i = 0; i < 500 && hub.request_count("/contact/submit") == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(hub.request_count("/contact/submit"), 1u);
  app->shut_down();
  // Waiting half the hub time limit tells a stop-driven end apart from the time-out.
  const auto ended = submit.wait_for(lumarion::kHubTimeLimit / 2);
  // Released after the wait either way, so the hub's handler thread can finish.
  release.set_value();
  ASSERT_EQ(ended, std::future_status::ready) << "the exchange waited for the hub";
  Reply r = submit.get();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value["success"], false) << compact(r.value);
  // The stopped exchange still answers as a normal reply, with success false and a message
  // containing "cancelled".
  EXPECT_NE(compact(r.value).find("cancelled"), std::string::npos) << compact(r.value);
}

class HubChannelsNotConfigured : public CoreApp {
 protected:
  // Without a secret the client counts as not configured, even though an address and an id are
  // present.
  HubChannelsNotConfigured() {
    start_in_setup_ = false;
    // An address and an id, but no secret.
    testutil::write_file(folders.config_dir() / "hub.env",
                         "HUB_API_URL=" + hub.api_url() + "\nHUB_CLIENT_ID=abc\n");
  }
  void SetUp() override { start(); }
  loopback::Hub hub;
};

TEST_F(HubChannelsNotConfigured, EveryChannelAnswersWithoutSending) {
  const std::string not_configured =
      R"({"success":false,"error":"Hub API credentials are not configured for this app build."})";
  for (const char* channel : {"hub-ask-ai", "hub-contact-purposes", "hub-contact-submit"}) {
    // The same refusal comes from each channel, whatever the arguments.
    EXPECT_EQ(compact(value_of(channel, parse(R"([{"message":"x"}])"))), not_configured) << channel;
  }
  EXPECT_EQ(compact(value_of("hub-test-auth")),
            R"({"ok":false,"status":null,"error":"Hub API credentials are not configured for this app build.","apiUrl":")" +
                hub.api_url() + R"(","clientId":"abc…"})");
  EXPECT_EQ(value_of("get-hub-status")["configured"], false);
  // No request reached the hub, not even for a token.
  EXPECT_TRUE(hub.server().requests().empty());
}

}  // namespace
