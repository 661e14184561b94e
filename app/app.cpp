// The program's assembly: the App that owns the subsystems, the setup that
// builds their state into Shared and opens the first windows, and the hooks
// that connect a shell to the dispatcher (declared in core/lib.h, which every
// subsystem reaches the App through). It sits above every subsystem.
#include "bible.h"
#include "download.h"
#include "hub.h"
#include "ipc.h"
#include "lib.h"
#include "llm_helper.h"
#include "models.h"
#include "ndi_output.h"
#include "profiles.h"
#include "shared.h"
#include "speech.h"
#include "store.h"
#include "windows.h"

#include <cstdio>
#include <system_error>

namespace lumarion {

namespace fs = std::filesystem;

// ---- application handle ----

App::App(shell::Shell& shell, PackageInfo info, std::size_t blocking_threads)
    : shell_(shell),
      info_(std::move(info)),
      blocking_(std::make_unique<rt::BlockingPool>("blocking", blocking_threads)),
      tasks_(std::make_unique<rt::TaskPool>("ipc")) {}

App::~App() {
  shut_down();
  // The NDI frame pump runs until its output stops; stop it before waiting
  // for the tasks.
  if (shared_) close_ndi_output(*shared_);
  tasks_.reset();
  blocking_.reset();
}

void App::shut_down() {
  if (stopping_.exchange(true)) return;
  Shared* state = shared();
  if (!state) return;
  // Catalogue, Bible, model and hub transfers and the AI helper's reply
  // watch stopping_ themselves.
  // Dropping the sending end ends a waiting run-bootstrap at once.
  std::optional<rt::OneShotSender<BootstrapOutcome>> sender;
  {
    auto held = state->bootstrap_slot.lock();
    sender = std::move(*held);
    held->reset();
  }
}

bool App::manage(std::unique_ptr<Shared> shared) {
  if (shared_) return false;
  shared_ = std::move(shared);
  shared_ptr_.store(shared_.get(), std::memory_order_release);
  return true;
}

// ---- setup ----

namespace {

constexpr const char* kUnknownPath = "unknown path";

rt::Result<fs::path> resolved(const std::optional<fs::path>& folder) {
  if (!folder) return rt::err(kUnknownPath);
  return *folder;
}

}  // namespace

rt::Status setup(App& app, const PlatformFolders& folders) {
  // The splash page's web process takes longer to start than everything
  // below: start it first, and show its window only once the rest has
  // succeeded, so a failed start-up shows no window.
  shell::WindowOptions splash_options = splash_window_options();
  splash_options.visible = false;
  if (auto splash = app.shell().create_window(splash_options); !splash.ok()) return rt::err(splash.error());

  auto config_home = resolved(folders.config_home);
  if (!config_home.ok()) return rt::err(config_home.error());
  const fs::path config_dir = *config_home / kAppIdentifier;
  const fs::path settings_path = config_dir / "config.json";

  std::optional<fs::path> legacy_path;
  {
    fs::path candidate = *config_home / kProductName / "config.json";
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) legacy_path = candidate;
  }
  Store store = Store::load(settings_path, legacy_path);
  HubClient hub = HubClient::create(load_hub_config(config_dir));
  hub.http.abort = &app.stopping();  // the program's end stops a hub request

  auto documents = resolved(folders.documents);
  if (!documents.ok()) return rt::err(documents.error());
  auto resources_base = resolved(folders.resources_base);
  if (!resources_base.ok()) return rt::err(resources_base.error());
  const fs::path builtin_db = *resources_base / "resources" / "bible.db";
  const fs::path bibles_dir = *documents / "LumarionBibles";
  auto library = BibleLibrary::create(builtin_db, bibles_dir);
  if (!library.ok()) return rt::err(library.error());

  auto data_home = resolved(folders.data_home);
  if (!data_home.ok()) return rt::err(data_home.error());
  const fs::path data_dir = *data_home / kAppIdentifier;
  const fs::path stt_models_dir = data_dir / "stt-models";
  const fs::path llm_models_dir = data_dir / "llm-models";
  const fs::path resources_dir = *resources_base / "resources";
  set_bundled_models_dir(resources_dir / "stt-models");
  // Partial downloads of a run that ended mid-transfer.
  download::sweep_leftovers({bibles_dir, stt_models_dir, llm_models_dir});
  // Test seams of the model catalogue and the speech input, read once now.
  static_cast<void>(model_catalog());
  static_cast<void>(speech_seams());

  OutputState output;
  if (auto stored = store.get("liveDisplayId"); stored && !stored->is_null()) output.target = *stored;

  // A profiles folder that cannot be made is not fatal.
  const fs::path profiles_dir = prepare_profiles_folder(*documents / "LumarionBibleProfiles");

  auto shared = std::make_unique<Shared>(Shared::Parts{
      .profiles_dir = profiles_dir,
      .stt_models_dir = stt_models_dir,
      .builtin_db_path = builtin_db,
      .llm_models_dir = llm_models_dir,
      .hub_status = hub_status_reply(hub.config),
      .settings = std::move(store),
      .bible_library = make_part<Guarded<BibleLibrary>>(std::move(library.value())),
      .output_state = std::move(output),
      .hub_client = make_part<FifoGuarded<HubClient>>(std::move(hub)),
      .ndi_state = make_part<Guarded<NdiState>>(NdiState(ndi_runtime_path(resources_dir))),
  });

  Json styles;
  {
    auto settings = shared->settings.lock();
    styles = settings->styles();
  }
  shared->llm_idle_reaper = start_llm_idle_reaper(shared->llm_slot);
  app.manage(std::move(shared));

  const double width = output_width(styles);
  const double height = output_height(styles);
  if (auto live = create_live_window(app, width, height); !live.ok()) return rt::err(live.error());
  return app.shell().show(kSplashWindow);
}

// ---- hooks ----

bool invoke_handler(App& app, shell::Invoke invoke) {
  if (invoke.command != "ipc") return false;
  app.tasks().spawn([&app, call = std::move(invoke)] { ipc(app, call); });
  return true;
}

void on_window_event(App& app, const shell::WindowEvent& event) {
  if (event.kind == shell::WindowEventKind::CloseRequested && event.label == "main") app.shell().exit(0);
  // The splash hands over by showing `main` before it closes. Closed by the
  // operator before that, it would leave a process with nothing on screen:
  // show `main` now (made first when the splash had not asked for it yet).
  if (event.kind == shell::WindowEventKind::Destroyed && event.label == "splash") {
    shell::Shell& sh = app.shell();
    if (auto visible = sh.is_visible("main"); visible.ok() && *visible) return;
    if (auto created = create_main_window(app); !created) {
      std::fprintf(stderr, "Could not open the main window: %s\n", created.error().c_str());
      sh.exit(1);
      return;
    }
    (void)sh.show("main");
    (void)sh.focus("main");
  }
}

void install_hooks(App& app) {
  app.shell().set_invoke_handler([&app](shell::Invoke invoke) { return invoke_handler(app, std::move(invoke)); });
  app.shell().set_window_event_handler([&app](const shell::WindowEvent& event) { on_window_event(app, event); });
}

int run(App& app, const PlatformFolders& folders) {
  install_hooks(app);
  const int code = app.shell().run([&] { return setup(app, folders); });
  app.shut_down();
  return code;
}

}  // namespace lumarion
