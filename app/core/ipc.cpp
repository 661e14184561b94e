/*
 * Routes the page's ipc calls to channel handlers and supplies helpers those handlers share.
 * channel_table builds the table once from each subsystem's register function. ipc checks the
 * payload, and dispatch looks the name up, falling back to the stub replies and then to the
 * unserved message. Every outcome, including a thrown exception, resolves or rejects the invoke
 * once. The remaining functions coerce JSON arguments, turn the shell's callback file dialogs into
 * a blocking wait, and build fixed reply shapes.
 */
#include "ipc.h"

#include "lib.h"
#include "shared.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <limits>
#include <memory>

namespace lumarion {

// ---- channel table ----

void ChannelTable::add(std::string name, ChannelHandler handler) {
  // emplace never overwrites an entry. A duplicate shows up as inserted == false and aborts while
  // the table is first built.
  auto [it, inserted] = handlers_.emplace(std::move(name), std::move(handler));
  if (!inserted) {
    std::fprintf(stderr, "channel registered twice: %s\n", it->first.c_str());
    std::abort();
  }
}

const ChannelHandler* ChannelTable::find(std::string_view name) const {
  // A std::string key is built for the lookup because the map has no heterogeneous lookup.
  auto it = handlers_.find(std::string(name));
  return it == handlers_.end() ? nullptr : &it->second;
}

std::vector<std::string> ChannelTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, handler] : handlers_) out.push_back(name);
  // Unordered-map order is not stable, so the names are sorted.
  std::sort(out.begin(), out.end());
  return out;
}

namespace {

// A new subsystem needs one line here. A channel name that two subsystems both register aborts in
// ChannelTable::add.
ChannelTable build_channel_table() {
  ChannelTable table;
  // One line per subsystem that serves channels.
  register_app_channels(table);
  register_output_channels(table);
  register_ndi_channels(table);
  register_bible_channels(table);
  register_startup_channels(table);
  register_ai_search_channels(table);
  register_hub_channels(table);
  register_models_channels(table);
  register_speech_channels(table);
  register_profile_channels(table);
  register_notes_channels(table);
  return table;
}

}  // namespace

const ChannelTable& channel_table() {
  // As a function-local static, the table is built once, thread-safely, on the first call.
  static const ChannelTable table = build_channel_table();
  return table;
}

const Json& Call::arg(std::size_t i) const {
  // A static null gives the past-the-end case a reference that stays valid.
  static const Json null_value = nullptr;
  if (!args.is_array() || i >= args.size()) return null_value;
  return args[i];
}

// ---- dispatch ----

ChannelReply dispatch(App& app, const std::string& window, Shared& shared, const std::string& channel,
                      const Json& args, const ChannelTable& table) {
  // A registered handler wins over any stub reply of the same name.
  if (const ChannelHandler* handler = table.find(channel)) {
    return (*handler)(Call{app, shared, window, channel, args});
  }
  if (auto stub = stub_reply(channel)) return std::move(*stub);
  return rt::err(unserved_message(channel));
}

void ipc(App& app, const shell::Invoke& invoke, const ChannelTable& table) {
  const Json& payload = invoke.payload;
  // Returns null when the payload is not an object or lacks the key.
  auto member = [&](const char* key) -> const Json* {
    if (!payload.is_object()) return nullptr;
    auto it = payload.find(key);
    return it == payload.end() ? nullptr : &*it;
  };
  const Json* channel = member("channel");
  if (!channel || !channel->is_string()) {
    invoke.reject("Invalid ipc call: \"channel\" must be a string.");
    return;
  }
  const Json* args = member("args");
  if (!args || !args->is_array()) {
    invoke.reject("Invalid ipc call: \"args\" must be an array.");
    return;
  }
  Shared* shared = app.shared();
  // The shared state is null until startup has finished, so calls that arrive earlier are
  // rejected.
  if (!shared) {
    invoke.reject("The application has not finished starting.");
    return;
  }
  const std::string& name = channel->get_ref<const std::string&>();
  std::optional<ChannelReply> reply;
  std::string failure;
  // reply stays empty only when the handler threw, which separates a crash from an error reply.
  // Only this one call is rejected.
  try {
    reply.emplace(dispatch(app, invoke.window, *shared, name, *args, table));
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown exception";
  }
  if (!reply) {
    std::fprintf(stderr, "ipc call %s failed: %s\n", name.c_str(), failure.c_str());
    invoke.reject("The request failed unexpectedly (" + name + "): " + failure);
    return;
  }
  if (reply->ok())
    invoke.resolve(std::move(reply->value()));
  else
    invoke.reject(reply->error());
}

// ---- argument readers ----

std::string arg_string(const Json& args, std::size_t i) {
  if (!args.is_array() || i >= args.size()) return {};
  const Json& v = args[i];
  if (v.is_null()) return {};
  if (v.is_string()) return v.get<std::string>();
  // A number 42 becomes "42", and true becomes "true".
  return rt::to_compact(v);
}

namespace {

std::optional<std::int64_t> parse_decimal(const std::string& text) {
  std::size_t i = 0;
  bool negative = false;
  // The sign is optional. An empty text or a lone sign gives nothing.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return std::nullopt;
  // Accumulate toward the sign so the most negative value fits.
  std::int64_t value = 0;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    int digit = c - '0';
    if (negative) {
      // For "-9223372036854775808", value reaches -922337203685477580 before the final 8, and
      // (kMin + 8) / 10 is the same number, so the check passes and value becomes kMin. For
      // "9223372036854775808", 922337203685477580 > (kMax - 8) / 10, which rejects it.
      if (value < (kMin + digit) / 10) return std::nullopt;
      value = value * 10 - digit;
    } else {
      if (value > (kMax - digit) / 10) return std::nullopt;
      value = value * 10 + digit;
    }
  }
  return value;
}

}  // namespace

rt::Result<std::int64_t> arg_int(const Json& value) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    // An unsigned value above the int64 range clamps to kMax.
    return u > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    double d = value.get<double>();
    // NaN gives 0, values at or beyond ±2^63 clamp, and other values truncate toward zero: 2.9
    // gives 2 and -2.9 gives -2.
    if (std::isnan(d)) return std::int64_t{0};
    if (d >= 9223372036854775808.0) return kMax;
    if (d <= -9223372036854775808.0) return kMin;
    return static_cast<std::int64_t>(std::trunc(d));
  }
  if (value.is_string()) {
    // A string must be plain decimal digits with an optional sign. Text like "12a" or a value that
    // overflows falls through to the error.
    if (auto n = parse_decimal(value.get_ref<const std::string&>())) return *n;
  }
  return rt::err("Expected a number, got " + rt::to_compact(value));
}

// The returned view points into value and is valid only while value lives.
std::string_view json_str_field(const Json& value, std::string_view key) {
  if (!value.is_object()) return {};
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

std::string json_string_field(const Json& value, std::string_view key) {
  return std::string(json_str_field(value, key));
}

std::optional<std::string> opt_str_to_string(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The scheme of a URL ("file", "https"), or nothing for a plain path.
std::optional<std::string> url_scheme(const std::string& text) {
  // A scheme starts with a letter, followed by letters, digits, +, - or ., and ends at the first
  // colon. Text with no such prefix is treated as a plain path.
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return std::nullopt;
  for (std::size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == ':') {
      std::string scheme = text.substr(0, i);
      std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                     [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
      return scheme;
    }
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> file_url_to_path(const std::string& url) {
  // Everything from the first ? or # on is dropped.
  std::string rest = url.substr(url.find(':') + 1);
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string encoded;
  if (rest.rfind("//", 0) == 0) {
    std::size_t slash = rest.find('/', 2);
    std::string host = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    if (!host.empty() && host != "localhost") return std::nullopt;  // not a local file
    encoded = slash == std::string::npos ? "/" : rest.substr(slash);
  } else {
    encoded = rest;
  }
  if (encoded.empty() || encoded[0] != '/') return std::nullopt;
  std::string path;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    // A well-formed %XY escape decodes to one byte. A bad or cut-off escape is kept as written.
    if (encoded[i] == '%' && i + 2 < encoded.size()) {
      int hi = hex_value(encoded[i + 1]);
      int lo = hex_value(encoded[i + 2]);
      if (hi >= 0 && lo >= 0) {
        path.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    path.push_back(encoded[i]);
  }
  // A decoded NUL byte would cut the path short in C APIs, so it is rejected.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

}  // namespace

std::optional<std::string> dialog_path(const std::optional<std::string>& picked) {
  if (!picked) return std::nullopt;
  auto scheme = url_scheme(*picked);
  if (!scheme) return *picked;
  if (*scheme == "file") return file_url_to_path(*picked);
  return std::nullopt;
}

std::optional<std::string> ask_file_path(const Call& call, FileDialog kind, shell::DialogOptions options) {
  options.owner = call.window;
  // The promise is shared so that the callback's copy keeps it alive however long the dialog stays
  // open. get() blocks this worker thread until the callback sets a value.
  auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
  auto picked = answer->get_future();
  auto done = [answer](std::optional<std::string> path) { answer->set_value(std::move(path)); };
  if (kind == FileDialog::Open)
    call.app.shell().open_file_dialog(options, done);
  else
    call.app.shell().save_file_dialog(options, done);
  return dialog_path(picked.get());
}

// ---- reply shapes ----

std::optional<Json> stub_reply(std::string_view channel) {
  // Each stub builds a fresh object with the fields the page reads for that channel.
  if (channel == "request-microphone-access") {
    Json reply = Json::object();
    reply["ok"] = false;
    reply["status"] = "unavailable";
    return reply;
  }
  if (channel == "get-portal-status") {
    Json reply = Json::object();
    reply["configured"] = false;
    reply["baseUrl"] = nullptr;
    reply["appSlug"] = nullptr;
    return reply;
  }
  return std::nullopt;
}

Json failure_reply(std::string_view message) {
  Json reply = Json::object();
  reply["success"] = false;
  reply["error"] = std::string(message);
  return reply;
}

std::string unserved_message(std::string_view channel) {
  return "This feature is not available in this build yet (" + std::string(channel) + ").";
}

}  // namespace lumarion
