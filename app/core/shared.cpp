/*
 * Builds the managed state by moving each given part into its member, while the locks, caches and
 * speech sender start empty.
 */
#include "shared.h"

namespace lumarion {

// The AI helper slot starts with no helper, a request counter of zero and a last use of the moment
// of construction.
Shared::Shared(Parts parts)
    : profiles_dir(std::move(parts.profiles_dir)),
      stt_models_dir(std::move(parts.stt_models_dir)),
      builtin_db_path(std::move(parts.builtin_db_path)),
      llm_models_dir(std::move(parts.llm_models_dir)),
      hub_status(std::move(parts.hub_status)),
      settings(std::move(parts.settings)),
      bible_library(std::move(parts.bible_library)),
      output_state(std::move(parts.output_state)),
      bootstrap_slot(),
      font_cache(),
      speech_sender(),
      llm_slot(LlmSlot{.helper = nullptr, .last_used = std::chrono::steady_clock::now(), .next_id = 0}),
      hub_client(std::move(parts.hub_client)),
      engine_cache(),
      search_cache(),
      ndi_state(std::move(parts.ndi_state)) {}

}  // namespace lumarion
