/*
 * Checks how hub settings are read, both from env-style text passed straight to parse_hub_env and
 * from a hub.env file that load_hub_config finds in a directory. It also checks which fields
 * configured() requires, and that the status reply shows the addresses and slug but never the
 * secret. Every parse case compares all five fields; the app slug falls back to "lumarion-bible"
 * when unset or empty, and an unreadable file loads as an unconfigured hub.
 */
#include "hub.h"
#include "test_util.h"

#include <gtest/gtest.h>

namespace lumarion {
namespace {

struct Expected {
  std::string api_url, base_url, client_id, client_secret, app_slug;
};

void expect_config(const HubConfig& c, const Expected& e) {
  // Each field has its own EXPECT, so a failing case reports every mismatched field, not just the
  // first.
  EXPECT_EQ(c.api_url, e.api_url);
  EXPECT_EQ(c.base_url, e.base_url);
  EXPECT_EQ(c.client_id, e.client_id);
  EXPECT_EQ(c.client_secret, e.client_secret);
  EXPECT_EQ(c.app_slug, e.app_slug);
}

TEST(HubConfig, FileFormat) {
  // Traced from the table. Trailing slashes are trimmed from the API address. The base is the part
  // before "/apps/api" when that appears, and otherwise the API address itself; an explicit base
  // still wins. Keys are case-sensitive and match only after Unicode white space is trimmed.
  // Surrounding quotes are removed, while inner quotes and spaces stay. A byte-order mark makes
  // the first key unknown, and invalid UTF-8 anywhere empties the whole text.
  struct Case {
    const char* name;
    std::string text;
    Expected expected;
  } cases[] = {
      {"empty", "", {"", "", "", "", "lumarion-bible"}},
      {"base derived from the api address",
       "HUB_API_URL=https://hub.example/apps/api/v2///\n",
       {"https://hub.example/apps/api/v2", "https://hub.example", "", "", "lumarion-bible"}},
      {"base equals api without the marker", "HUB_API_URL=https://hub.example/api/\n",
       {"https://hub.example/api", "https://hub.example/api", "", "", "lumarion-bible"}},
      {"explicit base wins", "HUB_API_URL=https://a.example/apps/api/v1\nHUB_BASE_URL=https://b.example/\n",
       {"https://a.example/apps/api/v1", "https://b.example", "", "", "lumarion-bible"}},
      {"empty slug is the default", "HUB_APP_SLUG=\n", {"", "", "", "", "lumarion-bible"}},
      {"comments, blanks and lines without =",
       "  # HUB_CLIENT_ID=commented\n\n\tHUB_API_URL\nHUB_CLIENT_ID = id-1 \n",
       {"", "", "id-1", "", "lumarion-bible"}},
      {"only the first = splits", "HUB_CLIENT_ID=a=b\n", {"", "", "a=b", "", "lumarion-bible"}},
      {"last value wins", "HUB_CLIENT_ID=one\nHUB_CLIENT_ID=two\n", {"", "", "two", "", "lumarion-bible"}},
      {"crlf lines", "HUB_CLIENT_ID=id\r\nHUB_APP_SLUG=slug\r\n", {"", "", "id", "", "slug"}},
      {"no final line feed", "HUB_APP_SLUG=slug", {"", "", "", "", "slug"}},
      {"quotes stripped, inner quote and spaces kept",
       "HUB_CLIENT_ID=\"it's\"\nHUB_CLIENT_SECRET=' s p '\nHUB_APP_SLUG=\"'both'\"\n",
       {"", "", "it's", " s p ", "both"}},
      {"a hash after = is part of the value", "HUB_CLIENT_ID=abc#def\n", {"", "", "abc#def", "", "lumarion-bible"}},
      {"export prefix is not a known key", "export HUB_CLIENT_ID=x\n", {"", "", "", "", "lumarion-bible"}},
      {"keys are case-sensitive", "hub_client_id=x\n", {"", "", "", "", "lumarion-bible"}},
      {"byte-order mark hides the first key", "\xEF\xBB\xBFHUB_CLIENT_ID=x\nHUB_APP_SLUG=s\n",
       {"", "", "", "", "s"}},
      {"unicode white space trimmed", "\xC2\xA0HUB_CLIENT_ID\xE2\x80\x83=\xE3\x80\x80id\xC2\x85\n",
       {"", "", "id", "", "lumarion-bible"}},
      {"not utf-8 reads as empty", "HUB_CLIENT_ID=x\n\xFF\n", {"", "", "", "", "lumarion-bible"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_config(parse_hub_env(c.text), c.expected);
  }
}

TEST(HubConfig, ConfiguredNeedsAddressIdAndSecret) {
  // Each of these two lacks one required value, the secret or the address, so neither counts as
  // configured.
  EXPECT_FALSE(parse_hub_env("HUB_API_URL=https://h\nHUB_CLIENT_ID=i\n").configured());
  EXPECT_FALSE(parse_hub_env("HUB_CLIENT_ID=i\nHUB_CLIENT_SECRET=s\n").configured());
  EXPECT_TRUE(parse_hub_env("HUB_API_URL=https://h\nHUB_CLIENT_ID=i\nHUB_CLIENT_SECRET=s\n").configured());
}

TEST(HubConfig, StatusReplyNeverCarriesTheSecret) {
  testutil::TempDir dir;
  // An empty directory has no hub.env: not configured, null addresses and the default slug.
  EXPECT_EQ(rt::to_compact(hub_status_reply(load_hub_config(dir.path()))),
            R"({"configured":false,"apiUrl":null,"baseUrl":null,"appSlug":"lumarion-bible"})");

  testutil::write_file(dir / "hub.env",
                       "HUB_API_URL=https://hub.example/apps/api/v1\nHUB_CLIENT_ID=client-7\n"
                       "HUB_CLIENT_SECRET=s3cr3t-value\n");
  HubConfig config = load_hub_config(dir.path());
  std::string status = rt::to_compact(hub_status_reply(config));
  EXPECT_EQ(status,
            R"({"configured":true,"apiUrl":"https://hub.example/apps/api/v1","baseUrl":"https://hub.example",)"
            R"("appSlug":"lumarion-bible"})");
  // Beyond the exact text, no part of the secret appears anywhere in the status.
  EXPECT_EQ(status.find("s3cr3t"), std::string::npos);
  EXPECT_EQ(rt::to_compact(hub_not_configured_reply()),
            R"({"success":false,"error":"Hub API credentials are not configured for this app build."})");

  HubClient client = HubClient::create(config);
  // Creating a client fetches no token; the cache starts empty.
  EXPECT_FALSE(client.token);
}

TEST(HubConfig, UnreadableFileIsAnUnconfiguredHub) {
  testutil::TempDir dir;
  // A directory with the file's name cannot be read as a file, yet loading still returns defaults
  // rather than failing.
  std::filesystem::create_directories(dir / "hub.env");  // a folder, not a file
  HubConfig config = load_hub_config(dir.path());
  EXPECT_FALSE(config.configured());
  EXPECT_EQ(config.app_slug, "lumarion-bible");
}

}  // namespace
}  // namespace lumarion
