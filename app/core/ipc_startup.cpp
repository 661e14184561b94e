#include "ipc_startup.h"

#include "lib.h"
#include "windows.h"

namespace lumarion {

namespace {

// Empties the slot and sends `outcome` to the waiting call, if any. A waiter
// that has already given up is not an error.
ChannelReply deliver(BootstrapSlot& slot, BootstrapOutcome outcome) {
  std::optional<rt::OneShotSender<BootstrapOutcome>> sender;
  {
    auto held = slot.lock();
    sender = std::move(*held);
    held->reset();
  }
  if (sender) (void)sender->send(std::move(outcome));
  return Json(nullptr);
}

}  // namespace

ChannelReply run_bootstrap(App& app, BootstrapSlot& slot, std::chrono::milliseconds timeout) {
  auto [sender, receiver] = rt::oneshot<BootstrapOutcome>();
  std::optional<rt::OneShotSender<BootstrapOutcome>> replaced;
  {
    auto held = slot.lock();
    replaced = std::move(*held);
    *held = std::move(sender);
  }
  // Dropping the older sending end ends its waiter with "Startup was cancelled".
  replaced.reset();
  // The program began to end before this call took the slot: nobody would
  // end this wait.
  if (app.stopping().load()) {
    slot.lock()->reset();
    return rt::err("Startup was cancelled");
  }

  if (auto created = create_main_window(app); !created) return rt::err(created.error());

  BootstrapOutcome outcome;
  switch (receiver.wait_for(timeout, outcome)) {
    case rt::WaitStatus::Ready:
      if (outcome.ok) return Json(nullptr);
      return rt::err(outcome.message);
    case rt::WaitStatus::Dropped:
      return rt::err("Startup was cancelled");
    case rt::WaitStatus::TimedOut:
      break;
  }
  return rt::err("Startup timed out");
}

ChannelReply bootstrap_complete(BootstrapSlot& slot) { return deliver(slot, BootstrapOutcome{true, {}}); }

ChannelReply bootstrap_failed(BootstrapSlot& slot, const Json& args) {
  // A rejection without a text would tell the operator nothing.
  std::string message = arg_string(args, 0);
  if (message.empty()) message = "Startup failed";
  return deliver(slot, BootstrapOutcome{false, std::move(message)});
}

ChannelReply bootstrap_progress(App& app, const Json& payload) {
  (void)app.shell().emit_to(kSplashWindow, "splash-bootstrap-progress", payload);
  return Json(nullptr);
}

ChannelReply cancel_bootstrap(App& app) {
  if (app.shell().has_window(kMainWindow)) (void)close_window(app, kMainWindow);
  return Json{{"ok", true}};
}

ChannelReply splash_finished(App& app) {
  finish_splash(app);
  return Json(nullptr);
}

void register_startup_channels(ChannelTable& table) {
  table.add("run-bootstrap", [](const Call& call) {
    return run_bootstrap(call.app, call.shared.bootstrap_slot, rt::scaled(kBootstrapTimeout));
  });
  table.add("bootstrap-progress", [](const Call& call) { return bootstrap_progress(call.app, call.payload()); });
  table.add("bootstrap-complete", [](const Call& call) { return bootstrap_complete(call.shared.bootstrap_slot); });
  table.add("bootstrap-failed",
            [](const Call& call) { return bootstrap_failed(call.shared.bootstrap_slot, call.args); });
  table.add("cancel-bootstrap", [](const Call& call) { return cancel_bootstrap(call.app); });
  table.add("splash-finished", [](const Call& call) { return splash_finished(call.app); });
}

}  // namespace lumarion
