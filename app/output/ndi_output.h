// NDI output state: the runtime library's path, the cached outcome of loading
// it, and the running output. Kept in Shared behind the NDI state lock; where
// it is locked together with the output state, the output state comes first.
#pragma once

#include "json.h"
#include "ndi_runtime.h"
#include "result.h"

#include <filesystem>
#include <memory>
#include <string>
#include <variant>

namespace lumarion {

using rt::Json;

// A running NDI output. The sender thread and frame slot are added by the
// NDI output start.
struct NdiOutput {
  std::string source_name;
};

struct NdiState {
  std::filesystem::path runtime_path;
  // Not tried yet, the loaded runtime, or the load error; once tried it never
  // changes for the rest of the run.
  std::variant<std::monostate, std::shared_ptr<const ndi::NdiLib>, std::string> runtime;
  std::unique_ptr<NdiOutput> running_output;

  explicit NdiState(std::filesystem::path path) : runtime_path(std::move(path)) {}
};

// <resources>/ndi/libndi.so.6
std::filesystem::path ndi_runtime_path(const std::filesystem::path& resources_dir);

// The caller holds the NDI state lock. Loads the runtime on the first call and
// caches the outcome.
rt::Result<std::shared_ptr<const ndi::NdiLib>> load_ndi_runtime(NdiState& state);

// {available, active, sourceName, loadError}; loads the runtime first when no
// load was tried. The caller holds the NDI state lock.
Json ndi_status(NdiState& state);

}  // namespace lumarion
