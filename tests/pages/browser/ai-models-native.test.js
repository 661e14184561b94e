'use strict';
// The model panels over the real native side (lumarion-ipc) with the model
// files served from a loopback host: the start-up's automatic speech
// download runs to "ready" in the page, a file with the wrong digest ends in
// the error state, and the header's cancel stops a speech and an AI download
// at once (the native side has one cancel flag for both).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const { openPage, waitFor } = require('../harness/browser');
const { pageSuite } = require('../harness/suite');
const { NativeSide } = require('../harness/native');
const { startModelHost, bytes, sha256, whisperFile } = require('../harness/model-host');
const paths = require('../harness/paths');

const skip = paths.ipcTool ? false : 'lumarion-ipc is not built';
const DATA_DIR = 'com.lumarionsys.bibleapp2';

const suite = pageSuite({ skip });

// The splash asks for the operator window; the operator page then starts
// for real, which arms the automatic speech download.
async function startUp(native) {
  const splash = await openPage(suite.browser, { server: suite.server, native, label: 'splash', page: 'splash.html' });
  await native.waitForCall('run-bootstrap', { timeout: 20000 });
  const main = await openPage(suite.browser, { server: suite.server, native, label: 'main', page: 'index.html?bootstrap=1' });
  return { splash, main };
}

const text = (page, selector) => page.$eval(selector, (n) => n.textContent.trim());
const attr = (page, selector, name) => page.$eval(selector, (n, a) => n.getAttribute(a), name);

async function openModels(page) {
  await page.click('#tab-settings-btn');
  await page.click('#settings-ai-system-tab');
  await page.waitForSelector('#settings-ai-system.active.show');
  await page.click('#ais-advanced > summary');
}

test('the automatic speech download runs to ready; a file with the wrong digest ends in the error state', { skip }, async () => {
  const vad = bytes(4000, 1);
  const small = whisperFile();
  const medium = bytes(30000, 3);
  const host = await startModelHost({ silero: vad, 'small.en': small, 'medium.en-q5_0': medium }, { digests: { 'medium.en-q5_0': sha256(small) } });
  const native = new NativeSide({ useIpc: true, ipcEnv: host.env });
  try {
    const { splash, main } = await startUp(native);
    const page = main.page;
    await native.waitForCall('download-stt-model', { timeout: 20000 });
    await native.waitForCall('splash-finished', { timeout: 30000 });
    await openModels(page);
    const row = '#stt-models-list [data-model-id="small.en"]';
    await waitFor(async () => (await attr(page, row, 'data-state')) === 'active', { timeout: 30000, message: 'Whisper Small active' });
    assert.equal(await text(page, row + ' .ai-model-pill'), 'Active');
    assert.equal(await text(page, row + ' .ai-model-action'), 'Using');
    assert.deepEqual(await page.$$eval('#stt-active-model option', (o) => o.map((x) => x.textContent)), ['Whisper Small (English) — active']);
    await waitFor(async () => (await text(page, '#ais-speech-value')) === 'Ready on this computer', { timeout: 15000, message: 'the speech tile' });
    assert.equal(await text(page, '#ais-speech-detail'), 'Whisper Small. Works without internet.');
    assert.equal(await page.evaluate(() => window.AppState.sttModel), 'small.en');
    const installed = path.join(native.ipc.home, 'data', DATA_DIR, 'stt-models', 'ggml-small.en.bin');
    assert.ok(fs.readFileSync(installed).equals(small), 'the file in place is the one served');

    // Medium's file does not match its digest: the row returns, the reason is shown.
    const mediumRow = '#stt-models-list [data-model-id="medium.en-q5_0"]';
    await page.click(mediumRow + ' [data-model-action="download"]');
    await page.waitForSelector('.app-dialog', { timeout: 20000 });
    assert.equal(await text(page, '.app-dialog-message'),
      'Whisper Medium (English) could not be downloaded. Check the internet connection and try again.\n\nDownloaded file failed its integrity check.');
    assert.equal(await text(page, '#status-bar'), 'Downloaded file failed its integrity check.');
    assert.equal(await attr(page, mediumRow, 'data-state'), 'available');
    assert.equal(await page.$eval('#ai-models-download-banner', (n) => n.classList.contains('d-none')), true);
    await page.keyboard.press('Enter');
    assert.equal(fs.existsSync(path.join(native.ipc.home, 'data', DATA_DIR, 'stt-models', 'ggml-medium.en-q5_0.bin')), false);
    assert.deepEqual(main.log.errors, []);
    await splash.close();
    await main.close();
  } finally {
    await native.stop();
    await host.stop();
  }
});

test('the header cancel stops a running speech download and the AI download together', { skip }, async () => {
  const vad = bytes(4000, 4);
  const small = whisperFile();
  const part1 = bytes(80000, 6);
  const host = await startModelHost({
    silero: vad,
    'small.en': { body: small, stallAfter: 5000 },
    'qwen2.5-7b-instruct-1': { body: part1, stallAfter: 8000 },
    'qwen2.5-7b-instruct-2': bytes(100, 7),
  });
  const native = new NativeSide({ useIpc: true, ipcEnv: host.env });
  try {
    const { splash, main } = await startUp(native);
    const page = main.page;
    await native.waitForCall('splash-finished', { timeout: 30000 });
    await waitFor(() => host.requested.has('small.en'), { timeout: 20000, message: 'the speech download under way' });
    await page.waitForSelector('#ai-get-block:not(.d-none)');
    await page.click('#ai-get-btn');
    await page.click('#ai-get-btn');
    await waitFor(() => host.requested.has('qwen2.5-7b-instruct-1'), { timeout: 20000, message: 'the AI download under way' });
    assert.equal(await attr(page, '#ai-get-btn', 'data-state'), 'downloading');
    await page.click('#ai-get-cancel');
    await waitFor(async () => (await attr(page, '#ai-get-btn', 'data-state')) === 'idle', { timeout: 20000, message: 'the header back to idle' });
    await waitFor(async () => (await text(page, '#status-bar')) === 'Download cancelled for small.en.', { timeout: 20000, message: 'the speech download stopped' });
    await openModels(page);
    const sttRow = '#stt-models-list [data-model-id="small.en"]';
    await waitFor(async () => (await attr(page, sttRow, 'data-state')) === 'available', { timeout: 20000, message: 'the speech row stopped' });
    assert.equal(await attr(page, '#llm-models-list [data-model-id="qwen2.5-7b-instruct"]', 'data-state'), 'available');
    assert.equal(await page.$('.app-dialog'), null, 'the automatic download ends without a dialog');
    await splash.close();
    await main.close();
  } finally {
    await native.stop();
    await host.stop();
  }
});
