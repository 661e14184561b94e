'use strict';
// What most page suites share: one page server and one browser for the whole
// suite (started before its first case, stopped after its last), and the
// wait for the operator page's start-up to end.
const test = require('node:test');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { launchBrowser, waitFor } = require('./browser');
const { startPageServer } = require('./page-server');

// suite.browser and suite.server are there once the suite's cases run.
// `skip`: the suite's cases are skipped (a tool is not built), so nothing is
// started. `images` ({ name: file }): copies of those files in a folder of
// their own (suite.imageRoot, removed after) that the page server serves as
// `/__asset__/` images.
function pageSuite({ skip = false, images } = {}) {
  const suite = { browser: null, server: null, imageRoot: null };
  test.before(async () => {
    if (skip) return;
    if (images) {
      suite.imageRoot = fs.mkdtempSync(path.join(os.tmpdir(), 'lumarion-images-'));
      for (const [name, file] of Object.entries(images)) fs.copyFileSync(file, path.join(suite.imageRoot, name));
    }
    suite.server = await startPageServer({ imageRoot: suite.imageRoot });
    suite.browser = await launchBrowser();
  });
  test.after(async () => {
    if (suite.browser) await suite.browser.close();
    if (suite.server) await suite.server.stop();
    if (suite.imageRoot) fs.rmSync(suite.imageRoot, { recursive: true, force: true });
  });
  return suite;
}

// A guard against a start-up that hangs, not an expectation of speed: one
// start-up takes 3-9 s on 2 busy cores.
const START_UP_LIMIT = 60000;

// Start-up has ended once the divider has started (the last region before
// the engine checks) and the status line says "Ready", which start-up writes
// after them. `also` (a function run in the page) adds what a suite needs.
function waitForStartUp(page, { also } = {}) {
  const check = also
    ? () => page.evaluate(`(${ENDED})() && (${also})()`)
    : () => page.evaluate(`(${ENDED})()`);
  return waitFor(check, { timeout: START_UP_LIMIT, interval: 50, message: 'start-up' });
}

const ENDED = String(() => document.documentElement.style.getPropertyValue('--left-panel-width') !== '' &&
  document.getElementById('status-bar').textContent === 'Ready');

module.exports = { pageSuite, waitForStartUp, START_UP_LIMIT };
