'use strict';
// The shell's global page interface (window.__LUMARION__) as the GTK shell
// injects it, with its invoke carried to the test process by a Playwright
// binding instead of a WebKit message handler. The real js/bridge.js runs on
// top of it unchanged. Events come in through window.__lumarionDeliver, the
// same entry the shell uses.
function shellInterfaceScript({ label, assetBase }) {
  return `(() => {
  'use strict';
  if (window.__LUMARION__) return;
  const LABEL = ${JSON.stringify(label)};
  const ASSET_BASE = ${JSON.stringify(assetBase)};
  const listeners = new Map();
  let nextId = 1;
  const deliver = (event, json) => {
    const handlersOf = listeners.get(event);
    if (!handlersOf) return;
    let payload;
    try { payload = JSON.parse(json); } catch (e) { return; }
    for (const handler of Array.from(handlersOf.values())) {
      try { handler({ event, windowLabel: LABEL, payload }); } catch (e) { console.error(e); }
    }
  };
  const listen = (event, handler) => {
    const name = String(event);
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
    window.__lumarionTestInvoke(String(command), payload === undefined ? null : payload).then((answer) =>
      answer.ok ? answer.value : Promise.reject(answer.error));
  const convertFileSrc = (path) => ASSET_BASE + encodeURIComponent(String(path));
  const current = Object.freeze({ label: LABEL, listen });
  const api = Object.freeze({
    core: Object.freeze({ invoke, convertFileSrc }),
    window: Object.freeze({ getCurrent: () => current }),
  });
  Object.defineProperty(window, '__LUMARION__', { value: api, enumerable: false, configurable: false, writable: false });
  Object.defineProperty(window, '__lumarionDeliver', { value: deliver, enumerable: false, configurable: false, writable: false });
  window.__lumarionListenerCount = (event) => (listeners.get(event) ? listeners.get(event).size : 0);
})();`;
}

module.exports = { shellInterfaceScript };
