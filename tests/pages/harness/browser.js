'use strict';
// Debian's Chromium driven by playwright-core. One browser per suite; the
// shell's page interface is injected before any page script, and the page's
// calls and events go through a NativeSide.
const { chromium } = require(require('path').join(require('./paths').nodeModules, 'playwright-core'));
const paths = require('./paths');
const { shellInterfaceScript } = require('./shell-stub');

const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

async function launchBrowser() {
  // Playwright gives every launch a fresh temporary profile (--user-data-dir).
  const browser = await chromium.launch({ executablePath: paths.chromium, headless: true, args: CHROMIUM_ARGS });
  return browser;
}

// Pages without a clock or context options of their own open in one context
// per browser and window size, one page each: they share its cache, so the
// browser keeps the page scripts it has compiled once (the page server lets
// it), which is most of what a page costs to open. Pages keep no browser
// storage, so nothing else carries from one to the next.
const shared = new WeakMap(); // browser -> Map(size key -> context promise)
function sharedContext(browser, size) {
  if (!shared.has(browser)) shared.set(browser, new Map());
  const contexts = shared.get(browser);
  const key = `${size.width}x${size.height}`;
  if (!contexts.has(key)) contexts.set(key, browser.newContext({ viewport: size }));
  return contexts.get(key);
}

// Opens `page` ("projection.html", "index.html?bootstrap=1") as the window
// `label`. Options: viewport; clock (Playwright's fake clock, installed and
// paused before the page loads: time moves only with page.clock.runFor);
// contextOptions (more options of the browser context: locale, timezoneId);
// initScripts (run before the page's own scripts, after the shell's
// interface); noShell (no shell interface at all, as in a plain browser).
async function openPage(
  browser,
  { server, native, label, page: address, viewport, contextOptions = {}, clock = false, initScripts = [], noShell = false, waitUntil = 'load' }
) {
  const size = viewport || { width: 1280, height: 720 };
  const own = clock || Object.keys(contextOptions).length > 0;
  const context = own ? await browser.newContext(Object.assign({ viewport: size }, contextOptions)) : await sharedContext(browser, size);
  // On the context before its first page: with no page yet, the clock is
  // only recorded, and each document starts it paused at 1000 ms however
  // long the set-up took. On an open page it would run in real time in the
  // meantime, and pausing at 1000 ms fails once a second has passed.
  if (clock) {
    await context.clock.install({ time: 0 });
    await context.clock.pauseAt(1000);
  }
  const page = await context.newPage();
  const log = { console: [], errors: [] };
  page.on('console', (msg) => log.console.push({ type: msg.type(), text: msg.text() }));
  page.on('pageerror', (err) => log.errors.push(err));

  // Events are delivered one after another, in emission order; a reply
  // waits for the events sent before it, as the shell keeps one queue of
  // replies and events per window.
  let chain = Promise.resolve();
  await page.exposeBinding('__lumarionTestInvoke', async (_source, command, payload) => {
    if (command !== 'ipc') return { ok: false, error: `Unknown command ${command}` };
    const p = payload && typeof payload === 'object' ? payload : {};
    const answer = await native.call(label, p.channel, p.args);
    await chain;
    return answer;
  });
  if (!noShell) await page.addInitScript(shellInterfaceScript({ label, assetBase: server.origin + '/__asset__/' }));
  for (const script of initScripts) await page.addInitScript(script);

  const detach = native.attach(label, (event, payload) => {
    chain = chain
      .then(() => page.evaluate(([e, json]) => window.__lumarionDeliver && window.__lumarionDeliver(e, json), [event, JSON.stringify(payload)]))
      .catch(() => {});
    return chain;
  });

  await page.goto(server.origin + '/' + address, { waitUntil });
  return {
    page,
    context,
    log,
    close: async () => {
      detach();
      await (own ? context.close() : page.close());
    },
  };
}

// Polls `fn` (in Node) until it returns a truthy value.
async function waitFor(fn, { timeout = 5000, interval = 20, message = 'condition' } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${message}`);
    await new Promise((r) => setTimeout(r, interval));
  }
}

module.exports = { launchBrowser, openPage, waitFor, CHROMIUM_ARGS };
