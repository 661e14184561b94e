/*
 * Builds the JavaScript the shell injects into its own pages: a template for the core bridge and a
 * fixed dialog script. core_interface_script fills the template's placeholders with the window
 * label, the listen permission and the image scheme. The filled script defines window.__LUMARION__
 * and the non-enumerable __lumarionPost and __lumarionDeliver functions that the native side
 * relies on. kDialogScript uses __lumarionPost, so it does nothing unless the core script ran
 * before it.
 */
#include "gtk_page_scripts.h"

#include "json.h"

namespace shell {

namespace {

// The core interface. %LABEL% becomes the window's label as a JSON string;
// nothing else is ever spliced into script text.
constexpr char kCoreTemplate[] = R"JS((() => {
  'use strict';
  if (window.__LUMARION__) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const bridge = handlers && handlers.lumarion;
  if (!bridge) return;
  const LABEL = %LABEL%;
  const CAN_LISTEN = %CAN_LISTEN%;
  // Messages and replies travel as JSON text: the engine's own conversion of
  // objects between the page and the native side does not keep key order.
  const wellFormed = (key, value) =>
    typeof value === 'string' && typeof value.toWellFormed === 'function' ? value.toWellFormed() : value;
  const post = (message) => {
    let text;
    try { text = JSON.stringify(message, wellFormed); } catch (e) { return Promise.reject(e); }
    return bridge.postMessage(text).then((reply) => (typeof reply === 'string' ? JSON.parse(reply) : reply));
  };

  const listeners = new Map();  // event name -> Map(id -> handler)
  let nextId = 1;
  // Answers how many handlers the event reached.
  const deliver = (event, json) => {
    const handlersOf = listeners.get(event);
    if (!handlersOf) return 0;
    let payload;
    try { payload = JSON.parse(json); } catch (e) { return 0; }
    const all = Array.from(handlersOf.values());
    for (const handler of all) {
      try { handler({ event, windowLabel: LABEL, payload }); } catch (e) { console.error(e); }
    }
    return all.length;
  };
  const listen = (event, handler) => {
    const name = String(event);
    if (!CAN_LISTEN) return Promise.reject(new Error('event|listen not allowed in window ' + LABEL));
    if (typeof handler !== 'function') return Promise.reject(new Error('listen needs a handler'));
    const id = nextId++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    let ended = false;
    return Promise.resolve(() => {
      if (ended) return;
      ended = true;
      const handlersOf = listeners.get(name);
      if (!handlersOf) return;
      handlersOf.delete(id);
      if (handlersOf.size === 0) listeners.delete(name);
    });
  };

  const invoke = (command, payload) =>
    post({ kind: 'invoke', command: String(command), payload: payload === undefined ? null : payload });
  const convertFileSrc = (path) => '%IMAGE_SCHEME%://localhost/' + encodeURIComponent(String(path));

  const current = Object.freeze({ label: LABEL, listen });
  const api = Object.freeze({
    core: Object.freeze({ invoke, convertFileSrc }),
    window: Object.freeze({ getCurrent: () => current }),
  });
  // A page does not close its own window; closing goes through the app.
  Object.defineProperty(window, 'close', { value: () => {}, enumerable: false, configurable: false, writable: false });
  Object.defineProperty(window, '__LUMARION__', { value: api, enumerable: false, configurable: false, writable: false });
  Object.defineProperty(window, '__lumarionDeliver', { value: deliver, enumerable: false, configurable: false, writable: false });
  Object.defineProperty(window, '__lumarionPost', { value: post, enumerable: false, configurable: false, writable: false });
})();
)JS";

}  // namespace

// The label is inserted as a JSON string literal produced by rt::Json, so its quotes and line
// breaks stay inside the string. can_listen becomes a bare true or false. With false, the page's
// listen() rejects, naming the window label. The image scheme replaces the prefix that
// convertFileSrc puts in front of each encoded path.
std::string core_interface_script(const std::string& label, const std::string& image_scheme, bool can_listen) {
  std::string out = kCoreTemplate;
  const std::string label_json = rt::Json(label).dump(-1, ' ', true, rt::Json::error_handler_t::replace);
  // Only the first occurrence of each placeholder is replaced; the template holds each one once. A
  // placeholder that is not found leaves the text as it is.
  auto replace = [&out](const std::string& what, const std::string& with) {
    auto at = out.find(what);
    if (at != std::string::npos) out.replace(at, what.size(), with);
  };
  replace("%LABEL%", label_json);
  replace("%CAN_LISTEN%", can_listen ? "true" : "false");
  replace("%IMAGE_SCHEME%", image_scheme);
  return out;
}

// window.alert shows a native message box and returns at once;
// window.confirm asks with OK and Cancel and answers a promise.
const char kDialogScript[] = R"JS((() => {
  'use strict';
  const post = window.__lumarionPost;
  if (!post) return;
  const text = (message) => (message === undefined ? '' : String(message));
  window.alert = (message) => { post({ kind: 'alert', message: text(message) }).catch(() => {}); };
  window.confirm = (message) => post({ kind: 'confirm', message: text(message) }).then((answer) => answer === true);
})();
)JS";

}  // namespace shell
