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

// A page of the browser (a renderer process, its context) is kept when its
// case closes it and serves the next case that asks for the same kind:
// starting one costs 1-2 s of CPU, five times what loading the operator
// page into a kept one costs. Nothing of a case reaches the next: every case
// loads its own document (pages keep no browser storage), with its own
// shell interface, init scripts, native side and logs; routes, the viewport
// and the mouse are put back, and a clock is set back to 1000 ms.
//
// Pages without a clock or context options share one context per window
// size, and with it the compiled page scripts (the page server lets the
// browser cache them). A page with a clock or context options has a context
// of its own, so each window keeps its own clock, as it always had.
const pools = new WeakMap(); // browser -> Map(kind -> [free slot])
const sharedContexts = new WeakMap(); // browser -> Map(size key -> context promise)

function sharedContext(browser, size) {
  if (!sharedContexts.has(browser)) sharedContexts.set(browser, new Map());
  const contexts = sharedContexts.get(browser);
  const key = `${size.width}x${size.height}`;
  if (!contexts.has(key)) contexts.set(key, browser.newContext({ viewport: size }));
  return contexts.get(key);
}

// The clock's time when a document starts: what the page sees as "now".
const CLOCK_START = 1000;

async function newSlot(browser, { size, own, clock, contextOptions }) {
  const context = own ? await browser.newContext(Object.assign({ viewport: size }, contextOptions)) : await sharedContext(browser, size);
  // On the context before its first page: with no page yet, the clock is
  // only recorded, and the document starts it paused however long the
  // set-up took. On an open page it would run in real time in the
  // meantime, and pausing fails once that time has passed.
  if (clock) {
    await context.clock.install({ time: 0 });
    await context.clock.pauseAt(CLOCK_START);
  }
  const page = await context.newPage();
  const slot = { context, page, case: null };
  page.on('console', (msg) => slot.case && slot.case.log.console.push({ type: msg.type(), text: msg.text() }));
  page.on('pageerror', (err) => slot.case && slot.case.log.errors.push(err));
  // One binding for the page's life: it answers for whichever case holds it.
  await page.exposeBinding('__lumarionTestInvoke', async (_source, command, payload) => {
    const c = slot.case;
    if (!c) return { ok: false, error: 'No test holds this page' };
    if (command !== 'ipc') return { ok: false, error: `Unknown command ${command}` };
    const p = payload && typeof payload === 'object' ? payload : {};
    const answer = await c.native.call(c.label, p.channel, p.args);
    await c.chain;
    return answer;
  });
  return slot;
}

async function takeSlot(browser, kind, options) {
  if (!pools.has(browser)) pools.set(browser, new Map());
  const pool = pools.get(browser);
  const free = pool.get(kind);
  if (free && free.length > 0) {
    const slot = free.pop();
    await slot.page.setViewportSize(options.size);
    // Time runs on across documents in one context: the next case starts
    // where a fresh clock does. Its timers start from the new document.
    if (options.clock) await slot.context.clock.setSystemTime(CLOCK_START);
    return slot;
  }
  return newSlot(browser, options);
}

async function giveBack(browser, kind, slot, disposables) {
  slot.case = null;
  for (const d of disposables) await d.dispose();
  await slot.page.unrouteAll({ behavior: 'ignoreErrors' });
  // A button a case left pressed would turn the next case's first click
  // into a drag.
  await slot.page.mouse.up({ button: 'left' });
  await slot.page.mouse.up({ button: 'right' });
  await slot.page.mouse.move(0, 0);
  await slot.page.goto('about:blank');
  pools.get(browser).get(kind) ? pools.get(browser).get(kind).push(slot) : pools.get(browser).set(kind, [slot]);
}

// Opens `page` ("projection.html", "index.html?bootstrap=1") as the window
// `label`. Options: viewport; clock (Playwright's fake clock, paused at
// 1000 ms when the document starts: time moves only with page.clock.runFor);
// contextOptions (more options of the browser context: locale, timezoneId);
// initScripts (run before the page's own scripts, after the shell's
// interface); noShell (no shell interface at all, as in a plain browser).
async function openPage(
  browser,
  { server, native, label, page: address, viewport, contextOptions = {}, clock = false, initScripts = [], noShell = false, waitUntil = 'load' }
) {
  const size = viewport || { width: 1280, height: 720 };
  const own = clock || Object.keys(contextOptions).length > 0;
  const kind = JSON.stringify({ size: own ? null : size, clock, contextOptions });
  const slot = await takeSlot(browser, kind, { size, own, clock, contextOptions });
  const { page, context } = slot;
  const log = { console: [], errors: [] };
  // Events are delivered one after another, in emission order; a reply
  // waits for the events sent before it, as the shell keeps one queue of
  // replies and events per window.
  const current = { native, label, log, chain: Promise.resolve() };
  slot.case = current;
  const disposables = [];
  if (!noShell) disposables.push(await page.addInitScript(shellInterfaceScript({ label, assetBase: server.origin + '/__asset__/' })));
  for (const script of initScripts) disposables.push(await page.addInitScript(script));

  const detach = native.attach(label, (event, payload) => {
    current.chain = current.chain
      .then(() => page.evaluate(([e, json]) => window.__lumarionDeliver && window.__lumarionDeliver(e, json), [event, JSON.stringify(payload)]))
      .catch(() => {});
    return current.chain;
  });

  await page.goto(server.origin + '/' + address, { waitUntil });
  let closed = false;
  return {
    page,
    context,
    log,
    close: async () => {
      if (closed) return;
      closed = true;
      detach();
      await current.chain;
      await giveBack(browser, kind, slot, disposables);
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
