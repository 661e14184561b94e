/*
 * Builds the catalogue of model files, answers the model channels from what is on disk, and
 * downloads model files. model_catalog() builds the catalogue once per process from
 * builtin_catalog, with an optional base address and JSON overrides taken from the environment.
 * Every status and list reply asks find_installed_model_file, which tries the given folder and
 * then the bundled folder; a file counts only when its size is exact and model_file_problem finds
 * nothing wrong with it. Each download request registers its own cancel token in a global set, so
 * cancel_model_downloads reaches every running request. Progress is reported over the total of all
 * files in the request, and a finished download drops the cached check for its path.
 */
#include "models.h"

#include "download.h"
#include "http.h"
#include "shared.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>

namespace lumarion {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSttModelTag = "whisper-cpp";
constexpr std::string_view kLlmEngineTag = "llama-cpp";

// The fallback folder and the mutex that guards it; the path stays empty until
// set_bundled_models_dir is first called.
struct BundledDir {
  std::mutex mutex;
  std::optional<fs::path> path;
};

// A function-local static is built on first use, so it never depends on the order in which statics
// in other files start, and C++ makes that first construction thread-safe.
BundledDir& bundled() {
  static BundledDir cell;
  return cell;
}

}  // namespace

// Adds up the catalogue sizes of the parts; the two built-in parts give 3,993,201,344 +
// 689,872,288 = 4,683,073,632 bytes.
std::uint64_t LlmModel::size() const {
  std::uint64_t sum = 0;
  for (const auto& f : files) sum += f.size;
  return sum;
}

// A linear search of the speech list only, so the voice detector and language model ids return
// nullptr; the pointer stays valid as long as the catalogue does.
const ModelFile* ModelCatalog::find_stt_model(std::string_view id) const {
  for (const auto& m : stt)
    if (m.id == id) return &m;
  return nullptr;
}

ModelCatalog builtin_catalog(std::string_view base) {
  std::string host(base);
  while (!host.empty() && host.back() == '/') host.pop_back();
  const std::string whisper = host + "/ggerganov/whisper.cpp/resolve/main/";
  const std::string qwen = host + "/Qwen/Qwen2.5-7B-Instruct-GGUF/resolve/main/";
  ModelCatalog c;
  // Aggregate fields in order: id, label, description, file_name, url, sha256, size; kind keeps
  // its Unchecked default until it is set below.
  c.stt.push_back({"small.en", "Whisper Small (English)",
                   "Best for live use: keeps up with speech on most computers.", "ggml-small.en.bin",
                   whisper + "ggml-small.en.bin",
                   "c6138d6d58ecc8322097e0f987c32f1be8bb0a18532a3f88f734d1bbf9c41e5d", 487'614'201});
  c.stt.push_back({"medium.en-q5_0", "Whisper Medium (English)",
                   "More accurate on clear recordings, but slower to respond live.", "ggml-medium.en-q5_0.bin",
                   whisper + "ggml-medium.en-q5_0.bin",
                   "76733e26ad8fe1c7a5bf7531a9d41917b2adc0f20f2e4f5531688a8c6cd88eb0", 539'225'533});
  c.vad = {"silero", "Silero voice detector", "Tells speech from silence.", "ggml-silero-v5.1.2.bin",
           host + "/ggml-org/whisper-vad/resolve/main/ggml-silero-v5.1.2.bin",
           "29940d98d42b91fbd05ce489f3ecf7c72f0a42f027e4875919a28fb4c04ea2cf", 885'098};
  c.llm.id = std::string(kLlmModelId);
  c.llm.label = "Qwen 2.5 7B Instruct";
  c.llm.description =
      "Writes session notes on this computer. Every note is checked against what was said before it is shown.";
  const std::string part1 = "qwen2.5-7b-instruct-q4_k_m-00001-of-00002.gguf";
  const std::string part2 = "qwen2.5-7b-instruct-q4_k_m-00002-of-00002.gguf";
  // The language model parts keep kind Unchecked, so an installed part is tested by its size
  // alone.
  c.llm.files.push_back({"qwen2.5-7b-instruct-1", "Qwen 2.5 7B, part 1", "", part1, qwen + part1,
                         "dfce12e3862a5283ccfb88221b48480e58745165de856439950d0f22590580db", 3'993'201'344});
  c.llm.files.push_back({"qwen2.5-7b-instruct-2", "Qwen 2.5 7B, part 2", "", part2, qwen + part2,
                         "539cf93f78e887edea1c04e2d7d8cdaca9d01dae9c9025bcb8accbe29df3d72a", 689'872'288});
  // Kinds are set after the records are built because the brace lists above stop before kind.
  for (auto& m : c.stt) m.kind = ModelFile::Kind::Whisper;
  c.vad.kind = ModelFile::Kind::Digest;
  return c;
}

rt::Result<ModelCatalog> catalog_with_overrides(ModelCatalog base, const Json& doc) {
  if (!doc.is_object()) return rt::err("the catalogue must be a JSON object");
  // These pointers point into base's own vectors, and nothing is added to base afterwards, so they
  // stay valid; base is a copy, so the caller's catalogue never changes.
  std::vector<ModelFile*> records;
  for (auto& m : base.stt) records.push_back(&m);
  records.push_back(&base.vad);
  for (auto& p : base.llm.files) records.push_back(&p);
  for (const auto& [id, fields] : doc.items()) {
    ModelFile* record = nullptr;
    // There is no break, so the last match wins; the built-in ids are distinct, so at most one
    // record matches.
    for (auto* r : records)
      if (r->id == id) record = r;
    // A single bad entry rejects the whole document, and edits already made to the copy are thrown
    // away with it.
    if (record == nullptr) return rt::err("unknown model file '" + id + "'");
    if (!fields.is_object()) return rt::err("'" + id + "' must be an object");
    for (const auto& [key, value] : fields.items()) {
      // A non-negative JSON integer may be held as unsigned or as signed, so both branches accept
      // it; -1, 1.5 or "12" falls through to the error.
      if (key == "size" && value.is_number_unsigned()) {
        record->size = value.get<std::uint64_t>();
      } else if (key == "size" && value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        record->size = static_cast<std::uint64_t>(value.get<std::int64_t>());
      } else if ((key == "sha256" || key == "url") && value.is_string()) {
        (key == "sha256" ? record->sha256 : record->url) = value.get<std::string>();
      } else {
        return rt::err("'" + id + "." + key + "' is not a size, sha256 or url");
      }
    }
  }
  return base;
}

namespace {

ModelCatalog catalog_from_environment() {
  std::string base(kModelHost);
  // An empty variable is treated the same as an unset one.
  if (const char* b = std::getenv("LUMARION_MODEL_BASE_URL"); b != nullptr && *b != '\0') {
    auto url = http::parse_url(b);
    // Only http and https are accepted; the value is kept verbatim, and builtin_catalog strips its
    // trailing slashes.
    if (url && (url->scheme == "http" || url->scheme == "https"))
      base = b;
    else
      std::fprintf(stderr, "Ignoring LUMARION_MODEL_BASE_URL: not an http or https address\n");
  }
  ModelCatalog catalog = builtin_catalog(base);
  if (const char* path = std::getenv("LUMARION_MODEL_CATALOG"); path != nullptr && *path != '\0') {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = rt::parse_limited(text.str());
    // A file that cannot be opened or parsed leaves the catalogue unchanged; only a warning goes
    // to standard error.
    if (!in || !parsed.value) {
      std::fprintf(stderr, "Ignoring LUMARION_MODEL_CATALOG: cannot read %s as JSON\n", path);
      return catalog;
    }
    // The copy passed in is the one edited, so on failure the unmodified catalog is still there to
    // return.
    auto merged = catalog_with_overrides(catalog, *parsed.value);
    if (!merged) {
      std::fprintf(stderr, "Ignoring LUMARION_MODEL_CATALOG: %s\n", merged.error().c_str());
      return catalog;
    }
    catalog = std::move(*merged);
  }
  return catalog;
}

}  // namespace

const ModelCatalog& model_catalog() {
  // The environment is read only at the first call; later changes to the variables have no effect.
  static const ModelCatalog catalog = catalog_from_environment();
  return catalog;
}

void set_bundled_models_dir(const fs::path& dir) {
  auto& cell = bundled();
  std::lock_guard lock(cell.mutex);
  // Later calls are ignored, so the first folder set stays for the whole process.
  if (!cell.path) cell.path = dir;
}

std::optional<fs::path> bundled_models_dir() {
  auto& cell = bundled();
  std::lock_guard lock(cell.mutex);
  // Returns a copy taken under the lock, so callers never hold a reference into the cell.
  return cell.path;
}

namespace {

// dir/file_name when an entry there (links followed) has exactly file.size bytes.
std::optional<fs::path> present_model_path(const fs::path& dir, const ModelFile& file) {
  fs::path path = dir / file.file_name;
  std::error_code ec;
  // status follows links; a missing file or a broken link is never a regular file, so it yields
  // nullopt.
  auto st = fs::status(path, ec);
  if (ec || !fs::is_regular_file(st)) return std::nullopt;
  auto size = fs::file_size(path, ec);
  // A size mismatch, such as a partial copy, rejects the file before any hashing, so the costly
  // check runs only on files of the right size.
  if (ec || size != file.size) return std::nullopt;
  return path;
}

}  // namespace

std::string damaged_model_text(const ModelFile& file, std::string_view problem) {
  return "The model file " + file.file_name + " is damaged: " + std::string(problem) +
         ". Download it again in Settings.";
}

// Looks in the primary folder, then the fallback. If any present copy is sound, the answer is
// nullopt; otherwise it is the text for the first damaged copy. Absent copies count as neither.
// For example, a damaged copy in dir with a sound one in the fallback gives nullopt, matching
// find_installed_model_file, which would use the fallback copy.
std::optional<std::string> damaged_model(const fs::path& dir, const ModelFile& file) {
  std::vector<fs::path> dirs{dir};
  if (auto fallback = bundled_models_dir()) dirs.push_back(*fallback);
  std::optional<std::string> damaged;
  for (const auto& d : dirs) {
    auto path = present_model_path(d, file);
    if (!path) continue;
    auto problem = model_file_problem(*path, file);
    if (!problem) return std::nullopt;  // a sound copy is found first or later
    if (!damaged) damaged = damaged_model_text(file, *problem);
  }
  return damaged;
}

std::optional<fs::path> installed_model_path(const fs::path& dir, const ModelFile& file) {
  auto path = present_model_path(dir, file);
  // A returned problem string is truthy, so a present but damaged file is treated as not
  // installed.
  if (!path || model_file_problem(*path, file)) return std::nullopt;
  return path;
}

std::optional<fs::path> find_installed_model_file(const fs::path& dir, const ModelFile& file) {
  if (auto p = installed_model_path(dir, file)) return p;
  // The fallback is used only when the dir copy is absent or damaged.
  if (auto fallback = bundled_models_dir()) return installed_model_path(*fallback, file);
  return std::nullopt;
}

// Every part must be installed, each in dir or in the fallback on its own terms; one missing part
// gives nullopt even when the first part is present.
std::optional<fs::path> llm_model_path(const fs::path& llm_dir, const LlmModel& model) {
  std::optional<fs::path> first;
  for (const auto& part : model.files) {
    auto p = find_installed_model_file(llm_dir, part);
    if (!p) return std::nullopt;
    if (!first) first = std::move(p);
  }
  return first;
}

std::string active_stt_model(Shared& shared) {
  std::optional<Json> stored;
  {
    // The lock is scoped so it is released before the value is inspected.
    auto settings = shared.settings.lock();
    stored = settings->get("sttModel");
  }
  if (stored && stored->is_string()) {
    const auto& id = stored->get_ref<const std::string&>();
    // Only these two ids are accepted, and they are fixed here rather than looked up in the
    // catalogue; a missing, non-string or other value gives the default.
    if (id == "small.en" || id == "medium.en-q5_0") return id;
  }
  return std::string(kDefaultSttModel);
}

// ---- replies ----

Json stt_status_reply(std::string_view active_id) {
  Json reply = Json::object();
  reply["provider"] = "local-whisper";
  reply["engine"] = kSttModelTag;
  reply["description"] = "Whisper running on this computer, with nothing sent online.";
  reply["bundledSidecar"] = true;
  reply["nativeEngine"] = true;
  reply["whisperSidecar"] = false;
  reply["sttModel"] = std::string(active_id);
  return reply;
}

Json stt_model_to_json(const ModelFile& file, const fs::path& stt_dir, std::string_view active_id) {
  const bool installed = find_installed_model_file(stt_dir, file).has_value();
  Json e = Json::object();
  e["id"] = file.id;
  e["label"] = file.label;
  e["description"] = file.description;
  e["sizeBytes"] = file.size;
  // When installed, the exact size was already confirmed, so the catalogue size is reported
  // instead of measuring the file again.
  e["sizeOnDisk"] = installed ? file.size : 0;
  e["installed"] = installed;
  e["downloading"] = false;
  // A chosen but missing model is never reported as active.
  e["active"] = installed && file.id == active_id;
  e["engine"] = kSttModelTag;
  return e;
}

Json list_stt_models_reply(const ModelCatalog& catalog, const fs::path& stt_dir, std::string_view active_id) {
  Json reply = Json::object();
  reply["ok"] = true;
  reply["activeModel"] = std::string(active_id);
  reply["defaultModel"] = kDefaultSttModel;
  // Reflects only whether the voice detector file is installed, whichever speech model is chosen.
  reply["engineReady"] = find_installed_model_file(stt_dir, catalog.vad).has_value();
  Json models = Json::array();
  for (const auto& m : catalog.stt) models.push_back(stt_model_to_json(m, stt_dir, active_id));
  reply["models"] = std::move(models);
  return reply;
}

Json stt_health_reply(const ModelCatalog& catalog, const fs::path& stt_dir, std::string_view active_id) {
  const ModelFile* model = catalog.find_stt_model(active_id);
  // Ready needs both the active speech model and the voice detector; an unknown active id is never
  // ready.
  const bool ready = model != nullptr && find_installed_model_file(stt_dir, *model) &&
                     find_installed_model_file(stt_dir, catalog.vad);
  const std::string id(active_id);
  std::optional<std::string> damaged;
  // The speech model's damage message comes first; the voice detector is checked only when no
  // speech model damage was found. Files that are merely missing give waiting_for_model.
  if (!ready && model != nullptr) damaged = damaged_model(stt_dir, *model);
  if (!ready && !damaged) damaged = damaged_model(stt_dir, catalog.vad);
  Json reply = Json::object();
  reply["ok"] = ready;
  reply["status"] = ready ? "ready" : damaged ? "error" : "waiting_for_model";
  reply["model"] = id;
  if (ready) {
    reply["engine"] = kSttModelTag;
    reply["message"] = "Local speech ready (" + id + ").";
  } else if (damaged) {
    reply["error"] = *damaged;
  } else {
    reply["error"] = "Speech model '" + id + "' is not downloaded. Download it in Settings.";
  }
  return reply;
}

Json list_llm_models_reply(const ModelCatalog& catalog, const fs::path& llm_dir) {
  const bool installed = llm_model_path(llm_dir, catalog.llm).has_value();
  Json e = Json::object();
  e["id"] = catalog.llm.id;
  e["label"] = catalog.llm.label;
  e["description"] = catalog.llm.description;
  e["sizeBytes"] = catalog.llm.size();
  // Reports the catalogue total, just as the speech entries do, since installed implies every part
  // has its exact size.
  e["sizeOnDisk"] = installed ? catalog.llm.size() : 0;
  e["installed"] = installed;
  e["downloading"] = false;
  e["active"] = installed;
  e["engine"] = kLlmEngineTag;
  Json reply = Json::object();
  reply["ok"] = true;
  reply["activeModel"] = kLlmModelId;
  reply["defaultModel"] = kLlmModelId;
  reply["models"] = Json::array({std::move(e)});
  return reply;
}

Json llm_info_reply() {
  Json reply = Json::object();
  reply["provider"] = "local-llm";
  reply["engine"] = kLlmEngineTag;
  reply["description"] = "Optional AI notes on this computer, checked against what was said.";
  reply["llmModel"] = kLlmModelId;
  return reply;
}

Json llm_status_reply(const ModelCatalog& catalog, const fs::path& llm_dir) {
  const bool ready = llm_model_path(llm_dir, catalog.llm).has_value();
  Json reply = Json::object();
  reply["ok"] = ready;
  reply["status"] = ready ? "ready" : "not_installed";
  reply["model"] = kLlmModelId;
  if (ready) {
    reply["engine"] = kLlmEngineTag;
    reply["message"] = "Local AI notes ready. Every note is checked before it is shown.";
  } else {
    reply["error"] = "AI notes are optional. Download the model in Settings to turn them on.";
  }
  return reply;
}

Json set_llm_model_reply() {
  Json reply = Json::object();
  reply["ok"] = true;
  reply["llmModel"] = kLlmModelId;
  return reply;
}

rt::Result<std::string> model_id_of(const Json& payload) {
  if (payload.is_object()) {
    auto it = payload.find("modelId");
    // Falls back to "model" only when "modelId" is absent, so {"modelId": 5, "model": "x"} gives
    // the missing-id error.
    if (it == payload.end()) it = payload.find("model");
    if (it != payload.end() && it->is_string()) return it->get<std::string>();
  }
  return rt::err("Missing model id.");
}

rt::Result<Json> set_stt_model(Shared& shared, const ModelCatalog& catalog, const Json& payload) {
  auto id = model_id_of(payload);
  if (!id) return rt::err(id.error());
  if (catalog.find_stt_model(*id) == nullptr) return rt::err("Unknown speech model '" + *id + "'.");
  // The save ticket is taken under the settings lock but waited on outside it, so the disk write
  // never blocks other users of the settings.
  SaveTicket saved;
  std::optional<Json> before;
  {
    auto settings = shared.settings.lock();
    // The earlier value is kept so a failed write can be undone.
    before = settings->get("sttModel");
    if (auto stored = settings->set("sttModel", *id); !stored) return rt::err(stored.error());
    saved = settings->saved();
  }
  if (auto written = saved.wait(); !written) {
    // A rejected call changes nothing: the earlier choice comes back, unless
    // another call has chosen since.
    auto settings = shared.settings.lock();
    // With no earlier value, null is written back; the result of this restoring set is ignored.
    if (settings->get("sttModel") == Json(*id)) static_cast<void>(settings->set("sttModel", before.value_or(nullptr)));
    return rt::err(written.error());
  }
  Json reply = Json::object();
  reply["ok"] = true;
  reply["sttModel"] = *id;
  return reply;
}

// ---- downloads ----

std::uint64_t download_percent(std::uint64_t received, std::uint64_t total) {
  // For example, a received count of 2^60 times 100 does not fit in 64 bits, but it does fit in
  // 128. A total of 0 divides by 1, so the result is received × 100.
  __extension__ typedef unsigned __int128 Wide;  // received × 100 can exceed 64 bits
  const Wide r = received;
  return static_cast<std::uint64_t>(r * 100 / (total == 0 ? 1 : total));
}

fs::path temporary_download_path(const fs::path& final_path) {
  fs::path temp = final_path;
  // Only the last extension is replaced: "ggml-medium.en-q5_0.bin" becomes
  // "ggml-medium.en-q5_0.download".
  temp.replace_extension("download");
  return temp;
}

namespace {

void deliver(const DownloadSink& sink, std::string_view event, const Json& payload) {
  try {
    sink(event, payload);
  } catch (...) {
    // A failed emission never fails the download.
  }
}

std::string cancelled_message(std::string_view model_id) {
  return "Download cancelled for " + std::string(model_id) + ".";
}

constexpr std::string_view kIntegrityMessage = "Downloaded file failed its integrity check.";

// The tokens of the running model downloads: either cancel channel stops
// every one of them, and a download that starts later has a fresh token.
std::mutex g_tokens_mutex;
// Raw pointers to the tokens inside live RegisteredToken objects; each pointer is removed under
// the same mutex before its token is destroyed.
std::set<download::CancelToken*> g_tokens;

// Registers its token for the object's lifetime. Copying is deleted because a copy's token would
// sit at another address that was never inserted.
class RegisteredToken {
 public:
  RegisteredToken() {
    std::lock_guard lock(g_tokens_mutex);
    g_tokens.insert(&token_);
  }
  ~RegisteredToken() {
    std::lock_guard lock(g_tokens_mutex);
    g_tokens.erase(&token_);
  }
  RegisteredToken(const RegisteredToken&) = delete;
  RegisteredToken& operator=(const RegisteredToken&) = delete;
  const download::CancelToken& token() const { return token_; }

 private:
  download::CancelToken token_;
};

}  // namespace

void cancel_model_downloads() {
  std::lock_guard lock(g_tokens_mutex);
  // Cancelling under the lock means no token can be destroyed during the loop, since the
  // destructor waits for the same mutex.
  for (auto* token : g_tokens) token->cancel();
}

rt::Status verify_model_file(const fs::path& path, std::string_view expected) {
  auto digest = download::sha256_file(path);
  if (!digest) return rt::err(digest.error());
  if (*digest != expected) return rt::err(std::string(kIntegrityMessage));
  return rt::ok_status();
}

rt::Status download_model_file(const fs::path& dir, const ModelFile& file, const DownloadProgress& progress,
                               const DownloadSink& sink, const ModelDownloadRun& run) {
  // A copy already installed in dir or in the fallback counts as done, so nothing is fetched or
  // written.
  if (find_installed_model_file(dir, file)) return rt::ok_status();
  std::optional<std::uint64_t> last_percent;
  download::Job job;
  job.url = file.url;
  job.destination = dir / file.file_name;
  job.temporary = temporary_download_path(job.destination);
  job.size = file.size;
  job.sha256 = file.sha256;
  job.limits = run.limits;
  job.cancel = run.cancel;
  job.abort = run.abort;
  // Captures by reference, so it is valid only while fetch runs. It emits only when the
  // whole-number percent changes: with a total of 1000, 5 bytes gives 0 and is sent, 9 gives 0 and
  // is skipped, and 10 gives 1 and is sent.
  job.progress = [&](std::uint64_t written, std::uint64_t) {
    const std::uint64_t received = progress.bytes_before + written;
    const std::uint64_t percent = download_percent(received, progress.total);
    if (last_percent == percent) return;
    last_percent = percent;
    Json p = Json::object();
    p["modelId"] = progress.model_id;
    p["model"] = progress.model_id;
    p["status"] = "downloading";
    p["received"] = received;
    p["total"] = progress.total;
    p["percent"] = percent;
    deliver(sink, progress.event, p);
  };
  const download::Outcome outcome = download::fetch(job);
  switch (outcome.error) {
    case download::Error::None:
      // A file that was damaged before may sit in the cache under this path.
      forget_model_check(job.destination);
      return rt::ok_status();
    case download::Error::Busy:
      return rt::err("This model file is already being downloaded.");
    case download::Error::Cancelled:
      return rt::err(cancelled_message(progress.model_id));
    case download::Error::WrongSize:
    // A size mismatch and a digest mismatch give the same message.
    case download::Error::Digest:
      return rt::err(std::string(kIntegrityMessage));
    default:
      return rt::err(outcome.message);
  }
}

void emit_model_download_result(const DownloadSink& sink, std::string_view event, std::string_view model_id,
                                const rt::Status& outcome, bool cancelled) {
  Json p = Json::object();
  p["modelId"] = std::string(model_id);
  p["model"] = std::string(model_id);
  if (outcome) {
    p["status"] = "complete";
    p["percent"] = 100;
    p["error"] = nullptr;
  } else {
    // The cancelled flag comes from the caller's token, not from the outcome, so any failure after
    // a cancel is reported as cancelled.
    p["status"] = cancelled ? "cancelled" : "error";
    p["percent"] = 0;
    p["error"] = outcome.error();
  }
  deliver(sink, event, p);
}

namespace {

rt::Result<Json> download_reply(const rt::Status& outcome, const std::string& id) {
  if (!outcome) return rt::err(outcome.error());
  Json reply = Json::object();
  reply["ok"] = true;
  reply["modelId"] = id;
  return reply;
}

// Set while a language model download runs, so a second request is turned away at once.
std::atomic<bool> g_llm_download_busy{false};

}  // namespace

rt::Result<Json> download_stt_model(const ModelCatalog& catalog, const fs::path& stt_dir, const Json& payload,
                                    const DownloadSink& sink, const ModelDownloadOptions& options) {
  auto id = model_id_of(payload);
  if (!id) return rt::err(id.error());
  const ModelFile* model = catalog.find_stt_model(*id);
  if (model == nullptr) return rt::err("Unknown speech model '" + *id + "'.");
  // One token covers both files of the request and is unregistered when the function returns.
  RegisteredToken token;
  const ModelDownloadRun run{&token.token(), options.abort, options.limits};
  // The total spans both files: 487,614,201 + 885,098 = 488,499,299 for small.en. Setting
  // bytes_before to the detector's size lets the percent continue from there.
  DownloadProgress progress{std::string(kSttProgressEvent), *id, 0, model->size + catalog.vad.size};
  // The voice detector comes first; if it fails, the speech model is not attempted.
  rt::Status outcome = download_model_file(stt_dir, catalog.vad, progress, sink, run);
  if (outcome) {
    progress.bytes_before = catalog.vad.size;
    outcome = download_model_file(stt_dir, *model, progress, sink, run);
  }
  // The result event is sent on success and on failure, before the reply is returned.
  emit_model_download_result(sink, kSttProgressEvent, *id, outcome, token.token().cancelled());
  return download_reply(outcome, *id);
}

rt::Result<Json> download_llm_model(const ModelCatalog& catalog, const fs::path& llm_dir, const Json& payload,
                                    const DownloadSink& sink, const ModelDownloadOptions& options) {
  auto id = model_id_of(payload);
  if (!id) return rt::err(id.error());
  if (*id != catalog.llm.id) return rt::err("Unknown AI model '" + *id + "'.");
  // exchange returns the earlier value; true means another download holds the flag, and this call
  // leaves it alone.
  if (g_llm_download_busy.exchange(true)) return rt::err("The AI assistant is already downloading.");
  // Declared only after the flag is won, so every later return, including errors, clears it and no
  // other call's flag is cleared.
  struct Release {
    ~Release() { g_llm_download_busy.store(false); }
  } release;
  RegisteredToken token;
  const ModelDownloadRun run{&token.token(), options.abort, options.limits};
  DownloadProgress progress{std::string(kLlmProgressEvent), *id, 0, catalog.llm.size()};
  rt::Status outcome = rt::ok_status();
  for (const auto& part : catalog.llm.files) {
    outcome = download_model_file(llm_dir, part, progress, sink, run);
    if (!outcome) break;
    // A skipped, already installed part still advances by its catalogue size, so the percent of
    // the next part starts past it.
    progress.bytes_before += part.size;
  }
  emit_model_download_result(sink, kLlmProgressEvent, *id, outcome, token.token().cancelled());
  return download_reply(outcome, *id);
}

}  // namespace lumarion
