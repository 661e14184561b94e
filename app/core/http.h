// HTTP client over libcurl, shared by the catalogue and Bible download, the
// model downloads and the hub client. Every request builds its own easy
// handle (no shared state between requests).
//
// Always: only http and https, also on redirects (up to 10 are followed); TLS
// peer and host verification on; never verbose (headers can carry tokens);
// no signals (safe on worker threads); no content decoding (bytes arrive as
// the server sent them). No time-out unless the caller sets one: a whole-
// transfer time-out, a stall time-out that ends a transfer after a while
// without a byte in either direction, or a rate floor.
#pragma once

#include "json.h"
#include "result.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumarion::http {

struct Options {
  std::vector<std::string> headers;  // "Name: value"
  std::optional<std::chrono::milliseconds> timeout;          // whole transfer
  std::optional<std::chrono::milliseconds> connect_timeout;  // curl's default otherwise
  // No byte received or sent for this long ends the transfer (checked about
  // once a second): "No data from the server for <time>".
  std::optional<std::chrono::milliseconds> stall_timeout;
  // A rate floor: fewer than floor_bytes received in any floor_window (counted
  // in windows one after the other from the start) ends the transfer. A host
  // that trickles a byte now and then never stalls; this ends it.
  std::uint64_t floor_bytes = 0;  // 0: no floor
  std::chrono::milliseconds floor_window{0};
  std::string user_agent;  // none sent when empty
  // Checked at least once a second and at every chunk; set it to stop.
  const std::atomic<bool>* cancel = nullptr;
  // A second stop flag watched the same way (the program's end, App::stopping).
  const std::atomic<bool>* abort = nullptr;
  // Bodies read whole (send, get_json) stop with an error beyond this size; 0: no limit.
  std::uint64_t max_body = 0;
  // Off: a 3xx response is the answer (a request carrying credentials in its
  // body must not be re-sent elsewhere).
  bool follow_redirects = true;
};

struct Head {
  long status = 0;
  // The length the final response announced; nothing when it announced none
  // (chunked, or a body up to the connection's end).
  std::optional<std::uint64_t> content_length;
};

// How a transfer ended.
enum class Failure {
  None,       // the body arrived whole
  Request,    // no response: bad address, refused connection, TLS, name resolution, time-out, stall
  Truncated,  // the connection ended before the announced length or the last chunk
  Body,       // another error while the body streamed (a stall included)
  Sink,       // the chunk callback refused a chunk (its error text is kept)
  Stopped,    // the head callback asked not to read the body
  Cancelled,  // the cancel flag was set
};

struct StreamCallbacks {
  // Once, after the final response's headers and before the first chunk
  // (also for an empty body). Return false to close the connection unread.
  std::function<bool(const Head&)> on_head;
  // Each chunk of the body as it arrives; an error stops the transfer.
  std::function<rt::Status(std::string_view chunk)> on_chunk;
};

struct StreamResult {
  Failure failure = Failure::None;
  std::string error;          // the failure's text; empty for None and Stopped
  std::optional<Head> head;   // set once a response arrived
  std::uint64_t received = 0; // body bytes handed to on_chunk
};

// GET with the body streamed chunk by chunk; never holds the whole body.
StreamResult get_stream(const std::string& url, const Options& options, const StreamCallbacks& callbacks);

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // added to Options::headers
  std::optional<std::string> body;
};

// Any request with the body streamed as get_stream does; the caller tells a
// missing response (no head) from a body that did not arrive whole.
StreamResult send_stream(const Request& request, const Options& options, const StreamCallbacks& callbacks);

struct Response {
  long status = 0;
  std::string body;
};

// A request with the whole body read; an error text when no complete
// response arrived. Any status is a response.
rt::Result<Response> send(const Request& request, const Options& options = {});
rt::Result<Response> get(const std::string& url, const Options& options = {});

struct JsonResponse {
  long status = 0;
  std::string body;               // the raw body
  std::optional<rt::Json> json;   // set when the body parsed
  std::string parse_error;        // "error decoding response body: ..." otherwise
};
// GET and parse the body as JSON (with the nesting limit of outside JSON).
rt::Result<JsonResponse> get_json(const std::string& url, const Options& options = {});

// An absolute URL as the client reads it.
struct Url {
  std::string scheme, host, path;  // path as written: percent-escapes kept
  std::optional<std::string> query;
  std::string text;                // the normalised URL
};
rt::Result<Url> parse_url(const std::string& url);

}  // namespace lumarion::http
