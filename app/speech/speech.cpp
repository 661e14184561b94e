/*
 * Runs live speech recognition on its own pthread, which takes start and stop commands from a
 * mutex-guarded queue and reports statuses, audio levels, transcripts and detected verses as
 * events. SpeechCommandSender::start creates the shared Channel and the thread, send pushes
 * commands, and the sender's destructor marks the sender gone and joins the thread. The worker
 * builds its scripture engine once and loads the speech and voice models only when the model path
 * changes. It then alternates between waiting for a command and a listening run that polls the
 * channel between 100 ms audio reads. When the worker loop ends for any reason the receiving side
 * is closed, so send_speech_command sees a dead worker and starts a new one.
 */
#include "speech.h"

#include "lib.h"
#include "reference.h"
#include "sync.h"
#include "transcript_detection.h"
#include "wav_source.h"

#include <pthread.h>

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

namespace lumarion {

namespace fs = std::filesystem;

// ---- seams ----

namespace {

// Each variable is read on its own; an empty LUMARION_SPEECH_WAV counts as unset, and
// LUMARION_SPEECH_WAV_FAST is true only for exactly "1".
SpeechSeams seams_from_environment() {
  SpeechSeams s;
  if (const char* wav = std::getenv("LUMARION_SPEECH_WAV"); wav != nullptr && *wav != '\0') s.wav = wav;
  if (const char* fast = std::getenv("LUMARION_SPEECH_WAV_FAST"); fast != nullptr) s.wav_fast = std::strcmp(fast, "1") == 0;
  if (const char* t = std::getenv("LUMARION_WHISPER_THREADS"); t != nullptr) {
    char* end = nullptr;
    const long n = std::strtol(t, &end, 10);
    // The count is taken only when the whole string is a base-10 number from 1 to 64, so "8" is
    // used while "8x", "" or "0" leave threads empty.
    if (end != t && *end == '\0' && n >= 1 && n <= 64) s.threads = static_cast<int>(n);
  }
  return s;
}

}  // namespace

const SpeechSeams& speech_seams() {
  // A function-local static: the environment is read on the first call only, and later changes to
  // it are not seen.
  static const SpeechSeams seams = seams_from_environment();
  return seams;
}

SpeechWorkerEnv app_speech_env(App& app, fs::path db_path) {
  SpeechWorkerEnv env;
  env.db_path = std::move(db_path);
  shell::Shell& shell = app.shell();
  // Captures the shell by reference, so the returned environment must not outlive the App; the
  // result of emit_to is discarded, so a failed delivery is silent.
  env.emit = [&shell](const std::string& event, const Json& payload) {
    static_cast<void>(shell.emit_to("main", event, payload));
  };
  const SpeechSeams& seams = speech_seams();
  if (seams.wav) {
    speech::WavFileHost::Options options;
    options.realtime = !seams.wav_fast;
    // One host is shared by every microphone this environment opens; realtime pacing is on unless
    // the fast seam is set.
    auto host = std::make_shared<speech::WavFileHost>(std::vector<std::string>{*seams.wav}, options);
    env.open_microphone = [host](const std::optional<std::string>& device) {
      return speech::Microphone::open(*host, device);
    };
  } else {
    // Without the seam, the system input device named by `device` is opened.
    env.open_microphone = [](const std::optional<std::string>& device) { return speech::Microphone::open(device); };
  }
  if (seams.threads) env.engine_options.threads = *seams.threads;
  return env;
}

// ---- statuses ----

std::string_view speech_status_detail(std::string_view status) {
  if (status == "loading") return "Loading the speech model\u2026";
  if (status == "opening") return "Opening the microphone. If macOS asks, choose Allow.";
  if (status == "listening") return "Listening\u2026";
  if (status == "silent")
    return "No sound from the microphone. Check it is connected and allowed in System Settings, Privacy & "
           "Security, Microphone.";
  if (status == "finished") return "Input ended.";
  if (status == "stopped") return "Stopped.";
  return "";
}

Json speech_status_payload(std::string_view status, std::string_view detail) {
  Json p = Json::object();
  p["status"] = std::string(status);
  p["detail"] = std::string(detail);
  return p;
}

// ---- the command channel ----

struct SpeechCommandSender::Channel {
  std::mutex m;
  std::condition_variable cv;
  std::deque<SpeechCommand> queue;
  // Cleared by the sender's destructor; recv and try_recv report the end only once the queue is
  // also empty.
  bool sender_alive = true;
  // Cleared when the worker thread finishes; after that send refuses and worker_alive reports
  // false.
  bool receiver_alive = true;

  // Waits for a command; none once the sender is gone and nothing is left.
  std::optional<SpeechCommand> recv() {
    std::unique_lock lock(m);
    // Waking on either condition means commands queued before the sender went are still handed out
    // one by one before the end is reported.
    cv.wait(lock, [&] { return !queue.empty() || !sender_alive; });
    if (queue.empty()) return std::nullopt;
    SpeechCommand c = std::move(queue.front());
    queue.pop_front();
    return c;
  }
  enum class Poll { Command, Empty, Closed };
  Poll try_recv(std::optional<SpeechCommand>& out) {
    std::lock_guard lock(m);
    if (!queue.empty()) {
      out = std::move(queue.front());
      queue.pop_front();
      return Poll::Command;
    }
    // Closed only when the queue is empty and the sender is gone; a queued command wins over
    // closure.
    return sender_alive ? Poll::Empty : Poll::Closed;
  }
  void close_receiver() {
    std::lock_guard lock(m);
    receiver_alive = false;
    // Commands still queued are dropped, since no worker will take them.
    queue.clear();
  }
};

namespace {

struct ThreadStart {
  SpeechWorkerEnv env;
  std::shared_ptr<SpeechCommandSender::Channel> channel;
};

void* worker_main(void* arg) {
  // Takes ownership of the heap block passed to pthread_create, so it is freed on every return
  // path.
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
  std::optional<std::string> failure;
  try {
    run_speech_worker(start->env, *start->channel);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown error";
  }
  // Closed before the page hears of it, so the start it sends next finds the
  // worker gone and makes a new one.
  start->channel->close_receiver();
  if (failure) {
    std::fprintf(stderr, "speech worker failed: %s\n", failure->c_str());
    try {
      start->env.emit("speech-status", speech_status_payload("error", "The speech engine stopped: " + *failure));
    } catch (...) {
    }
  }
  return nullptr;
}

}  // namespace

rt::Result<std::shared_ptr<SpeechCommandSender>> SpeechCommandSender::start(SpeechWorkerEnv env,
                                                                            std::optional<SpeechCommand> first) {
  // Built with new because the constructor is private, which make_shared cannot reach.
  std::shared_ptr<SpeechCommandSender> sender(new SpeechCommandSender());
  sender->channel_ = std::make_shared<Channel>();
  // No lock is needed here: the thread that reads the channel has not been created yet.
  if (first) sender->channel_->queue.push_back(std::move(*first));
  auto* arg = new ThreadStart{std::move(env), sender->channel_};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 2u << 20 is 2,097,152 bytes, the 2 MiB stack.
  pthread_attr_setstacksize(&attr, 2u << 20);
  pthread_t thread{};
  const int rc = pthread_create(&thread, &attr, worker_main, arg);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // The thread never ran, so the block it would have owned is freed here; the sender is then
    // destroyed with joinable_ still false and joins nothing.
    delete arg;
    return rt::err("Could not start the speech worker: " + std::string(std::strerror(rc)));
  }
  sender->thread_ = thread;
  sender->joinable_ = true;
  return sender;
}

SpeechCommandSender::~SpeechCommandSender() {
  {
    std::lock_guard lock(channel_->m);
    // Set under the lock so a worker between its predicate check and its wait cannot miss the
    // change.
    channel_->sender_alive = false;
  }
  channel_->cv.notify_all();
  // Blocks until the worker's loop returns; a worker in a listening run notices at its next poll,
  // after its current audio read and the work on it.
  if (joinable_) pthread_join(static_cast<pthread_t>(thread_), nullptr);
}

rt::Status SpeechCommandSender::send(SpeechCommand command) {
  {
    std::lock_guard lock(channel_->m);
    // Refuses once the worker has closed its end, so the caller can tell it must be replaced.
    if (!channel_->receiver_alive) return rt::err("sending on a closed channel");
    channel_->queue.push_back(std::move(command));
  }
  // Notifies after releasing the lock, so the woken worker does not block on the mutex at once.
  channel_->cv.notify_all();
  return rt::ok_status();
}

bool SpeechCommandSender::worker_alive() const {
  std::lock_guard lock(channel_->m);
  return channel_->receiver_alive;
}

rt::Result<StartCommand> speech_start_command(const ModelCatalog& catalog, const fs::path& stt_dir,
                                              std::string_view model_id, std::optional<std::string> device) {
  // The same text serves for an unknown id and an uninstalled file; damaged_model's message takes
  // precedence when it has one.
  const std::string missing = "Speech model '" + std::string(model_id) + "' is not downloaded.";
  const ModelFile* model = catalog.find_stt_model(model_id);
  if (model == nullptr) return rt::err(missing);
  // A damaged file never reaches whisper, which may abort on it.
  auto model_path = find_installed_model_file(stt_dir, *model);
  if (!model_path) return rt::err(damaged_model(stt_dir, *model).value_or(missing));
  auto vad_path = find_installed_model_file(stt_dir, catalog.vad);
  if (!vad_path) return rt::err(damaged_model(stt_dir, catalog.vad).value_or("The voice detector is not downloaded."));
  return StartCommand{*model_path, *vad_path, std::move(device)};
}

rt::Status send_speech_command(std::shared_ptr<SpeechCommandSender>& slot,
                               const std::function<SpeechWorkerEnv()>& make_env, SpeechCommand command) {
  // A worker that has ended (an exception, a Bible it could not read) is
  // replaced; its thread is joined first.
  if (slot && !slot->worker_alive()) slot.reset();
  // A live worker keeps the command in its queue; send fails only if the worker ended between the
  // check above and this call.
  if (slot) return slot->send(std::move(command));
  // The command goes in as `first`, so it is queued before the new thread can run.
  auto started = SpeechCommandSender::start(make_env(), std::move(command));
  if (!started) return rt::err(started.error());
  slot = std::move(*started);
  return rt::ok_status();
}

// ---- results ----

float segment_time(SpeechClock::time_point opened_at, SpeechClock::time_point now) {
  // A `now` before the opening gives 0 rather than a negative time.
  if (now < opened_at) return 0.0f;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - opened_at).count();
  // Whole seconds and the remainder are converted separately so a large count keeps sub-second
  // precision: 1,500,000,000 ns gives 1.0f + 0.5f = 1.5f.
  return static_cast<float>(ns / 1'000'000'000) + static_cast<float>(ns % 1'000'000'000) / 1e9f;
}

void handle_live_result(const SpeechEmit& emit, scripture::LiveDetectionState& state,
                        const speech::LiveResult& result, SpeechClock::time_point opened_at) {
  const float t = segment_time(opened_at, SpeechClock::now());
  // Finals and interims go through different detectors that share `state`.
  const bool final = result.kind == speech::LiveResult::Kind::Final;
  std::vector<scripture::Detection> detections = final
                                                     ? scripture::detect_in_final_segment(state, result.text, t)
                                                     : scripture::detect_in_interim_segment(state, result.text, t);
  Json in_book = nullptr;
  // An in-book cue is parsed only from a final transcript that names no full reference; for any
  // other cue kind inBook stays null.
  if (final && scripture::detect_references(state.engine, result.text).empty()) {
    const scripture::InBookCue cue = scripture::parse_in_book_cue(result.text);
    if (cue.kind == scripture::InBookCue::Chapter) {
      in_book = Json::object();
      in_book["chapter"] = cue.chapter;
      in_book["verse"] = cue.verse;
    } else if (cue.kind == scripture::InBookCue::Verse) {
      in_book = Json::object();
      in_book["chapter"] = nullptr;
      in_book["verse"] = cue.verse;
    }
  }
  Json heard = Json::object();
  heard["text"] = result.text;
  heard["final"] = final;
  heard["inBook"] = std::move(in_book);
  // speech-heard always goes out before the spots found in the same transcript.
  emit("speech-heard", heard);
  for (const auto& d : detections) {
    Json spot = Json::object();
    spot["bookId"] = d.book_id;
    spot["chapter"] = d.chapter;
    // An absent verse or verse end becomes JSON null rather than being left out.
    spot["verse"] = d.verse ? Json(*d.verse) : Json(nullptr);
    spot["verseEnd"] = d.verse_end ? Json(*d.verse_end) : Json(nullptr);
    spot["source"] = std::string(scripture::source_name(d.source));
    spot["key"] = scripture::detection_key(d);
    emit("speech-spot", spot);
  }
}

float speech_level(std::span<const float> samples) {
  // An empty chunk reports level 0 instead of dividing by zero.
  if (samples.empty()) return 0.0f;
  float sum = 0.0f;
  for (float s : samples) sum += s * s;
  // Root mean square: samples 0.3 and -0.4 give sqrt((0.09 + 0.16) / 2), about 0.354.
  return std::sqrt(sum / static_cast<float>(samples.size()));
}

// ---- the worker ----

namespace {

struct LoadedModels {
  fs::path model_path;
  speech::Engine engine;
  speech::VadModel vad;
};

class Worker {
 public:
  // Holds references only; the env and channel belong to worker_main's ThreadStart, which outlives
  // run.
  Worker(const SpeechWorkerEnv& env, SpeechCommandSender::Channel& channel) : env_(env), channel_(channel) {}

  void run() {
    // Built once per worker; on failure the worker reports an error and ends, so the next command
    // starts a new worker.
    auto built = scripture::build_scripture_engine(env_.db_path);
    if (!built) {
      status_error(built.error());
      return;
    }
    scripture::LiveDetectionState state(std::move(*built));
    std::optional<LoadedModels> loaded;
    // A command that interrupted a listening run; it is handled before anything new is read from
    // the channel.
    std::optional<SpeechCommand> pending;
    for (;;) {
      std::optional<SpeechCommand> command;
      if (pending) {
        command = std::move(pending);
        pending.reset();
      } else {
        command = channel_.recv();
      }
      if (!command) return;  // the sender is gone: the program ends
      if (std::holds_alternative<StopCommand>(*command)) {
        // A stop needs no other action: any listening run has already returned by the time the
        // command is taken here.
        status("stopped");
        continue;
      }
      const auto& start = std::get<StartCommand>(*command);
      // Models are reused while the model path is unchanged; only the model path is compared.
      if (!loaded || loaded->model_path != start.model_path) {
        status("loading");
        loaded.reset();  // the old models go before the new ones load
        auto engine = speech::Engine::load(start.model_path.string(), env_.engine_options);
        // After a failed load `loaded` stays empty, so the next start tries to load again.
        if (!engine) {
          status_error(engine.error());
          continue;
        }
        auto vad = speech::VadModel::load(start.vad_model_path.string());
        if (!vad) {
          status_error(vad.error());
          continue;
        }
        loaded.emplace(LoadedModels{start.model_path, std::move(*engine), std::move(*vad)});
      }
      status("opening");
      auto mic = env_.open_microphone(start.device);
      if (!mic) {
        status_error(mic.error());
        continue;
      }
      // Only a closed channel ends the worker; every other end of a run goes back for the next
      // command.
      if (!listen(*mic, *loaded, state, pending)) return;
    }
  }

 private:
  // One listening run; false when the channel closed meanwhile.
  bool listen(speech::Microphone& mic, LoadedModels& models, scripture::LiveDetectionState& state,
              std::optional<SpeechCommand>& pending) {
    // The run's start, against which segment times and the silence delay are measured.
    const auto opened_at = SpeechClock::now();
    // Segment time restarts with the run: a verse reported in an earlier run
    // is not a repeat of one said now.
    state.last_reported.reset();
    // The silent status waits this scaled 6 s with only zero samples heard.
    const auto silence_after = rt::scaled(std::chrono::milliseconds(6000));
    speech::LiveSegmenter segmenter(models.engine, models.vad, env_.segmenter);
    bool heard_sound = false;
    bool silence_reported = false;
    status("listening");
    // The first chunk's level shows at once; a short input read as fast as
    // it comes could otherwise end before the first 100 ms had passed.
    auto last_level_at = SpeechClock::time_point{};
    std::vector<float> samples;
    for (;;) {
      // Polled before each read, so a new command ends the run within about one 100 ms read.
      switch (channel_.try_recv(pending)) {
        case SpeechCommandSender::Channel::Poll::Command:
          return true;  // the segment is dropped untranscribed
        case SpeechCommandSender::Channel::Poll::Closed:
          return false;
        case SpeechCommandSender::Channel::Poll::Empty:
          break;
      }
      samples.clear();
      // Waits up to 100 ms for audio; samples was cleared above, so it holds only this read.
      const auto got = mic.receiver.recv_all(std::chrono::milliseconds(100), samples);
      if (got == speech::AudioReceiver::Recv::Closed) {
        // The input ended: audio still held by the segmenter is transcribed before finished is
        // reported.
        auto results = segmenter.flush();
        if (!results) {
          status_error(results.error());
          // A segmenter error ends this run with an error status but keeps the worker and its
          // models.
          return true;
        }
        for (const auto& r : *results) handle_live_result(env_.emit, state, r, opened_at);
        status("finished");
        return true;
      }
      if (!heard_sound) {
        bool all_zero = true;
        for (float s : samples)
          if (!(s == 0.0f)) {
            all_zero = false;
            break;
          }
        if (!all_zero) {
          heard_sound = true;
        } else if (!silence_reported && SpeechClock::now() - opened_at >= silence_after) {
          status("silent");
          silence_reported = true;
        }
      }
      // At most one level event per 100 ms, and the level is of this read's samples only.
      if (!samples.empty() && SpeechClock::now() - last_level_at >= std::chrono::milliseconds(100)) {
        last_level_at = SpeechClock::now();
        env_.emit("speech-level", Json(speech_level(samples)));
      }
      // Every read, even an empty one after a timeout, is pushed to the segmenter.
      auto results = segmenter.push(samples);
      if (!results) {
        status_error(results.error());
        return true;
      }
      for (const auto& r : *results) handle_live_result(env_.emit, state, r, opened_at);
    }
  }

  // Each named status carries its fixed detail text; an unknown name gets an empty detail.
  void status(std::string_view name) { env_.emit("speech-status", speech_status_payload(name, speech_status_detail(name))); }
  void status_error(std::string_view text) { env_.emit("speech-status", speech_status_payload("error", text)); }

  // References into worker_main's ThreadStart; the Worker must not outlive it.
  const SpeechWorkerEnv& env_;
  SpeechCommandSender::Channel& channel_;
};

}  // namespace

void run_speech_worker(const SpeechWorkerEnv& env, SpeechCommandSender::Channel& channel) {
  Worker(env, channel).run();
}

}  // namespace lumarion
