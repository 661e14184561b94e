'use strict';
// The start-up road with the real native side (lumarion-ipc: the app's setup
// and dispatcher on the headless shell) behind both pages: the splash asks
// for the operator window, the operator page (opened here when the native
// side has opened `main`) initialises and reports, the native side forwards
// its progress to the splash and ends the splash's wait, and the splash
// hands over. Also the failures only the native side produces.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, waitFor } = require('../harness/browser');
const { pageSuite } = require('../harness/suite');
const { NativeSide } = require('../harness/native');
const paths = require('../harness/paths');

const skip = paths.ipcTool ? false : 'lumarion-ipc is not built';
const suite = pageSuite({ skip });

const splashLabel = (page) => page.evaluate(() => document.getElementById('splash-loader-label').textContent);

// Records every progress report the splash page is shown, as "percent label".
const RECORD_PROGRESS = `window.__progress = [];
  document.addEventListener('DOMContentLoaded', () => {
    window.api && window.api.onBootstrapProgress((p) => window.__progress.push(p.percent + ' ' + p.label));
  });`;

async function startUp(native, { mainScripts = [] } = {}) {
  const splash = await openPage(suite.browser, { server: suite.server, native, label: 'splash', page: 'splash.html', initScripts: [RECORD_PROGRESS] });
  await native.waitForCall('run-bootstrap', { timeout: 15000 });
  const main = await openPage(suite.browser, { server: suite.server, native, label: 'main', page: 'index.html?bootstrap=1', initScripts: mainScripts });
  return { splash, main };
}

test('splash and operator page over the real dispatcher', { skip }, async () => {
  const native = new NativeSide({ useIpc: true });
  try {
    const { splash, main } = await startUp(native);
    await native.waitForCall('splash-finished', { timeout: 20000 });
    assert.equal(await splashLabel(splash.page), 'Ready');
    // The progress the operator page sent reached the splash page through
    // the native side. Each report is its own request there, so they may
    // arrive in another order than sent.
    const shown = await splash.page.evaluate(() => window.__progress);
    const byPercent = (a, b) => parseFloat(a) - parseFloat(b);
    assert.deepEqual(shown.slice().sort(byPercent), ['8 Loading preferences…', '18 Applying settings…', '42 Loading profiles…', '54 Preparing Bibles…',
      '68 Loading scripture data…', '80 Starting audio…', '82 Applying theme…', '84 Checking speech engine…',
      '90 Checking AI engine…', '95 Finishing audio…', '100 Ready']);
    assert.deepEqual(native.callsTo('bootstrap-complete').map((c) => c.window), ['main']);
    // The operator page read the real stored state and styles.
    const state = await main.page.evaluate(() => ({ history: window.AppState.history, accent: document.documentElement.style.getPropertyValue('--ui-accent') }));
    assert.deepEqual(state, { history: [], accent: 'rgba(201, 162, 39, 1)' });
    // The app's name and version came from the native side.
    assert.equal(await splash.page.evaluate(() => document.getElementById('splash-name').textContent), 'Lumarion Bible App');
    assert.match(await splash.page.evaluate(() => document.getElementById('splash-version').textContent), /^v\d+\.\d+\.\d+$/);
    assert.deepEqual(splash.log.errors.concat(main.log.errors), []);
    await splash.close();
    await main.close();
  } finally {
    await native.stop();
  }
});

test('a stage failing on the operator page ends the splash wait with its message', { skip }, async () => {
  const native = new NativeSide({ useIpc: true });
  // The page's own js/home adds its members to this object; the failing
  // start stays in place.
  const failingHome = `window.Home = {};
    Object.defineProperty(window.Home, 'initHome', {
      enumerable: true, get: () => () => Promise.reject(new Error('Unknown translation: eng_gone')), set: () => {},
    });`;
  try {
    const { splash, main } = await startUp(native, { mainScripts: [failingHome] });
    await waitFor(async () => (await splashLabel(splash.page)) === 'Starting (Unknown translation: eng_gone)…', {
      timeout: 15000, message: 'the failure on the splash',
    });
    await native.waitForCall('splash-finished', { timeout: 20000 });
    assert.deepEqual(native.callsTo('bootstrap-failed').map((c) => c.args), [['Unknown translation: eng_gone']]);
    await splash.close();
    await main.close();
  } finally {
    await native.stop();
  }
});

test('an operator page that never reports: "Startup timed out" on the splash', { skip }, async () => {
  // The native wait (120 s) shortened a hundredfold.
  const native = new NativeSide({ useIpc: true, ipcEnv: { LUMARION_TIME_SCALE: '100' } });
  try {
    const splash = await openPage(suite.browser, { server: suite.server, native, label: 'splash', page: 'splash.html' });
    await waitFor(async () => (await splashLabel(splash.page)) === 'Starting (Startup timed out)…', {
      timeout: 15000, message: 'the time-out on the splash',
    });
    await native.waitForCall('splash-finished', { timeout: 10000 });
    await splash.close();
  } finally {
    await native.stop();
  }
});
