/*
 * Runs HTTP transfers over libcurl, one easy handle per request. perform applies the fixed
 * options, then points write_cb and xferinfo_cb at a Transfer on its own stack, and they record in
 * it why a transfer stopped early. write_cb delivers the response head on the first body chunk and
 * then forwards each chunk, while xferinfo_cb checks the cancel flags, the stall time-out and the
 * rate floor. After curl_easy_perform returns, perform checks those flags in a fixed order to pick
 * the Failure. send, get and get_json collect the body into a string on top of perform, and
 * parse_url uses curl's URL API.
 */
#include "http.h"

#include <curl/curl.h>

#include <cstring>
#include <memory>
#include <string>
#include <mutex>

namespace lumarion::http {
namespace {

// curl_global_init is not thread-safe, so call_once runs it exactly once even when the first
// requests start on several worker threads at the same moment.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// These deleters let unique_ptr release the easy handle and the header list on every return path
// of perform.
struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// State that both callbacks reach through their user pointer. It lives on perform's stack for the
// whole curl_easy_perform call.
struct Transfer {
  CURL* easy = nullptr;
  const Options* options = nullptr;
  const StreamCallbacks* callbacks = nullptr;
  std::optional<Head> head;
  bool stopped = false;
  bool cancelled = false;
  bool stalled = false;
  bool too_slow = false;
  // Starting at -1 means the first progress report always counts as motion, even at 0 bytes, which
  // starts the stall clock.
  curl_off_t last_count = -1;  // bytes moved at the last progress report
  std::chrono::steady_clock::time_point last_motion = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point floor_start = last_motion;
  curl_off_t floor_count = 0;  // bytes received when the floor's window began
  std::optional<std::string> sink_error;
  // Bytes accepted from write_cb: the chunks on_chunk took, or every chunk when there is no
  // on_chunk.
  std::uint64_t received = 0;

  // A null flag is skipped. Either flag being set is enough to stop.
  bool cancel_requested() const {
    for (const std::atomic<bool>* flag : {options->cancel, options->abort})
      if (flag != nullptr && flag->load(std::memory_order_relaxed)) return true;
    return false;
  }

  // The head of the final response, read the first time it is needed.
  bool deliver_head() {
    // Once the head is known, later calls only repeat whether on_head allowed the body, so a
    // refused head keeps rejecting every later chunk.
    if (head) return !stopped;
    Head h;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &h.status);
    curl_off_t length = -1;
    // A failed lookup or a negative length, which is libcurl's value for an unknown length, leaves
    // content_length empty.
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
      h.content_length = static_cast<std::uint64_t>(length);
    head = h;
    // A false answer marks the transfer stopped, and every later call returns false.
    if (callbacks->on_head && !callbacks->on_head(h)) stopped = true;
    return !stopped;
  }
};

// Any return other than n makes libcurl abort the transfer with a write error. The flags set here
// tell perform the real reason. For example, when cancel is set, cancelled becomes true and 0 is
// returned; curl reports CURLE_WRITE_ERROR, but perform reports Cancelled.
size_t write_cb(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (t->cancel_requested()) {
    t->cancelled = true;
    return 0;
  }
  if (!t->deliver_head()) return 0;
  if (t->callbacks->on_chunk) {
    auto status = t->callbacks->on_chunk(std::string_view(data, n));
    if (!status) {
      // The chunk callback's own error text is kept so that perform can report it as a Sink
      // failure.
      t->sink_error = status.error();
      return 0;
    }
  }
  // Only accepted chunks are counted, so received matches what on_chunk saw.
  t->received += n;
  return n;
}

// A nonzero return aborts the transfer. libcurl also calls this while no data moves, which lets
// cancel and the stall check fire on an idle connection.
int xferinfo_cb(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  if (t->cancel_requested()) {
    t->cancelled = true;
    return 1;
  }
  if (t->options->stall_timeout) {
    const auto now = std::chrono::steady_clock::now();
    // Upload and download totals are combined, so a body still being sent counts as motion.
    if (dlnow + ulnow != t->last_count) {
      t->last_count = dlnow + ulnow;
      t->last_motion = now;
    } else if (now - t->last_motion >= *t->options->stall_timeout) {
      t->stalled = true;
      return 1;
    }
  }
  if (t->options->floor_bytes > 0) {
    const auto now = std::chrono::steady_clock::now();
    // Windows follow one another from the start, and only download bytes count. With floor_bytes
    // 1000 and a 10 s window: at the first report 10 s in, dlnow 800 gives 800 - 0 < 1000, so the
    // transfer is too slow. If dlnow is 1500, the next window starts now, counting from 1500.
    if (now - t->floor_start >= t->options->floor_window) {
      if (static_cast<std::uint64_t>(dlnow - t->floor_count) < t->options->floor_bytes) {
        t->too_slow = true;
        return 1;
      }
      t->floor_start = now;
      t->floor_count = dlnow;
    }
  }
  return 0;
}

// 30000 ms gives "30 s", and 1500 ms gives "1500 ms".
std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

// curl keeps the errbuf and headers pointers, so both must stay alive until the transfer ends.
// Both are owned by perform's frame.
void apply_common(CURL* h, const Options& options, curl_slist* headers, char* errbuf) {
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
  // The protocol limit covers the first URL and every redirect target alike.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // An unset time-out leaves curl's default, which has no whole-transfer limit.
  if (options.timeout) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout->count()));
  if (options.connect_timeout)
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout->count()));
  if (!options.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str());
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
}

// The detailed message curl wrote into errbuf is preferred, with trailing line breaks trimmed.
// curl's generic text for the code is the fallback.
std::string error_text(CURLcode code, const char* errbuf) {
  if (errbuf[0] != '\0') {
    std::string s(errbuf);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }
  return curl_easy_strerror(code);
}

// The Options headers go first, then the request's own headers. If any append fails, the partial
// list is freed and a null list is returned, so the request goes out without custom headers.
Slist build_headers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  curl_slist* list = nullptr;
  for (const auto* v : {&a, &b})
    for (const auto& line : *v) {
      curl_slist* next = curl_slist_append(list, line.c_str());
      if (next == nullptr) {
        curl_slist_free_all(list);
        return Slist(nullptr);
      }
      list = next;
    }
  return Slist(list);
}

StreamResult perform(const Request& request, const Options& options, const StreamCallbacks& callbacks) {
  global_init();
  StreamResult result;
  Easy easy(curl_easy_init());
  if (!easy) {
    result.failure = Failure::Request;
    result.error = "Could not create the HTTP client";
    return result;
  }
  // The buffer is zero-filled so that error_text can tell whether curl wrote a message.
  char errbuf[CURL_ERROR_SIZE] = {0};
  Slist headers = build_headers(options.headers, request.headers);
  CURL* h = easy.get();
  apply_common(h, options, headers.get(), errbuf);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // GET and POST use their own options. Any other method, such as PUT, is sent as a custom request
  // line.
  if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    // POSTFIELDS keeps the pointer instead of copying the data, so the body must outlive
    // curl_easy_perform. The caller's Request does.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
  }

  Transfer t;
  t.easy = h;
  t.options = &options;
  t.callbacks = &callbacks;
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_cb);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  // Progress reports are off by default in libcurl. They are turned on here so that xferinfo_cb
  // runs.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, xferinfo_cb);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);

  CURLcode code = curl_easy_perform(h);
  // An empty body never reaches the write callback.
  if (code == CURLE_OK && !t.head) t.deliver_head();

  result.received = t.received;
  result.head = t.head;
  // The Transfer flags are checked before curl's code, because each of them ends the transfer with
  // a generic abort or write-error code that would hide the reason.
  if (t.cancelled) {
    result.failure = Failure::Cancelled;
    result.error = "cancelled";
  } else if (t.stalled) {
    // A stall after the head arrived is a body failure, and one before it is a request failure.
    // The rate floor below follows the same rule.
    result.failure = t.head ? Failure::Body : Failure::Request;
    result.error = "No data from the server for " + duration_text(*options.stall_timeout);
  } else if (t.too_slow) {
    result.failure = t.head ? Failure::Body : Failure::Request;
    result.error = "The server sent less than " + std::to_string(options.floor_bytes) + " bytes in " +
                   duration_text(options.floor_window);
  } else if (t.sink_error) {
    result.failure = Failure::Sink;
    result.error = *t.sink_error;
  } else if (t.stopped) {
    // A stop asked for by on_head leaves the error text empty.
    result.failure = Failure::Stopped;
  } else if (code == CURLE_OK) {
    result.failure = Failure::None;
  } else {
    result.error = error_text(code, errbuf);
    if (!t.head) {
      // No body byte came; a response may still have arrived (headers only).
      long status = 0;
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
      // A response that carried only headers and then ended early gets its head recorded, so that
      // it is reported as Truncated rather than Request.
      if (status != 0 && code == CURLE_PARTIAL_FILE) {
        t.deliver_head();
        result.head = t.head;
      }
    }
    if (code == CURLE_PARTIAL_FILE && result.head)
      result.failure = Failure::Truncated;
    else if (result.head)
      result.failure = Failure::Body;
    else
      result.failure = Failure::Request;
  }
  return result;
}

}  // namespace

// The default Request gives a GET with no body and no extra headers.
StreamResult get_stream(const std::string& url, const Options& options, const StreamCallbacks& callbacks) {
  Request request;
  request.url = url;
  return perform(request, options, callbacks);
}

StreamResult send_stream(const Request& request, const Options& options, const StreamCallbacks& callbacks) {
  return perform(request, options, callbacks);
}

rt::Result<Response> send(const Request& request, const Options& options) {
  Response response;
  StreamCallbacks callbacks;
  // The size is checked before appending, so the body never grows past max_body. With max_body
  // 100, 90 bytes held and a 20-byte chunk, 110 > 100 rejects the chunk, and the error becomes the
  // Sink failure text.
  callbacks.on_chunk = [&](std::string_view chunk) -> rt::Status {
    if (options.max_body != 0 && response.body.size() + chunk.size() > options.max_body)
      return rt::err("response body is larger than " + std::to_string(options.max_body) + " bytes");
    response.body.append(chunk);
    return rt::ok_status();
  };
  StreamResult r = perform(request, options, callbacks);
  // Every failure, including a body over max_body, becomes the error text, and any partial body is
  // dropped.
  if (r.failure != Failure::None) return rt::err(r.error);
  // The status is taken from the head when one arrived, or 0 when none did.
  response.status = r.head ? r.head->status : 0;
  return response;
}

rt::Result<Response> get(const std::string& url, const Options& options) {
  Request request;
  request.url = url;
  return send(request, options);
}

// A failed request is an error. A body that does not parse still gives a result, with the raw body
// kept and parse_error set.
rt::Result<JsonResponse> get_json(const std::string& url, const Options& options) {
  auto r = get(url, options);
  if (!r) return rt::err(r.error());
  JsonResponse out;
  out.status = r->status;
  out.body = std::move(r->body);
  auto parsed = rt::parse_limited(out.body);
  if (parsed.value)
    out.json = std::move(*parsed.value);
  else
    out.parse_error = "error decoding response body: " + parsed.error;
  return out;
}

rt::Result<Url> parse_url(const std::string& url) {
  global_init();
  CURLU* u = curl_url();
  if (u == nullptr) return rt::err("out of memory");
  // The guard frees the URL handle on every return after this point.
  std::unique_ptr<CURLU, void (*)(CURLU*)> guard(u, curl_url_cleanup);
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK) return rt::err(curl_url_strerror(rc));
  // A part the URL lacks comes back as nothing. The string curl allocates is copied and then
  // released with curl_free.
  auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* p = nullptr;
    if (curl_url_get(u, which, &p, 0) != CURLUE_OK || p == nullptr) return std::nullopt;
    std::string s(p);
    curl_free(p);
    return s;
  };
  Url out;
  out.scheme = part(CURLUPART_SCHEME).value_or("");
  out.host = part(CURLUPART_HOST).value_or("");
  out.path = part(CURLUPART_PATH).value_or("");
  out.query = part(CURLUPART_QUERY);
  // If curl cannot give back the normalised URL, the input text is used.
  out.text = part(CURLUPART_URL).value_or(url);
  return out;
}

}  // namespace lumarion::http
