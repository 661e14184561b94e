// Output and display channels: verses to the preview and live, clearing,
// the live output target and window, the output size, the display list.
#include "ipc.h"
#include "output.h"
#include "shared.h"

namespace lumarion {

namespace {

// send_to_live has no result, so the channel always answers JSON null.
ChannelReply send_to_live_channel(const Call& call) {
  send_to_live(call.app, call.shared, call.payload());
  return Json(nullptr);
}

ChannelReply send_to_preview_channel(const Call& call) {
  send_to_preview(call.app, call.shared, call.payload());
  return Json(nullptr);
}

// The event carries the channel's own name.
ChannelHandler clear_channel(bool to_outputs) {
  // The handler keeps its own copy of to_outputs; with false, only the operator window hears the
  // event and the live verse is kept.
  return [to_outputs](const Call& call) -> ChannelReply {
    clear_output(call.app, call.shared, call.channel, to_outputs);
    return Json(nullptr);
  };
}

ChannelReply toggle_live_window_channel(const Call& call) {
  const Json& show = call.payload();
  // Anything but JSON true, such as a missing value, "true" or 1, hides the window.
  return toggle_live_window(call.app, call.shared, show.is_boolean() && show.get<bool>());
}

ChannelReply set_live_display_channel(const Call& call) {
  auto reply = set_live_display(call.app, call.shared, call.payload());
  // An error reply is passed on without the styles.
  if (!reply.ok()) return reply;
  Json styles;
  {
    auto settings = call.shared.settings.lock();
    styles = settings->styles();
  }
  // The styles are added to the state reply only after the settings lock has been released.
  reply->operator[]("styles") = std::move(styles);
  return reply;
}

ChannelReply resize_live_output_channel(const Call& call) {
  // The first argument that is not an integer decides the error; resize_live_output checks the
  // range after the conversion to double.
  auto width = arg_int(call.arg(0));
  if (!width.ok()) return rt::err(width.error());
  auto height = arg_int(call.arg(1));
  if (!height.ok()) return rt::err(height.error());
  return resize_live_output(call.app, call.shared, static_cast<double>(*width), static_cast<double>(*height));
}

}  // namespace

void register_output_channels(ChannelTable& table) {
  table.add("send-to-live", send_to_live_channel);
  table.add("send-to-preview", send_to_preview_channel);
  table.add("clear-output", clear_channel(true));
  // "clear-output" and "clear-live-output" behave alike: both clear the outputs as well.
  table.add("clear-live-output", clear_channel(true));
  table.add("clear-preview-output", clear_channel(false));
  table.add("toggle-live-window", toggle_live_window_channel);
  table.add("set-live-display", set_live_display_channel);
  table.add("resize-live-output", resize_live_output_channel);
  // The display list ignores any arguments.
  table.add("get-displays", [](const Call& call) -> ChannelReply { return list_displays(call.app); });
  table.add("get-live-output-state",
            [](const Call& call) -> ChannelReply { return live_output_state(call.app, call.shared); });
}

}  // namespace lumarion
