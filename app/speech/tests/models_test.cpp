// The model catalogue, the status replies on files of exact sizes, and every
// download outcome against the loopback server.
#include "core_fixture.h"
#include "http_server.h"
#include "models.h"
#include "test_util.h"

#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <random>
#include <thread>

using namespace lumarion;
using testutil::names_in;
using testutil::sha256_hex;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Deterministic for a seed: each byte is the low eight bits of one draw, so the fixture's digests
// and the server's routes see the same contents.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

// A file of `size` bytes that takes no disk space.
void sparse_file(const fs::path& path, std::uint64_t size) {
  // The file is created empty and then extended, so its size is exact while its contents read as
  // zero bytes.
  fs::create_directories(path.parent_path());
  testutil::write_file(path, "");
  fs::resize_file(path, size);
}


// Records the events a download sends.
struct Events {
  std::mutex m;
  std::vector<std::pair<std::string, Json>> list;
  // Called on the download's own thread after the event is recorded, so a test can cancel while
  // the download runs.
  std::function<void(const Json&)> on_progress;  // runs inside the download
  DownloadSink sink() {
    // The lock covers only the record; on_progress runs outside it, so a callback that leads to
    // another event on this thread does not lock the mutex twice.
    return [this](std::string_view event, const Json& p) {
      {
        std::lock_guard g(m);
        list.emplace_back(std::string(event), p);
      }
      // Only downloading events reach the callback, never complete, error or cancelled ones.
      if (on_progress && p["status"] == "downloading") on_progress(p);
    };
  }
  // Copies under the lock, so a test can read while another thread is still downloading.
  std::vector<Json> payloads() {
    std::lock_guard g(m);
    std::vector<Json> out;
    for (auto& [e, p] : list) out.push_back(p);
    return out;
  }
};

}  // namespace

// ---- catalogue and status ----

TEST(ModelCatalogue, RecordsAndLookups) {
  const ModelCatalog c = builtin_catalog();
  ASSERT_EQ(c.stt.size(), 2u);
  EXPECT_EQ(c.stt[0].url, "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-small.en.bin");
  EXPECT_EQ(c.vad.url, "https://huggingface.co/ggml-org/whisper-vad/resolve/main/ggml-silero-v5.1.2.bin");
  EXPECT_EQ(c.llm.files[1].url,
            "https://huggingface.co/Qwen/Qwen2.5-7B-Instruct-GGUF/resolve/main/"
            "qwen2.5-7b-instruct-q4_k_m-00002-of-00002.gguf");
  EXPECT_EQ(c.llm.size(), 4'683'073'632u);
  // Every digest must be exactly 64 lowercase hex characters, the form of a SHA-256 hex string.
  for (const auto* f : {&c.stt[0], &c.stt[1], &c.vad, &c.llm.files[0], &c.llm.files[1]}) {
    EXPECT_EQ(f->sha256.size(), 64u) << f->id;
    EXPECT_EQ(f->sha256.find_first_not_of("0123456789abcdef"), std::string::npos) << f->id;
  }
  struct Case {
    const char* id;
    bool found;
  } cases[] = {{"small.en", true},  {"medium.en-q5_0", true}, {"Small.en", false},           {"silero", false},
               {"small.en ", false}, {"", false},             {"qwen2.5-7b-instruct", false}};
  // Lookup is exact and case-sensitive: a capital letter, a trailing space, the empty id, the
  // voice detector's id and the language model's id all miss.
  for (const auto& k : cases) EXPECT_EQ(c.find_stt_model(k.id) != nullptr, k.found) << k.id;

  // A base URL replaces the scheme and host and keeps the path of the built-in address.
  EXPECT_EQ(builtin_catalog("http://127.0.0.1:9/").vad.url,
            "http://127.0.0.1:9/ggml-org/whisper-vad/resolve/main/ggml-silero-v5.1.2.bin");
}

TEST(ModelCatalogue, OverridesFromADocument) {
  // An override document maps a file id to the fields it replaces.
  auto merged = catalog_with_overrides(builtin_catalog(), Json::parse(R"({"silero":{"size":10,"sha256":"ab"},
      "small.en":{"url":"http://127.0.0.1:1/x.bin"}})"));
  ASSERT_TRUE(merged.ok()) << merged.error();
  EXPECT_EQ(merged->vad.size, 10u);
  EXPECT_EQ(merged->vad.sha256, "ab");
  EXPECT_EQ(merged->stt[0].url, "http://127.0.0.1:1/x.bin");
  // Fields not named keep their built-in values, here the small model's size of 487,614,201 bytes.
  EXPECT_EQ(merged->stt[0].size, 487'614'201u);
  // Rejected: a non-object document, an unknown id, an entry that is not an object, a negative or
  // string size, and a field such as label that cannot be overridden.
  for (const char* bad : {R"([])", R"({"tiny":{}})", R"({"silero":5})", R"({"silero":{"size":-1}})",
                          R"({"silero":{"size":"10"}})", R"({"silero":{"label":"x"}})"})
    EXPECT_FALSE(catalog_with_overrides(builtin_catalog(), Json::parse(bad)).ok()) << bad;
}

TEST(ModelStatus, InstalledOnlyAtTheExactSize) {
  testutil::TempDir root;
  const fs::path dir = root / "stt", fallback = root / "shipped";
  set_bundled_models_dir(fallback);
  ModelCatalog c = builtin_catalog();
  c.stt[0].kind = ModelFile::Kind::Unchecked;  // the size rule alone; contents below
  const ModelFile& small = c.stt[0];
  struct Case {
    const char* what;
    std::function<void()> make;
    bool installed;
  } cases[] = {
      {"missing", [] {}, false},
      {"one byte short", [&] { sparse_file(dir / small.file_name, small.size - 1); }, false},
      {"one byte long", [&] { sparse_file(dir / small.file_name, small.size + 1); }, false},
      {"a folder of that name", [&] { fs::create_directories(dir / small.file_name); }, false},
      {"exact", [&] { sparse_file(dir / small.file_name, small.size); }, true},
      {"exact, through a link", [&] {
         sparse_file(root / "elsewhere.bin", small.size);
         fs::create_directories(dir);
         fs::create_symlink(root / "elsewhere.bin", dir / small.file_name);
       }, true},
      {"only in the shipped folder", [&] { sparse_file(fallback / small.file_name, small.size); }, true},
  };
  // Each case starts from empty folders and no link target, so no case leaks into the next.
  for (const auto& k : cases) {
    fs::remove_all(dir);
    fs::remove_all(fallback);
    fs::remove(root / "elsewhere.bin");
    k.make();
    // With small.en the chosen model, active follows installed in every case.
    const Json entry = stt_model_to_json(small, dir, "small.en");
    EXPECT_EQ(entry["installed"], k.installed) << k.what;
    EXPECT_EQ(entry["active"], k.installed) << k.what;
    // sizeOnDisk is the exact size when installed and 0 otherwise, even for the files one byte
    // off.
    EXPECT_EQ(entry["sizeOnDisk"], k.installed ? small.size : 0) << k.what;
    EXPECT_EQ(find_installed_model_file(dir, small).has_value(), k.installed) << k.what;
  }
}

TEST(ModelStatus, ListAndHealthReplies) {
  testutil::TempDir root;
  const fs::path dir = root / "stt";
  // A bundled folder that does not exist, so only `dir` can supply files.
  set_bundled_models_dir(root / "none");
  ModelCatalog c = builtin_catalog();
  // Unchecked kinds skip the digest, so zero-filled sparse files of the right size count as
  // installed.
  for (auto* f : {&c.stt[0], &c.stt[1], &c.vad}) f->kind = ModelFile::Kind::Unchecked;

  // Nothing installed, the other model chosen.
  EXPECT_EQ(rt::to_compact(list_stt_models_reply(c, dir, "medium.en-q5_0")),
            R"j({"ok":true,"activeModel":"medium.en-q5_0","defaultModel":"small.en","engineReady":false,"models":[)j"
            R"j({"id":"small.en","label":"Whisper Small (English)","description":"Best for live use: keeps up with )j"
            R"j(speech on most computers.","sizeBytes":487614201,"sizeOnDisk":0,"installed":false,"downloading":false,)j"
            R"j("active":false,"engine":"whisper-cpp"},{"id":"medium.en-q5_0","label":"Whisper Medium (English)",)j"
            R"j("description":"More accurate on clear recordings, but slower to respond live.","sizeBytes":539225533,)j"
            R"j("sizeOnDisk":0,"installed":false,"downloading":false,"active":false,"engine":"whisper-cpp"}]})j");
  const std::string waiting =
      R"({"ok":false,"status":"waiting_for_model","model":"small.en","error":"Speech model 'small.en' is not )"
      R"(downloaded. Download it in Settings."})";
  // The health reply waits on the chosen model; the expected text is reused below while the voice
  // detector is still missing.
  EXPECT_EQ(rt::to_compact(stt_health_reply(c, dir, "small.en")), waiting);

  // The model without the voice detector: installed and active, but not ready.
  sparse_file(dir / c.stt[0].file_name, c.stt[0].size);
  Json list = list_stt_models_reply(c, dir, "small.en");
  EXPECT_EQ(list["engineReady"], false);
  EXPECT_EQ(list["models"][0]["active"], true);
  EXPECT_EQ(list["models"][1]["active"], false);
  EXPECT_EQ(rt::to_compact(stt_health_reply(c, dir, "small.en")), waiting);

  sparse_file(dir / c.vad.file_name, c.vad.size);
  // engineReady needs both the chosen model and the voice detector.
  EXPECT_EQ(list_stt_models_reply(c, dir, "small.en")["engineReady"], true);
  EXPECT_EQ(rt::to_compact(stt_health_reply(c, dir, "small.en")),
            R"({"ok":true,"status":"ready","model":"small.en","engine":"whisper-cpp","message":"Local speech ready )"
            R"((small.en)."})");
  // The chosen model is the one missing.
  EXPECT_EQ(stt_health_reply(c, dir, "medium.en-q5_0")["status"], "waiting_for_model");
}

TEST(ModelStatus, LanguageModelPartsMayLieInEitherFolder) {
  testutil::TempDir root;
  const fs::path llm = root / "llm", fallback = root / "shipped";
  set_bundled_models_dir(fallback);
  const ModelCatalog c = builtin_catalog();
  const auto& p1 = c.llm.files[0];
  const auto& p2 = c.llm.files[1];

  EXPECT_EQ(rt::to_compact(llm_status_reply(c, llm)),
            R"({"ok":false,"status":"not_installed","model":"qwen2.5-7b-instruct","error":"AI notes are optional. )"
            R"(Download the model in Settings to turn them on."})");
  // Part one alone, in the shipped folder, is not enough: the model counts only when every part is
  // found.
  sparse_file(fallback / p1.file_name, p1.size);
  EXPECT_FALSE(llm_model_path(llm, c.llm));
  EXPECT_EQ(list_llm_models_reply(c, llm)["models"][0]["installed"], false);

  sparse_file(llm / p2.file_name, p2.size);
  // With part two in `llm`, the path returned is part one's, wherever that part lies.
  EXPECT_EQ(llm_model_path(llm, c.llm), fallback / p1.file_name);
  EXPECT_EQ(rt::to_compact(list_llm_models_reply(c, llm)),
            R"({"ok":true,"activeModel":"qwen2.5-7b-instruct","defaultModel":"qwen2.5-7b-instruct","models":[{)"
            R"("id":"qwen2.5-7b-instruct","label":"Qwen 2.5 7B Instruct","description":"Writes session notes on )"
            R"(this computer. Every note is checked against what was said before it is shown.","sizeBytes":)"
            R"(4683073632,"sizeOnDisk":4683073632,"installed":true,"downloading":false,"active":true,)"
            R"("engine":"llama-cpp"}]})");
  EXPECT_EQ(llm_status_reply(c, llm)["message"], "Local AI notes ready. Every note is checked before it is shown.");
}

TEST(ModelStatus, ModelIdArgument) {
  struct Case {
    const char* payload;
    const char* id;  // nullptr: "Missing model id."
  } cases[] = {
      {R"({"modelId":"small.en"})", "small.en"},
      {R"({"model":"medium.en-q5_0"})", "medium.en-q5_0"},
      {R"({"modelId":"small.en","model":"x"})", "small.en"},
      {R"({"modelId":5,"model":"small.en"})", nullptr},
      {R"({"modelId":null})", nullptr},
      {R"("small.en")", nullptr},
      {R"(null)", nullptr},
      {R"({})", nullptr},
      {R"([{"modelId":"small.en"}])", nullptr},
  };
  for (const auto& k : cases) {
    // modelId wins over model when both are present, and a modelId that is not a string is an
    // error rather than falling back to model; any payload that is not an object is refused.
    auto id = model_id_of(Json::parse(k.payload));
    if (k.id) {
      ASSERT_TRUE(id.ok()) << k.payload;
      EXPECT_EQ(*id, k.id);
    } else {
      ASSERT_FALSE(id.ok()) << k.payload;
      EXPECT_EQ(id.error(), "Missing model id.");
    }
  }
}

// ---- downloads ----

class ModelDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    // The shipped folder stays empty, so every file must come from the loopback server.
    set_bundled_models_dir(root / "shipped");
    vad_bytes = random_bytes(3000, 1);
    model_bytes = random_bytes(20000, 2);
    // Addresses point at the loopback server with the built-in paths, which the routes below
    // serve.
    catalog = builtin_catalog(server.base_url());
    // Small sizes keep downloads quick: 3,000 bytes of detector and 20,000 of model, 23,000 in
    // all.
    catalog.vad.size = vad_bytes.size();
    catalog.vad.sha256 = sha256_hex(vad_bytes);
    catalog.stt[0].size = model_bytes.size();
    catalog.stt[0].sha256 = sha256_hex(model_bytes);
    catalog.stt[0].kind = ModelFile::Kind::Digest;  // random bytes, not a Whisper file
    for (auto& p : catalog.llm.files) {
      p.size = 1000;
      // The parts get digests of seed-3 bytes; tests that fetch a part replace its digest to match
      // what they serve.
      p.sha256 = sha256_hex(random_bytes(1000, 3));
    }
    server.route("/ggml-org/whisper-vad/resolve/main/ggml-silero-v5.1.2.bin",
                 loopback::slow(vad_bytes, 1000, 1ms));
    server.route("/ggerganov/whisper.cpp/resolve/main/ggml-small.en.bin", loopback::chunked(model_bytes, 1000));
  }
  void route_model(loopback::Handler h) {
    server.route("/ggerganov/whisper.cpp/resolve/main/ggml-small.en.bin", std::move(h));
  }
  rt::Result<Json> download(const std::string& id = "small.en") {
    // Downloads small.en by default with this fixture's sink and options; a missing detector is
    // fetched before the model.
    return download_stt_model(catalog, dir, Json{{"modelId", id}}, events.sink(), options);
  }
  Json last_event() {
    auto all = events.payloads();
    return all.empty() ? Json() : all.back();
  }

  testutil::TempDir root;
  fs::path dir = root / "data" / "stt-models";
  loopback::HttpServer server;
  ModelCatalog catalog;
  std::string vad_bytes, model_bytes;
  Events events;
  ModelDownloadOptions options;
};

TEST_F(ModelDownload, BothFilesWithProgressThenTheResult) {
  cancel_model_downloads();  // a cancel before the start has no effect
  auto r = download();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(rt::to_compact(*r), R"({"ok":true,"modelId":"small.en"})");
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"ggml-silero-v5.1.2.bin", "ggml-small.en.bin"}));
  EXPECT_EQ(testutil::read_file(dir / "ggml-small.en.bin"), model_bytes);

  const auto all = events.payloads();
  ASSERT_GE(all.size(), 3u);
  // Progress counts both files together: 3,000 + 20,000.
  const std::uint64_t total = 23000;
  std::uint64_t last_received = 0;
  std::optional<std::uint64_t> last_percent;
  bool second_file_started = false;
  for (std::size_t i = 0; i + 1 < all.size(); ++i) {
    const Json& p = all[i];
    ASSERT_EQ(p["status"], "downloading") << p;
    EXPECT_EQ(p["modelId"], "small.en");
    EXPECT_EQ(p["model"], "small.en");
    EXPECT_EQ(p["total"], total);
    const auto received = p["received"].get<std::uint64_t>();
    const auto percent = p["percent"].get<std::uint64_t>();
    EXPECT_GT(received, last_received);
    // The whole percent is truncated: 11,500 received gives 11500 × 100 / 23000 = 50.
    EXPECT_EQ(percent, received * 100 / total);
    // The first event past 3,000 bytes belongs to the model file and is exempt from the
    // change-of-percent rule.
    const bool first_of_second = received > 3000 && !second_file_started;
    if (first_of_second) second_file_started = true;
    // One event per change of the whole percent, except the first chunk of a file.
    if (!first_of_second && last_percent) {
      EXPECT_NE(percent, *last_percent) << p;
    }
    last_received = received;
    last_percent = percent;
  }
  EXPECT_TRUE(second_file_started);
  // The first event falls inside the voice detector's file; how many of its
  // chunks arrive together is up to the network stack.
  EXPECT_GT(all.front()["received"].get<std::uint64_t>(), 0u);
  EXPECT_LE(all.front()["received"].get<std::uint64_t>(), 3000u);
  // The event before the result reports every byte.
  EXPECT_EQ(all[all.size() - 2]["received"], total);
  EXPECT_EQ(rt::to_compact(all.back()),
            R"({"modelId":"small.en","model":"small.en","status":"complete","percent":100,"error":null})");

  // Installed now: nothing is fetched again, one result event.
  const auto fetched = server.requests().size();
  events.list.clear();
  ASSERT_TRUE(download().ok());
  EXPECT_EQ(server.requests().size(), fetched);
  ASSERT_EQ(events.payloads().size(), 1u);
  EXPECT_EQ(last_event()["status"], "complete");
}

TEST_F(ModelDownload, VoiceDetectorInstalledCountsBeforeTheModel) {
  testutil::write_file(dir / "ggml-silero-v5.1.2.bin", vad_bytes);
  ASSERT_TRUE(download().ok());
  const auto first = events.payloads().front();
  // Counted from the installed detector's 3000 bytes, whatever the first chunk.
  const auto received = first["received"].get<std::uint64_t>();
  // More than 3,000 because the installed detector is counted before any model byte arrives.
  EXPECT_GT(received, 3000u);
  EXPECT_EQ(first["percent"], received * 100 / 23000);
  // An installed detector is never requested.
  EXPECT_EQ(server.request_count("/ggml-org/whisper-vad/resolve/main/ggml-silero-v5.1.2.bin"), 0u);
}

TEST_F(ModelDownload, FailuresLeaveNothingBehind) {
  struct Case {
    const char* what;
    loopback::Handler model;
    std::string message;  // empty: any text
  } cases[] = {
      {"404", loopback::status(404, "no such file"), "Download failed (404)"},
      {"500", loopback::status(500), "Download failed (500)"},
      {"right size, wrong digest", loopback::file(random_bytes(20000, 9)),
       "Downloaded file failed its integrity check."},
      {"an HTML page", loopback::html_page(), "Downloaded file failed its integrity check."},
      {"empty body", loopback::file(""), "Downloaded file failed its integrity check."},
      {"cut short", loopback::truncated(model_bytes, 12000), ""},
      {"one byte more", loopback::file(model_bytes + "x"), "Downloaded file failed its integrity check."},
      {"endless", [](const loopback::Request&, loopback::Response& res) {
         res.send_head(200, {"Content-Type: application/octet-stream"});
         const std::string block(65536, 'z');
         // Up to 20,000 blocks of 64 KiB, far past the 20,000 bytes expected; the loop stops early
         // once a write fails.
         for (int i = 0; i < 20000 && res.write(block); ++i) {
         }
       }, "Downloaded file failed its integrity check."},
  };
  // Each case starts without the data folder, so the detector is fetched again before the model
  // fails.
  for (auto& k : cases) {
    fs::remove_all(root / "data");
    events.list.clear();
    route_model(k.model);
    auto r = download();
    ASSERT_FALSE(r.ok()) << k.what;
    // The cut-short case may fail in more than one way, so its text is not checked.
    if (!k.message.empty()) {
      EXPECT_EQ(r.error(), k.message) << k.what;
    }
    const Json last = last_event();
    EXPECT_EQ(last["status"], "error") << k.what;
    // An error event reports percent 0, whatever had arrived.
    EXPECT_EQ(last["percent"], 0) << k.what;
    EXPECT_EQ(last["error"], r.error()) << k.what;
    // The voice detector, finished before, stays; nothing of the model does.
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"ggml-silero-v5.1.2.bin"}) << k.what;
  }
}

TEST_F(ModelDownload, RedirectsAreFollowed) {
  server.route("/elsewhere/small.bin", loopback::file(model_bytes));
  // A 302 from the model's path leads to a route serving the same bytes.
  route_model(loopback::redirect("/elsewhere/small.bin", 302));
  ASSERT_TRUE(download().ok());
  EXPECT_EQ(testutil::read_file(dir / "ggml-small.en.bin"), model_bytes);
}

TEST_F(ModelDownload, CancelMidFile) {
  // Slowed to 1,000 bytes per 2 ms, so the cancel lands mid-file.
  route_model(loopback::slow(model_bytes, 1000, 2ms));
  events.on_progress = [this](const Json& p) {
    // 8,000 includes the detector's 3,000, so the cancel comes about 5,000 bytes into the model.
    if (p["received"].get<std::uint64_t>() >= 8000) cancel_model_downloads();
  };
  auto r = download();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Download cancelled for small.en.");
  EXPECT_EQ(rt::to_compact(last_event()), R"({"modelId":"small.en","model":"small.en","status":"cancelled",)"
                                          R"("percent":0,"error":"Download cancelled for small.en."})");
  // The finished detector stays; the partial model and its temporary file do not.
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"ggml-silero-v5.1.2.bin"});

  // The next download has its own token and runs to its end.
  events.on_progress = nullptr;
  ASSERT_TRUE(download().ok());
  EXPECT_EQ(last_event()["status"], "complete");
}

TEST_F(ModelDownload, CancelDuringTheVoiceDetectorNeverRequestsTheModel) {
  // The first progress event comes from the detector, so the cancel lands before the model is
  // requested.
  events.on_progress = [](const Json&) { cancel_model_downloads(); };
  auto r = download();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Download cancelled for small.en.");
  EXPECT_EQ(server.request_count("/ggerganov/whisper.cpp/resolve/main/ggml-small.en.bin"), 0u);
  // Here even the detector is gone, since it had not finished.
  EXPECT_TRUE(names_in(dir).empty());
}

TEST_F(ModelDownload, CancelStopsABodyThatStalls) {
  route_model([](const loopback::Request&, loopback::Response& res) {
    res.send_head(200, {"Content-Length: 20000"});
    res.write("abc");
    res.pause(20s);
  });
  auto done = std::async(std::launch::async, [this] { return download(); });
  while (!fs::exists(dir / "ggml-small.en.download")) std::this_thread::sleep_for(5ms);
  cancel_model_downloads();
  // The server would hold for 20 s; the cancel must end the download well within 10 s.
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  auto r = done.get();
  EXPECT_EQ(r.error(), "Download cancelled for small.en.");
  EXPECT_EQ(last_event()["status"], "cancelled");
  // A cancelled download removes its temporary file.
  EXPECT_FALSE(fs::exists(dir / "ggml-small.en.download"));
}

TEST_F(ModelDownload, AHeadThenSilenceOrATrickleEndsWithinTheLimits) {
  // stall allows 300 ms without bytes; floor demands at least 1,000 bytes in each 600 ms window.
  options.limits.stall = 300ms;
  options.limits.floor_bytes = 1000;
  options.limits.floor_window = 600ms;
  struct Case {
    const char* what;
    loopback::Handler model;
    const char* message;
  } cases[] = {
      {"a head, then silence",
       [](const loopback::Request&, loopback::Response& res) {
         res.send_head(200, {"Content-Length: 20000"});
         res.write("abc");
         res.pause(20s);
       },
       "No data from the server for 300 ms"},
      {"a trickle",
       [](const loopback::Request&, loopback::Response& res) {
         res.send_head(200, {"Content-Length: 20000"});
         // One byte per 100 ms, about six per 600 ms window, is far under the 1,000-byte floor yet
         // never silent long enough to stall.
         for (int i = 0; i < 400 && res.write("x") && res.pause(100ms); ++i) {
         }
       },
       "The server sent less than 1000 bytes in 600 ms"},
  };
  for (auto& k : cases) {
    events.list.clear();
    route_model(k.model);
    auto r = download();
    ASSERT_FALSE(r.ok()) << k.what;
    EXPECT_EQ(r.error(), k.message) << k.what;
    EXPECT_EQ(last_event()["status"], "error") << k.what;
    // Neither limit leaves a partial model behind.
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"ggml-silero-v5.1.2.bin"}) << k.what;
  }
}

TEST_F(ModelDownload, AnAcknowledgedCancelIsNotLostToTheNextStart) {
  // A language model download runs; the cancel stops it even though a speech
  // download starts right after (each has its own token).
  const std::string part1 = random_bytes(1000, 11);
  catalog.llm.files[0].sha256 = sha256_hex(part1);
  server.route("/Qwen/Qwen2.5-7B-Instruct-GGUF/resolve/main/qwen2.5-7b-instruct-q4_k_m-00001-of-00002.gguf",
               loopback::slow(part1, 10, 50ms));
  Events llm_events;
  auto llm = std::async(std::launch::async, [&] {
    return download_llm_model(catalog, root / "llm", Json{{"modelId", "qwen2.5-7b-instruct"}}, llm_events.sink());
  });
  while (llm_events.payloads().empty()) std::this_thread::sleep_for(2ms);
  cancel_model_downloads();
  ASSERT_TRUE(download().ok());  // the speech download after the cancel runs to its end
  auto r = llm.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Download cancelled for qwen2.5-7b-instruct.");
  EXPECT_EQ(llm_events.payloads().back()["status"], "cancelled");
  // The cancelled part is not kept.
  EXPECT_FALSE(fs::exists(root / "llm" / catalog.llm.files[0].file_name));
}

TEST_F(ModelDownload, LeftOversAreReplaced) {
  // A temporary file from an interrupted run, and a final file of the wrong size.
  testutil::write_file(dir / "ggml-small.en.download", std::string(50000, 'q'));
  // A three-byte final file fails the size rule, so it is downloaded again.
  testutil::write_file(dir / "ggml-small.en.bin", "old");
  ASSERT_TRUE(download().ok());
  EXPECT_EQ(testutil::read_file(dir / "ggml-small.en.bin"), model_bytes);
  EXPECT_FALSE(fs::exists(dir / "ggml-small.en.download"));
}

TEST_F(ModelDownload, OneFileIsNeverFetchedTwiceAtOnce) {
  std::promise<void> first_started;
  auto started = first_started.get_future();
  std::atomic<bool> signalled{false};
  // 20 ms per 1,000 bytes keeps the first download going while the second is tried.
  route_model(loopback::slow(model_bytes, 1000, 20ms));
  events.on_progress = [&](const Json& p) {
    // exchange lets set_value run only once; a second call on the same promise would throw.
    if (p["received"].get<std::uint64_t>() > 3000 && !signalled.exchange(true)) first_started.set_value();
  };
  auto first = std::async(std::launch::async, [this] { return download(); });
  ASSERT_EQ(started.wait_for(20s), std::future_status::ready);
  Events second_events;
  // The same file requested under the model key is refused with an error event while the first run
  // continues.
  auto second = download_stt_model(catalog, dir, Json{{"model", "small.en"}}, second_events.sink());
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "This model file is already being downloaded.");
  EXPECT_EQ(second_events.payloads().back()["status"], "error");
  auto r = first.get();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(testutil::read_file(dir / "ggml-small.en.bin"), model_bytes);
}

TEST_F(ModelDownload, RefusedRequestsSendNoEvent) {
  struct Case {
    Json payload;
    const char* message;
  } cases[] = {
      {Json{{"modelId", "silero"}}, "Unknown speech model 'silero'."},
      {Json{{"modelId", "Small.en"}}, "Unknown speech model 'Small.en'."},
      {Json{{"modelId", 3}}, "Missing model id."},
      {Json(nullptr), "Missing model id."},
  };
  for (const auto& k : cases) {
    auto r = download_stt_model(catalog, dir, k.payload, events.sink());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), k.message);
  }
  auto r = download_llm_model(catalog, root / "llm", Json{{"modelId", "small.en"}}, events.sink());
  EXPECT_EQ(r.error(), "Unknown AI model 'small.en'.");
  EXPECT_TRUE(events.payloads().empty());
  EXPECT_FALSE(fs::exists(dir));
}

TEST_F(ModelDownload, LanguageModelPartsOneDownloadAtATime) {
  const std::string part1 = random_bytes(1000, 11), part2 = random_bytes(1000, 12);
  // Digests are replaced to match what the routes serve for each part.
  catalog.llm.files[0].sha256 = sha256_hex(part1);
  catalog.llm.files[1].sha256 = sha256_hex(part2);
  server.route("/Qwen/Qwen2.5-7B-Instruct-GGUF/resolve/main/qwen2.5-7b-instruct-q4_k_m-00001-of-00002.gguf",
               loopback::slow(part1, 100, 30ms));
  server.route("/Qwen/Qwen2.5-7B-Instruct-GGUF/resolve/main/qwen2.5-7b-instruct-q4_k_m-00002-of-00002.gguf",
               loopback::file(part2));
  const fs::path llm = root / "llm";
  auto first = std::async(std::launch::async, [&] {
    return download_llm_model(catalog, llm, Json{{"modelId", "qwen2.5-7b-instruct"}}, events.sink());
  });
  while (events.payloads().empty()) std::this_thread::sleep_for(2ms);
  Events other;
  // A second language model download is refused outright with no event, unlike the speech model's
  // refusal.
  auto refused = download_llm_model(catalog, llm, Json{{"modelId", "qwen2.5-7b-instruct"}}, other.sink());
  EXPECT_EQ(refused.error(), "The AI assistant is already downloading.");
  EXPECT_TRUE(other.payloads().empty());
  ASSERT_TRUE(first.get().ok());
  const auto all = events.payloads();
  // Part 2 starts at part 1's size; its first chunk always reports.
  bool saw_part2 = false;
  for (const auto& p : all)
    if (p["status"] == "downloading" && p["received"] == 2000) saw_part2 = true;
  EXPECT_TRUE(saw_part2);
  EXPECT_EQ(all.back()["status"], "complete");
  EXPECT_TRUE(llm_model_path(llm, catalog.llm).has_value());
  // The guard is released: a new download is accepted (and finds both parts).
  EXPECT_TRUE(download_llm_model(catalog, llm, Json{{"model", "qwen2.5-7b-instruct"}}, other.sink()).ok());
}

TEST(ModelDownloadPercent, Table) {
  struct Case {
    std::uint64_t received, total, percent;
  } cases[] = {{0, 100, 0},         {99, 100, 99},   {100, 100, 100},
               {150, 100, 150},     {5, 0, 500},     {3'993'201'344 + 1, 4'683'073'632, 85},
               {UINT64_MAX, UINT64_MAX, 100}};
  // Percent is received × 100 / total, truncated and not clamped: 150 of 100 gives 150, a zero
  // total gives received × 100, the large case gives 85 from 85.27, and UINT64_MAX of UINT64_MAX
  // gives 100 without overflow.
  for (const auto& k : cases) EXPECT_EQ(download_percent(k.received, k.total), k.percent) << k.received;
  // The temporary path swaps the extension for .download, for .gguf names too.
  EXPECT_EQ(temporary_download_path("/m/ggml-small.en.bin"), fs::path("/m/ggml-small.en.download"));
  EXPECT_EQ(temporary_download_path("/m/qwen2.5-7b-instruct-q4_k_m-00001-of-00002.gguf"),
            fs::path("/m/qwen2.5-7b-instruct-q4_k_m-00001-of-00002.download"));
}

// ---- through the dispatcher ----

class ModelChannels : public coretest::CoreApp {};

TEST_F(ModelChannels, ChoiceAndFixedReplies) {
  struct Case {
    Json args;
    const char* error;  // nullptr: stored
    const char* stored;
  } cases[] = {
      {Json::array({{{"model", "medium.en-q5_0"}}}), nullptr, "medium.en-q5_0"},
      {Json::array({{{"modelId", "small.en"}}}), nullptr, "small.en"},
      {Json::array({{{"modelId", "silero"}}}), "Unknown speech model 'silero'.", "small.en"},
      {Json::array({{{"modelId", 5}, {"model", "medium.en-q5_0"}}}), "Missing model id.", "small.en"},
      {Json::array(), "Missing model id.", "small.en"},
  };
  for (const auto& k : cases) {
    // call goes through the dispatcher; after each case the stored choice is read back through two
    // other channels.
    auto r = call("set-stt-model", k.args);
    // A rejected choice leaves the previous one, small.en, in place.
    if (k.error) {
      EXPECT_EQ(r.error, k.error) << k.args;
    } else {
      ASSERT_TRUE(r.ok) << r.error;
      EXPECT_EQ(r.value["sttModel"], k.stored);
    }
    EXPECT_EQ(value_of("get-stt-status")["sttModel"], k.stored);
    EXPECT_EQ(value_of("list-stt-models")["activeModel"], k.stored);
  }
  // set-llm-model accepts any argument and reports the one language model.
  EXPECT_EQ(rt::to_compact(value_of("set-llm-model", Json::array({"anything"}))),
            R"({"ok":true,"llmModel":"qwen2.5-7b-instruct"})");
  EXPECT_EQ(rt::to_compact(value_of("get-llm-status")),
            R"({"provider":"local-llm","engine":"llama-cpp","description":"Optional AI notes on this computer, )"
            R"(checked against what was said.","llmModel":"qwen2.5-7b-instruct"})");
  EXPECT_EQ(value_of("check-llm-health", Json::array({1, 2}))["status"], "not_installed");
  EXPECT_EQ(value_of("check-stt-health")["status"], "waiting_for_model");
  // Cancelling with no download running still succeeds.
  EXPECT_EQ(value_of("cancel-stt-model-download")["ok"], true);
  auto r = call("download-stt-model", Json::array({{{"modelId", "tiny"}}}));
  EXPECT_EQ(r.error, "Unknown speech model 'tiny'.");
}

TEST_F(ModelChannels, ARejectedChoiceChangesNothing) {
  ASSERT_TRUE(call("set-stt-model", Json::array({{{"modelId", "medium.en-q5_0"}}})).ok);
  // A folder where config.json should be: every save fails.
  fs::remove(folders.settings());
  // A non-empty folder at the settings path makes every save fail.
  fs::create_directories(folders.settings() / "in-the-way");
  // The failed save writes to stderr; capturing keeps that out of the test output.
  testing::internal::CaptureStderr();
  auto r = call("set-stt-model", Json::array({{{"modelId", "small.en"}}}));
  (void)testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error.rfind("Could not save settings to ", 0), 0u) << r.error;
  // The failed save leaves the earlier choice in force.
  EXPECT_EQ(value_of("get-stt-status")["sttModel"], "medium.en-q5_0");
  EXPECT_EQ(value_of("list-stt-models")["activeModel"], "medium.en-q5_0");
}

TEST_F(ModelChannels, ShippedModelsAreCheckedLikeDownloadedOnes) {
  // Right sizes, not the published contents: damaged wherever they lie.
  const ModelCatalog& c = model_catalog();
  // Both files go in the resources folder's stt-models, where shipped models lie.
  sparse_file(folders.resources() / "stt-models" / c.stt[1].file_name, c.stt[1].size);
  sparse_file(folders.resources() / "stt-models" / c.vad.file_name, c.vad.size);
  ASSERT_TRUE(call("set-stt-model", Json::array({{{"modelId", "medium.en-q5_0"}}})).ok);
  Json list = value_of("list-stt-models");
  EXPECT_EQ(list["engineReady"], false);
  EXPECT_EQ(list["models"][1]["installed"], false);
  Json health = value_of("check-stt-health");
  // Health reports the damage as an error naming the file, rather than waiting for a download.
  EXPECT_EQ(health["status"], "error");
  EXPECT_EQ(health["error"], "The model file ggml-medium.en-q5_0.bin is damaged: its contents differ from the "
                             "published file. Download it again in Settings.");
}
