// Model catalogue and status: the speech model choice and the speech engine
// status. (Listing, readiness and downloads of the model files build on this.)
#pragma once

#include "json.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumarion {

using rt::Json;
struct Shared;

inline constexpr std::string_view kDefaultSttModel = "small.en";

// Stores the shipped models folder (resources/stt-models), the second place
// model files are looked for. Only the first call has an effect.
void set_bundled_models_dir(const std::filesystem::path& dir);
std::optional<std::filesystem::path> bundled_models_dir();

// The stored sttModel when it is exactly "small.en" or "medium.en-q5_0", else
// "small.en". Takes and releases the settings lock itself.
std::string active_stt_model(Shared& shared);

// The fixed description of the speech engine with the active model id.
Json stt_status_reply(std::string_view active_id);

}  // namespace lumarion
