// The live speech session: one worker thread per run that builds its own
// scripture engine, loads the Whisper model and the voice detector, opens the
// microphone, feeds the live segmenter and reports to the window `main`:
//
//   speech-status  {status, detail}: loading, opening, listening, silent,
//                  finished, stopped, error
//   speech-level   the RMS of the newest audio, at most every 100 ms
//   speech-heard   {text, final, inBook} once per transcript
//   speech-spot    {bookId, chapter, verse, verseEnd, source, key} per verse
//
// The channels only check the model files and queue a command; the worker
// takes commands in order. The worker is created by the first command and
// lives until the command sender (in Shared) is dropped, which closes the
// channel and waits for the thread to end, or until its scripture engine
// cannot be built or it fails by an exception (reported as an error status);
// the next command then makes a new worker.
//
// Test seams, read once at start-up (see README.md): LUMARION_SPEECH_WAV makes
// a WAV file the only input device, LUMARION_SPEECH_WAV_FAST=1 reads it as
// fast as the worker takes it, LUMARION_WHISPER_THREADS sets the threads of
// each transcription.
#pragma once

#include "engine.h"
#include "json.h"
#include "live.h"
#include "mic.h"
#include "models.h"
#include "result.h"
#include "scripture_engine.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace lumarion {

class App;
struct Shared;

struct StartCommand {
  std::filesystem::path model_path;
  std::filesystem::path vad_model_path;
  std::optional<std::string> device;  // none: the default input device
};
struct StopCommand {};
using SpeechCommand = std::variant<StartCommand, StopCommand>;

struct SpeechSeams {
  std::optional<std::string> wav;  // the input device's file
  bool wav_fast = false;
  std::optional<int> threads;      // of each transcription
};
// From the environment, at the first call.
const SpeechSeams& speech_seams();

using SpeechClock = std::chrono::steady_clock;
// Delivers one event to the window `main`; failures are the sink's to ignore.
using SpeechEmit = std::function<void(const std::string& event, const Json& payload)>;

// What the worker uses of the world.
struct SpeechWorkerEnv {
  std::filesystem::path db_path;  // the built-in Bible database
  SpeechEmit emit;
  std::function<rt::Result<speech::Microphone>(const std::optional<std::string>& device)> open_microphone;
  speech::EngineOptions engine_options;  // threads from the cores it may use, beam 5
  speech::SegmenterConfig segmenter;
};

// The worker's environment in the application: events to `main` through the
// shell, the system's microphones or the WAV seam.
SpeechWorkerEnv app_speech_env(App& app, std::filesystem::path db_path);

// The text of every status but error.
std::string_view speech_status_detail(std::string_view status);
Json speech_status_payload(std::string_view status, std::string_view detail);

// The sending end of the worker's command channel; owns the worker thread.
class SpeechCommandSender {
 public:
  // Creates the channel and the worker thread (2 MiB stack). `first` is in
  // the channel before the thread runs, so a worker that ends at once (its
  // Bible unreadable) still takes it rather than refusing it.
  static rt::Result<std::shared_ptr<SpeechCommandSender>> start(SpeechWorkerEnv env,
                                                                std::optional<SpeechCommand> first = std::nullopt);
  // Closes the channel and waits for the worker to end.
  ~SpeechCommandSender();
  SpeechCommandSender(const SpeechCommandSender&) = delete;
  SpeechCommandSender& operator=(const SpeechCommandSender&) = delete;

  // Queues without waiting; "sending on a closed channel" once the worker ended.
  rt::Status send(SpeechCommand command);
  // Whether the worker thread is still running its loop.
  bool worker_alive() const;

  struct Channel;

 private:
  SpeechCommandSender() = default;
  std::shared_ptr<Channel> channel_;
  unsigned long thread_ = 0;  // pthread_t
  bool joinable_ = false;
};

// The Start command for the model id: the installed model and voice
// detector, or "Speech model '<id>' is not downloaded." / "The voice
// detector is not downloaded.".
rt::Result<StartCommand> speech_start_command(const ModelCatalog& catalog, const std::filesystem::path& stt_dir,
                                              std::string_view model_id, std::optional<std::string> device);

// Creates the worker with `make_env()` and the command queued when the slot
// is empty or its worker has ended (the caller holds the slot's lock), else
// queues the command. A thread that cannot be created leaves the slot empty.
rt::Status send_speech_command(std::shared_ptr<SpeechCommandSender>& slot,
                               const std::function<SpeechWorkerEnv()>& make_env, SpeechCommand command);

// The body of the worker thread (exposed for the sender).
void run_speech_worker(const SpeechWorkerEnv& env, SpeechCommandSender::Channel& channel);

// Seconds since `opened_at` as a 32-bit float; 0 when `now` is earlier.
float segment_time(SpeechClock::time_point opened_at, SpeechClock::time_point now);

// One transcript: speech-heard, then speech-spot per detected verse.
void handle_live_result(const SpeechEmit& emit, scripture::LiveDetectionState& state,
                        const speech::LiveResult& result, SpeechClock::time_point opened_at);

// The RMS of the samples in 32-bit floats, summed in order.
float speech_level(std::span<const float> samples);

}  // namespace lumarion
