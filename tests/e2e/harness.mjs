// End-to-end harness: a private X server, WebKitWebDriver, and the real app
// started by the driver in automation mode, all torn down by stop(). Speaks
// WebDriver with Node's own fetch; everything listens on 127.0.0.1 only.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

const here = path.dirname(new URL(import.meta.url).pathname);

export function appPath() {
  const app = process.env.LUMARION_APP;
  if (!app || !fs.existsSync(app)) throw new Error(`LUMARION_APP does not name the built app: ${app}`);
  return app;
}

// Polls `fn` until it returns a truthy value; throws after `ms`.
export async function waitFor(what, fn, ms = 20000, every = 50) {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(every);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
}

// A port for the driver or for the app's automation server, held by this
// process until `release()`. A port that the kernel hands out for port 0 is
// only free until it is closed: under a full run another suite's server could
// take it before the driver or the app listened on it, and the driver then
// spoke to that server and its new session never answered. So ports come from
// just below the kernel's ephemeral range, where neither a port-0 bind nor an
// outgoing connection lands, and an abstract socket named after the port (the
// kernel drops it when its process ends, even by a crash) keeps each port to
// one harness at a time.
function portRange() {
  let low = 32768;
  let high = 60999;
  try {
    [low, high] = fs.readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').trim().split(/\s+/).map(Number);
  } catch {
    // not Linux's file: the usual range
  }
  const span = 8000;
  return low - span >= 1024 ? [low - span, low] : [high + 1, Math.min(65536, high + 1 + span)];
}

function listenOnce(srv, where) {
  return new Promise((resolve) => {
    const done = (err) => {
      srv.off('error', done);
      resolve(!err);
    };
    srv.once('error', done);
    srv.listen(where, () => done());
  });
}

export async function reservePort() {
  const [from, to] = portRange();
  const start = Math.floor(Math.random() * (to - from));
  for (let i = 0; i < to - from; i++) {
    const port = from + ((start + i) % (to - from));
    const lock = net.createServer();
    if (!await listenOnce(lock, { path: `\0lumarion-e2e-port-${port}` })) continue;
    lock.unref();
    // A program of its own that listens there (nothing of ours does).
    const probe = net.createServer();
    if (await listenOnce(probe, { port, host: '127.0.0.1' })) {
      await new Promise((resolve) => probe.close(resolve));
      return { port, release: () => lock.close() };
    }
    lock.close();
  }
  throw new Error(`no free port between ${from} and ${to}`);
}

// Starts Xvfb on a free display; resolves with { display, proc }.
export async function startX(size = '1920x1080x24') {
  const proc = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', size, '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  const display = await new Promise((resolve, reject) => {
    let text = '';
    // A server that is late is stopped, or it would keep the test's process alive.
    const timer = setTimeout(() => {
      proc.kill('SIGKILL');
      reject(new Error('Xvfb did not start'));
    }, 30000);
    proc.stdio[3].on('data', (d) => {
      text += d.toString();
      if (text.includes('\n')) {
        clearTimeout(timer);
        resolve(':' + text.trim());
      }
    });
    proc.once('exit', (code) => reject(new Error(`Xvfb exited with ${code}`)));
  });
  return { display, proc };
}

// Removes a suite's run folders and homes (missing ones are skipped) unless
// LUMARION_E2E_KEEP asks to keep them. Call it after Harness.stop(): the
// app's processes write into them until they have ended.
export function removeRunFolders(...dirs) {
  if (process.env.LUMARION_E2E_KEEP) return;
  for (const dir of dirs) {
    if (dir) fs.rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
}

// The hooks of a suite (or describe block) on the real app: before its
// cases start() (by default the app on `home`) and then started(harness);
// after them the app is stopped and its run folder and `home` removed.
export function realAppSuite(home, started, start = () => Harness.start({ home })) {
  let h = null;
  before(async () => {
    h = await start();
    await started(h);
  });
  after(async () => {
    if (h) await h.stop();
    removeRunFolders(h?.dir, home);
  });
}

// A fresh home folder: settings, data and Documents of the app under test.
export function makeHome(prefix = 'lumarion-e2e-') {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  fs.mkdirSync(path.join(home, 'Documents'), { recursive: true });
  return home;
}

export function appEnv(home, display, extra = {}) {
  // The operator page starts a speech model download by itself, and the
  // Bibles tab reads the online catalogue at start-up: both go to a closed
  // port on this machine unless a test serves one.
  const env = {
    BIBLE_CATALOG_URL: 'http://127.0.0.1:9/catalog',
    ...process.env, HOME: home, DISPLAY: display, LUMARION_TRACE_WINDOWS: '1', LUMARION_MODEL_BASE_URL: 'http://127.0.0.1:9', ...extra,
  };
  // The runner's own folders and Wayland stay out; a caller's value stands.
  for (const key of ['XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'WAYLAND_DISPLAY']) {
    if (!(key in extra)) delete env[key];
  }
  return env;
}

// Whether any process of the group `pgid` is still running (zombies that
// nobody reaps do not count).
function groupAlive(pgid) {
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const [state, , pgrp] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(pgrp) === pgid && state !== 'Z') return true;
    } catch {
      // gone meanwhile
    }
  }
  return false;
}

// Whether the process `pid` is running (a zombie is not).
function running(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

// Resolves once `child` has exited, killing it after `ms`.
async function ended(child, ms = 5000) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), ms);
  await exited;
  clearTimeout(timer);
}

function isAlive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  async cmd(method, route, body) {
    const res = await fetch(`${this.base}/session/${this.id}${route}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(60000),
    });
    const json = await res.json().catch(() => ({}));
    if (!res.ok) {
      const v = json.value || {};
      const err = new Error(`${method} ${route}: ${v.error || res.status} ${v.message || ''}`);
      err.webdriver = v.error;
      throw err;
    }
    return json.value;
  }

  handles() { return this.cmd('GET', '/window/handles'); }
  switchTo(handle) { return this.cmd('POST', '/window', { handle }); }
  exec(script, ...args) { return this.cmd('POST', '/execute/sync', { script, args }); }
  execAsync(script, ...args) { return this.cmd('POST', '/execute/async', { script, args }); }
  closeWindow() { return this.cmd('DELETE', '/window'); }
  // WebKit answers a screenshot after the page's next presentation. Without
  // compositing (no GPU) a still page never presents again, so while the
  // screenshot is taken a ticker moves an empty element that paints nothing.
  async screenshot() {
    await this.exec(`if (!window.__shotTicker) {
      const dot = document.createElement('div');
      dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none';
      document.documentElement.appendChild(dot);
      const timer = setInterval(() => { dot.style.transform = dot.style.transform ? '' : 'translateX(1px)'; }, 30);
      window.__shotTicker = () => { clearInterval(timer); dot.remove(); delete window.__shotTicker; };
    }`);
    try {
      return await this.cmd('GET', '/screenshot');
    } finally {
      await this.exec('if (window.__shotTicker) window.__shotTicker();').catch(() => {});
    }
  }

  // Elements and real input: the driver moves the pointer and types as a
  // person would, so the page sees the platform's own events.
  async find(css) {
    const found = await this.cmd('POST', '/element', { using: 'css selector', value: css });
    return Object.values(found)[0];
  }
  click(element) { return this.cmd('POST', `/element/${element}/click`, {}); }
  type(element, text) { return this.cmd('POST', `/element/${element}/value`, { text }); }
  clear(element) { return this.cmd('POST', `/element/${element}/clear`, {}); }
  // Input action sequences. Each sequence here lets go of every key and
  // button it presses, so there is nothing for a release (DELETE /actions)
  // to do, and WebKitWebDriver's release now and then answered "unknown
  // error" right after an Enter that set the page to work.
  performActions(actions) { return this.cmd('POST', '/actions', { actions }); }
  // Presses and lets go of each key in turn (WebDriver key values).
  pressKeys(...values) {
    return this.performActions([{ type: 'key', id: 'keyboard', actions: values.flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]) }]);
  }

  // A double click with the pointer at the centre of the element matched by
  // `css` (scrolled into view first), in viewport coordinates.
  async doubleClick(css) {
    const at = await this.exec(`const e = document.querySelector(arguments[0]);
      e.scrollIntoView({ block: 'center' });
      const r = e.getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`, css);
    await this.performActions([{
      type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
      actions: [
        { type: 'pointerMove', origin: 'viewport', x: at.x, y: at.y, duration: 0 },
        { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 },
        { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 },
      ],
    }]);
  }

  // Label of every window the driver sees: { label: handle }. Pages without
  // the shell's page interface (not our own) are listed under `foreign`. A
  // handle's label never changes, so each handle is asked once it answers.
  async windows() {
    this.labels ||= new Map();
    const out = {};
    for (const h of await this.handles()) {
      let label = this.labels.get(h);
      if (label === undefined) {
        try {
          await this.switchTo(h);
          label = await this.exec('return window.__LUMARION__ ? window.__LUMARION__.window.getCurrent().label : null;');
        } catch {
          continue;  // a window closing under us
        }
        // A page still loading has no interface yet: ask again next time.
        if (label !== null) this.labels.set(h, label);
      }
      if (label === null) (out.foreign ||= []).push(h);
      else out[label] = h;
    }
    return out;
  }

  // Switches to the window labelled `label`, waiting for it to appear.
  async use(label, ms = 20000) {
    const w = await waitFor(`window ${label}`, async () => {
      const all = await this.windows();
      return all[label] ? all : null;
    }, ms, 100);
    await this.switchTo(w[label]);
    return w[label];
  }

  // Runs `body` (an async function's body, as text) in the current page and
  // returns { ok: value } or { err: message }.
  async run(body, ...args) {
    return this.execAsync(
      `const done = arguments[arguments.length - 1];
       const args = Array.prototype.slice.call(arguments, 0, -1);
       (async (...args) => { ${body} })(...args).then((v) => done({ ok: v === undefined ? null : v }),
                                                  (e) => done({ err: e && e.message !== undefined ? e.message : String(e) }));`,
      ...args);
  }
}

// The app under WebKitWebDriver. `dir` collects the app's output, trace,
// pid and exit code.
export class Harness {
  // `env`: more variables for the app. A harness that cannot start stops
  // what it started and keeps its run folder for a look.
  static async start({ home = makeHome(), display, env = {} } = {}) {
    const h = new Harness();
    h.home = home;
    h.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lumarion-e2e-run-'));
    try {
      await h.begin(display, env);
    } catch (e) {
      await h.stop();
      throw new Error(`${e.message} (run folder ${h.dir}: ${h.lastLines('app.err')})`);
    }
    return h;
  }

  // The app is started here, listening for the driver on a port this
  // harness holds, and the driver attaches to it: left to start the app
  // itself, the driver picks that port by the port-0 race (see reservePort).
  async begin(display, env) {
    if (!display) {
      this.x = await startX();
      display = this.x.display;
    }
    this.display = display;
    this.ports = [await reservePort(), await reservePort()];
    const [port, automation] = this.ports.map((p) => p.port);
    this.port = port;
    this.app = spawn(path.join(here, 'app-wrapper.sh'), ['--automation'], {
      // GTK_OVERLAY_SCROLLING as the driver sets it for a browser it starts.
      env: appEnv(this.home, display, {
        ...env, LUMARION_E2E_APP: appPath(), LUMARION_E2E_DIR: this.dir,
        WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${automation}`, GTK_OVERLAY_SCROLLING: '1',
      }),
      stdio: 'ignore',
    });
    const appEnded = new Promise((resolve) => this.app.once('exit', () => resolve(null)));
    this.driverLog = fs.openSync(path.join(this.dir, 'driver.log'), 'a');
    this.driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1', `--target=127.0.0.1:${automation}`], {
      stdio: ['ignore', this.driverLog, this.driverLog],
    });
    this.base = `http://127.0.0.1:${port}`;
    await waitFor('WebKitWebDriver', async () => {
      const r = await fetch(`${this.base}/status`, { signal: AbortSignal.timeout(2000) });
      return r.ok;
    }, 15000, 100);
    // The driver tries the app's port until the app listens there.
    const res = await Promise.race([appEnded, fetch(`${this.base}/session`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ capabilities: { alwaysMatch: { timeouts: { script: 30000, pageLoad: 5000, implicit: 0 } } } }),
      signal: AbortSignal.timeout(60000),
    })]);
    if (!res) throw new Error('the app ended before the driver reached it');
    const json = await res.json();
    if (!res.ok) throw new Error(`session: ${JSON.stringify(json)}`);
    this.session = new Session(this.base, json.value.sessionId);
  }

  // The last few lines of a file of the run folder, for an error message.
  lastLines(name, n = 5) {
    try {
      return fs.readFileSync(this.file(name), 'utf8').trim().split('\n').slice(-n).join(' | ');
    } catch {
      return `no ${name}`;
    }
  }

  // The end of a suite: stop(), then remove the run folder and the suite's
  // home unless LUMARION_E2E_KEEP asks to keep them.
  async finish(home) {
    await this.stop();
    removeRunFolders(this.dir, home);
  }

  file(name) { return path.join(this.dir, name); }

  // Resolves once the splash window has gone: the operator window is up.
  async splashClosed() {
    await waitFor('splash to close', () => this.trace().some((t) => t.what === 'destroyed' && t.label === 'splash'), 90000, 100);
  }

  // The session on the operator page once its start-up has filled the
  // status bar and the chapter's verses.
  async operatorPage() {
    await this.splashClosed();
    await this.session.use('main');
    await waitFor('the operator page', () => this.session.exec('return document.getElementById("status-bar").textContent !== "" && AppState.verseCache.length > 0;'), 60000);
  }

  // The app's trace lines: [{ ms, what, label, rest }] (for events, rest is
  // [event name, handlers reached]).
  trace() {
    let text = '';
    try { text = fs.readFileSync(this.file('app.err'), 'utf8'); } catch { return []; }
    return text.split('\n').filter((l) => l.startsWith('lumarion-trace ')).map((l) => {
      const [, ms, what, label, ...rest] = l.split(' ');
      return { ms: Number(ms), what, label, rest };
    });
  }

  appPid() {
    try { return Number(fs.readFileSync(this.file('app.pid'), 'utf8')); } catch { return null; }
  }

  exitCode() {
    try { return Number(fs.readFileSync(this.file('app.exit'), 'utf8')); } catch { return null; }
  }

  appAlive() {
    const pid = this.appPid();
    return pid !== null && this.exitCode() === null && isAlive(pid);
  }

  // Ends the session and waits until the app and every process it started
  // (its process group: web and network processes, which write to the run
  // folder as they go), the wrapper (which writes app.exit after the app has
  // ended), the driver and the X server have ended, so the folders can be
  // removed: a file made while they are removed fails it with ENOTEMPTY.
  async stop() {
    if (this.session) await this.session.cmd('DELETE', '').catch(() => {});
    const pid = this.appPid();
    if (pid) {
      const group = () => groupAlive(pid);
      if (this.exitCode() === null && isAlive(pid)) {
        try { process.kill(-pid, 'SIGTERM'); } catch {}
      }
      await waitFor('the app and its processes to end', () => !group(), 5000).catch(async () => {
        try { process.kill(-pid, 'SIGKILL'); } catch {}
        await waitFor('the killed processes to go', () => !group(), 5000).catch(() => {});
      });
    }
    let wrapper = null;
    try { wrapper = Number(fs.readFileSync(this.file('wrapper.pid'), 'utf8')); } catch {}
    if (wrapper) {
      await waitFor('the app wrapper to end', () => !running(wrapper), 5000).catch(() => {
        try { process.kill(wrapper, 'SIGKILL'); } catch {}
      });
    }
    await ended(this.app);
    await ended(this.driver);
    await ended(this.x && this.x.proc);
    if (this.driverLog !== undefined) fs.closeSync(this.driverLog);
    this.driverLog = undefined;
    for (const p of this.ports || []) p.release();
    this.ports = [];
  }
}

// A 2 by 3 red PNG, small enough to write from here.
export function tinyPng() {
  return Buffer.from(
    'iVBORw0KGgoAAAANSUhEUgAAAAIAAAADCAIAAAA2iEnWAAAAEElEQVR4nGP4z8AARAwoFABE0AX7pM/egAAAAABJRU5ErkJggg==',
    'base64');
}
