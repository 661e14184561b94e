// The start-up handshake between the splash page and the operator page:
//
//   run-bootstrap       splash: opens `main`, waits for its outcome (120 s)
//   bootstrap-progress  main: forwarded to `splash` as splash-bootstrap-progress
//   bootstrap-complete  main: the waiting run-bootstrap resolves with null
//   bootstrap-failed    main: the waiting run-bootstrap rejects with the message
//   cancel-bootstrap    closes `main` (which ends the program)
//   splash-finished     splash: shows `main`, closes `splash`
//
// The outcome travels through a one-shot slot in Shared; a newer
// run-bootstrap replaces it and the older waiter ends "Startup was cancelled".
#pragma once

#include "ipc.h"
#include "shared.h"

#include <chrono>

namespace lumarion {

using BootstrapSlot = Guarded<std::optional<rt::OneShotSender<BootstrapOutcome>>>;

inline constexpr std::chrono::seconds kBootstrapTimeout{120};

// The branches, over the parts they use (the channels pass Shared's slot and
// the scaled time-out).
ChannelReply run_bootstrap(App& app, BootstrapSlot& slot, std::chrono::milliseconds timeout);
ChannelReply bootstrap_complete(BootstrapSlot& slot);
ChannelReply bootstrap_failed(BootstrapSlot& slot, const Json& args);
ChannelReply bootstrap_progress(App& app, const Json& payload);
ChannelReply cancel_bootstrap(App& app);
ChannelReply splash_finished(App& app);

void register_startup_channels(ChannelTable& table);

}  // namespace lumarion
