// The application's scripture engine: built once, on first use, on the
// blocking pool (it reads every verse of two translations, far too long for
// an `ipc` task's thread), then kept in Shared and handed out read-only.
// The speech worker does not use it: it builds its own engine on its thread.
#pragma once

#include "result.h"
#include "scripture_engine.h"
#include "tasks.h"

#include <filesystem>
#include <functional>
#include <memory>

namespace lumarion {

class App;
struct Shared;

using ScriptureEnginePtr = std::shared_ptr<const scripture::ScriptureEngine>;
using ScriptureEngineBuild =
    std::function<rt::Result<scripture::ScriptureEngine>(std::filesystem::path)>;

// The cached engine, or a new build of the built-in database on `pool`
// (waited for here; no lock is held meanwhile). A failed build leaves the
// cache as it was and returns the error text; the next call tries again.
// Calls that find the cache empty at the same time each build, and the cache
// keeps the engine of the build that finished last. `build` replaces the
// engine build for tests.
rt::Result<ScriptureEnginePtr> scripture_engine(
    Shared& shared, rt::BlockingPool& pool,
    const ScriptureEngineBuild& build = scripture::build_scripture_engine);

// The same over the application's state and blocking pool.
rt::Result<ScriptureEnginePtr> scripture_engine(App& app);

}  // namespace lumarion
