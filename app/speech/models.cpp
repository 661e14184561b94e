#include "models.h"

#include "shared.h"

#include <mutex>

namespace lumarion {

namespace {

struct BundledDir {
  std::mutex mutex;
  std::optional<std::filesystem::path> path;
};

BundledDir& bundled() {
  static BundledDir cell;
  return cell;
}

}  // namespace

void set_bundled_models_dir(const std::filesystem::path& dir) {
  auto& cell = bundled();
  std::lock_guard lock(cell.mutex);
  if (!cell.path) cell.path = dir;
}

std::optional<std::filesystem::path> bundled_models_dir() {
  auto& cell = bundled();
  std::lock_guard lock(cell.mutex);
  return cell.path;
}

std::string active_stt_model(Shared& shared) {
  std::optional<Json> stored;
  {
    auto settings = shared.settings.lock();
    stored = settings->get("sttModel");
  }
  if (stored && stored->is_string()) {
    const auto& id = stored->get_ref<const std::string&>();
    if (id == "small.en" || id == "medium.en-q5_0") return id;
  }
  return std::string(kDefaultSttModel);
}

Json stt_status_reply(std::string_view active_id) {
  Json reply = Json::object();
  reply["provider"] = "local-whisper";
  reply["engine"] = "whisper-cpp";
  reply["description"] = "Whisper running on this computer, with nothing sent online.";
  reply["bundledSidecar"] = true;
  reply["nativeEngine"] = true;
  reply["whisperSidecar"] = false;
  reply["sttModel"] = std::string(active_id);
  return reply;
}

}  // namespace lumarion
