// The real app under Xvfb, driven through WebKitWebDriver: the start-up road
// from `live` and `splash` to `main`, the page bridge in both directions, the
// guards around it, and the end of the program when `main` closes.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { appEnv, appPath, makeHome, realAppSuite, tinyPng, waitFor } from './harness.mjs';

const home = makeHome();
const profiles = path.join(home, 'Documents', 'LumarionBibleProfiles');
const inside = path.join(profiles, 'assets', 'bg #1.png');
const outside = path.join(home, 'Documents', 'secret.png');
const linkOut = path.join(profiles, 'assets', 'link-out.png');
const notImage = path.join(profiles, 'profiles.json');
fs.mkdirSync(path.dirname(inside), { recursive: true });
fs.writeFileSync(inside, tinyPng());
fs.writeFileSync(outside, tinyPng());
fs.symlinkSync(outside, linkOut);
fs.writeFileSync(notImage, '{"profiles": []}');

let h;
let s;

realAppSuite(home, (started) => {
  h = started;
  s = h.session;
});

// Text that would break any page that spliced a payload into script.
const tricky = 'e2e "quoted" </script> \u2028 line \\ back \u{1F54A}';

const traced = (what, label) => h.trace().some((t) => t.what === what && t.label === label);

test('the app starts with the splash window first, then the hidden live window', async () => {
  await waitFor('splash to be shown', () => traced('shown', 'splash'), 30000);
  const trace = h.trace();
  const created = trace.filter((t) => t.what === 'created' && !t.label.startsWith('automation-'));
  assert.deepEqual(created.slice(0, 2).map((t) => t.label), ['splash', 'live']);
  // The splash page loads while the setup runs; its window shows once the setup is through.
  const at = (what, label) => trace.findIndex((t) => t.what === what && t.label === label);
  assert.equal(at('created', 'splash'), at('setup', 'begin') + 1, 'splash is made before anything else of the setup');
  assert.ok(at('shown', 'splash') > at('created', 'live'), 'splash is shown after the last window is made');
  assert.ok(at('shown', 'splash') < at('setup', 'end'), 'splash is shown by the setup itself');
  assert.ok(!traced('shown', 'live'), 'live stays hidden');
  assert.ok((await s.windows()).live, 'the driver sees live');
});

test('a setup that fails ends the program with its reason and shows no window', async () => {
  // The program beside an empty resources folder: no built-in Bible.
  const dir = fs.mkdtempSync(path.join(path.dirname(appPath()), '..', 'e2e-no-bible-'));
  const program = path.join(dir, path.basename(appPath()));
  try { fs.linkSync(appPath(), program); } catch { fs.copyFileSync(appPath(), program); }
  fs.chmodSync(program, 0o755);
  fs.mkdirSync(path.join(dir, 'resources'));
  const failingHome = makeHome();
  try {
    const app = spawn(program, [], { env: appEnv(failingHome, h.display), stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    app.stderr.on('data', (d) => { err += d; });
    const code = await new Promise((resolve) => app.once('exit', resolve));
    assert.equal(code, 1, err);
    assert.match(err, /^Failed to setup app: Bible database not found at .*resources\/bible\.db$/m);
    const marks = err.split('\n').filter((l) => l.startsWith('lumarion-trace ')).map((l) => l.split(' ').slice(2, 4).join(' '));
    assert.ok(marks.includes('created splash'), marks.join(', '));
    assert.ok(!marks.some((m) => m.startsWith('shown ')), marks.join(', '));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
    fs.rmSync(failingHome, { recursive: true, force: true });
  }
});

test('run-bootstrap opens main, its progress reaches splash, and splash-finished hands over', async () => {
  // The splash page asks for the operator window by itself and hands over
  // once the operator page reports that it is ready.
  await waitFor('splash to close', () => traced('destroyed', 'splash'), 90000, 100);
  const trace = h.trace();
  const at = (what, label) => trace.findIndex((t) => t.what === what && t.label === label);
  assert.ok(at('created', 'main') > at('loaded', 'splash'), 'main comes after the splash page');
  assert.ok(at('loaded', 'main') > at('created', 'main'));
  // The operator page's progress reached the splash page's listener.
  const progress = trace.filter((t) => t.what === 'event' && t.rest[0] === 'splash-bootstrap-progress');
  assert.ok(progress.length > 0, 'progress was sent');
  assert.ok(progress.every((t) => t.label === 'splash'), 'progress goes to splash only');
  assert.ok(progress.some((t) => Number(t.rest[1]) >= 1), 'a listener of the splash page heard it');
  assert.ok(trace.indexOf(progress[0]) < at('destroyed', 'splash'));
  assert.ok(at('shown', 'main') > at('loaded', 'main'), 'main is shown only after it loaded');
  assert.ok(at('destroyed', 'splash') > at('shown', 'main'), 'main is shown before splash closes');
  const windows = await s.windows();
  assert.ok(windows.main && windows.live && !windows.splash, JSON.stringify(Object.keys(windows)));
});

test('an event reaches only the window it is sent to, as a JSON value', async () => {
  // Recorders in main and live, then a preview from live: only main hears it.
  for (const label of ['main', 'live']) {
    await s.use(label);
    await s.run(`
      window.__e2eSeen = [];
      window.api.onUpdatePreview((p) => window.__e2eSeen.push(p));
    `);
  }
  const verse = { translationId: 'eng_kjv', bookId: 'JHN', bookName: 'John', chapter: 3, verse: 16, text: tricky,
                  extra: { list: [1, null, true, 'x'] } };
  await s.use('live');
  await s.run('window.api.sendToPreview(args[0]);', verse);
  await s.use('main');
  const seen = await waitFor('the preview in main', async () => {
    const r = await s.exec('return window.__e2eSeen;');
    return r.length > 0 ? r : null;
  });
  assert.equal(seen.length, 1);
  assert.equal(seen[0].text, tricky);
  assert.deepEqual(seen[0].extra, verse.extra);
  assert.equal(seen[0].bookId, 'JHN');
  await sleep(300);
  await s.use('live');
  assert.deepEqual(await s.exec('return window.__e2eSeen;'), []);
});

test('an ipc call resolves with its reply and a failing channel rejects with its message', async () => {
  await s.use('live');
  const info = await s.run('return await window.api.getAppInfo();');
  assert.equal(info.err, undefined, info.err);
  assert.equal(info.ok.name, 'Lumarion Bible App');
  assert.equal(info.ok.version, '2.0.1');

  const unserved = await s.run('return await window.api.runVoiceCommand({ text: "next verse" });');
  assert.equal(unserved.err, 'This feature is not available in this build yet (run-voice-command).');

  // A call whose shape the command layer refuses never reaches a channel.
  const shape = await s.run('return await window.__LUMARION__.core.invoke("ipc", { channel: "get-app-info", args: {} });');
  assert.ok(shape.err && /args/.test(shape.err), shape.err);
});

test('a command other than ipc is rejected', async () => {
  await s.use('live');
  for (const command of ['IPC', 'ipc ', 'plugin:dialog|message']) {
    const r = await s.run('return await window.__LUMARION__.core.invoke(args[0], { channel: "get-app-info", args: [] });', command);
    assert.equal(r.err, `Command ${command} not found`);
  }
});

test('pages cannot reach the native side from another origin, nor leave their own', async () => {
  // The driver's own window shows about:blank: no page interface, and the
  // bridge refuses a hand-made message.
  const all = await s.windows();
  assert.ok(all.foreign && all.foreign.length > 0, 'the driver window');
  await s.switchTo(all.foreign[0]);
  assert.equal(await s.exec('return typeof window.__LUMARION__;'), 'undefined');
  const forged = await s.run(`
    return await window.webkit.messageHandlers.lumarion.postMessage(
      { kind: 'invoke', command: 'ipc', payload: { channel: 'get-app-info', args: [] } });`);
  assert.equal(forged.err, "Calls are accepted only from the application's own pages.");

  // Navigation away from our pages is blocked.
  await s.use('live');
  const before = await s.exec('return location.href;');
  assert.match(before, /^lumarion:\/\/localhost\/projection\.html/);
  await s.exec('setTimeout(() => { location.href = "http://127.0.0.1:9/elsewhere"; }, 0); return null;');
  await sleep(700);
  assert.equal(await s.exec('return location.href;'), before);
  assert.equal(await s.exec('return typeof window.api;'), 'object', 'the page is still ours');
  // A page cannot close its own window.
  await s.exec('window.close(); return null;');
  await sleep(300);
  assert.ok((await s.windows()).live, 'live is still open');
});

test('local images load only from inside the profiles folder', async () => {
  await s.use('live');
  const load = (file) => s.run(`
    const img = new Image();
    const ok = await new Promise((resolve) => {
      img.onload = () => resolve(img.naturalWidth + 'x' + img.naturalHeight);
      img.onerror = () => resolve('refused');
      img.src = window.__LUMARION__.core.convertFileSrc(args[0]);
    });
    return ok;`, file);
  assert.deepEqual(await load(inside), { ok: '2x3' });
  assert.deepEqual(await load(outside), { ok: 'refused' });
  assert.deepEqual(await load(linkOut), { ok: 'refused' });
  assert.deepEqual(await load(notImage), { ok: 'refused' });
  assert.deepEqual(await load(path.join(profiles, 'assets', '..', '..', 'secret.png')), { ok: 'refused' });
  // A fetch of the page origin works (the scheme is CORS-enabled and secure).
  const bridge = await s.run('const r = await fetch("js/bridge.js"); return [r.status, r.headers.get("content-type")];');
  assert.deepEqual(bridge.ok, [200, 'text/javascript']);
});

test('a screenshot of the screen shows the operator window', async () => {
  await sleep(500);
  const out = path.join(process.env.LUMARION_BUILD_DIR || h.dir, 'e2e-main-window.png');
  execFileSync('import', ['-window', 'root', out], { env: { ...process.env, DISPLAY: h.display } });
  const size = execFileSync('identify', ['-format', '%wx%h', out]).toString();
  assert.equal(size, '1920x1080');
  // The operator window (#0f172a behind its page) fills the middle of the screen.
  const mean = execFileSync('convert', [out, '-crop', '1400x900+260+90', '-resize', '1x1!', '-format', '%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]', 'info:']).toString();
  const [r, g, b] = mean.split(',').map(Number);
  assert.ok(r + g + b > 0, `the window is not black (${mean})`);
});

test('closing live keeps the program; closing main ends it with exit code 0', async () => {
  await s.use('live');
  await s.closeWindow();
  await waitFor('live to close', () => h.trace().some((t) => t.what === 'destroyed' && t.label === 'live'), 5000);
  await sleep(300);
  assert.ok(h.appAlive(), 'the app runs on without live');
  await s.use('main');
  const still = await s.run('return (await window.api.getAppInfo()).name;');
  assert.equal(still.ok, 'Lumarion Bible App');

  await s.closeWindow().catch(() => {});
  const code = await waitFor('the app to exit', () => (h.exitCode() === null ? null : { code: h.exitCode() }), 15000);
  assert.equal(code.code, 0);
});
