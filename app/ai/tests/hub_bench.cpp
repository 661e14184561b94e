// Figures for the hub client on 127.0.0.1: a reply at the 16 MiB cap that
// echoes the client secret throughout, beside one of the same size that
// echoes nothing. The difference is the redaction. Prints timings; asserts
// only that the work happened.
#include "hub.h"
#include "loopback_hub.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace lumarion {
namespace {

using Clock = std::chrono::steady_clock;

TEST(HubBench, RedactingASixteenMebibyteReply) {
  loopback::Hub hub;
  const std::string secret = loopback::kHubSecret;
  // Just under the cap once wrapped as {"error":"..."}.
  const std::size_t size = kMaxHubBody - 64;
  std::string echoes;
  while (echoes.size() + secret.size() <= size) echoes += secret;
  const std::string plain(echoes.size(), 'x');
  hub.route("/echoes", [&](auto&, loopback::Response& r) { r.send(500, rt::to_compact(Json{{"error", echoes}}), "application/json"); });
  hub.route("/plain", [&](auto&, loopback::Response& r) { r.send(500, rt::to_compact(Json{{"error", plain}}), "application/json"); });

  HubClient client = HubClient::create(parse_hub_env(hub.env_text()));
  ASSERT_TRUE(hub_access_token(client).token);
  auto timed = [&](const char* path, Json& reply) {
    double best = 1e300;
    for (int i = 0; i < 3; ++i) {
      const auto t0 = Clock::now();
      reply = hub_request(client, "GET", path, {}, std::nullopt);
      best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return best;
  };
  Json with, without;
  const double echoed_ms = timed("/echoes", with);
  const double plain_ms = timed("/plain", without);
  ASSERT_EQ(with["error"].get_ref<const std::string&>().find(secret), std::string::npos);
  ASSERT_EQ(without["error"], plain);
  std::printf("hub reply of %.1f MiB, best of 3: %zu echoes of the secret %.1f ms, no echo %.1f ms, "
              "redaction about %.1f ms\n",
              static_cast<double>(echoes.size()) / (1 << 20), echoes.size() / secret.size(), echoed_ms, plain_ms,
              echoed_ms - plain_ms);
}

}  // namespace
}  // namespace lumarion
