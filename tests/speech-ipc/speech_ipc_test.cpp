// The speech and model channels through lumarion-ipc as a child process, with
// the test seams in its environment: model downloads from the loopback
// server, and a live session that hears a WAV of espeak-ng through the real
// Silero detector and a Whisper test model scripted to the spoken words.
#include "http_server.h"
#include "ipc_run.h"
#include "json.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <thread>
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using rt::Json;
using namespace std::chrono_literals;

namespace {

const char* kDataDir = "data/com.lumarionsys.bibleapp2";

// Builds one request object with the keys the child reads: the channel, its argument array (empty
// when none is given) and the id its reply will carry. For example, req(1, "list-stt-models")
// gives channel "list-stt-models", args [] and id 1.
Json req(int id, const std::string& channel, Json args = Json::array()) {
  return {{"channel", channel}, {"args", std::move(args)}, {"id", id}};
}

// Output is discarded, and any nonzero result from the shell throws with the command text. So a
// missing espeak-ng or sox fails the test at setup rather than later. Callers wrap paths in single
// quotes, and the mkdtemp paths used here contain none.
void sh(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Writes each digest byte as two hex digits, high nibble first. Streaming the nibbles separately
// keeps leading zeros, so byte 0x0a gives "0a", not "a". SHA-256 therefore always yields 64
// lowercase characters, the form the catalogue files carry.
std::string sha256_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), digest, &n, EVP_sha256(), nullptr);
  std::ostringstream out;
  for (unsigned int i = 0; i < n; ++i) out << std::hex << (digest[i] >> 4) << (digest[i] & 15);
  return out.str();
}

// Reads the whole file as raw bytes; a file that cannot be opened reads as an empty string.
std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates any missing parent directories first, then replaces the file's contents.
void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// lumarion-ipc with its standard input kept open: requests go in one at a
// time and lines are read as they come, so the worker's events after a reply
// are seen before the input ends.
class LiveIpc {
 public:
  // The child gets only this environment, not the test's own. HOME and the XDG directories point
  // into the temporary home, PATH is fixed, and the caller's seam variables come after them.
  LiveIpc(const fs::path& home, std::vector<std::string> extra_env) {
    std::vector<std::string> env = {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                                    "XDG_DATA_HOME=" + (home / "data").string(), "PATH=/usr/bin:/bin"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp;
    // The pointers refer into env's strings, which stay alive until posix_spawn has copied them in
    // this constructor.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = (ipc_test::build_dir() / "bin" / "lumarion-ipc").string();
    char* argv[] = {exe.data(), nullptr};
    int in[2], out[2];
    // O_CLOEXEC keeps the parent's pipe ends out of the child. Only the dup2 copies on standard
    // input and output survive the exec, and stderr is shared with the test.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const int rc = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // The child's ends are closed above, so each pipe has just one end here. Closing to_child_
    // then gives the child end of input, and the child's exit makes read() return zero in
    // read_until.
    to_child_ = in[1];
    from_child_ = out[0];
    if (rc != 0) throw std::runtime_error("cannot start lumarion-ipc");
  }
  // Input is closed first. A child still running is then killed and reaped; after wait_exit has
  // reaped it, pid_ is -1 and no signal is sent.
  ~LiveIpc() {
    close_input();
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(from_child_);
  }

  // One compact JSON object per line, the framing the child reads. A short write throws rather
  // than leaving half a request in the pipe.
  void send(const Json& request) {
    const std::string line = rt::to_compact(request) + "\n";
    if (::write(to_child_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      throw std::runtime_error("write to lumarion-ipc failed");
  }
  // Safe to call more than once; later calls see -1 and do nothing.
  void close_input() {
    if (to_child_ >= 0) ::close(to_child_);
    to_child_ = -1;
  }

  // Reads lines until one satisfies `done` or the time is up.
  bool read_until(const std::function<bool(const Json&)>& done, std::chrono::seconds limit = 60s) {
    // scanned_ is a cursor shared by every call. A line checked by an earlier call, matched or
    // not, is never offered to done again, so each call sees only lines newer than the last one
    // scanned.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (; scanned_ < lines.size(); ++scanned_)
        if (done(lines[scanned_])) {
          ++scanned_;
          return true;
        }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{from_child_, POLLIN, 0};
      // A timeout or an interrupted poll loops back to the deadline check, so waits happen in
      // slices of at most 500 ms. A zero limit returns right after scanning the lines already
      // read.
      if (::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 500))) <= 0) continue;
      char buf[65536];
      const ssize_t n = ::read(from_child_, buf, sizeof buf);
      if (n <= 0) return false;  // the child ended
      pending_.append(buf, static_cast<std::size_t>(n));
      // Only complete lines are parsed; a partial line stays in pending_ until its newline
      // arrives. Lines that do not parse as JSON are dropped.
      for (std::size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
        auto parsed = rt::parse_limited(pending_.substr(0, nl));
        if (parsed.value) lines.push_back(*parsed.value);
        pending_.erase(0, nl + 1);
      }
    }
  }
  // The reply may already have been passed by the cursor, for example when reply(2) is asked
  // again. So it searches every line from the start and returns the first with that id, or
  // nullptr. The pointer points into lines and is only valid until a later read appends to it.
  const Json* reply(int id) {
    read_until([id](const Json& l) { return l.contains("id") && l["id"] == id; });
    for (const auto& l : lines)
      if (l.contains("id") && l["id"] == id) return &l;
    return nullptr;
  }
  // Waits for the process to end by itself.
  int wait_exit(std::chrono::seconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = -1;
    while (std::chrono::steady_clock::now() < deadline) {
      read_until([](const Json&) { return false; }, 0s);
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }
  // Returns the events with this name in the order they arrived.
  std::vector<Json> events(const std::string& name) const {
    std::vector<Json> out;
    for (const auto& l : lines)
      if (l.contains("event") && l["event"] == name) out.push_back(l);
    return out;
  }
  // The status strings of all speech-status events in order; the tests compare the whole sequence.
  std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    for (const auto& e : events("speech-status")) out.push_back(e["payload"]["status"].get<std::string>());
    return out;
  }

  // Every parsed output line, in order and kept for the object's lifetime, whether or not any
  // read_until matched it.
  std::vector<Json> lines;

 private:
  pid_t pid_ = -1;
  int to_child_ = -1, from_child_ = -1;
  std::string pending_;
  std::size_t scanned_ = 0;
};

bool is_status(const Json& l, const std::string& status) {
  return l.contains("event") && l["event"] == "speech-status" && l["payload"]["status"] == status;
}

// The main window exists once the start-up handshake is done. Each request
// runs on its own task, so a bootstrap-complete can be served before
// run-bootstrap is waiting for it and is then lost (in the app the main page
// sends it only after run-bootstrap has made that page): send it again until
// run-bootstrap answers.
void open_main(LiveIpc& ipc) {
  // The id 900 and the async flag set this request apart from the bootstrap-complete requests that
  // follow.
  ipc.send({{"channel", "run-bootstrap"}, {"args", Json::array()}, {"id", 900}, {"async", true}});
  const auto answered = [](const Json& l) { return l.contains("id") && l["id"] == 900; };
  bool done = false;
  // Up to 60 attempts of one second each. Each retry has its own id from 901 to 960, so its reply
  // is never taken for run-bootstrap's.
  for (int id = 901; id < 961 && !done; ++id) {
    ipc.send(req(id, "bootstrap-complete"));
    done = ipc.read_until(answered, 1s);
  }
  ASSERT_TRUE(done) << "run-bootstrap never answered";
  // The run-bootstrap answer must be a reply, not an error.
  for (const auto& l : ipc.lines)
    if (answered(l)) {
      EXPECT_TRUE(l.contains("reply")) << l;
    }
}

class SpeechIpc : public ::testing::Test {
 protected:
  // Relative to the temporary home, kDataDir begins with the "data" directory passed to the child
  // as XDG_DATA_HOME, so this is where the child looks for installed models.
  fs::path models() const { return home / kDataDir / "stt-models"; }
  // Each test gets a fresh directory from mkdtemp; the destructor removes it and ignores any
  // failure.
  fs::path home = fixtures_home();
  static fs::path fixtures_home() {
    std::string tmpl = (fs::temp_directory_path() / "speech-ipc-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    return tmpl;
  }
  ~SpeechIpc() override {
    std::error_code ec;
    fs::remove_all(home, ec);
  }
  // Installs the test models under the catalogue's names; the catalogue seam
  // gives their sizes and digests.
  std::vector<std::string> installed_models_env(const std::string& whisper) {
    const fs::path tm = ipc_test::build_dir() / "test-models";
    fs::create_directories(models());
    // copy_file throws if the target exists; the home is fresh for each test, so it never does.
    fs::copy_file(tm / whisper, models() / "ggml-small.en.bin");
    fs::copy_file(tm / "ggml-silero.bin", models() / "ggml-silero-v5.1.2.bin");
    // Their own digests too: an installed model file must match its record.
    write_text(home / "catalog.json", R"({"small.en":{"size":)" + std::to_string(fs::file_size(tm / whisper)) +
                                          R"(,"sha256":")" + sha256_hex(read_bytes(tm / whisper)) +
                                          R"("},"silero":{"sha256":")" + sha256_hex(read_bytes(tm / "ggml-silero.bin")) +
                                          R"("}})");
    return {"LUMARION_MODEL_CATALOG=" + (home / "catalog.json").string()};
  }
};

}  // namespace

// espeak-ng speaks the reference, then sox turns it into 44.1 kHz stereo. It also pads 0.5 s of
// silence before the speech and 1.5 s after it.
TEST_F(SpeechIpc, FromASpokenReferenceToTheSpotAtTheMainWindow) {
  auto env = installed_models_env("ggml-tiny-john316.bin");
  const fs::path wav = home / "reference.wav";
  sh("espeak-ng -w '" + (home / "speech.wav").string() + "' 'turn to John chapter three verse sixteen'");
  sh("sox '" + (home / "speech.wav").string() + "' -r 44100 -c 2 '" + wav.string() + "' pad 0.5 1.5");
  env.push_back("LUMARION_SPEECH_WAV=" + wav.string());
  env.push_back("LUMARION_SPEECH_WAV_FAST=1");
  env.push_back("LUMARION_WHISPER_THREADS=2");

  LiveIpc ipc(home, env);
  open_main(ipc);
  ipc.send(req(1, "list-audio-inputs"));
  const Json* devices = ipc.reply(1);
  ASSERT_NE(devices, nullptr);
  // The WAV seam replaces the device list: its path is the only input reported.
  EXPECT_EQ((*devices)["reply"], Json::array({wav.string()}));
  ipc.send(req(2, "check-stt-health"));
  ASSERT_NE(ipc.reply(2), nullptr);
  EXPECT_EQ((*ipc.reply(2))["reply"]["status"], "ready") << *ipc.reply(2);

  // The named input is passed as given. The session ends when the WAV does, with finished, or
  // fails with error, and the 150 s limit covers loading the models.
  ipc.send(req(3, "speech-start", Json::array({"Any microphone"})));
  const Json* started = ipc.reply(3);
  ASSERT_NE(started, nullptr);
  EXPECT_EQ(rt::to_compact(*started), R"({"id":3,"reply":{"ok":true}})");
  ASSERT_TRUE(ipc.read_until([](const Json& l) { return is_status(l, "finished") || is_status(l, "error"); }, 150s));
  ipc.send(req(4, "speech-stop"));
  ASSERT_TRUE(ipc.read_until([](const Json& l) { return is_status(l, "stopped"); }));
  // Ending input must let the child exit on its own with status 0.
  ipc.close_input();
  const int status = ipc.wait_exit();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // The exact sequence means an error status, a repeated status or a missing one fails here.
  EXPECT_EQ(ipc.statuses(), (std::vector<std::string>{"loading", "opening", "listening", "finished", "stopped"}));
  auto heard = ipc.events("speech-heard");
  ASSERT_FALSE(heard.empty());
  // Only the last speech-heard event is checked; it is final and carries Whisper's trailing full
  // stop.
  EXPECT_EQ(rt::to_compact(heard.back()),
            R"({"event":"speech-heard","window":"main","payload":{"text":"turn to John chapter three verse )"
            R"(sixteen.","final":true,"inBook":null}})");
  auto spots = ipc.events("speech-spot");
  // Exactly one spot: the reference found in the transcript.
  ASSERT_EQ(spots.size(), 1u);
  EXPECT_EQ(rt::to_compact(spots[0]),
            R"({"event":"speech-spot","window":"main","payload":{"bookId":"JHN","chapter":3,"verse":16,)"
            R"("verseEnd":null,"source":"Reference","key":"JHN 3:16"}})");
  for (const auto& e : ipc.events("speech-level")) EXPECT_EQ(e["window"], "main");
  EXPECT_FALSE(ipc.events("speech-level").empty());
}

TEST_F(SpeechIpc, SilenceIsReportedOnceThenTheInputEnds) {
  auto env = installed_models_env("ggml-tiny-test.bin");
  const fs::path wav = home / "silence.wav";
  // sox -n makes silence; -D turns off dithering, so every sample is zero and the level events
  // below must all be zero.
  sh("sox -D -n -r 16000 -c 1 -b 16 '" + wav.string() + "' trim 0 1.5");  // no dither: exact zeros
  env.push_back("LUMARION_SPEECH_WAV=" + wav.string());  // at its own pace
  env.push_back("LUMARION_TIME_SCALE=20");                 // 6 s of silence → 0.3 s
  LiveIpc ipc(home, env);
  open_main(ipc);
  ipc.send(req(1, "speech-start"));
  ASSERT_TRUE(ipc.read_until([](const Json& l) { return is_status(l, "finished") || is_status(l, "error"); }, 150s));
  // A silent status is reported once before finished, and nothing is heard.
  EXPECT_EQ(ipc.statuses(), (std::vector<std::string>{"loading", "opening", "listening", "silent", "finished"}));
  EXPECT_TRUE(ipc.events("speech-heard").empty());
  ASSERT_FALSE(ipc.events("speech-level").empty());
  for (const auto& e : ipc.events("speech-level")) EXPECT_EQ(e["payload"], 0);
}

TEST_F(SpeechIpc, ModelChannelsAndDownloadsFromTheBaseAddress) {
  // A fixed seed makes the 4000 bytes, and thus their digest in the catalogue, the same on every
  // run.
  std::mt19937 gen(7);
  std::string vad(4000, '\0');
  for (auto& c : vad) c = static_cast<char>(gen());
  // A real Whisper file: an installed speech model must have a sound header.
  const std::string model = read_bytes(ipc_test::build_dir() / "test-models" / "ggml-tiny-test.bin");
  loopback::HttpServer server;
  server.route("/ggml-org/whisper-vad/resolve/main/ggml-silero-v5.1.2.bin", loopback::file(vad));
  // The model is served in 5000-byte chunks, so the download passes through several progress
  // events.
  server.route("/ggerganov/whisper.cpp/resolve/main/ggml-small.en.bin", loopback::chunked(model, 5000));
  server.route("/ggerganov/whisper.cpp/resolve/main/ggml-medium.en-q5_0.bin", loopback::status(404));
  // Sizes and digests match what the server sends for silero and small.en. medium.en-q5_0 has only
  // a size, and its route answers 404.
  write_text(home / "catalog.json",
             R"({"silero":{"size":4000,"sha256":")" + sha256_hex(vad) + R"("},"small.en":{"size":)" +
                 std::to_string(model.size()) + R"(,"sha256":")" +
                 sha256_hex(model) + R"("},"medium.en-q5_0":{"size":10}})");

  // run_ipc sends all requests, ends input and waits for the child; replies and events are read
  // only afterwards.
  auto run = ipc_test::run_ipc(home,
                               {
                                   req(1, "list-stt-models"),
                                   req(2, "speech-start"),
                                   req(3, "download-stt-model", Json::array({{{"modelId", "small.en"}}})),
                                   req(4, "list-stt-models"),
                                   req(5, "check-stt-health"),
                                   req(6, "download-stt-model", Json::array({{{"model", "medium.en-q5_0"}}})),
                                   req(7, "set-stt-model", Json::array({{{"model", "medium.en-q5_0"}}})),
                                   req(8, "get-stt-status"),
                                   req(9, "list-llm-models"),
                                   req(10, "check-llm-health"),
                                   req(11, "get-llm-status"),
                                   req(12, "set-llm-model"),
                                   req(13, "cancel-llm-model-download"),
                                   req(14, "download-llm-model", Json::array({{{"modelId", "qwen"}}})),
                                   req(15, "open-microphone-privacy-settings"),
                               },
                               {"LUMARION_MODEL_BASE_URL=" + server.base_url(),
                                "LUMARION_MODEL_CATALOG=" + (home / "catalog.json").string()});
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  auto reply = [&](int id) { return run.line(id) ? rt::to_compact(*run.line(id)) : std::string("<none>"); };

  EXPECT_EQ((*run.line(1))["reply"]["models"][0]["sizeBytes"], model.size());
  EXPECT_EQ((*run.line(1))["reply"]["models"][0]["installed"], false);
  // speech-start is refused while the active model is not yet downloaded.
  EXPECT_EQ(reply(2), R"({"id":2,"error":"Speech model 'small.en' is not downloaded."})");
  EXPECT_EQ(reply(3), R"({"id":3,"reply":{"ok":true,"modelId":"small.en"}})");
  // After the download, the engine is ready and small.en is the active model.
  EXPECT_EQ((*run.line(4))["reply"]["engineReady"], true);
  EXPECT_EQ((*run.line(4))["reply"]["models"][0]["active"], true);
  EXPECT_EQ((*run.line(5))["reply"]["message"], "Local speech ready (small.en).");
  EXPECT_EQ(reply(6), R"j({"id":6,"error":"Download failed (404)"})j");
  // The model choice is accepted even though its download failed just before.
  EXPECT_EQ(reply(7), R"({"id":7,"reply":{"ok":true,"sttModel":"medium.en-q5_0"}})");
  EXPECT_EQ((*run.line(8))["reply"]["sttModel"], "medium.en-q5_0");
  // This test's catalogue lists no AI models, so this size and the statuses below come from the
  // child itself.
  EXPECT_EQ((*run.line(9))["reply"]["models"][0]["sizeBytes"], 4'683'073'632u);
  EXPECT_EQ((*run.line(10))["reply"]["status"], "not_installed");
  EXPECT_EQ((*run.line(11))["reply"]["provider"], "local-llm");
  // With no arguments the child picks qwen2.5-7b-instruct.
  EXPECT_EQ(reply(12), R"({"id":12,"reply":{"ok":true,"llmModel":"qwen2.5-7b-instruct"}})");
  EXPECT_EQ(reply(13), R"({"id":13,"reply":{"ok":true}})");
  EXPECT_EQ(reply(14), R"({"id":14,"error":"Unknown AI model 'qwen'."})");
  ASSERT_NE(run.line(15), nullptr);  // the opener's answer; no such settings page here

  // Progress goes to every window; the files are in place, nothing else.
  auto progress = run.events("stt-model-download-progress");
  ASSERT_FALSE(progress.empty());
  std::set<std::string> windows;
  for (const auto& e : progress) windows.insert(e["window"].get<std::string>());
  // Exactly these two window names receive download progress in this run.
  EXPECT_EQ(windows, (std::set<std::string>{"live", "splash"}));
  std::vector<std::string> results;
  // Apart from "downloading" updates, the live window gets one closing event per download, in the
  // order the downloads were requested.
  for (const auto& e : progress)
    if (e["window"] == "live" && e["payload"]["status"] != "downloading") results.push_back(rt::to_compact(e["payload"]));
  EXPECT_EQ(results, (std::vector<std::string>{
                         R"({"modelId":"small.en","model":"small.en","status":"complete","percent":100,"error":null})",
                         R"({"modelId":"medium.en-q5_0","model":"medium.en-q5_0","status":"error","percent":0,)"
                         R"j("error":"Download failed (404)"})j"}));
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(home / kDataDir / "stt-models")) files.push_back(e.path().filename());
  std::sort(files.begin(), files.end());
  // Only small.en and silero are present. Silero was not requested, so it was fetched along with
  // small.en, and the failed download left no file behind.
  EXPECT_EQ(files, (std::vector<std::string>{"ggml-silero-v5.1.2.bin", "ggml-small.en.bin"}));
}
