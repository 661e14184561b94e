#include "hub.h"

#include "ipc.h"

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>

namespace lumarion {

namespace {

// Decodes one UTF-8 sequence at text[i]; returns its length, 0 when invalid.
std::size_t decode_utf8(std::string_view text, std::size_t i, char32_t& cp) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b0 = byte(i);
  std::size_t len;
  char32_t min;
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
  if (i + len > text.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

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
  char32_t cp;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t n = decode_utf8(text, start, cp);
    if (!is_white_space(cp)) break;
    start += n;
  }
  std::size_t end = start;  // one past the last character that is not white space
  for (std::size_t i = start; i < text.size();) {
    std::size_t n = decode_utf8(text, i, cp);
    i += n;
    if (!is_white_space(cp)) end = i;
  }
  return text.substr(start, end - start);
}

std::string_view strip_char(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

std::string strip_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

Json text_or_null(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

}  // namespace

bool HubConfig::configured() const {
  return !api_url.empty() && !client_id.empty() && !client_secret.empty();
}

HubConfig parse_hub_env(std::string_view text) {
  std::map<std::string, std::string, std::less<>> values;
  if (valid_utf8(text)) {
    std::size_t pos = 0;
    while (pos <= text.size()) {
      std::size_t eol = text.find('\n', pos);
      std::string_view line = text.substr(pos, eol == std::string_view::npos ? text.size() - pos : eol - pos);
      pos = eol == std::string_view::npos ? text.size() + 1 : eol + 1;
      line = trim_white_space(line);
      if (line.empty() || line.front() == '#') continue;
      std::size_t eq = line.find('=');
      if (eq == std::string_view::npos) continue;
      std::string_view key = trim_white_space(line.substr(0, eq));
      std::string_view value = trim_white_space(line.substr(eq + 1));
      value = strip_char(strip_char(value, '"'), '\'');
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
  std::ifstream in(folder / "hub.env", std::ios::binary);
  if (!in) return parse_hub_env({});
  std::ostringstream text;
  text << in.rdbuf();
  return parse_hub_env(text.str());
}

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

HubClient HubClient::create(HubConfig config) { return HubClient{std::move(config), std::nullopt}; }

}  // namespace lumarion
