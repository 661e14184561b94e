'use strict';
// The start-up window on Playwright's clock: the introduction's timing, the
// loader following the operator window's progress (clamped), the hand-over
// after success or failure, and splash-finished at the end in every case.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, waitFor } = require('../harness/browser');
const { pageSuite } = require('../harness/suite');
const { NativeSide, held } = require('../harness/native');

const suite = pageSuite();

const INFO = { name: 'Lumarion Bible App', version: '2.0.1', lastUpdated: null, poweredBy: 'Lumarion Systems Limited', hub: {} };

async function splash({ answers = {}, noShell = false, initScripts = [] } = {}) {
  const bootstrap = held();
  const native = new NativeSide({
    useIpc: false,
    answers: Object.assign({ 'get-app-info': INFO, 'run-bootstrap': bootstrap.reply, 'splash-finished': null }, answers),
  });
  const win = await openPage(suite.browser, { server: suite.server, native, label: 'splash', page: 'splash.html', clock: true, noShell, initScripts });
  return Object.assign(win, { native, bootstrap });
}

const view = (page) =>
  page.evaluate(() => {
    const items = Array.from(document.querySelectorAll('.splash-item'));
    const loader = document.getElementById('splash-loader');
    return {
      items: items.map((el) => (el.classList.contains('is-in') ? 'in' : el.classList.contains('is-out') ? 'out' : '-')).join(','),
      loader: loader.classList.contains('is-in') ? 'in' : loader.classList.contains('is-out') ? 'out' : '-',
      loaderHidden: loader.getAttribute('aria-hidden'),
      bar: document.getElementById('splash-loader-bar').style.width,
      now: document.getElementById('splash-loader-track').getAttribute('aria-valuenow'),
      label: document.getElementById('splash-loader-label').textContent,
      name: document.getElementById('splash-name').textContent,
      version: document.getElementById('splash-version').textContent,
      maker: document.getElementById('splash-powered-name').textContent,
      title: document.title,
    };
  });

// Advances the page's clock in steps so that promise chains between timers run.
async function advance(page, ms, step = 10) {
  for (let done = 0; done < ms; done += step) {
    await page.clock.runFor(Math.min(step, ms - done));
  }
}

// The exit: the loader is still in `ms` from now and out 20 ms later, and
// splash-finished follows once the 530 ms slide out has run.
async function exitsAfter(page, native, ms) {
  await advance(page, ms);
  assert.equal((await view(page)).loader, 'in');
  await advance(page, 20);
  assert.equal((await view(page)).loader, 'out');
  await advance(page, 530);
  await native.waitForCall('splash-finished');
}

test('introduction, loader, progress, hand-over, finished', async () => {
  const win = await splash();
  const { page, native } = win;
  await waitFor(async () => (await view(page)).version === 'v2.0.1', { message: 'app info shown' });
  let v = await view(page);
  assert.deepEqual([v.name, v.version, v.maker, v.title], ['Lumarion Bible App', 'v2.0.1', 'Lumarion Systems Limited', 'Loading…']);
  assert.equal(v.items, 'in,-,-,-,-');

  // Items come 120 ms apart.
  await page.clock.runFor(119);
  assert.equal((await view(page)).items, 'in,-,-,-,-');
  await page.clock.runFor(1);
  assert.equal((await view(page)).items, 'in,in,-,-,-');
  await advance(page, 360);
  assert.equal((await view(page)).items, 'in,in,in,in,in');

  // One slide and the hold later (1900 ms in all) the start-up is asked for.
  await advance(page, 1419, 20);
  await new Promise((r) => setTimeout(r, 100));
  assert.equal(native.callsTo('run-bootstrap').length, 0);
  await advance(page, 2);
  await native.waitForCall('run-bootstrap');
  v = await view(page);
  assert.equal(v.loaderHidden, 'false');
  assert.equal(v.loader, '-');

  // A report in the loader's first 30 ms is overwritten by its own reset.
  await native.emit('splash', 'splash-bootstrap-progress', { percent: 8, label: 'Loading preferences…' });
  assert.equal((await view(page)).label, 'Loading preferences…');
  await advance(page, 30);
  v = await view(page);
  assert.deepEqual([v.loader, v.bar, v.now, v.label], ['in', '0%', '0', 'Preparing…']);

  // Later reports are shown as they come, clamped to 0..100.
  const reports = [
    // payload, bar, aria value, label
    [{ percent: 42, label: 'Loading profiles…' }, '42%', '42', 'Loading profiles…'],
    [{ percent: 54.6 }, '54.6%', '55', 'Loading profiles…'],
    [{ percent: 150, label: '' }, '100%', '100', 'Loading profiles…'],
    [{ percent: 'abc', label: 'Still going' }, '0%', '0', 'Still going'],
    [{ percent: -5, label: null }, '0%', '0', 'Still going'],
    [null, '0%', '0', 'Still going'],
    [{ percent: '68', label: 'Loading scripture data…' }, '68%', '68', 'Loading scripture data…'],
  ];
  for (const [payload, bar, now, label] of reports) {
    await native.emit('splash', 'splash-bootstrap-progress', payload);
    v = await view(page);
    assert.deepEqual([v.bar, v.now, v.label], [bar, now, label], JSON.stringify(payload));
  }
  assert.equal(await page.evaluate(() => window.__lumarionListenerCount('splash-bootstrap-progress')), 1);

  // Start-up ends: Ready, the subscription ends, hold 380 ms, exit 520 ms, finished.
  await advance(page, 600);
  win.bootstrap.resolve(null);
  await waitFor(async () => (await view(page)).label === 'Ready');
  assert.equal(await page.evaluate(() => window.__lumarionListenerCount('splash-bootstrap-progress')), 0);
  await advance(page, 370);
  assert.equal((await view(page)).items, 'in,in,in,in,in');
  await advance(page, 20);
  v = await view(page);
  assert.deepEqual([v.items, v.loader], ['out,out,out,out,out', 'out']);
  await advance(page, 500);
  await new Promise((r) => setTimeout(r, 100));
  assert.equal(native.callsTo('splash-finished').length, 0);
  await advance(page, 30);
  await native.waitForCall('splash-finished');
  // Nothing else was asked of the native side.
  assert.deepEqual(native.calls.map((c) => c.channel), ['get-app-info', 'run-bootstrap', 'splash-finished']);
  await win.close();
});

test('a start-up that answers at once still waits for the loader to appear', async () => {
  const win = await splash({ answers: { 'run-bootstrap': null } });
  const { page, native } = win;
  await advance(page, 1900, 20);
  await native.waitForCall('run-bootstrap');
  await advance(page, 30);
  // The loader's reset overwrote Ready; the sequence waits out the slide (520)
  // and the hold (380) before the exit.
  assert.equal((await view(page)).label, 'Preparing…');
  await exitsAfter(page, native, 520 + 370);
  await win.close();
});

test('a failed start-up is shown, then the sequence still finishes', async () => {
  const cases = [
    // failure message, label
    ['Startup timed out', 'Starting (Startup timed out)…'],
    ['Startup was cancelled', 'Starting (Startup was cancelled)…'],
    ['', 'Starting…'],
  ];
  for (const [message, label] of cases) {
    const win = await splash();
    const { page, native } = win;
    await advance(page, 1900, 20);
    await native.waitForCall('run-bootstrap');
    await advance(page, 600);
    win.bootstrap.reject(message);
    await waitFor(async () => (await view(page)).label === label, { message: label });
    // A report that lands after the answer does not overwrite it.
    await native.emit('splash', 'splash-bootstrap-progress', { percent: 95, label: 'Finishing audio…' });
    const v = await view(page);
    assert.deepEqual([v.bar, v.now, v.label], ['100%', '100', label]);
    assert.ok(win.log.console.some((m) => m.type === 'error' && m.text.startsWith('Bootstrap failed:')));
    // 500 ms on the failure, then the 380 ms hold: the exit starts at 880 ms.
    await exitsAfter(page, native, 870);
    await win.close();
  }
});

test('get-app-info failing keeps the built-in texts; hidden items take no part', async () => {
  const hide = `document.addEventListener('DOMContentLoaded', () =>
    document.querySelector('.splash-powered-label').classList.add('d-none'));`;
  const win = await splash({ answers: { 'get-app-info': NativeSide.fail('hub busy') }, initScripts: [hide] });
  const { page } = win;
  const initFailed = () => win.log.console.some((m) => m.type === 'error' && m.text.startsWith('Splash init failed:'));
  await waitFor(async () => initFailed(), { message: 'the failure logged' });
  await advance(page, 360);
  let v = await view(page);
  assert.deepEqual([v.name, v.version, v.maker], ['Lumarion Bible App', 'v1.1.4', 'Lumarion Systems Limited']);
  // Four visible items: the fourth one (the maker) comes at 360 ms.
  assert.equal(v.items, 'in,in,in,-,in');
  await advance(page, 1900 - 360, 20);
  await win.native.waitForCall('run-bootstrap');
  win.bootstrap.resolve(null);
  await advance(page, 550 + 380 + 20, 20);
  v = await view(page);
  assert.equal(v.items, 'out,out,out,-,out');
  assert.ok(win.log.console.some((m) => m.type === 'error' && m.text.startsWith('Splash init failed:')));
  await win.close();
});

test('without the bridge: Ready at once, reset by the loader, exit, no finish', async () => {
  const win = await splash({ noShell: true });
  const { page } = win;
  await advance(page, 1900, 20);
  assert.equal((await view(page)).label, 'Ready');
  await advance(page, 30);
  assert.equal((await view(page)).label, 'Preparing…');
  await advance(page, 600 + 380 + 520, 20);
  const v = await view(page);
  assert.equal(v.items, 'out,out,out,out,out');
  assert.deepEqual(win.log.errors.map((e) => e.message).filter((m) => !/__LUMARION__|reading 'core'/.test(m)), []);
  await win.close();
});

test('the introduction waits for get-app-info, so the built-in version never shows', async () => {
  const info = held();
  const win = await splash({ answers: { 'get-app-info': info.reply } });
  const { page, native } = win;
  await native.waitForCall('get-app-info');
  await advance(page, 1500, 100);
  let v = await view(page);
  assert.deepEqual([v.items, v.version], ['-,-,-,-,-', 'v1.1.4'], 'nothing moves while the answer is out');
  info.resolve(INFO);
  await waitFor(async () => (await view(page)).items === 'in,-,-,-,-', { message: 'the introduction to start' });
  v = await view(page);
  assert.equal(v.version, 'v2.0.1', 'the first frame of the introduction has the real version');
  await win.close();
});

test('a get-app-info that never answers holds the introduction for two seconds at most', async () => {
  const win = await splash({ answers: { 'get-app-info': held().reply } });
  const { page, native } = win;
  await native.waitForCall('get-app-info');
  await advance(page, 1900, 100);
  await advance(page, 90, 10);
  assert.equal((await view(page)).items, '-,-,-,-,-');
  await advance(page, 20, 10);
  await waitFor(async () => (await view(page)).items === 'in,-,-,-,-', { message: 'the introduction to start' });
  assert.equal((await view(page)).version, 'v1.1.4');
  await win.close();
});
