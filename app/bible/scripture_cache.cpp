/*
 * Returns the cached scripture engine, or builds one on the blocking pool, waits for that job with
 * no lock held and stores the result in Shared's engine cache. The App overload checks only that
 * the shared state exists before it delegates.
 */
#include "scripture_cache.h"

#include "lib.h"
#include "shared.h"

#include <exception>
#include <future>
#include <utility>

namespace lumarion {

rt::Result<ScriptureEnginePtr> scripture_engine(Shared& shared, rt::BlockingPool& pool,
                                                const ScriptureEngineBuild& build) {
  // The cache guard is a temporary, so the lock is released before the build starts.
  if (ScriptureEnginePtr cached = *shared.engine_cache.lock()) return cached;

  std::future<rt::Result<scripture::ScriptureEngine>> job =
      pool.submit([build, path = shared.builtin_db_path]() mutable { return build(std::move(path)); });
  std::optional<rt::Result<scripture::ScriptureEngine>> built;
  try {
    // job.get() rethrows whatever the build threw, and both catch arms turn it into error text.
    built.emplace(job.get());
  } catch (const std::exception& e) {
    return rt::err(e.what());
  } catch (...) {
    return rt::err("the scripture engine build failed");
  }
  if (!*built) return rt::err(built->error());

  auto engine = std::make_shared<const scripture::ScriptureEngine>(std::move(built->value()));
  *shared.engine_cache.lock() = engine;
  return ScriptureEnginePtr(std::move(engine));
}

rt::Result<ScriptureEnginePtr> scripture_engine(App& app) {
  Shared* shared = app.shared();
  if (!shared) return rt::err("The application is not ready yet.");
  return scripture_engine(*shared, app.blocking());
}

}  // namespace lumarion
