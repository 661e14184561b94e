// The NDI output channels through lumarion-ipc, against the stand-in NDI
// runtimes of build/test-libs (--ndi-runtime): status and the cached load
// failure, source names, the start with its events to the `ndi` window,
// frames reaching the runtime while a receiver is connected, paint reports
// and stopping.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';

const tool = process.env.LUMARION_IPC;
const standins = process.env.LUMARION_NDI_STANDINS;
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'lumarion-ndi-ipc-'));
fs.mkdirSync(path.join(home, 'Documents'));
after(() => fs.rmSync(home, { recursive: true, force: true }));

// One running tool: send() resolves with the answer line of that request and
// the events printed before it.
function open(runtime, extraEnv = {}) {
  const log = path.join(home, `standin-${Date.now()}-${Math.random().toString(16).slice(2)}.log`);
  const env = { ...process.env, HOME: home, NDI_STANDIN_LOG: log, LUMARION_TIME_SCALE: '10', ...extraEnv };
  for (const key of ['XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'DISPLAY', 'WAYLAND_DISPLAY']) delete env[key];
  const child = spawn(tool, ['--ndi-runtime', runtime], { env, stdio: ['pipe', 'pipe', 'pipe'] });
  let buffered = '';
  let err = '';
  let events = [];
  const waiting = new Map();
  let nextId = 1;
  child.stderr.on('data', (d) => { err += d; });
  child.stdout.on('data', (d) => {
    buffered += d;
    let nl;
    while ((nl = buffered.indexOf('\n')) >= 0) {
      const line = JSON.parse(buffered.slice(0, nl));
      buffered = buffered.slice(nl + 1);
      if ('event' in line) {
        events.push(`${line.window}:${line.event}`);
        continue;
      }
      const done = waiting.get(line.id);
      waiting.delete(line.id);
      if (done) done({ ...line, events });
      events = [];
    }
  });
  const exited = new Promise((resolve) => child.on('exit', (code) => {
    for (const done of waiting.values()) done({ error: `lumarion-ipc ended (${code}): ${err}` });
    waiting.clear();
    resolve(code);
  }));
  return {
    log,
    stderr: () => err,
    send(channel, args = [], { window = 'main', async = false } = {}) {
      const id = nextId++;
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`no answer to ${channel}; stderr: ${err}`)), 30000);
        waiting.set(id, (line) => { clearTimeout(timer); resolve(line); });
        child.stdin.write(JSON.stringify({ channel, args, id, window, async }) + '\n');
      });
    },
    async close() {
      child.stdin.end();
      const timer = setTimeout(() => child.kill('SIGKILL'), 30000);
      const code = await exited;
      clearTimeout(timer);
      return code;
    },
  };
}

const calls = (log, prefix) =>
  (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n') : []).filter((l) => l.startsWith(prefix));

async function until(check, what) {
  for (let i = 0; i < 400; i += 1) {
    if (check()) return;
    await new Promise((r) => setTimeout(r, 25));
  }
  assert.fail(`timed out waiting for ${what}`);
}

test('a missing runtime: the status and every start report the one cached load error', async () => {
  const missing = path.join(home, 'no-ndi', 'libndi.so.6');
  const ipc = open(missing);
  const status = await ipc.send('get-ndi-status');
  assert.equal(status.reply.available, false);
  assert.equal(status.reply.active, false);
  assert.equal(status.reply.sourceName, null);
  // The operator's words, without the path or the loader's reason.
  assert.equal(status.reply.loadError, 'The NDI runtime (libndi.so.6) is not installed.');
  for (let i = 0; i < 2; i += 1) {
    const toggled = await ipc.send('toggle-ndi', [true]);
    assert.equal(toggled.error, `NDI is unavailable: ${status.reply.loadError}`);
  }
  assert.equal((await ipc.send('get-app-state')).reply.ndiAvailable, false);
  assert.deepEqual((await ipc.send('toggle-ndi', [false])).reply, { ok: true, active: false });
  assert.deepEqual((await ipc.send('get-ndi-status')).reply, status.reply);
  assert.equal(await ipc.close(), 0);
});

test('a refused processor and a runtime without an entry point', async () => {
  for (const [variant, error] of [
    ['unsupported_cpu', "This computer's processor is not supported by NDI."],
    ['init_fails', 'The NDI runtime failed to start. Close other NDI apps and try again.'],
  ]) {
    const ipc = open(path.join(standins, `ndi-standin-${variant}.so`));
    assert.equal((await ipc.send('toggle-ndi', [true])).error, `NDI is unavailable: ${error}`);
    assert.equal((await ipc.send('get-ndi-status')).reply.loadError, error);
    assert.equal(await ipc.close(), 0);
  }
  const ipc = open(path.join(standins, 'ndi-standin-no_recv_destroy.so'));
  assert.match((await ipc.send('get-ndi-status')).reply.loadError, /^NDIlib_recv_destroy: .+/);
  assert.equal(await ipc.close(), 0);
});

test('start, frames to a connected receiver, paint reports, verses to ndi and stop', async () => {
  const ipc = open(path.join(standins, 'ndi-standin-full.so'), { NDI_STANDIN_CONNECTIONS: '1' });
  const before = await ipc.send('get-ndi-status');
  assert.deepEqual(before.reply, { available: true, active: false, sourceName: null, loadError: null });
  await ipc.send('send-to-live', [{ translationId: 'eng_kjv', bookId: 'JHN', bookName: 'John', chapter: 3, verse: 16 }]);

  // The page of `ndi` reports its paint while the start waits for it.
  const starting = ipc.send('toggle-ndi', [true], { async: true });
  const painted = ipc.send('ndi-painted', [], { window: 'ndi', async: true });
  const started = await starting;
  assert.deepEqual(started.reply, { ok: true, active: true, sourceName: 'Lumarion Bible App' });
  assert.deepEqual(started.events.filter((e) => e.startsWith('ndi:')), ['ndi:styles-changed', 'ndi:display-verse']);
  assert.equal((await painted).reply, null);

  const running = await ipc.send('get-ndi-status');
  assert.deepEqual(running.reply, { available: true, active: true, sourceName: 'Lumarion Bible App', loadError: null });
  assert.equal((await ipc.send('get-live-output-state')).reply.ndiActive, true);
  const live = await ipc.send('send-to-live', [{ bookId: 'GEN', bookName: 'Genesis', chapter: 1, verse: 1 }]);
  assert.ok(live.events.includes('ndi:display-verse'), live.events.join(' '));
  assert.equal((await ipc.send('ndi-painted', [], { window: 'ndi' })).reply, null);

  // Frames of the output size reach the runtime at its clock.
  await until(() => calls(ipc.log, 'video ').length >= 3, 'frames sent');
  assert.match(calls(ipc.log, 'video ')[0], /^video 1920x1080 fourcc=BGRA rate=30000\/1001 aspect=1\.7777778 format=1 timecode=9223372036854775807 stride=7680 /);

  assert.deepEqual((await ipc.send('toggle-ndi', ['true'])).reply, { ok: true, active: false });
  assert.deepEqual((await ipc.send('get-ndi-status')).reply, before.reply);
  assert.equal((await ipc.send('get-live-output-state')).reply.ndiActive, false);
  assert.deepEqual(calls(ipc.log, 'send_'), [
    'send_create Lumarion Bible App groups=null clock_video=1 clock_audio=0',
    'send_destroy',
  ]);
  assert.equal(await ipc.close(), 0);
  assert.equal(ipc.stderr(), '');
});

test('a taken name, a restart, and all five names taken', async () => {
  const ipc = open(path.join(standins, 'ndi-standin-full.so'), { NDI_STANDIN_REFUSE: 'Lumarion Bible App' });
  assert.equal((await ipc.send('toggle-ndi', [true])).reply.sourceName, 'Lumarion Bible App (2)');
  assert.equal((await ipc.send('get-ndi-status')).reply.sourceName, 'Lumarion Bible App (2)');
  assert.equal((await ipc.send('toggle-ndi', [true])).reply.sourceName, 'Lumarion Bible App (2)');
  assert.deepEqual(calls(ipc.log, 'send_').map((l) => l.split(' groups')[0]), [
    'send_create Lumarion Bible App', 'send_create Lumarion Bible App (2)', 'send_destroy',
    'send_create Lumarion Bible App', 'send_create Lumarion Bible App (2)',
  ]);
  assert.equal(await ipc.close(), 0);
  assert.equal(calls(ipc.log, 'send_destroy').length, 2, 'the output is stopped when the tool ends');

  const names = ['Lumarion Bible App', ...[2, 3, 4, 5].map((n) => `Lumarion Bible App (${n})`)];
  const full = open(path.join(standins, 'ndi-standin-full.so'), { NDI_STANDIN_REFUSE: names.join('|') });
  assert.equal((await full.send('toggle-ndi', [true])).error,
    'NDI could not create a source. Another app may be using the NDI name "Lumarion Bible App".');
  assert.equal((await full.send('get-ndi-status')).reply.active, false);
  assert.equal(await full.close(), 0);
});
