'use strict';
// What stands behind window.api in a page test: the real native side through
// lumarion-ipc (the default when it is built), a per-test table of answers
// for the channels a test fixes (a failure the native side cannot produce, a
// reply held back to open a race), or both, the table winning.
//
// Every call is logged with the calling window's label. Events reach the
// pages attached under that window label, in the order they were emitted.
const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const readline = require('readline');
const paths = require('./paths');

const NOT_AVAILABLE = (channel) => `This feature is not available in this build yet (${channel}).`;

class Failure {
  constructor(message) {
    this.message = message;
  }
}

// A reply the test releases by hand: native.answer('run-bootstrap', held.reply)
// then held.resolve(value) or held.reject('message').
function held() {
  const waiting = [];
  const h = {
    calls: 0,
    reply: () => {
      h.calls += 1;
      return new Promise((resolve, reject) => waiting.push({ resolve, reject }));
    },
    resolve: (value) => waiting.splice(0).forEach((w) => w.resolve(value)),
    reject: (message) => waiting.splice(0).forEach((w) => w.reject(new Failure(message))),
  };
  return h;
}

class IpcProcess {
  constructor(tool, { env = {}, onEvent }) {
    this.home = fs.mkdtempSync(path.join(os.tmpdir(), 'lumarion-pages-'));
    fs.mkdirSync(path.join(this.home, 'Documents'));
    this.nextId = 1;
    this.pending = new Map();
    this.child = spawn(tool, [], {
      stdio: ['pipe', 'pipe', 'inherit'],
      // The operator page starts a speech model download by itself, and the
      // Bibles tab reads the online catalogue at start-up: both go to a
      // closed port on this machine unless a test serves one.
      env: Object.assign({ BIBLE_CATALOG_URL: 'http://127.0.0.1:9/catalog' }, process.env, {
        HOME: this.home,
        XDG_CONFIG_HOME: path.join(this.home, 'config'),
        XDG_DATA_HOME: path.join(this.home, 'data'),
        LUMARION_MODEL_BASE_URL: 'http://127.0.0.1:9',
      }, env),
    });
    this.exited = new Promise((resolve) => this.child.once('exit', resolve));
    readline.createInterface({ input: this.child.stdout }).on('line', (line) => {
      let msg;
      try {
        msg = JSON.parse(line);
      } catch (e) {
        return;
      }
      if (msg && typeof msg.event === 'string') {
        onEvent(msg.window, msg.event, msg.payload === undefined ? null : msg.payload);
        return;
      }
      const waiter = msg && this.pending.get(msg.id);
      if (!waiter) return;
      this.pending.delete(msg.id);
      if (Object.prototype.hasOwnProperty.call(msg, 'error')) waiter.reject(new Failure(String(msg.error)));
      else waiter.resolve(msg.reply === undefined ? null : msg.reply);
    });
    this.child.once('exit', () => {
      for (const w of this.pending.values()) w.reject(new Failure('lumarion-ipc has exited'));
      this.pending.clear();
    });
  }

  call(window, channel, args) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.child.stdin.write(JSON.stringify({ channel, args, id, window, async: true }) + '\n');
    });
  }

  async stop() {
    if (this.child.exitCode === null) {
      this.child.stdin.end();
      const timer = setTimeout(() => this.child.kill('SIGKILL'), 3000);
      await this.exited;
      clearTimeout(timer);
    }
    fs.rmSync(this.home, { recursive: true, force: true });
  }
}

class NativeSide {
  // useIpc: true (must), false (never), 'auto' (when built; the default).
  constructor({ answers = {}, useIpc = 'auto', ipcEnv = {} } = {}) {
    this.answers = new Map(Object.entries(answers));
    this.calls = [];
    this.pages = new Map(); // window label -> Set of deliver functions
    this.waiters = [];
    const want = useIpc === true || (useIpc === 'auto' && paths.ipcTool && process.env.LUMARION_PAGES_NO_IPC !== '1');
    if (useIpc === true && !paths.ipcTool) throw new Error('lumarion-ipc is not built');
    this.ipc = want ? new IpcProcess(paths.ipcTool, { env: ipcEnv, onEvent: (w, e, p) => this.emit(w, e, p) }) : null;
  }

  static fail(message) {
    return new Failure(message);
  }

  answer(channel, reply) {
    this.answers.set(channel, reply);
    return this;
  }

  // Runs one page call; answers { ok, value } or { ok: false, error }.
  async call(window, channel, args) {
    const entry = { window, channel, args: Array.isArray(args) ? args : [], at: Date.now() };
    this.calls.push(entry);
    this.waiters = this.waiters.filter((w) => !w.check());
    try {
      let value;
      if (this.answers.has(channel)) {
        const reply = this.answers.get(channel);
        value = typeof reply === 'function' ? await reply(entry.args, { window, native: this }) : reply;
      } else if (this.ipc) {
        value = await this.ipc.call(window, channel, entry.args);
      } else {
        throw new Failure(NOT_AVAILABLE(channel));
      }
      if (value instanceof Failure) throw value;
      return { ok: true, value: value === undefined ? null : value };
    } catch (error) {
      return { ok: false, error: error && error.message !== undefined ? String(error.message) : String(error) };
    }
  }

  callsTo(channel, window) {
    return this.calls.filter((c) => c.channel === channel && (window === undefined || c.window === window));
  }

  // Resolves once `channel` has been called `count` times in all.
  waitForCall(channel, { count = 1, timeout = 10000, window } = {}) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const seen = this.callsTo(channel, window);
        if (seen.length < count) return false;
        clearTimeout(timer);
        resolve(seen[count - 1]);
        return true;
      };
      const timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w.check !== check);
        reject(new Error(`${channel} was called ${this.callsTo(channel, window).length} times, expected ${count}`));
      }, timeout);
      if (!check()) this.waiters.push({ check });
    });
  }

  attach(label, deliver) {
    if (!this.pages.has(label)) this.pages.set(label, new Set());
    this.pages.get(label).add(deliver);
    return () => this.pages.get(label).delete(deliver);
  }

  // Sends an event to every page attached under `window`, as the native
  // side's emit_to does. Resolves when the pages have run their handlers.
  emit(window, event, payload) {
    const targets = Array.from(this.pages.get(window) || []);
    return Promise.all(targets.map((deliver) => deliver(event, payload === undefined ? null : payload)));
  }

  async stop() {
    if (this.ipc) await this.ipc.stop();
  }
}

module.exports = { NativeSide, Failure, held, NOT_AVAILABLE };
