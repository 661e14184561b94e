#include "ndi_output.h"

namespace lumarion {

std::filesystem::path ndi_runtime_path(const std::filesystem::path& resources_dir) {
  return resources_dir / "ndi" / "libndi.so.6";
}

rt::Result<std::shared_ptr<const ndi::NdiLib>> load_ndi_runtime(NdiState& state) {
  if (std::holds_alternative<std::monostate>(state.runtime)) {
    auto loaded = ndi::load_ndi_library(state.runtime_path.string());
    if (loaded.ok())
      state.runtime = std::move(loaded.value());
    else
      state.runtime = loaded.error();
  }
  if (auto* lib = std::get_if<std::shared_ptr<const ndi::NdiLib>>(&state.runtime)) return *lib;
  return rt::err(std::get<std::string>(state.runtime));
}

Json ndi_status(NdiState& state) {
  auto runtime = load_ndi_runtime(state);
  Json status = Json::object();
  status["available"] = runtime.ok();
  status["active"] = state.running_output != nullptr;
  status["sourceName"] = state.running_output ? Json(state.running_output->source_name) : Json(nullptr);
  status["loadError"] = runtime.ok() ? Json(nullptr) : Json(runtime.error());
  return status;
}

}  // namespace lumarion
