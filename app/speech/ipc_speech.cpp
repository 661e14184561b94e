// The speech session channels: start and stop listening, the list of input
// devices, and the microphone privacy page. The calls only queue commands;
// the worker reports through its events.
#include "ipc.h"
#include "lib.h"
#include "models.h"
#include "shared.h"
#include "speech.h"
#include "wav_source.h"

#include <exception>

namespace lumarion {

namespace {

ChannelReply ok_reply() {
  Json reply = Json::object();
  reply["ok"] = true;
  return reply;
}

// Queues one command with the speech worker and answers ok, or the send's error; success means
// only that the command was queued.
ChannelReply send_command(const Call& call, SpeechCommand command) {
  App& app = call.app;
  const std::filesystem::path db = call.shared.builtin_db_path;
  rt::Status sent = rt::ok_status();
  {
    auto slot = call.shared.speech_sender.lock();
    // The environment factory captures app and the local path by reference, so it must not outlive
    // this call.
    sent = send_speech_command(*slot, [&app, &db] { return app_speech_env(app, db); }, std::move(command));
  }
  if (!sent) return rt::err(sent.error());
  return ok_reply();
}

std::vector<std::string> input_device_names() {
  const SpeechSeams& seams = speech_seams();
  // When a wav seam is set, devices come from a WavFileHost over that source instead of the system
  // audio host.
  if (seams.wav) {
    speech::WavFileHost host({*seams.wav});
    return speech::list_input_devices(host);
  }
  return speech::list_input_devices();
}

}  // namespace

void register_speech_channels(ChannelTable& table) {
  table.add("speech-start", [](const Call& call) -> ChannelReply {
    std::optional<std::string> device;
    // A payload that is not a string leaves device unset.
    if (call.payload().is_string()) device = call.payload().get<std::string>();
    const std::string model_id = active_stt_model(call.shared);
    auto command = speech_start_command(model_catalog(), call.shared.stt_models_dir, model_id, std::move(device));
    // If building the start command fails, nothing is sent and its error is returned.
    if (!command) return rt::err(command.error());
    return send_command(call, std::move(*command));
  });

  table.add("speech-stop", [](const Call& call) -> ChannelReply { return send_command(call, StopCommand{}); });

  // The audio host's enumeration may block; it runs on the blocking pool.
  table.add("list-audio-inputs", [](const Call& call) -> ChannelReply {
    try {
      // The call blocks on get() until the pool task finishes; an exception thrown there is caught
      // below and returned as an error reply.
      auto names = call.app.blocking().submit([] { return input_device_names(); }).get();
      Json out = Json::array();
      for (auto& n : names) out.push_back(std::move(n));
      return out;
    } catch (const std::exception& e) {
      return rt::err(e.what());
    }
  });

  table.add("open-microphone-privacy-settings", [](const Call& call) -> ChannelReply {
    auto opened =
        call.app.shell().open_with_system("x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone");
    if (!opened) return rt::err(opened.error());
    return ok_reply();
  });
}

}  // namespace lumarion
