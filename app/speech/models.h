// Model catalogue, status and downloads: the fixed list of speech, voice
// detector and language model files, the installed-file test, the replies of
// the model channels, and the download of a model's files with progress
// events, cancellation, a SHA-256 check and the move into place by one rename.
//
// Every reply and lookup tests the files on disk. A file is installed when an
// entry of its name, followed through links, has exactly the catalogue size,
// first in the data folder, then in the shipped fallback folder; a speech
// model or voice detector file must also match the catalogue digest (checked
// once per size and modification time) and, for a speech model, have a sound
// header. A file that fails is damaged: never installed, never loaded. Downloads stream into "<name without extension>.download"
// beside the final file, check the digest and rename; the installed test
// never sees a partly written file.
//
// For tests, the process's catalogue (`model_catalog()`) may come from the
// environment, read once at start-up (see README.md): LUMARION_MODEL_BASE_URL
// replaces the public host, LUMARION_MODEL_CATALOG names a JSON file that
// overrides sizes and digests.
#pragma once

#include "download.h"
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
  // What is checked of an installed file beyond its size: the language
  // model's parts run in their own helper process and are not hashed (4.6 GB).
  enum class Kind { Unchecked, Digest, Whisper } kind = Kind::Unchecked;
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

// Why an installed file of this record cannot be used ("its contents differ
// from the published file", "its weight type 999 is unknown", ...); none when
// it can. The answer is kept per path, size and modification time.
std::optional<std::string> model_file_problem(const std::filesystem::path& path, const ModelFile& file);
// Drops the kept answer for a path (a download just replaced the file).
void forget_model_check(const std::filesystem::path& path);
// "The speech model file ggml-small.en.bin is damaged: <problem>. Download it again in Settings."
std::string damaged_model_text(const ModelFile& file, std::string_view problem);
// A damaged file of the record in dir or the fallback folder, with its problem.
std::optional<std::string> damaged_model(const std::filesystem::path& dir, const ModelFile& file);

// dir/file_name when an entry there (links followed) has exactly file.size
// bytes and passes its record's contents check.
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
// Stores the choice under "sttModel": {ok, sttModel}. A choice that cannot
// be written is undone in memory as well.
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

// The limits of a model transfer (connect, stall and rate floor), scaled by
// the caller for tests, and the program's end.
struct ModelDownloadOptions {
  download::Limits limits;
  const std::atomic<bool>* abort = nullptr;
};
// One request's own token with the options.
struct ModelDownloadRun {
  const download::CancelToken* cancel = nullptr;
  const std::atomic<bool>* abort = nullptr;
  download::Limits limits;
};
// Stops every running model download of either kind; later ones are not affected.
void cancel_model_downloads();

// One file into `dir` through the downloader: skipped when installed; else
// streamed to the temporary file, checked (size, digest) and renamed.
// Nothing but the finished file stays behind.
rt::Status download_model_file(const std::filesystem::path& dir, const ModelFile& file,
                               const DownloadProgress& progress, const DownloadSink& sink,
                               const ModelDownloadRun& run);
// The SHA-256 of the whole file against `expected`.
rt::Status verify_model_file(const std::filesystem::path& path, std::string_view expected);
// The result event: complete/100/null, or cancelled (when the request's
// token was cancelled) or error, with 0 and the message.
void emit_model_download_result(const DownloadSink& sink, std::string_view event, std::string_view model_id,
                                const rt::Status& outcome, bool cancelled);

// The voice detector, then the speech model, into stt_dir: {ok, modelId}.
rt::Result<Json> download_stt_model(const ModelCatalog& catalog, const std::filesystem::path& stt_dir,
                                    const Json& payload, const DownloadSink& sink,
                                    const ModelDownloadOptions& options = {});
// The language model's parts into llm_dir, one such download at a time.
rt::Result<Json> download_llm_model(const ModelCatalog& catalog, const std::filesystem::path& llm_dir,
                                    const Json& payload, const DownloadSink& sink,
                                    const ModelDownloadOptions& options = {});

}  // namespace lumarion
