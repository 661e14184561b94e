// Model catalogue, status and downloads: the fixed list of speech, voice
// detector and language model files, the installed-file test, the replies of
// the model channels, and the download of a model's files with progress
// events, cancellation, a SHA-256 check and the move into place by one rename.
//
// Nothing is cached: every reply and lookup tests the files on disk.
//
// A file is installed when an entry of its name, followed through links, has
// exactly the catalogue size, first in the data folder, then in the shipped
// fallback folder. Downloads stream into "<name without extension>.download"
// beside the final file, check the digest and rename; the installed test
// never sees a partly written file.
//
// For tests, the process's catalogue (`model_catalog()`) may come from the
// environment, read once at start-up (see README.md): LUMARION_MODEL_BASE_URL
// replaces the public host, LUMARION_MODEL_CATALOG names a JSON file that
// overrides sizes and digests.
#pragma once

#include "json.h"
#include "result.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumarion {

using rt::Json;
struct Shared;

inline constexpr std::string_view kDefaultSttModel = "small.en";
inline constexpr std::string_view kLlmModelId = "qwen2.5-7b-instruct";
inline constexpr std::string_view kModelHost = "https://huggingface.co";
inline constexpr std::string_view kSttProgressEvent = "stt-model-download-progress";
inline constexpr std::string_view kLlmProgressEvent = "llm-model-download-progress";

struct ModelFile {
  std::string id;
  std::string label;
  std::string description;
  std::string file_name;
  std::string url;
  std::string sha256;  // 64 lower-case hexadecimal characters
  std::uint64_t size = 0;
};

struct LlmModel {
  std::string id;
  std::string label;
  std::string description;
  std::vector<ModelFile> files;  // the parts, in order
  std::uint64_t size() const;
};

struct ModelCatalog {
  std::vector<ModelFile> stt;  // small.en, medium.en-q5_0
  ModelFile vad;               // silero
  LlmModel llm;

  // Exact, case-sensitive: the speech models only.
  const ModelFile* find_stt_model(std::string_view id) const;
};

// The published files; `base` replaces the host part of every address.
ModelCatalog builtin_catalog(std::string_view base = kModelHost);
// `doc` maps record ids ("small.en", "silero", "qwen2.5-7b-instruct-1", ...)
// to objects with optional "size" (a non-negative integer), "sha256" and
// "url"; anything else in it is an error.
rt::Result<ModelCatalog> catalog_with_overrides(ModelCatalog base, const Json& doc);

// The process's catalogue: the built-in one, or the one the test seams give.
// The environment is read at the first call (start-up calls it); a seam that
// cannot be used is reported on standard error and the built-in catalogue
// stands.
const ModelCatalog& model_catalog();

// Stores the shipped models folder (resources/stt-models), the second place
// model files are looked for. Only the first call has an effect.
void set_bundled_models_dir(const std::filesystem::path& dir);
std::optional<std::filesystem::path> bundled_models_dir();

// dir/file_name when an entry there (links followed) has exactly file.size bytes.
std::optional<std::filesystem::path> installed_model_path(const std::filesystem::path& dir, const ModelFile& file);
// In dir, else in the fallback folder when one is set.
std::optional<std::filesystem::path> find_installed_model_file(const std::filesystem::path& dir,
                                                               const ModelFile& file);
// The first part's path when every part is installed.
std::optional<std::filesystem::path> llm_model_path(const std::filesystem::path& llm_dir, const LlmModel& model);

// The stored sttModel when it is exactly "small.en" or "medium.en-q5_0", else
// "small.en". Takes and releases the settings lock itself.
std::string active_stt_model(Shared& shared);

// ---- replies of the model channels ----

// The fixed description of the speech engine with the active model id.
Json stt_status_reply(std::string_view active_id);
Json list_stt_models_reply(const ModelCatalog& catalog, const std::filesystem::path& stt_dir,
                           std::string_view active_id);
Json stt_model_to_json(const ModelFile& file, const std::filesystem::path& stt_dir, std::string_view active_id);
Json stt_health_reply(const ModelCatalog& catalog, const std::filesystem::path& stt_dir, std::string_view active_id);
Json list_llm_models_reply(const ModelCatalog& catalog, const std::filesystem::path& llm_dir);
Json llm_info_reply();
Json llm_status_reply(const ModelCatalog& catalog, const std::filesystem::path& llm_dir);
Json set_llm_model_reply();

// The model id of a channel payload: "modelId", else (only when there is no
// such member) "model"; it must be a string, else "Missing model id.".
rt::Result<std::string> model_id_of(const Json& payload);
// Stores the choice under "sttModel": {ok, sttModel}.
rt::Result<Json> set_stt_model(Shared& shared, const ModelCatalog& catalog, const Json& payload);

// ---- downloads ----

// Delivers one progress or result payload to every window.
using DownloadSink = std::function<void(std::string_view event, const Json& payload)>;

struct DownloadProgress {
  std::string event;
  std::string model_id;
  std::uint64_t bytes_before = 0;
  std::uint64_t total = 0;
};

// received × 100 / total, rounded down (a total of 0 counts as 1).
std::uint64_t download_percent(std::uint64_t received, std::uint64_t total);
// "ggml-small.en.bin" → "ggml-small.en.download".
std::filesystem::path temporary_download_path(const std::filesystem::path& final_path);

// One file into `dir`: skipped when installed; else streamed to the
// temporary file, checked and renamed. Nothing but the finished file stays
// behind (the temporary file is removed on every failure but a failed rename).
rt::Status download_model_file(const std::filesystem::path& dir, const ModelFile& file,
                               const DownloadProgress& progress, const DownloadSink& sink,
                               const std::atomic<bool>& cancel);
// The SHA-256 of the whole file against `expected`.
rt::Status verify_model_file(const std::filesystem::path& path, std::string_view expected);
// The result event: complete/100/null, or cancelled (when the flag is set
// now) or error, with 0 and the message.
void emit_model_download_result(const DownloadSink& sink, std::string_view event, std::string_view model_id,
                                const rt::Status& outcome, const std::atomic<bool>& cancel);

// The voice detector, then the speech model, into stt_dir: {ok, modelId}.
rt::Result<Json> download_stt_model(const ModelCatalog& catalog, const std::filesystem::path& stt_dir,
                                    const Json& payload, const DownloadSink& sink, std::atomic<bool>& cancel);
// The language model's parts into llm_dir, one such download at a time.
rt::Result<Json> download_llm_model(const ModelCatalog& catalog, const std::filesystem::path& llm_dir,
                                    const Json& payload, const DownloadSink& sink, std::atomic<bool>& cancel);

}  // namespace lumarion
