// The model channels: catalogue, status and readiness, the speech model
// choice, and the downloads with their cancel. Downloads run in the call's
// task and hold no lock while they wait for the network.
#include "ipc.h"
#include "lib.h"
#include "models.h"
#include "shared.h"
#include "sync.h"

namespace lumarion {

namespace {

// Tests shorten the time-outs with the time scale; the program's end stops
// a transfer.
ModelDownloadOptions download_options(const Call& call) {
  ModelDownloadOptions options;
  options.limits.connect = rt::scaled(options.limits.connect);
  options.limits.stall = rt::scaled(options.limits.stall);
  options.limits.floor_window = rt::scaled(options.limits.floor_window);
  options.abort = &call.app.stopping();
  return options;
}

}  // namespace

void register_models_channels(ChannelTable& table) {
  table.add("get-stt-status", [](const Call& call) -> ChannelReply {
    return stt_status_reply(active_stt_model(call.shared));
  });
  table.add("check-stt-health", [](const Call& call) -> ChannelReply {
    return stt_health_reply(model_catalog(), call.shared.stt_models_dir, active_stt_model(call.shared));
  });
  table.add("list-stt-models", [](const Call& call) -> ChannelReply {
    return list_stt_models_reply(model_catalog(), call.shared.stt_models_dir, active_stt_model(call.shared));
  });
  table.add("set-stt-model", [](const Call& call) -> ChannelReply {
    return set_stt_model(call.shared, model_catalog(), call.payload());
  });
  table.add("get-llm-status", [](const Call&) -> ChannelReply { return llm_info_reply(); });
  table.add("check-llm-health", [](const Call& call) -> ChannelReply {
    return llm_status_reply(model_catalog(), call.shared.llm_models_dir);
  });
  table.add("list-llm-models", [](const Call& call) -> ChannelReply {
    return list_llm_models_reply(model_catalog(), call.shared.llm_models_dir);
  });
  table.add("set-llm-model", [](const Call&) -> ChannelReply { return set_llm_model_reply(); });

  table.add("download-stt-model", [](const Call& call) -> ChannelReply {
    shell::Shell& shell = call.app.shell();
    return download_stt_model(
        model_catalog(), call.shared.stt_models_dir, call.payload(),
        [&shell](std::string_view event, const Json& p) { shell.emit_all(std::string(event), p); },
        download_options(call));
  });
  table.add("download-llm-model", [](const Call& call) -> ChannelReply {
    shell::Shell& shell = call.app.shell();
    return download_llm_model(
        model_catalog(), call.shared.llm_models_dir, call.payload(),
        [&shell](std::string_view event, const Json& p) { shell.emit_all(std::string(event), p); },
        download_options(call));
  });
  // Either channel stops every running model download, of either kind.
  auto cancel = [](const Call&) -> ChannelReply {
    cancel_model_downloads();
    Json reply = Json::object();
    reply["ok"] = true;
    return reply;
  };
  table.add("cancel-stt-model-download", cancel);
  table.add("cancel-llm-model-download", cancel);
}

}  // namespace lumarion
