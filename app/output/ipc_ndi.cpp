// NDI output channels: switch the output on and off, the `ndi` page's paint
// reports, and the status.
#include "ipc.h"
#include "ndi_output.h"
#include "shared.h"

namespace lumarion {

void register_ndi_channels(ChannelTable& table) {
  table.add("toggle-ndi",
            [](const Call& call) -> ChannelReply { return toggle_ndi(call.app, call.shared, call.payload()); });
  table.add("ndi-painted", [](const Call& call) -> ChannelReply {
    ndi_painted(call.app, call.shared);
    return Json(nullptr);
  });
  table.add("get-ndi-status", [](const Call& call) -> ChannelReply {
    auto ndi = call.shared.ndi_state->lock();
    return ndi_status(*ndi);
  });
}

}  // namespace lumarion
