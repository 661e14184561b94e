/*
 * Runs the app's windows on GTK with one WebKit view per window. Every public GtkShell method
 * either runs on the loop thread or is queued there through Impl::post and drain, and call() makes
 * the caller wait for the answer. Pages reach native code through a script message handler whose
 * replies are PendingReply objects, which can be settled from any thread. Events go the other way
 * through send_event and are held, in order with replies, until the page has loaded. Two URI
 * schemes serve the built-in pages from the AssetTable and images from a root folder. run() owns
 * the lifetime: state goes from 0 to 1 to 2, and ending answers open dialogs, destroys windows,
 * closes the queue and runs what was left in it.
 */
#include "gtk_shell.h"

#include "gtk_page_scripts.h"
#include "image_guard.h"

#include <gio/gunixinputstream.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace shell {

namespace {

// The script message handler name. The page script posts through
// window.webkit.messageHandlers.lumarion, so the two names must match.
constexpr char kHandlerName[] = "lumarion";
// The cap on a window's held list while its page loads; send_event drops the oldest event when the
// cap is reached.
constexpr std::size_t kMaxHeldEvents = 1000;
// Crash reloads allowed in a row; a finished load sets the count back to zero.
constexpr int kMaxReloadsWithoutLoad = 3;

std::string page_origin() { return std::string(kPageScheme) + "://localhost"; }

// ASCII-only lower-casing; bytes above 0x7F are left as they are.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(g_ascii_tolower(c));
  return out;
}

// Lower-case scheme of an address, empty when it has none.
std::string scheme_of(std::string_view uri) {
  const char* s = g_uri_peek_scheme(std::string(uri).c_str());  // interned, not freed
  return s ? s : "";
}

}  // namespace

// Matches the exact origin, or the origin followed by '/', '?' or '#'. The boundary check keeps
// "<scheme>://localhost2/" or "<scheme>://localhost:8080/" from matching as a prefix.
bool is_own_page_address(std::string_view uri) {
  const std::string origin = page_origin();
  return uri == origin || (uri.size() > origin.size() && uri.substr(0, origin.size()) == origin &&
                           (uri[origin.size()] == '/' || uri[origin.size()] == '?' || uri[origin.size()] == '#'));
}

// Only these four schemes count as external; file, data, javascript and an address without a
// scheme do not.
bool is_external_address(std::string_view uri) {
  const std::string scheme = lower(scheme_of(uri));
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

// Decides from paths alone. A nvidiactl node counts, and so does a name that starts with "renderD"
// and has more after it, inside a directory named dri. So "/dev/dri/renderD128" counts, while
// "/dev/dri/card0" and "/dev/dri/renderD" do not.
bool has_gpu_render_node(const std::vector<std::string>& device_paths) {
  for (const auto& path : device_paths) {
    const std::filesystem::path p(path);
    const std::string name = p.filename().string();
    if (name == "nvidiactl") return true;
    if (p.parent_path().filename() == "dri" && name.rfind("renderD", 0) == 0 && name.size() > 7) return true;
  }
  return false;
}

// Lists every entry of <dev>/dri and stops quietly at the first error, such as a missing
// directory. It then adds nvidiactl when that node exists.
std::vector<std::string> gpu_device_paths(const std::filesystem::path& dev) {
  std::vector<std::string> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dev / "dri", ec), end; !ec && it != end; it.increment(ec)) {
    out.push_back(it->path().string());
  }
  if (std::filesystem::exists(dev / "nvidiactl", ec)) out.push_back((dev / "nvidiactl").string());
  return out;
}

namespace {

// The variables this process set in its own environment; programs it
// launches for the user get the environment without them.
std::vector<const char*>& own_environment() {
  // Holds pointers to the string literals of the settings table, which stay valid for the whole
  // program. launch_uri reads the list.
  static std::vector<const char*> names;
  return names;
}

}  // namespace

// With a GPU nothing changes. Each variable is set only when the user has not set it, and its name
// is recorded so launch_uri can remove it from the environment of programs launched for the user.
void keep_software_gl_off_the_start(bool gpu) {
  if (gpu) return;
  // Without a GPU, GL is Mesa's software renderer (with LLVM), and nothing in
  // this process draws with it: WebKit paints without compositing. GDK's GL
  // probe in gtk_init, WebKit's DMA-BUF check at the web context, and its
  // search for a render node when it starts a page process would each load
  // that renderer here (about 150 ms of CPU on 2 cores, and 20 MiB) while the
  // first page process starts. No render node is the answer the search would
  // find; /dev/null says so without it. Page processes still load software GL
  // for their own EGL display.
  const std::pair<const char*, const char*> settings[] = {
      {"GDK_GL", "disable"}, {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}, {"WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null"}};
  for (const auto& [name, value] : settings) {
    if (std::getenv(name)) continue;  // the user's choice stands
    ::setenv(name, value, 0);
    own_environment().push_back(name);
  }
}

struct WindowState;

// All shell state. Most fields are used only on the loop thread. state, labels and the queue are
// also touched by other threads, each through an atomic or its own mutex.
struct GtkShell::Impl {
  // Trace times count from trace_origin when it is given, so shell traces share an earlier start
  // point; otherwise they count from construction.
  explicit Impl(GtkShellOptions o)
      : opts(std::move(o)), started(opts.trace_origin.value_or(std::chrono::steady_clock::now())) {}

  GtkShellOptions opts;
  bool gpu = false;  // a GPU can draw for WebKit
  // Returns false when it does not handle the command; on_script_message then rejects the call as
  // not found.
  std::function<bool(Invoke)> invoke_handler;
  std::function<void(const WindowEvent&)> event_handler;

  // 0: not started, 1: loop running, 2: shutting down or done.
  std::atomic<int> state{0};
  // Set by run(). It means something only while state is not 0, which on_loop_thread checks first.
  std::thread::id loop_thread;
  // exit_code is set by the first request_quit; quit_requested makes later requests no-ops, so the
  // first exit code stands.
  int exit_code = 0;
  bool quit_requested = false;

  WebKitWebContext* context = nullptr;
  WebKitSettings* settings = nullptr;
  GdkPixbuf* icon = nullptr;
  // Owns each window's state, keyed by label. forget_window erases the entry when the native
  // window is destroyed.
  std::map<std::string, std::unique_ptr<WindowState>> windows;
  // The labels of `windows`, readable from any thread: whether a window
  // exists is answered without a turn of the loop, so an event is sent
  // without waiting for one.
  mutable std::mutex labels_mutex;
  std::set<std::string> labels;
  // Counter that numbers the labels of automation windows: automation-1, automation-2, and so on.
  int automation_windows = 0;
  std::chrono::steady_clock::time_point started;

  // Work for the loop thread, in order.
  std::mutex queue_mutex;
  std::deque<std::function<void()>> queue;
  // True while an idle drain is pending, so a burst of posts schedules only one drain.
  bool drain_scheduled = false;
  // Set at the end of run(); post then refuses work, and callers fall back to their stopped
  // answer.
  bool queue_closed = false;

  // File dialogs still open, with their answers (loop thread only). The loop
  // ending answers each as dismissed, so no caller waits for ever.
  using DialogAnswer = std::function<void(std::optional<std::string>)>;
  // Maps each open dialog to its heap-held answer callback. The response handler or
  // dismiss_open_dialogs removes the entry and frees the callback.
  std::map<GtkFileChooserNative*, DialogAnswer*> open_dialogs;

  // The map is moved out first, so a callback that opens another dialog does not change the map
  // being walked. The response handler is disconnected before the dialog is destroyed, so it
  // cannot also run and free the same callback. The dialog's own reference is dropped here
  // instead.
  void dismiss_open_dialogs() {
    auto open = std::move(open_dialogs);
    open_dialogs.clear();
    for (auto& [dialog, answer] : open) {
      g_signal_handlers_disconnect_by_data(dialog, answer);
      gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
      g_object_unref(dialog);
      auto callback = std::move(*answer);
      delete answer;
      callback(std::nullopt);
    }
  }

  // False before run() starts, when loop_thread does not yet name the loop.
  bool on_loop_thread() const { return state.load() != 0 && std::this_thread::get_id() == loop_thread; }

  // Queues `fn` for the loop thread; false once the shell has shut down.
  bool post(std::function<void()> fn) {
    // The idle source is added while the mutex is held, and drain clears drain_scheduled while
    // holding it too. So a post during a drain schedules a new drain, and no function is left
    // waiting.
    std::lock_guard lk(queue_mutex);
    if (queue_closed) return false;
    queue.push_back(std::move(fn));
    if (!drain_scheduled) {
      drain_scheduled = true;
      g_idle_add_full(G_PRIORITY_DEFAULT, &Impl::drain_cb, this, nullptr);
    }
    return true;
  }

  // A one-shot source: each drain removes itself, and the next post adds a new one.
  static gboolean drain_cb(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->drain();
    return G_SOURCE_REMOVE;
  }

  // Swapping out the whole queue lets the functions run without the lock, so they may post more
  // work, which lands in the next drain. Functions run in the order they were posted.
  void drain() {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lk(queue_mutex);
      batch.swap(queue);
      drain_scheduled = false;
    }
    for (auto& fn : batch) fn();
  }

  // Runs `fn` on the loop thread and waits for its answer.
  template <typename T>
  T call(std::function<T()> fn, T when_stopped) {
    // On the loop thread fn runs inline; waiting there would block on a drain that only this
    // thread could run. Before run() starts, or once the queue is closed, when_stopped comes back
    // without running fn. An exception from fn travels through the promise and is rethrown by
    // future.get() in the caller. Work posted after state becomes 2 but before the queue closes
    // still runs in run()'s final flush, so the wait ends.
    if (on_loop_thread()) return fn();
    if (state.load() == 0) return when_stopped;
    // Shared because the posted function must be copyable, and std::promise cannot be copied.
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    if (!post([promise, fn = std::move(fn)] {
          try {
            promise->set_value(fn());
          } catch (...) {
            promise->set_exception(std::current_exception());
          }
        })) {
      return when_stopped;
    }
    return future.get();
  }

  rt::Status call_status(std::function<rt::Status()> fn) {
    return call<rt::Status>(std::move(fn), rt::err(stopped_text()));
  }

  // The message depends on the state: "not running yet" before run(), "exiting" once the loop has
  // ended.
  std::string stopped_text() const {
    return state.load() == 0 ? "The window system is not running yet." : "The application is exiting.";
  }

  // Writes one stderr line with the milliseconds since started, such as "lumarion-trace 12.5
  // loaded main". when defaults to now, but callers may pass an earlier time to date the step when
  // it began.
  void trace(const char* what, const std::string& label,
             std::chrono::steady_clock::time_point when = std::chrono::steady_clock::now()) const {
    if (!opts.trace) return;
    const double ms = std::chrono::duration<double, std::milli>(when - started).count();
    std::fprintf(stderr, "lumarion-trace %.1f %s %s\n", ms, what, label.c_str());
  }

  // Calls the handler synchronously on the current thread, which for window signals is the loop
  // thread.
  void emit_window_event(const std::string& label, WindowEventKind kind) {
    if (event_handler) event_handler(WindowEvent{label, kind});
  }

  // gtk_main_quit ends the gtk_main loop in run(); run() then returns exit_code.
  void request_quit(int code) {
    if (quit_requested) return;
    quit_requested = true;
    exit_code = code;
    gtk_main_quit();
  }

  // With no allow callback every operation is allowed. Operations are strings such as
  // "dialog|confirm" or "event|listen".
  bool allowed(std::string_view operation, std::string_view label) const {
    return !opts.allow || opts.allow(operation, label);
  }

  // Null for an unknown label. windows is used only on the loop thread.
  WindowState* find(const std::string& label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }

  rt::Status with_window(const std::string& label, const std::function<void(WindowState&)>& fn);

  rt::Status create_window_now(const WindowOptions& o, const std::string& address, bool automation_view);
  void forget_window(WindowState* w);
  void request_close(const std::string& label);
  void destroy_all_windows();
  bool init_web_context();
  void load_icon();
};

// One window: the native window, its web view, and the view's own content
// manager (so a message identifies its window).
struct WindowState {
  // The Impl that owns this state, reached from the signal handlers, which receive only the
  // WindowState.
  GtkShell::Impl* impl = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // One content manager per view, so the script message handler knows from its data pointer which
  // window a message came from.
  WebKitUserContentManager* ucm = nullptr;
  GtkCssProvider* css = nullptr;
  // False from the start of a load until it finishes, and after a page process stops. While it is
  // false, events wait in held.
  bool loaded = false;
  bool called = false;  // the page has made a call (traced once)
  bool drawn = false;   // the loaded page has reached the screen (traced once)
  // Reloads after a page process stopped; reset when a load finishes.
  int reloads_without_load = 0;
  // Events sent before the page loaded, and the replies sent after them,
  // which wait their turn so that a call's events still come first.
  struct Held {
    std::string event, json;
    std::function<void()> reply;  // set for a reply
  };
  // Events and replies in arrival order, waiting for the load to finish; each entry is either an
  // event with its JSON or a reply function.
  std::deque<Held> held;
  // False until the first configure event, which therefore reports both Resized and Moved.
  bool have_geometry = false;
  int x = 0, y = 0, width = 0, height = 0;
  // An offscreen window is never shown or hidden by show() and hide(), and is_visible reports it
  // as not visible.
  bool offscreen = false;
};

namespace {

// --- replies to page calls -------------------------------------------------

// The page's promise of one bridge message. Settled at most once, from any
// thread; an unsettled reply is rejected when the last holder lets it go.
class PendingReply : public std::enable_shared_from_this<PendingReply> {
 public:
  // Takes its own references on the reply and the JavaScript context, released in the destructor,
  // so the reply outlives the signal handler that created it.
  PendingReply(GtkShell::Impl* impl, std::string window, WebKitScriptMessageReply* reply, JSCContext* ctx)
      : impl_(impl),
        window_(std::move(window)),
        reply_(webkit_script_message_reply_ref(reply)),
        ctx_(JSC_CONTEXT(g_object_ref(ctx))) {}

  // What the trace names this call by ("<window> <command>[:<channel>]").
  std::string traced_as;

  // Runs wherever the last shared_ptr is dropped, which may be a worker thread, so the WebKit
  // calls are posted to the loop. A reply never settled gets an error, so the page's promise does
  // not stay pending. settled_ is read now because the object is gone by the time finish runs. The
  // settle closures hold shared_from_this, so this destructor runs only after any of them has
  // finished.
  ~PendingReply() {
    auto* reply = reply_;
    auto* ctx = ctx_;
    const bool settled = settled_.load();
    auto finish = [reply, ctx, settled] {
      if (!settled) webkit_script_message_reply_return_error_message(reply, "The call was dropped.");
      webkit_script_message_reply_unref(reply);
      g_object_unref(ctx);
    };
    if (impl_->on_loop_thread()) {
      finish();
    } else if (!impl_->post(finish)) {
      // The loop is gone; the page went with it.
    }
  }

  // settled_.exchange lets only the first resolve or reject take effect. The value is turned into
  // compact JSON on the calling thread, before the switch to the loop.
  void resolve(const rt::Json& value) {
    if (settled_.exchange(true)) return;
    std::string text = rt::to_compact(value);
    settle([self = shared_from_this(), text = std::move(text)] {
      // The page parses the text (see the page interface).
      JSCValue* v = jsc_value_new_string(self->ctx_, text.c_str());
      self->impl_->trace("reply", self->traced_as);
      webkit_script_message_reply_return_value(self->reply_, v);
      g_object_unref(v);
    });
  }

  // The message is repaired to valid UTF-8 before WebKit receives it as a C string.
  void reject(const std::string& message) {
    if (settled_.exchange(true)) return;
    settle([self = shared_from_this(), text = to_valid_utf8(message)] {
      webkit_script_message_reply_return_error_message(self->reply_, text.c_str());
    });
  }

 private:
  // On the loop, in the order of the queue that events share. A page that
  // calls while it is still loading has its events held until the load ends:
  // the reply then waits behind them, or it would overtake them.
  void settle(std::function<void()> fn) {
    // The window is looked up by label when the function runs. If its page is still loading and
    // already has held entries, the reply joins them and runs when the load finishes. With no
    // window, or an empty held list, the reply goes out at once.
    auto in_turn = [impl = impl_, window = window_, fn = std::move(fn)]() mutable {
      WindowState* w = impl->find(window);
      if (w && !w->loaded && !w->held.empty()) {
        w->held.push_back({{}, {}, std::move(fn)});
        return;
      }
      fn();
    };
    if (impl_->on_loop_thread()) {
      in_turn();
    } else {
      impl_->post(std::move(in_turn));
    }
  }

  GtkShell::Impl* impl_;
  std::string window_;
  WebKitScriptMessageReply* reply_;
  JSCContext* ctx_;
  std::atomic<bool> settled_{false};
};

// --- page-side requests ----------------------------------------------------

void show_message_box(GtkWindow* parent, const std::string& text, bool ask,
                      std::function<void(bool)> answered) {
  // The dialog is not modal and this returns at once. answered runs from the response signal, with
  // true only for OK; closing the box any other way gives false. The heap-held callback is freed
  // by the closure's destroy notify when the dialog is destroyed.
  GtkWidget* d = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT,
                                        ask ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                        ask ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", text.c_str());
  auto* cb = new std::function<void(bool)>(std::move(answered));
  g_signal_connect_data(
      d, "response",
      G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
        auto* fn = static_cast<std::function<void(bool)>*>(data);
        (*fn)(response == GTK_RESPONSE_OK);
        gtk_widget_destroy(GTK_WIDGET(dialog));
      }),
      cb, +[](gpointer data, GClosure*) { delete static_cast<std::function<void(bool)>*>(data); },
      GConnectFlags(0));
  gtk_widget_show(d);
}

// Opens the default handler with a launch context that unsets the variables this process set for
// itself, so the opened program sees the user's own environment. On failure GLib's message, if
// any, becomes the status text.
rt::Status launch_uri(const std::string& uri) {
  GError* error = nullptr;
  GdkAppLaunchContext* ctx = gdk_display_get_app_launch_context(gdk_display_get_default());
  for (const char* name : own_environment()) g_app_launch_context_unsetenv(G_APP_LAUNCH_CONTEXT(ctx), name);
  const gboolean ok = g_app_info_launch_default_for_uri(uri.c_str(), G_APP_LAUNCH_CONTEXT(ctx), &error);
  g_object_unref(ctx);
  if (!ok) {
    std::string message = error ? error->message : "the address could not be opened";
    if (error) g_error_free(error);
    return rt::err(message);
  }
  return rt::ok_status();
}

// A text member of a message; empty when missing or of another type.
std::string text_member(const rt::Json& msg, const char* key) {
  // Lets optional text fields be read without checking their type first.
  auto it = msg.find(key);
  return it != msg.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Each message gets a PendingReply at once, so each path below settles it, or the reply's
// destructor rejects it as dropped. Returning TRUE tells WebKit the reply is handled here.
// Messages from a view whose current address is outside the app's origin are rejected before the
// body is read. The body must be a JSON object with a string kind. invoke goes to the invoke
// handler; alert and confirm go to native message boxes.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* w = static_cast<WindowState*>(data);
  auto pending = std::make_shared<PendingReply>(w->impl, w->label, reply, jsc_value_get_context(value));
  const char* uri = webkit_web_view_get_uri(w->view);
  if (!uri || !is_own_page_address(uri)) {
    pending->reject("Calls are accepted only from the application's own pages.");
    return TRUE;
  }
  // The page interface sends every message as JSON text.
  std::string text;
  if (jsc_value_is_string(value)) {
    char* raw = jsc_value_to_string(value);
    text = raw ? raw : "";
    g_free(raw);
  }
  auto parsed = rt::parse_limited(text);
  if (!parsed.value || !parsed.value->is_object() || !(*parsed.value)["kind"].is_string()) {
    pending->reject("Malformed message.");
    return TRUE;
  }
  rt::Json& msg = *parsed.value;
  const std::string kind = msg["kind"].get<std::string>();

  if (kind == "invoke") {
    const std::string command = text_member(msg, "command");
    // Traced once per window: the first call shows the page's scripts are running.
    if (!w->called) {
      w->called = true;
      w->impl->trace("first-call", w->label);  // the page's scripts are running
    }
    if (w->impl->opts.trace) {
      // The channel names the call in the trace, so a reader can follow it.
      std::string what = command;
      if (auto c = msg.find("payload"); c != msg.end() && c->is_object()) {
        if (auto ch = c->find("channel"); ch != c->end() && ch->is_string()) what += ":" + ch->get<std::string>();
      }
      pending->traced_as = w->label + " " + what;
      w->impl->trace("call", pending->traced_as);
    }
    Invoke inv;
    inv.window = w->label;
    inv.command = command;
    // payload is moved out because msg is not used again; a message without one gives a default
    // Json value.
    inv.payload = msg.contains("payload") ? std::move(msg["payload"]) : rt::Json();
    inv.resolve = [pending](rt::Json v) { pending->resolve(v); };
    inv.reject = [pending](std::string e) { pending->reject(e); };
    // No handler, or a handler that returns false, rejects the call with "Command X not found".
    // When it returns true the handler owns resolve and reject. If it lets both go without calling
    // either, the PendingReply destructor rejects with "The call was dropped."
    const bool handled = w->impl->invoke_handler && w->impl->invoke_handler(std::move(inv));
    if (!handled) pending->reject("Command " + command + " not found");
    return TRUE;
  }
  if (kind == "alert" || kind == "confirm") {
    // Each window is permitted separately, as "dialog|confirm" or "dialog|message". An alert
    // resolves with null before the box is shown, matching the page-side alert, which does not
    // wait. A confirm resolves with whether OK was pressed once the box closes.
    const bool ask = kind == "confirm";
    const char* operation = ask ? "dialog|confirm" : "dialog|message";
    if (!w->impl->allowed(operation, w->label)) {
      pending->reject(std::string(operation) + " not allowed in window " + w->label);
      return TRUE;
    }
    const std::string text = text_member(msg, "message");
    if (!ask) pending->resolve(nullptr);
    show_message_box(GTK_WINDOW(w->window), text, ask, [pending, ask](bool ok) {
      if (ask) pending->resolve(ok);
    });
    return TRUE;
  }
  pending->reject("Unknown message kind: " + kind);
  return TRUE;
}

// --- events to pages ---------------------------------------------------------

// With tracing on, one line per delivered event: how many of the page's
// handlers it reached (-1: the page has no page interface).
struct DeliveryTrace {
  GtkShell::Impl* impl;
  std::string label;
  std::string event;
};

void on_delivered(GObject* view, GAsyncResult* result, gpointer data) {
  // Takes ownership of the DeliveryTrace allocated in deliver_event. handlers stays -2 when the
  // call failed. -1 comes from the script when the page has no deliver function. Otherwise it is
  // the count the page returned.
  std::unique_ptr<DeliveryTrace> t(static_cast<DeliveryTrace*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  long handlers = -2;  // the call failed (page gone)
  if (value) {
    if (jsc_value_is_number(value)) handlers = static_cast<long>(jsc_value_to_double(value));
    g_object_unref(value);
  }
  if (error) g_error_free(error);
  t->impl->trace("event", t->label + " " + t->event + " " + std::to_string(handlers));
}

void deliver_event(WindowState* w, const std::string& event, const std::string& json) {
  // The payload travels as a string argument and is parsed by the page: it is
  // never spliced into script text.
  GVariantDict dict;
  // The two strings travel in an a{sv} dictionary, and WebKit exposes them to the function body as
  // the variables event and payload.
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "event", "s", event.c_str());
  g_variant_dict_insert(&dict, "payload", "s", json.c_str());
  const bool traced = w->impl->opts.trace;
  if (traced) w->impl->trace("deliver", w->label + " " + event);
  // Without tracing no completion callback is passed, so the result is not read.
  webkit_web_view_call_async_javascript_function(
      w->view, "return window.__lumarionDeliver ? window.__lumarionDeliver(event, payload) : -1;", -1,
      g_variant_dict_end(&dict), nullptr, nullptr, nullptr, traced ? on_delivered : nullptr,
      traced ? new DeliveryTrace{w->impl, w->label, event} : nullptr);
}

void send_event(WindowState* w, const std::string& event, const std::string& json) {
  // Before the load finishes, events are held in arrival order together with waiting replies. For
  // example, with 1000 held entries of which the first is a reply, the second entry is the one
  // erased to make room.
  if (!w->loaded) {
    // At the limit the oldest event goes; a held reply is never dropped, or
    // its call would never settle.
    if (w->held.size() >= kMaxHeldEvents) {
      auto oldest = std::find_if(w->held.begin(), w->held.end(), [](const auto& h) { return !h.reply; });
      if (oldest != w->held.end()) w->held.erase(oldest);
    }
    w->held.push_back({event, json, nullptr});
    return;
  }
  deliver_event(w, event, json);
}

// --- view signals ------------------------------------------------------------

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<WindowState*>(data);
  // A new load, including a reload after a crash, makes events wait again. A finished load resets
  // the crash count and flushes the held entries in order, delivering events and running replies.
  // The list is moved out first, so anything added during the flush goes to a fresh list; with
  // loaded now true, new events go straight out.
  if (event == WEBKIT_LOAD_STARTED) {
    w->loaded = false;
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    w->impl->trace("committed", w->label);  // the web process has the page's first bytes
  } else if (event == WEBKIT_LOAD_FINISHED) {
    w->loaded = true;
    w->reloads_without_load = 0;
    w->impl->trace("loaded", w->label);
    auto held = std::move(w->held);
    w->held.clear();
    for (auto& h : held) {
      if (h.reply) {
        h.reply();
      } else {
        deliver_event(w, h.event, h.json);
      }
    }
  }
}

// Runs after the view has drawn what the web process painted: the first draw
// after the load is the page's first picture on the screen.
gboolean on_view_drawn(GtkWidget*, cairo_t*, gpointer data) {
  // Connected only when tracing, and after the default handler, so it runs once the view has
  // drawn.
  auto* w = static_cast<WindowState*>(data);
  if (w->loaded && !w->drawn) {
    w->drawn = true;
    w->impl->trace("drawn", w->label);
  }
  return FALSE;
}

// Three kinds of decision arrive here. For a response, a type the view cannot show is ignored. A
// navigation to the app's origin or to about:blank is used; automation views start at about:blank.
// Everything else is ignored, and a clicked web, mail or telephone link is first handed to the
// system. A new-window request for the app's own address is ignored too, because the first branch
// accepts only navigation actions.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // Nothing is ever downloaded.
    if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw ? raw : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (is_own_page_address(uri) || uri == "about:blank")) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // A link the user clicked to a web, mail or telephone address opens in the
  // system's handler, whether it targets this view, a new one (_blank) or is
  // clicked with Ctrl or Shift held; every other address is blocked.
  const bool clicked = webkit_navigation_action_is_user_gesture(action) &&
                       (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED);
  if (clicked && is_external_address(uri)) {
    if (auto st = launch_uri(uri); !st) std::fprintf(stderr, "Could not open %s: %s\n", uri.c_str(), st.error().c_str());
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Returning no view refuses every request for a new web view.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  // Every permission request is denied.
  webkit_permission_request_deny(request);
  return TRUE;
}

// A stop caused by the shell's own API call is ignored. After a crash or an out-of-memory stop the
// page is reloaded at most three times in a row. Only a finished load resets the counter, so a
// page that stops during every load gets three reloads: counts 0, 1 and 2 reload, and 3 does not.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* w = static_cast<WindowState*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  std::fprintf(stderr, "The page of window %s stopped (%s).\n", w->label.c_str(),
               reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory");
  w->loaded = false;
  // An output window that went blank in a service is worse than a reload.
  if (w->reloads_without_load++ < kMaxReloadsWithoutLoad) webkit_web_view_reload(view);
}

void on_view_close(WebKitWebView*, gpointer data) {
  // The page interface disarms window.close(), so in automation mode this is
  // the client's close request; otherwise pages do not close their window.
  auto* w = static_cast<WindowState*>(data);
  if (w->impl->opts.automation) w->impl->request_close(w->label);
}

// --- window signals ----------------------------------------------------------

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<WindowState*>(data);
  // The handler is told before the window closes but cannot keep it open.
  w->impl->emit_window_event(w->label, WindowEventKind::CloseRequested);
  return FALSE;  // the close goes ahead
}

void on_destroy(GtkWidget*, gpointer data) {
  // The destroy signal frees the WindowState through forget_window; w must not be used after this.
  auto* w = static_cast<WindowState*>(data);
  w->impl->forget_window(w);
}

gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
  auto* w = static_cast<WindowState*>(data);
  w->impl->emit_window_event(w->label, WindowEventKind::Focused);
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
  auto* w = static_cast<WindowState*>(data);
  w->impl->emit_window_event(w->label, WindowEventKind::Blurred);
  return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* e, gpointer data) {
  // Compares against the last geometry seen; the first configure event reports both changes. The
  // label and impl are copied before any handler runs, so the second emit reads nothing from w.
  auto* w = static_cast<WindowState*>(data);
  const bool moved = !w->have_geometry || e->x != w->x || e->y != w->y;
  const bool resized = !w->have_geometry || e->width != w->width || e->height != w->height;
  w->have_geometry = true;
  w->x = e->x, w->y = e->y, w->width = e->width, w->height = e->height;
  const std::string label = w->label;
  auto* impl = w->impl;
  if (resized) impl->emit_window_event(label, WindowEventKind::Resized);
  if (moved) impl->emit_window_event(label, WindowEventKind::Moved);
  return FALSE;
}

// --- schemes -----------------------------------------------------------------

void finish_with(WebKitURISchemeRequest* req, GInputStream* stream, gint64 size, const char* mime, guint status,
                 const char* reason) {
  // A null mime leaves the headers unset. With a type, the response also carries Content-Type and
  // Cache-Control: no-store as HTTP headers. The response is unreferenced after finishing, and
  // callers drop their own reference on the stream after the call.
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(resp, status, reason);
  if (mime) {
    webkit_uri_scheme_response_set_content_type(resp, mime);
    // fetch() reads the type from the headers, not from the response's MIME type.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", mime);
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes the headers
  }
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
}

// An empty text/plain body with the given status.
void finish_status(WebKitURISchemeRequest* req, guint status, const char* reason) {
  GInputStream* empty = g_memory_input_stream_new();
  finish_with(req, empty, 0, "text/plain", status, reason);
  g_object_unref(empty);
}

// The part of a scheme address after "<scheme>://localhost", or nothing for
// another host.
std::optional<std::string_view> local_path(std::string_view uri, std::string_view scheme) {
  const std::string prefix = std::string(scheme) + "://localhost";
  if (uri.size() < prefix.size() || lower(uri.substr(0, prefix.size())) != prefix) return std::nullopt;
  std::string_view rest = uri.substr(prefix.size());
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return std::nullopt;
  return rest;
}

void on_page_request(WebKitURISchemeRequest* req, gpointer data) {
  // Answers 404 when the host is not localhost, when there is no asset table, or when even the
  // fallback page is missing. The body string is moved to the heap and handed to GBytes with a
  // free function, so the stream reads it without a copy and the free function releases it.
  auto* impl = static_cast<GtkShell::Impl*>(data);
  auto path = local_path(webkit_uri_scheme_request_get_uri(req), kPageScheme);
  if (!path || !impl->opts.assets) {
    finish_status(req, 404, "Not Found");
    return;
  }
  const auto asked = std::chrono::steady_clock::now();
  auto r = resolve_page_request(*impl->opts.assets, *path);
  if (impl->opts.trace) {
    // Finding and decoding the asset: the part of a page load that is ours.
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - asked);
    std::string label = "?";
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(req);
    // Finds the window whose view made the request, for the trace only; "?" when none matches.
    for (const auto& [name, w] : impl->windows)
      if (w->view == view) label = name;
    impl->trace("served", label + " " + std::string(*path) + " " + std::to_string(us.count()), asked);
  }
  if (!r) {
    finish_status(req, 404, "Not Found");
    return;
  }
  const gint64 size = static_cast<gint64>(r->body.size());
  auto* body = new std::string(std::move(r->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             +[](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  finish_with(req, stream, size, r->mime.c_str(), 200, "OK");
  g_object_unref(stream);
}

void on_image_request(WebKitURISchemeRequest* req, gpointer data) {
  // With no image root, every request is forbidden. A refusal from open_image_in maps NotFound to
  // 404 and any other refusal to 403. On success, the released descriptor goes to a
  // GUnixInputStream that closes it (TRUE), and the size and type come from the opened file.
  auto* impl = static_cast<GtkShell::Impl*>(data);
  auto path = local_path(webkit_uri_scheme_request_get_uri(req), kImageScheme);
  if (!path || !impl->opts.image_root) {
    finish_status(req, 403, "Forbidden");
    return;
  }
  ImageOpen img = open_image_in(*impl->opts.image_root, image_request_path(*path));
  if (!img.ok) {
    if (img.refusal == ImageRefusal::NotFound) {
      finish_status(req, 404, "Not Found");
    } else {
      finish_status(req, 403, "Forbidden");
    }
    return;
  }
  const auto size = static_cast<gint64>(img.file.size());
  const std::string mime = img.file.mime();
  GInputStream* stream = g_unix_input_stream_new(img.file.release(), TRUE);
  finish_with(req, stream, size, mime.c_str(), 200, "OK");
  g_object_unref(stream);
}

// --- automation --------------------------------------------------------------

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  // Automation views are 800x600 windows labelled "automation-" plus a number, start at
  // about:blank, and are shown at once. A failed creation returns null to the session.
  auto* impl = static_cast<GtkShell::Impl*>(data);
  WindowOptions o;
  o.label = "automation-" + std::to_string(++impl->automation_windows);
  o.title = impl->opts.app_name;
  o.width = 800;
  o.height = 600;
  if (!impl->create_window_now(o, "about:blank", true)) return nullptr;
  return impl->find(o.label)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  // Reports the app's name and version to the automation session. The version is read as
  // major.minor.micro with missing parts left at 0: "2.1" gives 2.1.0, and "x" gives 0.0.0.
  auto* impl = static_cast<GtkShell::Impl*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, impl->opts.app_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(impl->opts.app_version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                      static_cast<guint64>(micro));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), impl);
}

void add_script(WebKitUserContentManager* ucm, const std::string& source) {
  // Only pages of the app's own origin get the page interface.
  const std::string pattern = page_origin() + "/*";
  const char* allow[] = {pattern.c_str(), nullptr};
  // Injected into the top frame at document start, before the page's own scripts, and only for
  // addresses that match the origin pattern.
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
}

// Leading slashes are dropped: "//index.html" and "index.html" both give "<origin>/index.html",
// and "" gives "<origin>/".
std::string page_address(const std::string& page) {
  std::string_view p = page;
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  return page_origin() + "/" + std::string(p);
}

// GDK gives logical geometry, and multiplying by the integer scale gives device pixels: a
// 1920x1080 monitor at scale 2 reports 3840x2160. The scale is at least 1, and negative sizes
// clamp to 0. The name is left empty when GDK reports no model.
Monitor to_monitor(GdkMonitor* m) {
  GdkRectangle g{};
  gdk_monitor_get_geometry(m, &g);
  const int s = std::max(1, gdk_monitor_get_scale_factor(m));
  Monitor out;
  if (const char* model = gdk_monitor_get_model(m)) out.name = std::string(model);
  out.x = g.x * s;
  out.y = g.y * s;
  out.width = static_cast<std::uint32_t>(std::max(0, g.width * s));
  out.height = static_cast<std::uint32_t>(std::max(0, g.height * s));
  out.scale_factor = s;
  return out;
}

// The last active toplevel in GTK's list, or null when none is active; used as a dialog parent
// when no owner is named.
GtkWindow* active_window() {
  GList* tops = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* l = tops; l; l = l->next) {
    auto* win = GTK_WINDOW(l->data);
    if (gtk_window_is_active(win)) found = win;
  }
  g_list_free(tops);
  return found;
}

}  // namespace

// --- Impl ----------------------------------------------------------------------

rt::Status GtkShell::Impl::with_window(const std::string& label, const std::function<void(WindowState&)>& fn) {
  // fn is captured by reference. It runs inline or while the caller waits in call(), and when the
  // shell is stopped it does not run at all.
  return call_status([this, label, &fn]() -> rt::Status {
    WindowState* w = find(label);
    if (!w) return rt::err("There is no window labelled " + label + ".");
    fn(*w);
    return rt::ok_status();
  });
}

// An ephemeral context keeps no data on disk. Both schemes are registered with this Impl as their
// data, then marked secure and CORS-enabled. Automation mode also allows automation sessions and
// writes console messages to stdout. Without a GPU, hardware acceleration is turned off.
bool GtkShell::Impl::init_web_context() {
  context = webkit_web_context_new_ephemeral();
  if (!context) return false;
  // Pages come from memory; the caches would only cost memory.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, kPageScheme, on_page_request, this, nullptr);
  webkit_web_context_register_uri_scheme(context, kImageScheme, on_image_request, this, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {kPageScheme, kImageScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(sm, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, scheme);
  }
  if (opts.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
  }
  settings = webkit_settings_new();
  g_object_set(settings, "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
               "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls", FALSE,
               "enable-back-forward-navigation-gestures", FALSE, "enable-page-cache", FALSE,
               "enable-write-console-messages-to-stdout", opts.automation ? TRUE : FALSE, nullptr);
  // With a GPU, WebKit's own choice stands.
  if (!gpu) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  return true;
}

// Any failure leaves icon null, and windows get no icon. The loader is closed on the failure path
// too, as GdkPixbufLoader expects before it is freed.
void GtkShell::Impl::load_icon() {
  if (!opts.assets) return;
  auto png = opts.assets->get("/assets/icon/icon.png");
  if (!png) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader)) icon = GDK_PIXBUF(g_object_ref(pb));
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
}

// Runs on the loop thread. It refuses when the loop is not running, when the label is empty and
// when the label is in use. The content manager gets its message handler and both scripts before
// the view is made with it, so the first document already has the page interface. Signals are
// connected and the window is entered in windows and labels before the load starts.
rt::Status GtkShell::Impl::create_window_now(const WindowOptions& o, const std::string& address,
                                             bool automation_view) {
  if (state.load() != 1) return rt::err(stopped_text());
  if (o.label.empty()) return rt::err("A window needs a label.");
  if (windows.count(o.label)) return rt::err("A window labelled " + o.label + " already exists.");

  auto w = std::make_unique<WindowState>();
  w->impl = this;
  w->label = o.label;
  w->ucm = webkit_user_content_manager_new();
  // Connected with w.get() as data; forget_window disconnects by that same pointer.
  g_signal_connect(w->ucm, (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
                   G_CALLBACK(on_script_message), w.get());
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(w->ucm, kHandlerName, nullptr)) {
    g_object_unref(w->ucm);
    return rt::err("Could not set up the page bridge of window " + o.label + ".");
  }
  // The listen permission is decided once, when the window is made, and fixed into its script.
  add_script(w->ucm, core_interface_script(o.label, kImageScheme, allowed("event|listen", o.label)));
  add_script(w->ucm, kDialogScript);

  // A view made beside a related one joins that view's page process.
  WindowState* related = o.share_process_with.empty() ? nullptr : find(o.share_process_with);
  // A related view takes its context from that view; naming both is refused with a warning.
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, related ? "related-view" : "web-context",
                                         related ? static_cast<gpointer>(related->view) : context, "settings", settings,
                                         "user-content-manager", w->ucm, "is-controlled-by-automation",
                                         opts.automation ? TRUE : FALSE, nullptr));
  w->offscreen = o.offscreen;
  w->window = o.offscreen ? gtk_offscreen_window_new() : gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(w->window);
  gtk_window_set_title(win, o.title.c_str());
  gtk_window_set_default_size(win, static_cast<int>(std::lround(o.width)), static_cast<int>(std::lround(o.height)));
  // An offscreen window takes its size from its request, not from resizes.
  if (o.offscreen) {
    gtk_widget_set_size_request(w->window, std::max(1, static_cast<int>(std::lround(o.width))),
                                std::max(1, static_cast<int>(std::lround(o.height))));
  }
  // The minimum applies to the view; -1 leaves that dimension unconstrained.
  if (o.min_width || o.min_height) {
    gtk_widget_set_size_request(GTK_WIDGET(w->view), o.min_width ? static_cast<int>(std::lround(*o.min_width)) : -1,
                                o.min_height ? static_cast<int>(std::lround(*o.min_height)) : -1);
  }
  gtk_window_set_decorated(win, o.decorations);
  if (o.centered) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  if (o.skip_taskbar) {
    gtk_window_set_skip_taskbar_hint(win, TRUE);
    gtk_window_set_skip_pager_hint(win, TRUE);
  }
  if (!o.focus) {
    gtk_window_set_accept_focus(win, FALSE);
    gtk_window_set_focus_on_map(win, FALSE);
    gtk_widget_set_can_focus(GTK_WIDGET(w->view), FALSE);
  }
  if (o.transparent) {
    // An RGBA visual is used when the screen offers one, and app_paintable keeps GTK from painting
    // the window background, so the clear view background shows through.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(w->window))) {
      gtk_widget_set_visual(w->window, visual);
    }
    gtk_widget_set_app_paintable(w->window, TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w->view, &clear);
  }
  if (o.background) {
    // Components are 0 to 255. The view gets fractions, and the window gets CSS: r 255, g 0, b 0,
    // a 128 paints rgba(255, 0, 0, 0.5020). When transparent is also set, this color replaces the
    // clear one on the view.
    const GdkRGBA c{o.background->r / 255.0, o.background->g / 255.0, o.background->b / 255.0,
                    o.background->a / 255.0};
    webkit_web_view_set_background_color(w->view, &c);
    char css[128];
    std::snprintf(css, sizeof css, "window { background-color: rgba(%u, %u, %u, %.4f); }", o.background->r,
                  o.background->g, o.background->b, o.background->a / 255.0);
    w->css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(w->css, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(w->window), GTK_STYLE_PROVIDER(w->css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  // The frame's drop shadow belongs to the window manager on X11; without a
  // frame there is none to draw.
  if (icon) gtk_window_set_icon(win, icon);

  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  gtk_widget_show(GTK_WIDGET(w->view));

  // A raw pointer kept for the signal data, because w is moved into the map below.
  WindowState* ws = w.get();
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), ws);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), ws);
  g_signal_connect(w->view, "create", G_CALLBACK(on_create), ws);
  g_signal_connect(w->view, "permission-request", G_CALLBACK(on_permission_request), ws);
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), ws);
  g_signal_connect(w->view, "close", G_CALLBACK(on_view_close), ws);
  if (opts.trace) g_signal_connect_after(w->view, "draw", G_CALLBACK(on_view_drawn), ws);
  g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete_event), ws);
  g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), ws);
  g_signal_connect(w->window, "focus-in-event", G_CALLBACK(on_focus_in), ws);
  g_signal_connect(w->window, "focus-out-event", G_CALLBACK(on_focus_out), ws);
  g_signal_connect(w->window, "configure-event", G_CALLBACK(on_configure), ws);

  windows.emplace(o.label, std::move(w));
  {
    std::lock_guard lk(labels_mutex);
    labels.insert(o.label);
  }
  trace("created", o.label);
  // The load starts only now, after the window is registered, so load events and messages can find
  // it by label.
  webkit_web_view_load_uri(ws->view, address.c_str());
  // Mapped off the screen: its page paints (and can be captured) at once.
  if (o.offscreen) gtk_widget_show(ws->window);
  // A window that is not offscreen shows only when visible was asked for or when it is an
  // automation view; otherwise it waits for show().
  if (!o.offscreen && (o.visible || automation_view)) {
    gtk_widget_show(ws->window);
    trace("shown", o.label);
  }
  return rt::ok_status();
}

void GtkShell::Impl::request_close(const std::string& label) {
  // Always deferred through the queue, so the close happens after the current step. CloseRequested
  // goes out first. The window is then looked up again, because the handler may already have
  // closed it, and destroyed; on_destroy then forgets it.
  post([this, label] {
    WindowState* w = find(label);
    if (!w || state.load() != 1) return;
    emit_window_event(label, WindowEventKind::CloseRequested);
    if (WindowState* still = find(label)) gtk_widget_destroy(still->window);
  });
}

void GtkShell::Impl::forget_window(WindowState* w) {
  // The identity check ignores a WindowState other than the one registered under its label.
  // Ownership moves to a local, so the state is freed when this returns, after its handlers are
  // disconnected and the content manager is released. The Destroyed event and the quit on the last
  // window happen only while running, not during run()'s shutdown.
  auto it = windows.find(w->label);
  if (it == windows.end() || it->second.get() != w) return;
  std::unique_ptr<WindowState> owned = std::move(it->second);
  windows.erase(it);
  {
    std::lock_guard lk(labels_mutex);
    labels.erase(w->label);
  }
  g_signal_handlers_disconnect_by_data(w->window, w);
  g_signal_handlers_disconnect_by_data(w->view, w);
  g_signal_handlers_disconnect_by_data(w->ucm, w);
  webkit_user_content_manager_unregister_script_message_handler(w->ucm, kHandlerName);
  g_object_unref(w->ucm);
  if (w->css) g_object_unref(w->css);
  trace("destroyed", w->label);
  if (state.load() == 1) {
    emit_window_event(w->label, WindowEventKind::Destroyed);
    // The shell's own rule: the loop ends with the last window.
    if (windows.empty()) request_quit(0);
  }
}

void GtkShell::Impl::destroy_all_windows() {
  // Each destroy runs on_destroy, which erases the entry, so the map shrinks on every turn. state
  // is already 2 here, so no Destroyed events are sent and no quit is requested.
  while (!windows.empty()) {
    GtkWidget* win = windows.begin()->second->window;
    gtk_widget_destroy(win);  // on_destroy forgets it
  }
}

// --- GtkShell ------------------------------------------------------------------

GtkShell::GtkShell(GtkShellOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
  // Before any thread of the program reads the environment, and before gtk_init.
  impl_->gpu = has_gpu_render_node(gpu_device_paths());
  keep_software_gl_off_the_start(impl_->gpu);
}

GtkShell::~GtkShell() = default;

void GtkShell::trace_mark(const char* what, const std::string& label,
                          std::chrono::steady_clock::time_point when) const {
  impl_->trace(what, label, when);
}

// A plain assignment; on_script_message reads it on the loop thread.
void GtkShell::set_invoke_handler(std::function<bool(Invoke)> handler) { impl_->invoke_handler = std::move(handler); }

void GtkShell::set_window_event_handler(std::function<void(const WindowEvent&)> handler) {
  impl_->event_handler = std::move(handler);
}

// The calling thread becomes the loop thread. GTK and the web context are set up first, and a
// failure of either returns 101. setup runs from the first idle callback inside gtk_main, so it
// can create windows on a running loop; a failing setup quits with 1. After the loop ends, state
// becomes 2 before cleanup, so calls that arrive meanwhile get the "exiting" message.
int GtkShell::run(std::function<rt::Status()> setup) {
  Impl& s = *impl_;
  s.loop_thread = std::this_thread::get_id();
  if (!g_get_application_name()) g_set_application_name(s.opts.app_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "error while building %s: cannot open the display\n", s.opts.app_name.c_str());
    return 101;
  }
  s.trace("gtk-ready", "shell");
  if (!s.init_web_context()) {
    std::fprintf(stderr, "error while building %s: no web context\n", s.opts.app_name.c_str());
    return 101;
  }
  s.load_icon();
  s.trace("web-context", "shell");
  // Set before setup is queued, so create_window_now accepts windows from setup.
  s.state.store(1);

  // The idle source's destroy notify frees both the pair and setup_fn after the callback has run.
  auto* setup_fn = new std::function<rt::Status()>(std::move(setup));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        auto* pair = static_cast<std::pair<Impl*, std::function<rt::Status()>*>*>(data);
        Impl* impl = pair->first;
        impl->trace("setup", "begin");
        rt::Status st = (*pair->second) ? (*pair->second)() : rt::ok_status();
        impl->trace("setup", "end");
        if (!st) {
          std::fprintf(stderr, "Failed to setup app: %s\n", st.error().c_str());
          impl->request_quit(1);
        }
        return G_SOURCE_REMOVE;
      },
      new std::pair<Impl*, std::function<rt::Status()>*>(&s, setup_fn),
      +[](gpointer data) {
        auto* pair = static_cast<std::pair<Impl*, std::function<rt::Status()>*>*>(data);
        delete pair->second;
        delete pair;
      });

  if (!s.quit_requested) gtk_main();

  s.state.store(2);
  s.dismiss_open_dialogs();
  s.destroy_all_windows();
  // Work that was queued before the end runs now and finds no windows; later
  // work is refused.
  {
    std::lock_guard lk(s.queue_mutex);
    s.queue_closed = true;
  }
  // Runs without the lock; queue_closed already makes new posts fail.
  for (auto& fn : s.queue) fn();
  s.queue.clear();
  // The shared icon, settings and context are released after all windows that used them are gone.
  if (s.icon) g_object_unref(s.icon);
  if (s.settings) g_object_unref(s.settings);
  if (s.context) g_object_unref(s.context);
  s.icon = nullptr;
  s.settings = nullptr;
  s.context = nullptr;
  return s.exit_code;
}

void GtkShell::exit(int code) {
  // Quits at once on the loop thread and is queued from anywhere else. It is ignored once the
  // shell is not running.
  Impl* s = impl_.get();
  dispatch([s, code] {
    if (s->state.load() == 1) s->request_quit(code);
  });
}

rt::Status GtkShell::create_window(const WindowOptions& options) {
  // Waits for the loop. The page path becomes an address on the app's origin.
  return impl_->call_status(
      [this, options] { return impl_->create_window_now(options, page_address(options.page), false); });
}

bool GtkShell::has_window(const std::string& label) {
  // Read from the label set without a turn of the loop; the window can be gone by the time the
  // caller acts.
  std::lock_guard lk(impl_->labels_mutex);
  return impl_->labels.count(label) != 0;
}

std::vector<std::string> GtkShell::window_labels() {
  std::lock_guard lk(impl_->labels_mutex);
  // Returned sorted, in std::set order.
  return {impl_->labels.begin(), impl_->labels.end()};
}

rt::Status GtkShell::show(const std::string& label) {
  return impl_->with_window(label, [this](WindowState& w) {
    // Offscreen windows are already mapped and are left as they are.
    if (w.offscreen) return;
    gtk_widget_show(w.window);
    impl_->trace("shown", w.label);
  });
}

rt::Status GtkShell::hide(const std::string& label) {
  return impl_->with_window(label, [](WindowState& w) {
    if (!w.offscreen) gtk_widget_hide(w.window);
  });
}

rt::Status GtkShell::close(const std::string& label) {
  Impl* s = impl_.get();
  // A close request as the close button makes it, carried out after the
  // caller's step (GTK's own close request ignores a window never shown).
  return impl_->with_window(label, [s](WindowState& w) { s->request_close(w.label); });
}

rt::Status GtkShell::focus(const std::string& label) {
  // gtk_window_present raises the window and asks for focus.
  return impl_->with_window(label, [](WindowState& w) { gtk_window_present(GTK_WINDOW(w.window)); });
}

rt::Status GtkShell::set_position(const std::string& label, Position p) {
  // The position is in device pixels and is divided by the integer scale: x 1921 at scale 2 moves
  // to 960.
  return impl_->with_window(label, [p](WindowState& w) {
    const int s = std::max(1, gtk_widget_get_scale_factor(w.window));
    gtk_window_move(GTK_WINDOW(w.window), p.x / s, p.y / s);
  });
}

rt::Status GtkShell::set_size(const std::string& label, Size size) {
  // Zero, negative, NaN and infinite sizes are refused before the loop is involved; NaN fails the
  // > 0 tests. Device-pixel sizes are divided by the scale and rounded, with a minimum of 1: a
  // width of 1001 at scale 2 gives lround(500.5) = 501.
  if (!(size.width > 0) || !(size.height > 0) || !std::isfinite(size.width) || !std::isfinite(size.height)) {
    return rt::err("A window size must be positive.");
  }
  return impl_->with_window(label, [size](WindowState& w) {
    const double s = size.logical ? 1.0 : std::max(1, gtk_widget_get_scale_factor(w.window));
    const int width = std::max(1, static_cast<int>(std::lround(size.width / s)));
    const int height = std::max(1, static_cast<int>(std::lround(size.height / s)));
    // An offscreen window takes its size from the request, so the request is changed as well.
    if (w.offscreen) {
      gtk_widget_set_size_request(w.window, width, height);
      gtk_window_resize(GTK_WINDOW(w.window), width, height);  // lets a larger window shrink
    } else {
      gtk_window_resize(GTK_WINDOW(w.window), width, height);
    }
  });
}

rt::Status GtkShell::set_always_on_top(const std::string& label, bool on) {
  return impl_->with_window(label, [on](WindowState& w) { gtk_window_set_keep_above(GTK_WINDOW(w.window), on); });
}

rt::Status GtkShell::set_visible_on_all_workspaces(const std::string& label, bool on) {
  return impl_->with_window(label, [on](WindowState& w) {
    if (on) {
      gtk_window_stick(GTK_WINDOW(w.window));
    } else {
      gtk_window_unstick(GTK_WINDOW(w.window));
    }
  });
}

rt::Status GtkShell::set_fullscreen(const std::string& label, bool on) {
  return impl_->with_window(label, [on](WindowState& w) {
    if (on) {
      gtk_window_fullscreen(GTK_WINDOW(w.window));
    } else {
      gtk_window_unfullscreen(GTK_WINDOW(w.window));
    }
  });
}

rt::Result<bool> GtkShell::is_visible(const std::string& label) {
  // Offscreen windows always report false.
  return impl_->call<rt::Result<bool>>(
      [this, label]() -> rt::Result<bool> {
        WindowState* w = impl_->find(label);
        if (!w) return rt::err("There is no window labelled " + label + ".");
        return !w->offscreen && gtk_widget_get_visible(w->window);
      },
      rt::err(impl_->stopped_text()));
}

rt::Result<std::optional<Monitor>> GtkShell::current_monitor(const std::string& label) {
  using R = rt::Result<std::optional<Monitor>>;
  // The window is realized if needed so it has a GdkWindow. The result is empty when there is
  // still no GdkWindow or no monitor.
  return impl_->call<R>(
      [this, label]() -> R {
        WindowState* w = impl_->find(label);
        if (!w) return rt::err("There is no window labelled " + label + ".");
        if (!gtk_widget_get_realized(w->window)) gtk_widget_realize(w->window);
        GdkWindow* gw = gtk_widget_get_window(w->window);
        if (!gw) return std::optional<Monitor>();
        GdkMonitor* m = gdk_display_get_monitor_at_window(gtk_widget_get_display(w->window), gw);
        if (!m) return std::optional<Monitor>();
        return std::optional<Monitor>(to_monitor(m));
      },
      rt::err(impl_->stopped_text()));
}

rt::Result<std::vector<Monitor>> GtkShell::monitors() {
  using R = rt::Result<std::vector<Monitor>>;
  // Monitors in GDK's index order; indexes with no monitor are skipped.
  return impl_->call<R>(
      []() -> R {
        GdkDisplay* d = gdk_display_get_default();
        if (!d) return rt::err("There is no display.");
        std::vector<Monitor> out;
        const int n = gdk_display_get_n_monitors(d);
        for (int i = 0; i < n; ++i) {
          if (GdkMonitor* m = gdk_display_get_monitor(d, i)) out.push_back(to_monitor(m));
        }
        return out;
      },
      rt::err(impl_->stopped_text()));
}

rt::Result<std::optional<Monitor>> GtkShell::primary_monitor() {
  using R = rt::Result<std::optional<Monitor>>;
  // Empty when the display names no primary monitor.
  return impl_->call<R>(
      []() -> R {
        GdkDisplay* d = gdk_display_get_default();
        if (!d) return rt::err("There is no display.");
        GdkMonitor* m = gdk_display_get_primary_monitor(d);
        if (!m) return std::optional<Monitor>();
        return std::optional<Monitor>(to_monitor(m));
      },
      rt::err(impl_->stopped_text()));
}

rt::Status GtkShell::emit_to(const std::string& label, const std::string& event, const Json& payload) {
  // The payload is serialized and the name repaired on the caller's thread. On the loop thread the
  // event is sent, or held, at once. From another thread the label set is checked first, so a
  // missing window is reported to the caller.
  std::string json = rt::to_compact(payload);
  std::string name = to_valid_utf8(event);
  impl_->trace("emit", label + " " + name);
  Impl* s = impl_.get();
  if (s->on_loop_thread()) {
    WindowState* w = s->find(label);
    if (!w) return rt::err("There is no window labelled " + label + ".");
    send_event(w, name, json);
    return rt::ok_status();
  }
  if (s->state.load() == 0) return rt::err(s->stopped_text());
  if (!has_window(label)) return rt::err("There is no window labelled " + label + ".");
  // Queued, not waited for: the caller's reply and later events queue
  // behind it, so the page still sees them in order, and the loop delivers
  // them all in one turn. A window closed meanwhile drops it.
  if (!s->post([s, label, name = std::move(name), json = std::move(json)] {
        if (WindowState* w = s->find(label)) send_event(w, name, json);
      })) {
    return rt::err(s->stopped_text());
  }
  return rt::ok_status();
}

void GtkShell::emit_all(const std::string& event, const Json& payload) {
  // Sent to every window in label order, each one held or delivered by its own load state. Nothing
  // is reported and nothing waits.
  Impl* s = impl_.get();
  dispatch([s, name = to_valid_utf8(event), json = rt::to_compact(payload)] {
    for (auto& [label, w] : s->windows) send_event(w.get(), name, json);
  });
}

rt::Status GtkShell::write_clipboard_text(const std::string& text) {
  // The text is repaired to valid UTF-8 and passed with its explicit length.
  return impl_->call_status([text = to_valid_utf8(text)]() -> rt::Status {
    GdkDisplay* d = gdk_display_get_default();
    if (!d) return rt::err("There is no display.");
    GtkClipboard* cb = gtk_clipboard_get_for_display(d, GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(cb, text.c_str(), static_cast<gint>(text.size()));
    return rt::ok_status();
  });
}

namespace {

void run_file_dialog(GtkShell::Impl* impl, GtkFileChooserAction action, const DialogOptions& o,
                     std::function<void(std::optional<std::string>)> done) {
  if (impl->state.load() != 1) {  // queued before the loop ended: nobody could answer it
    done(std::nullopt);
    return;
  }
  GtkWindow* parent = active_window();
  if (o.owner) {
    if (WindowState* w = impl->find(*o.owner)) parent = GTK_WINDOW(w->window);
  }
  const char* accept = action == GTK_FILE_CHOOSER_ACTION_SAVE ? "_Save"
                       : action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? "_Select"
                                                                          : "_Open";
  GtkFileChooserNative* d = gtk_file_chooser_native_new(o.title.c_str(), parent, action, accept, "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
  for (const auto& f : o.filters) {
    GtkFileFilter* ff = gtk_file_filter_new();
    gtk_file_filter_set_name(ff, f.name.c_str());
    for (const auto& ext : f.extensions) {
      // Case-insensitive: "*.[pP][nN][gG]".
      std::string pattern = "*.";
      for (char c : ext) {
        if (g_ascii_isalpha(c)) {
          pattern += '[';
          pattern += g_ascii_tolower(c);
          pattern += g_ascii_toupper(c);
          pattern += ']';
        } else {
          pattern += c;
        }
      }
      gtk_file_filter_add_pattern(ff, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, ff);
  }
  if (o.default_path && !o.default_path->empty()) {
    const std::filesystem::path p = *o.default_path;
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) {
      gtk_file_chooser_set_current_folder(chooser, p.c_str());
    } else if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
      if (p.has_parent_path() && std::filesystem::is_directory(p.parent_path(), ec)) {
        gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
      }
      gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    } else if (p.is_absolute()) {
      gtk_file_chooser_set_filename(chooser, p.c_str());
    }
  }
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  auto* cb = new std::function<void(std::optional<std::string>)>(std::move(done));
  // The dialog is registered as open and tagged with its Impl, so the response handler can
  // unregister it and the loop's end can dismiss it.
  impl->open_dialogs[d] = cb;
  g_object_set_data(G_OBJECT(d), "lumarion-shell", impl);
  // picked stays empty unless the dialog was accepted with a file name. The callback is moved out
  // and freed before it runs, and the dialog's own reference is dropped, so a callback that opens
  // another dialog finds a consistent map.
  g_signal_connect(d, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     auto* fn = static_cast<std::function<void(std::optional<std::string>)>*>(data);
                     auto* owner = static_cast<GtkShell::Impl*>(g_object_get_data(G_OBJECT(dialog), "lumarion-shell"));
                     if (owner) owner->open_dialogs.erase(GTK_FILE_CHOOSER_NATIVE(dialog));
                     std::optional<std::string> picked;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                         picked = std::string(name);
                         g_free(name);
                       }
                     }
                     auto callback = std::move(*fn);
                     delete fn;
                     g_object_unref(dialog);
                     callback(picked);
                   }),
                   cb);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
}

}  // namespace

void GtkShell::open_file_dialog(const DialogOptions& options, std::function<void(std::optional<std::string>)> done) {
  // The callback is shared so it is still reachable if posting fails, in which case it is answered
  // with nothing right away.
  Impl* s = impl_.get();
  auto shared_done = std::make_shared<std::function<void(std::optional<std::string>)>>(std::move(done));
  if (!s->post([s, options, shared_done] { run_file_dialog(s, GTK_FILE_CHOOSER_ACTION_OPEN, options, *shared_done); })) {
    (*shared_done)(std::nullopt);
  }
}

void GtkShell::save_file_dialog(const DialogOptions& options, std::function<void(std::optional<std::string>)> done) {
  // Same pattern as open_file_dialog, with the save action.
  Impl* s = impl_.get();
  auto shared_done = std::make_shared<std::function<void(std::optional<std::string>)>>(std::move(done));
  if (!s->post([s, options, shared_done] { run_file_dialog(s, GTK_FILE_CHOOSER_ACTION_SAVE, options, *shared_done); })) {
    (*shared_done)(std::nullopt);
  }
}

void GtkShell::pick_folder_dialog(const DialogOptions& options,
                                  std::function<void(std::optional<std::string>)> done) {
  // Same pattern as open_file_dialog, with the folder action.
  Impl* s = impl_.get();
  auto shared_done = std::make_shared<std::function<void(std::optional<std::string>)>>(std::move(done));
  if (!s->post([s, options, shared_done] {
        run_file_dialog(s, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, options, *shared_done);
      })) {
    (*shared_done)(std::nullopt);
  }
}

rt::Status GtkShell::open_with_system(const std::string& url_or_path) {
  // An absolute path becomes a file: URI through GFile, which escapes it. Other text must carry a
  // scheme, and only web, mail, telephone and file addresses are opened; "docs/a.pdf" has no
  // scheme and is refused. The launch itself runs on the loop thread.
  std::string uri;
  if (!url_or_path.empty() && url_or_path.front() == '/') {
    GFile* f = g_file_new_for_path(url_or_path.c_str());
    char* u = g_file_get_uri(f);
    uri = u;
    g_free(u);
    g_object_unref(f);
  } else {
    const std::string scheme = lower(scheme_of(url_or_path));
    if (scheme.empty()) return rt::err("Not an address or an absolute path: " + url_or_path);
    if (!is_external_address(url_or_path) && scheme != "file") {
      return rt::err("Addresses of the kind " + scheme + ": are not opened.");
    }
    uri = url_or_path;
  }
  return impl_->call_status([uri] { return launch_uri(uri); });
}

namespace {

struct SnapshotRequest {
  std::uint32_t width, height;
  std::function<void(rt::Result<Image>)> done;
};

// Cairo's premultiplied native-endian ARGB32 at the requested size, as
// straight BGRA bytes.
rt::Result<Image> image_from_surface(cairo_surface_t* shot, std::uint32_t width, std::uint32_t height) {
  // A snapshot of another size or format is first painted, scaled, into a new ARGB32 surface with
  // the SOURCE operator, so it replaces the surface's contents instead of blending. Pixels are
  // read as 32-bit words, so shifting gives A, R, G and B whatever the byte order. Premultiplied
  // values are divided by alpha with rounding: a = 128, r = 64 gives (64 * 255 + 64) / 128 = 128.
  // The output rows are packed, width * 4 bytes each.
  const int shot_w = cairo_image_surface_get_width(shot);
  const int shot_h = cairo_image_surface_get_height(shot);
  if (shot_w <= 0 || shot_h <= 0) return rt::err("the page has no size to capture");
  cairo_surface_t* out = shot;
  if (static_cast<std::uint32_t>(shot_w) != width || static_cast<std::uint32_t>(shot_h) != height ||
      cairo_image_surface_get_format(shot) != CAIRO_FORMAT_ARGB32) {
    out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height));
    if (cairo_surface_status(out) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(out);
      return rt::err("could not make a picture of " + std::to_string(width) + "x" + std::to_string(height));
    }
    cairo_t* cr = cairo_create(out);
    cairo_scale(cr, static_cast<double>(width) / shot_w, static_cast<double>(height) / shot_h);
    cairo_set_source_surface(cr, shot, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
  }
  cairo_surface_flush(out);
  Image image;
  image.width = width;
  image.height = height;
  image.stride = width * 4;
  image.pixels.resize(static_cast<std::size_t>(image.stride) * height);
  const unsigned char* src = cairo_image_surface_get_data(out);
  const int src_stride = cairo_image_surface_get_stride(out);
  for (std::uint32_t y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(src + static_cast<std::size_t>(y) * src_stride);
    std::uint8_t* dst = image.pixels.data() + static_cast<std::size_t>(y) * image.stride;
    for (std::uint32_t x = 0; x < width; ++x, dst += 4) {
      const std::uint32_t argb = row[x];
      const std::uint32_t a = argb >> 24;
      std::uint32_t r = (argb >> 16) & 0xff, g = (argb >> 8) & 0xff, b = argb & 0xff;
      if (a != 0 && a != 255) {
        r = std::min<std::uint32_t>(255, (r * 255 + a / 2) / a);
        g = std::min<std::uint32_t>(255, (g * 255 + a / 2) / a);
        b = std::min<std::uint32_t>(255, (b * 255 + a / 2) / a);
      }
      dst[0] = static_cast<std::uint8_t>(b);
      dst[1] = static_cast<std::uint8_t>(g);
      dst[2] = static_cast<std::uint8_t>(r);
      dst[3] = static_cast<std::uint8_t>(a);
    }
  }
  if (out != shot) cairo_surface_destroy(out);
  return image;
}

void on_snapshot(GObject* view, GAsyncResult* result, gpointer data) {
  // Owns the request released by capture_page. done is called exactly once, with the error or with
  // the converted image, and the surface is freed after conversion.
  std::unique_ptr<SnapshotRequest> request(static_cast<SnapshotRequest*>(data));
  GError* error = nullptr;
  cairo_surface_t* shot = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!shot) {
    std::string message = error ? error->message : "the page could not be captured";
    if (error) g_error_free(error);
    request->done(rt::err(message));
    return;
  }
  auto image = image_from_surface(shot, request->width, request->height);
  cairo_surface_destroy(shot);
  request->done(std::move(image));
}

}  // namespace

void GtkShell::capture_page(const std::string& label, std::uint32_t width, std::uint32_t height,
                            std::function<void(rt::Result<Image>)> done) {
  // The size is checked on the caller's thread: 0, or more than kMaxCaptureSide on a side, is
  // refused. The request lives in a shared pointer to a unique_ptr. When the snapshot starts,
  // release() hands it to on_snapshot. If the posted task never runs, the unique_ptr still holds
  // it, and the failed-post branch answers done.
  if (width == 0 || height == 0 || width > kMaxCaptureSide || height > kMaxCaptureSide) {
    return done(rt::err("cannot capture at " + std::to_string(width) + "x" + std::to_string(height)));
  }
  auto request = std::make_shared<std::unique_ptr<SnapshotRequest>>(
      std::make_unique<SnapshotRequest>(SnapshotRequest{width, height, std::move(done)}));
  Impl* s = impl_.get();
  auto start = [s, label, request] {
    WindowState* w = s->find(label);
    if (!w) return (*request)->done(rt::err("There is no window labelled " + label + "."));
    // A view that is not mapped has nothing drawn to capture, so the request fails here instead of
    // waiting.
    if (!gtk_widget_get_mapped(GTK_WIDGET(w->view))) {
      return (*request)->done(rt::err("The window " + label + " is not drawn."));
    }
    // The page's own transparency is kept, as the window shows it.
    webkit_web_view_get_snapshot(w->view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                 WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, nullptr, on_snapshot,
                                 request->release());
  };
  if (s->state.load() != 1) return (*request)->done(rt::err(s->stopped_text()));
  if (s->on_loop_thread()) return start();
  if (!s->post(start)) {
    if (*request) (*request)->done(rt::err(s->stopped_text()));
  }
}

void GtkShell::dispatch(std::function<void()> fn) {
  // Runs inline on the loop thread and is queued from anywhere else. Before run() starts the work
  // also waits in the queue; after shutdown post refuses it and fn is discarded without running.
  if (impl_->on_loop_thread()) {
    fn();
    return;
  }
  impl_->post(std::move(fn));
}

}  // namespace shell
