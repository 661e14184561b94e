#include "output.h"

#include "bible.h"
#include "ipc.h"
#include "lib.h"
#include "ndi_output.h"
#include "shared.h"
#include "windows.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace lumarion {

namespace {

// ---- SipHash-1-3 with zero keys ----

std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
                v3 = 0x7465646279746573ULL;
  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
  void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

std::uint64_t siphash13(const std::vector<unsigned char>& data) {
  SipState s;  // keys k0 = k1 = 0 leave the initial constants as they are
  const std::size_t full = data.size() / 8 * 8;
  for (std::size_t i = 0; i < full; i += 8) {
    std::uint64_t m = 0;
    for (int b = 0; b < 8; ++b) m |= static_cast<std::uint64_t>(data[i + b]) << (8 * b);
    s.compress(m);
  }
  std::uint64_t last = static_cast<std::uint64_t>(data.size() & 0xff) << 56;
  for (std::size_t i = full; i < data.size(); ++i) last |= static_cast<std::uint64_t>(data[i]) << (8 * (i - full));
  s.compress(last);
  s.v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

void put_le(std::vector<unsigned char>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// ---- names ----

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

// Decodes the UTF-8 sequence at `i`; an invalid byte counts as one
// non-space character.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& length) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  length = 1;
  if (b0 < 0x80) return b0;
  int extra = b0 >= 0xf0 ? 3 : b0 >= 0xe0 ? 2 : b0 >= 0xc0 ? 1 : 0;
  if (extra == 0) return 0xfffd;
  char32_t c = b0 & (0x3f >> extra);
  for (int k = 1; k <= extra; ++k) {
    if (i + k >= s.size() || (byte(i + k) & 0xc0) != 0x80) return 0xfffd;
    c = (c << 6) | (byte(i + k) & 0x3f);
  }
  length = static_cast<std::size_t>(extra) + 1;
  return c;
}

// The text without Unicode white space at either end.
std::string trim_unicode_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t len;
    if (!is_unicode_space(decode_at(s, begin, len))) break;
    begin += len;
  }
  std::size_t end = begin;
  for (std::size_t i = begin; i < s.size();) {
    std::size_t len;
    char32_t c = decode_at(s, i, len);
    i += len;
    if (!is_unicode_space(c)) end = i;
  }
  return std::string(s.substr(begin, end - begin));
}

Json finite_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

// Whole logical pixels for the label, ties to the even neighbour.
std::string whole_pixels(double value) {
  if (!std::isfinite(value)) return std::to_string(0);
  double rounded = std::nearbyint(value);
  char text[64];
  std::snprintf(text, sizeof text, "%.0f", rounded);
  return text;
}

// ---- helpers ----

// A JSON number as a signed 64-bit display id; a fraction or a value beyond
// the range selects nothing.
std::optional<std::int64_t> number_as_id(const Json& value) {
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    double d = value.get<double>();
    if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
      return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

// "+123", "-1", "42": an optional sign, ASCII digits, nothing else, within
// the signed 64-bit range.
std::optional<std::int64_t> decimal_id(const std::string& text) {
  if (text.empty()) return std::nullopt;
  Json as_json = text;
  auto parsed = arg_int(as_json);
  if (!parsed.ok()) return std::nullopt;
  return *parsed;
}

bool window_visible(App& app, const char* label) {
  if (!app.shell().has_window(label)) return false;
  auto visible = app.shell().is_visible(label);
  return visible.ok() && *visible;
}

bool ndi_running(Shared& shared) {
  auto ndi = shared.ndi_state->lock();
  return ndi->running_output != nullptr;
}

// Covers `display` with `live`: position and size in physical pixels, kept
// above, on every workspace, shown without focus, then full screen, which a
// window manager needs to let the window over its panels (without one it
// does nothing). Every failure is ignored.
void cover_display(App& app, const shell::Monitor& display) {
  shell::Shell& sh = app.shell();
  bool already_there = false;
  if (window_visible(app, "live")) {
    auto current = sh.current_monitor("live");
    already_there = current.ok() && current->has_value() && display_id(**current) == display_id(display) &&
                    (*current)->x == display.x && (*current)->y == display.y;
  }
  // A full-screen window does not move: leave full screen before placing it
  // on another display.
  if (!already_there) (void)sh.set_fullscreen("live", false);
  (void)sh.set_position("live", shell::Position{display.x, display.y});
  (void)sh.set_size("live", shell::Size{static_cast<double>(display.width), static_cast<double>(display.height), false});
  (void)sh.set_always_on_top("live", true);
  (void)sh.set_visible_on_all_workspaces("live", true);
  (void)sh.show("live");
  (void)sh.set_fullscreen("live", true);
}

// Moves `main` off the output display onto the first other display, 40
// physical pixels inside its top-left corner.
void keep_main_off(App& app, std::uint64_t target_id) {
  shell::Shell& sh = app.shell();
  if (!sh.has_window("main")) return;
  auto on = sh.current_monitor("main");
  if (!on.ok() || !on->has_value() || display_id(**on) != target_id) return;
  auto all = sh.monitors();
  if (!all.ok()) return;
  for (const auto& other : *all) {
    if (display_id(other) == target_id) continue;
    (void)sh.set_position("main", shell::Position{other.x + 40, other.y + 40});
    return;
  }
}

void hide_if_exists(App& app, const char* label) {
  if (app.shell().has_window(label)) (void)app.shell().hide(label);
}

// A window that has just appeared shows what is live: the live verse with
// the current styles, or, for a window that was only hidden and may still
// hold an old verse, a clear. A window made just now is blank already.
void show_what_is_live(App& app, Shared& shared, const char* label, bool created) {
  if (auto payload = live_verse_payload(shared)) {
    (void)app.shell().emit_to(label, "display-verse", *payload);
    return;
  }
  if (created) return;
  Json clear = Json::object();
  {
    auto settings = shared.settings.lock();
    clear["styles"] = settings->styles();
  }
  (void)app.shell().emit_to(label, "clear-live-output", clear);
}

// The verse is already on screen and the verse road does not wait for the
// disk: the writer saves it next. A failed save is reported on standard error
// only, and the next save writes it.
void store_last_verse(Shared& shared, const Json& request) {
  auto settings = shared.settings.lock();
  (void)settings->set("lastVerse", request);
}

}  // namespace

// ---- displays ----

std::uint64_t display_id(const shell::Monitor& monitor) {
  std::vector<unsigned char> bytes;
  if (monitor.name) {
    put_le(bytes, 1, 8);
    bytes.insert(bytes.end(), monitor.name->begin(), monitor.name->end());
    bytes.push_back(0xff);
  } else {
    put_le(bytes, 0, 8);
  }
  put_le(bytes, monitor.width, 4);
  put_le(bytes, monitor.height, 4);
  return siphash13(bytes) & ((std::uint64_t{1} << 52) - 1);
}

Json display_json(const shell::Monitor& monitor, std::size_t position, std::optional<std::uint64_t> primary_id) {
  const std::uint64_t id = display_id(monitor);
  Json name = nullptr;
  if (monitor.name) {
    std::string trimmed = trim_unicode_space(*monitor.name);
    if (!trimmed.empty() && trimmed.rfind("Monitor #", 0) != 0) name = trimmed;
  }
  const double scale = monitor.scale_factor;
  const double x = monitor.x / scale, y = monitor.y / scale;
  const double width = monitor.width / scale, height = monitor.height / scale;
  const bool primary = primary_id && *primary_id == id;

  std::string label = "Display " + std::to_string(position + 1);
  if (name.is_string()) label += ": " + name.get<std::string>();
  label += " \u2014 " + whole_pixels(width) + "\u00d7" + whole_pixels(height);
  if (primary) label += " (Primary)";

  Json bounds = Json::object();
  bounds["x"] = finite_or_null(x);
  bounds["y"] = finite_or_null(y);
  bounds["width"] = finite_or_null(width);
  bounds["height"] = finite_or_null(height);

  Json out = Json::object();
  out["id"] = id;
  out["name"] = std::move(name);
  out["label"] = std::move(label);
  out["bounds"] = std::move(bounds);
  out["isPrimary"] = primary;
  return out;
}

Json list_displays(App& app) {
  std::optional<std::uint64_t> primary_id;
  if (auto primary = app.shell().primary_monitor(); primary.ok() && primary->has_value())
    primary_id = display_id(**primary);
  Json out = Json::array();
  auto all = app.shell().monitors();
  if (!all.ok()) return out;
  for (std::size_t i = 0; i < all->size(); ++i) out.push_back(display_json((*all)[i], i, primary_id));
  return out;
}

std::optional<shell::Monitor> find_monitor_by_id(App& app, std::int64_t id) {
  if (id < 0) return std::nullopt;
  auto all = app.shell().monitors();
  if (!all.ok()) return std::nullopt;
  for (const auto& monitor : *all)
    if (display_id(monitor) == static_cast<std::uint64_t>(id)) return monitor;
  return std::nullopt;
}

// ---- live output target ----

Json live_output_state(App& app, Shared& shared) {
  auto output = shared.output_state.lock();
  const bool live_visible = window_visible(app, "live");
  const bool virtual_visible = window_visible(app, "virtual");
  const Json& target = output->target;
  const bool has_target = !target.is_null();
  Json state = Json::object();
  state["visible"] = live_visible || virtual_visible;
  state["displayId"] = target;
  state["projecting"] = has_target && !target.is_string() && output->projecting && live_visible;
  state["previewing"] = false;
  state["virtual"] = target.is_string() && output->projecting && virtual_visible;
  state["ndiActive"] = ndi_running(shared);
  return state;
}

Json live_output_reply(App& app, Shared& shared, bool ok, std::optional<std::string> error) {
  Json reply = live_output_state(app, shared);
  reply["ok"] = ok;
  if (error) reply["error"] = std::move(*error);
  return reply;
}

rt::Result<Json> change_styles(App& app, Shared& shared, const Json& partial) {
  rt::Result<Json> changed = rt::err("");
  Json in_effect;
  SaveTicket saved;
  {
    auto settings = shared.settings.lock();
    changed = settings->set_styles(partial);
    in_effect = changed ? *changed : settings->styles();
    saved = settings->saved();
  }
  broadcast_styles(app, in_effect);
  if (!changed) return changed;
  if (auto written = saved.wait(); !written) return rt::err(written.error());
  return changed;
}

rt::Status store_live_display(App& app, Shared& shared, const Json& target) {
  {
    auto output = shared.output_state.lock();
    output->target = target;
  }
  rt::Status stored = rt::ok_status();
  {
    auto settings = shared.settings.lock();
    stored = settings->set("liveDisplayId", target);
  }
  // The styles' save, waited for, holds the stored target too.
  auto changed = change_styles(app, shared, Json{{"output", Json{{"displayId", target}}}});
  if (!stored) return stored;
  if (!changed) return rt::err(changed.error());
  return rt::ok_status();
}

rt::Result<Json> set_live_display(App& app, Shared& shared, const Json& argument) {
  std::optional<std::int64_t> id;
  bool virtual_target = false;
  if (argument.is_number()) {
    id = number_as_id(argument);  // 1.0 is display 1; 1.5 is no display id
  } else if (argument.is_string()) {
    const auto& text = argument.get_ref<const std::string&>();
    if (text == "virtual")
      virtual_target = true;
    else
      id = decimal_id(text);
  }

  // A failed save still applies the choice (it stays in memory) and is then
  // the answer.
  rt::Status stored = rt::ok_status();
  if (id) {
    if (!find_monitor_by_id(app, *id)) return live_output_reply(app, shared, false, "Selected display is not connected.");
    stored = store_live_display(app, shared, Json(*id));
  } else if (virtual_target) {
    stored = store_live_display(app, shared, Json("virtual"));
    shared.output_state.lock()->projecting = true;
  } else {
    stored = store_live_display(app, shared, Json(nullptr));
    shared.output_state.lock()->projecting = false;
  }
  if (auto applied = apply_live_output(app, shared); !applied.ok()) return rt::err(applied.error());
  if (!stored) return rt::err(stored.error());
  return live_output_reply(app, shared, true);
}

rt::Result<Json> toggle_live_window(App& app, Shared& shared, bool show) {
  bool has_target;
  {
    auto output = shared.output_state.lock();
    has_target = !output->target.is_null();
    output->projecting = show && has_target;
  }
  if (auto applied = apply_live_output(app, shared); !applied.ok()) return rt::err(applied.error());
  if (show && !has_target) return live_output_reply(app, shared, false, "Select an output target first.");
  return live_output_reply(app, shared, true);
}

rt::Result<Json> resize_live_output(App& app, Shared& shared, double width, double height) {
  if (!output_side_possible(width) || !output_side_possible(height)) {
    auto text = [](double v) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.15g", v);
      return std::string(buf);
    };
    return rt::err("The output size must be 1 to " + text(kMaxOutputSide) + " pixels on each side, not " +
                   text(width) + " x " + text(height) + ".");
  }
  auto changed = change_styles(app, shared, Json{{"output", Json{{"width", width}, {"height", height}}}});
  shell::Shell& sh = app.shell();
  if (sh.has_window("ndi")) (void)sh.set_size("ndi", shell::Size{width, height, true});
  bool virtual_target;
  {
    auto output = shared.output_state.lock();
    virtual_target = output->target.is_string();
  }
  if (virtual_target && sh.has_window("virtual")) (void)sh.set_size("virtual", shell::Size{width, height, true});
  if (auto applied = apply_live_output(app, shared); !applied.ok()) return rt::err(applied.error());
  if (!changed) return rt::err(changed.error());
  Json reply = Json::object();
  reply["ok"] = true;
  reply["styles"] = std::move(*changed);
  return reply;
}

rt::Status apply_live_output(App& app, Shared& shared) {
  Json target;
  bool projecting;
  {
    auto output = shared.output_state.lock();
    target = output->target;
    projecting = output->projecting;
  }
  shell::Shell& sh = app.shell();
  // An output already shown is left alone: hidden and shown again, the
  // virtual window would be placed anew by the window manager, and it would
  // be sent the live verse it already shows.
  const bool virtual_wanted = projecting && target.is_string();
  if (!virtual_wanted) hide_if_exists(app, "virtual");

  if (!projecting || !(target.is_number() || target.is_string())) {
    hide_if_exists(app, "live");
    return rt::ok_status();
  }

  if (target.is_number()) {
    std::optional<shell::Monitor> display;
    if (auto id = number_as_id(target)) display = find_monitor_by_id(app, *id);
    if (!display || !sh.has_window("live")) {
      hide_if_exists(app, "live");
      return rt::ok_status();
    }
    const bool was_shown = window_visible(app, "live");
    keep_main_off(app, display_id(*display));
    cover_display(app, *display);
    if (!was_shown) show_what_is_live(app, shared, "live", false);
    return rt::ok_status();
  }

  hide_if_exists(app, "live");
  if (window_visible(app, "virtual")) return rt::ok_status();
  const bool created = !sh.has_window("virtual");
  if (created) {
    Json styles;
    {
      auto settings = shared.settings.lock();
      styles = settings->styles();
    }
    if (auto made = create_virtual_window(app, styles); !made.ok()) return made;
  }
  // Shown without the focus: the operator's keys stay in the operator
  // window, so the key that showed the output hides it again.
  if (auto shown = sh.show("virtual"); !shown.ok()) return shown;
  show_what_is_live(app, shared, "virtual", created);
  return rt::ok_status();
}

// ---- verse and output events ----

Json build_display_payload(Shared& shared, const Json& request) {
  auto settings = shared.settings.lock();
  Json payload = request;
  if (!payload.is_object()) return payload;
  Json chapter = nullptr;
  if (auto it = request.find("chapter"); it != request.end())
    chapter = *it;
  else if (auto number = request.find("chapterNumber"); number != request.end())
    chapter = *number;
  payload["chapter"] = std::move(chapter);
  payload["reference"] = format_reference_label(request, settings->state_get());
  payload["styles"] = settings->styles();
  return payload;
}

std::optional<Json> live_verse_payload(Shared& shared) {
  Json live;
  {
    auto output = shared.output_state.lock();
    live = output->live;
  }
  if (live.is_null()) return std::nullopt;
  return build_display_payload(shared, live);
}

void send_to_live(App& app, Shared& shared, const Json& request) {
  Json payload = build_display_payload(shared, request);
  // Noted before the outputs hear of it, so that a window shown meanwhile
  // gets this verse.
  shared.output_state.lock()->live = request;
  emit_to_outputs(app, shared, "display-verse", payload);
  (void)app.shell().emit_to("main", "update-live", payload);
  store_last_verse(shared, request);
}

void send_to_preview(App& app, Shared& shared, const Json& request) {
  Json payload = build_display_payload(shared, request);
  (void)app.shell().emit_to("main", "update-preview", payload);
  store_last_verse(shared, request);
}

void clear_output(App& app, Shared& shared, const std::string& event, bool to_outputs) {
  Json payload = Json::object();
  {
    auto settings = shared.settings.lock();
    payload["styles"] = settings->styles();
  }
  if (to_outputs) shared.output_state.lock()->live = nullptr;
  (void)app.shell().emit_to("main", event, payload);
  if (to_outputs) emit_to_outputs(app, shared, event, payload);
}

void emit_to_outputs(App& app, Shared& shared, const std::string& event, const Json& payload) {
  std::vector<std::string> labels;
  {
    auto output = shared.output_state.lock();
    if (!output->target.is_null() && output->projecting)
      labels.emplace_back(output->target.is_string() ? "virtual" : "live");
    if (ndi_running(shared)) labels.emplace_back("ndi");
    retain_existing_windows(app, labels);
  }
  for (const auto& label : labels) (void)app.shell().emit_to(label, event, payload);
}

rt::Status toggle_chroma(App& app, Shared& shared, const Json& value) {
  auto changed = change_styles(app, shared, Json{{"output", Json{{"chroma", value}}}});
  // The outputs get the value in effect: a refused value changed nothing, a
  // failed save did change the styles.
  Json in_effect = value;
  if (!changed) {
    auto settings = shared.settings.lock();
    in_effect = settings->styles()["output"]["chroma"];
  }
  emit_to_outputs(app, shared, "toggle-chroma", in_effect);
  if (!changed) return rt::err(changed.error());
  return rt::ok_status();
}

}  // namespace lumarion
