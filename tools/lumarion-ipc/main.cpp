// lumarion-ipc: the application's real setup and dispatcher on the headless
// shell, driven by JSON lines on standard input. One request per line:
//
//   {"channel": "get-app-info", "args": [], "id": 1, "async": false, "window": "main"}
//
// and one line per answer and per event on standard output:
//
//   {"id": 1, "reply": {...}}      {"id": 2, "error": "message"}
//   {"event": "styles-changed", "window": "live", "payload": {...}}
//
// See ARCHITECTURE.md ("lumarion-ipc") for the whole contract.
#include "context.h"
#include "headless_shell.h"
#include "json.h"
#include "lib.h"
#include "llm_helper.h"
#include "ndi_output.h"
#include "shared.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using rt::Json;

const char kUsage[] =
    "usage: lumarion-ipc [--monitor [NAME=]WxH[+X+Y][@SCALE]]... [--primary N] [--dialog-answer PATH]\n"
    "                    [--ndi-runtime PATH] [--drain-ms N]\n"
    "Reads one JSON request per line from standard input and writes replies and events as JSON lines.\n";

class Output {
 public:
  void line(const Json& value) {
    std::string text = rt::to_compact(value);
    text.push_back('\n');
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

// Requests started and not yet answered.
class InFlight {
 public:
  void add() {
    std::lock_guard lock(m_);
    ++count_;
  }
  void done() {
    std::lock_guard lock(m_);
    --count_;
    cv_.notify_all();
  }
  void wait_all() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return count_ == 0; });
  }
  bool wait_all_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, [&] { return count_ == 0; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int count_ = 0;
};

// "[NAME=]WxH[(+|-)X(+|-)Y][@SCALE]"
bool parse_monitor(const std::string& spec, shell::Monitor& m) {
  std::string rest = spec;
  if (auto eq = rest.find('='); eq != std::string::npos) {
    m.name = rest.substr(0, eq);
    rest = rest.substr(eq + 1);
  }
  if (auto at = rest.find('@'); at != std::string::npos) {
    char* end = nullptr;
    m.scale_factor = std::strtod(rest.c_str() + at + 1, &end);
    if (*end || m.scale_factor <= 0) return false;
    rest = rest.substr(0, at);
  }
  unsigned w = 0, h = 0;
  int x = 0, y = 0, used = 0;
  char sx = '+', sy = '+';
  if (std::sscanf(rest.c_str(), "%ux%u%n", &w, &h, &used) != 2 || w == 0 || h == 0) return false;
  if (static_cast<std::size_t>(used) < rest.size()) {
    int more = 0;
    if (std::sscanf(rest.c_str() + used, "%c%d%c%d%n", &sx, &x, &sy, &y, &more) != 4) return false;
    if ((sx != '+' && sx != '-') || (sy != '+' && sy != '-') ||
        static_cast<std::size_t>(used + more) != rest.size())
      return false;
    if (sx == '-') x = -x;
    if (sy == '-') y = -y;
  }
  m.width = w, m.height = h, m.x = x, m.y = y;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<shell::Monitor> monitors;
  std::size_t primary = 0;
  std::optional<std::string> dialog_answer;
  std::optional<std::string> ndi_runtime;  // in place of resources/ndi/libndi.so.6
  // How long the end of input waits for the replies still due before the
  // program's end stops the calls still running.
  std::chrono::milliseconds drain{10'000};
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n%s", arg.c_str(), kUsage);
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--monitor") {
      shell::Monitor m;
      std::string spec = value();
      if (!parse_monitor(spec, m)) {
        std::fprintf(stderr, "bad monitor: %s\n%s", spec.c_str(), kUsage);
        return 2;
      }
      monitors.push_back(m);
    } else if (arg == "--primary") {
      primary = std::strtoul(value().c_str(), nullptr, 10);
    } else if (arg == "--dialog-answer") {
      dialog_answer = value();
    } else if (arg == "--ndi-runtime") {
      ndi_runtime = value();
    } else if (arg == "--drain-ms") {
      drain = std::chrono::milliseconds(std::strtoul(value().c_str(), nullptr, 10));
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "unknown option: %s\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }

  Output out;
  InFlight in_flight;
  shell::HeadlessShell headless;
  if (!monitors.empty()) {
    headless.set_monitors(monitors, primary < monitors.size() ? std::optional<std::size_t>(primary) : std::nullopt);
  }
  headless.set_dialog_responder([dialog_answer](const shell::DialogRequest&) { return dialog_answer; });
  headless.set_event_listener([&out](const shell::EmittedEvent& e) {
    Json line = Json::object();
    line["event"] = e.event;
    line["window"] = e.window;
    line["payload"] = e.payload;
    out.line(line);
  });

  lumarion::App app(headless, lumarion::PackageInfo::from_version(std::string(lumarion::kAppVersion)));
  lumarion::install_hooks(app);

  std::atomic<bool> input_ended{false};
  std::thread reader;
  auto read_requests = [&] {
    std::string text;
    while (std::getline(std::cin, text)) {
      if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
      auto parsed = rt::parse_limited(text);
      if (!parsed.value || !parsed.value->is_object()) {
        out.line(Json{{"error", "Invalid request: " + (parsed.value ? std::string("not a JSON object") : parsed.error)}});
        continue;
      }
      const Json& request = *parsed.value;
      std::optional<Json> id;
      if (auto it = request.find("id"); it != request.end()) id = *it;
      Json payload = Json::object();
      if (auto it = request.find("channel"); it != request.end()) payload["channel"] = *it;
      auto args = request.find("args");
      payload["args"] = args == request.end() ? Json::array() : *args;
      std::string window = "main";
      if (auto it = request.find("window"); it != request.end() && it->is_string()) window = *it;
      bool async = false;
      if (auto it = request.find("async"); it != request.end() && it->is_boolean()) async = it->get<bool>();

      auto answered = std::make_shared<std::promise<void>>();
      auto answered_future = answered->get_future();
      auto settle = [&out, &in_flight, id, answered](const char* key, Json value) {
        Json line = Json::object();
        if (id) line["id"] = *id;
        line[key] = std::move(value);
        out.line(line);
        in_flight.done();
        answered->set_value();
      };
      in_flight.add();
      headless.invoke(shell::Invoke{window, "ipc", std::move(payload),
                                    [settle](Json v) { settle("reply", std::move(v)); },
                                    [settle](std::string e) { settle("error", std::move(e)); }});
      if (!async) answered_future.wait();
    }
    // Replies to the requests already sent, within the bound; what is still
    // running then is stopped below.
    (void)in_flight.wait_all_for(drain);
    input_ended = true;
    headless.exit(0);
  };

  int code = headless.run([&]() -> rt::Status {
    auto status = lumarion::setup(app, lumarion::PlatformFolders::from_environment());
    if (status.ok() && ndi_runtime) app.shared()->ndi_state->lock()->runtime_path = *ndi_runtime;
    if (status.ok()) reader = std::thread(read_requests);
    return status;
  });

  // The program's end: transfers, the AI helper's exchange and the start-up
  // wait give up, and their calls answer.
  app.shut_down();
  const bool settled = in_flight.wait_all_for(std::chrono::seconds(2));
  if (reader.joinable() && input_ended && settled) {
    reader.join();
    return code;  // ~App waits for the tasks; the AI helper goes with the state
  }
  if (reader.joinable()) {
    // The reader is still in a read (the application ended itself: its main
    // window closed) or a call has not let go: leave without them, but not
    // without the AI helper, which would outlive the tool.
    if (lumarion::Shared* shared = app.shared()) {
      if (auto slot = shared->llm_slot.try_lock()) (*slot)->helper.reset();
    }
    std::fflush(stdout);
    std::_Exit(code);
  }
  return code;
}
