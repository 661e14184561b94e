// The hub channels: AI chat, the contact form, the credential test and the
// hub status. Each takes the hub lock first and lets go once its reply is
// complete, so hub calls run one at a time in arrival order and share one
// token. None of them rejects a call: every failure travels in the reply.
#include "hub.h"
#include "ipc.h"
#include "shared.h"

namespace lumarion {
namespace {

// A payload member copied as it stands (any JSON type, null included), or
// nothing when the payload is no object or lacks it.
const Json* member(const Json& payload, const char* key) {
  if (!payload.is_object()) return nullptr;
  auto it = payload.find(key);
  return it == payload.end() ? nullptr : &*it;
}

Json member_or(const Json& payload, const char* key, Json fallback) {
  const Json* value = member(payload, key);
  return value ? *value : std::move(fallback);
}

ChannelReply hub_ask_ai(const Call& call) {
  auto hub = call.shared.hub_client->lock();
  const Json& p = call.payload();
  const Json* question = member(p, "question");
  Json body = Json::object();
  body["message"] = question ? *question : member_or(p, "message", "");
  body["system"] = member_or(p, "system", nullptr);
  body["history"] = member_or(p, "history", nullptr);
  body["trigger_key"] = member_or(p, "triggerKey", "ai.chat");
  body["max_tokens"] = member_or(p, "maxTokens", nullptr);
  body["temperature"] = member_or(p, "temperature", nullptr);
  return hub_request(*hub, "POST", "/ai/chat", {}, body);
}

ChannelReply hub_contact_purposes(const Call& call) {
  auto hub = call.shared.hub_client->lock();
  if (!hub->config.configured()) return hub_not_configured_reply();
  return hub_get_public(*hub, "/contact/purposes");
}

ChannelReply hub_contact_submit(const Call& call) {
  auto hub = call.shared.hub_client->lock();
  const Json& p = call.payload();
  Json body = Json::object();
  for (const char* key : {"purpose", "title", "message"}) body[key] = member_or(p, key, nullptr);
  return hub_request(*hub, "POST", "/contact/submit", {}, body);
}

ChannelReply hub_test_auth(const Call& call) {
  auto hub = call.shared.hub_client->lock();
  hub->token.reset();  // so that a token is really requested
  HubToken token = hub_access_token(*hub);
  const Json& failure = token.failure;
  Json reply = Json::object();
  reply["ok"] = token.token.has_value();
  reply["status"] = token.token ? Json(nullptr) : member_or(failure, "status", nullptr);
  reply["error"] = token.token ? Json(nullptr) : member_or(failure, "error", nullptr);
  reply["apiUrl"] = hub->config.api_url.empty() ? Json(nullptr) : Json(hub->config.api_url);
  reply["clientId"] = masked_client_id(hub->config.client_id);
  return reply;
}

ChannelReply get_hub_status(const Call& call) {
  auto hub = call.shared.hub_client->lock();
  return hub_status_reply(hub->config);
}

}  // namespace

void register_hub_channels(ChannelTable& table) {
  table.add("hub-ask-ai", hub_ask_ai);
  table.add("hub-contact-purposes", hub_contact_purposes);
  table.add("hub-contact-submit", hub_contact_submit);
  table.add("hub-test-auth", hub_test_auth);
  table.add("get-hub-status", get_hub_status);
}

}  // namespace lumarion
