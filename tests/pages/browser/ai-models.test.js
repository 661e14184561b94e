'use strict';
// Settings → AI System and Audio input, the model panels, the download
// banner, the taskbar's engine chips and "Get AI assistant", on stand-in
// answers: downloads are held open by the test, progress is emitted by it,
// and the page's clock moves only when the test says so.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, waitFor } = require('../harness/browser');
const { pageSuite } = require('../harness/suite');
const { NativeSide, held } = require('../harness/native');
const { styles } = require('../fixtures/styles');
const { TAB_ANSWERS } = require('../fixtures/bible');

const suite = pageSuite();

const SMALL = 'small.en';
const MEDIUM = 'medium.en-q5_0';
const QWEN = 'qwen2.5-7b-instruct';
const QWEN_SIZE = 4683073632;

function sttList({ active = SMALL, installed = [] } = {}) {
  return {
    ok: true,
    activeModel: active,
    defaultModel: SMALL,
    engineReady: true,
    models: [
      { id: SMALL, label: 'Whisper Small (English)', sizeBytes: 487614201, installed: installed.includes(SMALL), sizeOnDisk: installed.includes(SMALL) ? 487614201 : 0, downloading: false, active: installed.includes(SMALL) && active === SMALL },
      { id: MEDIUM, label: 'Whisper Medium (English)', sizeBytes: 539225533, installed: installed.includes(MEDIUM), sizeOnDisk: installed.includes(MEDIUM) ? 539225533 : 0, downloading: false, active: installed.includes(MEDIUM) && active === MEDIUM },
    ],
  };
}

function llmList(installed = false) {
  return {
    ok: true,
    activeModel: QWEN,
    defaultModel: QWEN,
    models: [{ id: QWEN, label: 'Qwen 2.5 7B Instruct', sizeBytes: QWEN_SIZE, sizeOnDisk: installed ? QWEN_SIZE : 0, installed, downloading: false, active: installed, engine: 'llama-cpp' }],
  };
}

const LLM_MISSING = { ok: false, status: 'not_installed', model: QWEN, error: 'AI notes are optional. Download the model in Settings to turn them on.' };
const LLM_READY = { ok: true, status: 'ready', model: QWEN, engine: 'llama-cpp', message: 'Local AI notes ready. Every note is checked before it is shown.' };
const STT_MISSING = { ok: false, status: 'waiting_for_model', model: SMALL, error: "Speech model 'small.en' is not downloaded. Download it in Settings." };

// The Home tab's own start stands still (its suite is scripture-browser);
// a test may put members of its own on the object first (__homeStandIn).
const HOME_STILL = `(() => {
  const home = window.__homeStandIn || {};
  Object.defineProperty(home, 'initHome', { enumerable: true, get: () => () => Promise.resolve(), set: () => {} });
  Object.defineProperty(window, 'Home', { configurable: true, get: () => home, set: () => {} });
})();`;

// The operator page (not in start-up mode) on stand-in answers. `models`
// holds what the two list channels answer, changed by tests as files
// "arrive".
async function aiPage({ stored = {}, answers = {}, clock = false, stt = {}, llmInstalled = false, initScripts = [] } = {}) {
  const models = { stt: sttList(stt), llm: llmList(llmInstalled) };
  const native = new NativeSide({
    useIpc: false,
    answers: Object.assign(
      {
        'get-app-state': () => Object.assign({ sttProvider: 'local-whisper', sttModel: SMALL, llmProvider: 'local-llm', llmModel: QWEN, bookmarks: [] }, stored),
        'get-styles': () => styles(),
        'set-app-state': () => ({ ok: true }),
        'list-stt-models': () => models.stt,
        'list-llm-models': () => models.llm,
        'check-stt-health': () => STT_MISSING,
        'check-llm-health': () => (models.llm.models[0].installed ? LLM_READY : LLM_MISSING),
        'set-stt-model': ([arg]) => ({ ok: true, sttModel: arg.modelId }),
        'set-llm-model': () => ({ ok: true, llmModel: QWEN }),
        'cancel-llm-model-download': () => ({ ok: true }),
        'cancel-stt-model-download': () => ({ ok: true }),
        'download-stt-model': () => NativeSide.fail('Download failed (503)'),
      },
      TAB_ANSWERS,
      answers
    ),
  });
  const win = await openPage(suite.browser, { server: suite.server, native, label: 'main', page: 'index.html', clock, initScripts: [...initScripts, HOME_STILL] });
  return Object.assign(win, { native, models });
}

const text = (page, selector) => page.$eval(selector, (n) => n.textContent.trim());
const attr = (page, selector, name) => page.$eval(selector, (n, a) => n.getAttribute(a), name);
const hidden = (page, selector) => page.$eval(selector, (n) => n.classList.contains('d-none') || n.offsetParent === null);
const emitLlm = (native, payload) => native.emit('main', 'llm-model-download-progress', Object.assign({ modelId: QWEN, model: QWEN }, payload));
const emitStt = (native, payload) => native.emit('main', 'stt-model-download-progress', payload);
const savedStates = (native) => native.callsTo('set-app-state').map((c) => c.args[0]);

// With the page's clock paused, Bootstrap's tab switch waits for the clock
// to pass its fallback transition time.
async function openAiSystem(page, { clock = false } = {}) {
  await page.click('#tab-settings-btn');
  if (clock) await page.clock.runFor(400);
  await page.click('#settings-ai-system-tab');
  if (clock) await page.clock.runFor(400);
  await page.waitForSelector('#settings-ai-system.active.show');
}

async function runFor(page, ms) {
  await page.clock.runFor(ms);
}

test('the AI System pane is laid out: tiles, sections, the closed fold, the hidden engine block and the status line last', async () => {
  const { page, native, log, close } = await aiPage();
  try {
    await native.waitForCall('list-llm-models');
    await openAiSystem(page);
    const layout = await page.evaluate(() => {
      const body = document.querySelector('#ai-system-card .card-body');
      const section = (title) => Array.from(document.querySelectorAll('.ais-section')).find((s) => s.querySelector('.ais-section-title').textContent === title);
      const ids = (node) => Array.from(node.querySelectorAll('input[type=checkbox]')).map((i) => i.id);
      const label = (id) => document.querySelector('label[for="' + id + '"]').textContent;
      return {
        first: body.firstElementChild.id,
        last: body.lastElementChild.id,
        voice: ids(section('Voice')),
        assistant: ids(section('AI assistant')),
        foldOpen: document.getElementById('ais-advanced').open,
        foldHolds: ['ai-transcription-strictness', 'ai-offline-models-section'].every((id) => document.getElementById('ais-advanced').contains(document.getElementById(id))),
        hiddenHolds: ['ai-tts-enabled', 'ai-system-advanced', 'local-stt-port'].every((id) => document.getElementById('ais-hidden-holder').contains(document.getElementById(id))),
        labels: [label('audio-read-scripture-enabled'), label('ai-auto-projection'), label('ai-session-summary-enabled')],
        hint: document.getElementById('ai-auto-projection-hint').textContent,
        sttTitle: document.querySelector('#ai-models-stt-panel .ai-model-panel-title').textContent,
        llmPicker: document.querySelector('#ai-models-llm-panel .ai-llm-picker-block').classList.contains('d-none'),
        status: document.getElementById('ai-system-status').textContent,
      };
    });
    assert.deepEqual(layout.voice, ['audio-read-scripture-enabled', 'audio-voice-search-enabled', 'ai-follow-reading', 'ai-auto-projection', 'audio-show-recognition-panel']);
    assert.deepEqual(layout.assistant, ['ai-conversational', 'ai-notes-panel-enabled', 'ai-session-summary-enabled']);
    assert.equal(layout.first, 'ais-root');
    assert.equal(layout.last, 'ai-system-status-row');
    assert.equal(layout.foldOpen, false);
    assert.ok(layout.foldHolds && layout.hiddenHolds);
    assert.deepEqual(layout.labels, ['Find spoken scripture', 'Send to Live automatically', 'Write notes from voice']);
    assert.equal(layout.hint, 'When off, everything goes to Preview first. Press Enter to send it live.');
    assert.equal(layout.sttTitle, 'Speech model');
    assert.equal(layout.llmPicker, true);
    // The tiles: nothing on disk here.
    await waitFor(async () => (await text(page, '#ais-ai-get')) === 'Download (4.7 GB)', { message: 'the tile button' });
    assert.equal(await text(page, '#ais-speech-value'), 'Model not downloaded yet');
    assert.equal(await attr(page, '#ais-speech-dot', 'data-state'), 'missing');
    assert.equal(await text(page, '#ais-ai-detail'), 'Optional. Writes notes and answers questions on this computer.');
    // The AI health answer reached the status line, and the rows show sizes.
    await waitFor(async () => (await text(page, '#ai-system-status')) === LLM_MISSING.error, { message: 'the AI status line' });
    assert.equal(await page.evaluate(() => window.AppState.localLlmReady), false);
    await page.click('#ais-advanced > summary');
    assert.deepEqual(await page.$$eval('#stt-models-list .ai-model-size, #llm-models-list .ai-model-size', (n) => n.map((x) => x.textContent)), ['~488 MB', '~539 MB', '~4.7 GB']);
    assert.deepEqual(log.errors, []);
  } finally {
    await close();
  }
});

test('the switches store their keys at once; the older single voice flag turns both voice switches on', async () => {
  const { page, native, close } = await aiPage({ stored: { audioReadSearchEnabled: true, aiAutoProjection: false, aiTranscriptionStrictness: 70 } });
  try {
    await native.waitForCall('list-llm-models');
    const checked = () => page.evaluate(() => ['audio-read-scripture-enabled', 'audio-voice-search-enabled', 'ai-auto-projection', 'ai-notes-panel-enabled'].map((id) => document.getElementById(id).checked));
    await waitFor(async () => (await checked())[0] === true, { message: 'the switches from the stored state' });
    assert.deepEqual(await checked(), [true, true, false, true]);
    assert.equal(await text(page, '#ai-transcription-strictness-value'), '70%');

    await openAiSystem(page);
    // Turning off "Find spoken scripture" keeps the derived flag while voice searches stay on.
    await page.click('label[for="audio-read-scripture-enabled"]');
    await waitFor(() => savedStates(native).length >= 1, { message: 'a save' });
    let last = savedStates(native).pop();
    assert.deepEqual([last.audioReadScriptureEnabled, last.audioVoiceSearchEnabled, last.audioReadSearchEnabled], [false, true, true]);

    // Strictness from the keyboard down to 0 is stored as 0, every step saved.
    await page.click('#ais-advanced > summary');
    await page.focus('#ai-transcription-strictness');
    const before = savedStates(native).length;
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('Home');
    await waitFor(() => savedStates(native).length >= before + 2, { message: 'two saves' });
    const strictness = savedStates(native).slice(before).map((s) => s.aiTranscriptionStrictness);
    assert.deepEqual(strictness, [65, 0]);
    assert.equal(await text(page, '#ai-transcription-strictness-value'), '0%');

    // Sensitivity on the Audio input pane: each step stored.
    await page.click('#settings-audio-input-tab');
    await page.waitForSelector('#settings-audio-input.active.show');
    await page.focus('#audio-input-sensitivity');
    const mark = savedStates(native).length;
    await page.keyboard.press('End');
    await page.keyboard.press('ArrowLeft');
    await waitFor(() => savedStates(native).length >= mark + 2, { message: 'sensitivity saves' });
    assert.deepEqual(savedStates(native).slice(mark).map((s) => s.audioInputSensitivity), [250, 245]);
    assert.equal(await text(page, '#audio-input-sensitivity-value'), '245%');
  } finally {
    await close();
  }
});

// The AI panel's operations stood in for by a log: those of Home, and the
// two of the notes panel (CompiledNotes) that the switches call, each under
// the object that really defines it.
const HOME_LOG = `window.__home = [];
  window.__homeStandIn = {};
  for (const fn of ['switchAiPanelTab', 'showAiSearchColumn', 'syncCompiledNotesTabVisibility', 'updateAiSearchColumnVisibility', 'refreshSessionSummary']) {
    const log = (...args) => window.__home.push(args.length ? fn + ' ' + args.join(',') : fn);
    Object.defineProperty(window.__homeStandIn, fn, { enumerable: true, get: () => log, set: () => {} });
  }
  window.addEventListener('DOMContentLoaded', () => {
    for (const fn of ['ensurePanelVisible', 'renderNoteBody']) window.CompiledNotes[fn] = () => window.__home.push('CompiledNotes.' + fn);
  });`;

test('the notes switches lead the AI panel to its tabs', async () => {
  const { page, native, close } = await aiPage({ initScripts: [HOME_LOG] });
  try {
    await native.waitForCall('list-llm-models');
    await openAiSystem(page);
    const steps = async (label) => {
      await page.evaluate(() => { window.__home = []; });
      await page.click(label);
      return page.evaluate(() => window.__home);
    };
    assert.deepEqual(await steps('label[for="ai-notes-panel-enabled"]'), ['syncCompiledNotesTabVisibility', 'updateAiSearchColumnVisibility', 'switchAiPanelTab topic-searches']);
    assert.deepEqual(await steps('label[for="ai-notes-panel-enabled"]'), ['syncCompiledNotesTabVisibility', 'updateAiSearchColumnVisibility', 'showAiSearchColumn', 'switchAiPanelTab compiled-notes', 'CompiledNotes.ensurePanelVisible']);
    assert.deepEqual(await steps('label[for="ai-session-summary-enabled"]'), ['syncCompiledNotesTabVisibility', 'CompiledNotes.renderNoteBody', 'refreshSessionSummary', 'updateAiSearchColumnVisibility', 'showAiSearchColumn', 'switchAiPanelTab compiled-notes']);
    await waitFor(() => savedStates(native).some((st) => st.aiSessionSummaryEnabled === true), { message: 'the saved switch' });
    assert.equal(savedStates(native).pop().aiNotesPanelEnabled, true);
  } finally {
    await close();
  }
});

test('the engine view: the AI System pane shows the chips; Control+Shift+Escape there hides them, elsewhere does nothing', async () => {
  const { page, native, close } = await aiPage();
  try {
    await native.waitForCall('list-llm-models');
    const visible = () => page.$eval('#app-taskbar-ai-status', (n) => n.classList.contains('is-visible') && getComputedStyle(n).display !== 'none');
    assert.equal(await visible(), false);
    await openAiSystem(page);
    await waitFor(visible, { message: 'the chips' });
    assert.deepEqual(await page.$$eval('#app-taskbar-ai-status > button', (n) => n.map((b) => b.id)), ['ai-taskbar-stt-chip', 'ai-taskbar-llm-chip']);
    await waitFor(async () => (await attr(page, '#ai-taskbar-llm-chip', 'data-model-state')) === 'missing', { message: 'the AI chip state' });
    assert.equal(
      await attr(page, '#ai-taskbar-llm-chip', 'title'),
      'AI understanding (LLM): Local. Qwen 2.5 7B Instruct — Unavailable. Click for AI settings.'
    );
    await page.keyboard.press('Control+Shift+Escape');
    assert.equal(await visible(), false);
    await page.keyboard.press('Control+Shift+Escape');
    await waitFor(visible, { message: 'the chips again' });
    // On another pane the keys do nothing.
    await page.click('#settings-audio-input-tab');
    await page.waitForSelector('#settings-audio-input.active.show');
    await page.keyboard.press('Control+Shift+Escape');
    assert.equal(await visible(), true);
    // A chip leads back to the AI System pane.
    await page.click('#tab-home-btn');
    await page.click('#ai-taskbar-stt-chip');
    await page.waitForSelector('#settings-ai-system.active.show');
  } finally {
    await close();
  }
});

test('the automatic speech download starts once at start-up, without a dialog when it fails', async () => {
  const download = held();
  const { page, native, close } = await aiPage({ answers: { 'download-stt-model': download.reply } });
  try {
    const call = await native.waitForCall('download-stt-model');
    assert.deepEqual(call.args, [{ modelId: SMALL }]);
    await openAiSystem(page);
    await page.click('#ais-advanced > summary');
    const row = '#stt-models-list [data-model-id="small.en"]';
    await waitFor(async () => (await attr(page, row, 'data-state')) === 'downloading', { message: 'the row downloading' });
    assert.equal(await text(page, row + ' .ai-model-progress-label'), 'Starting download…');
    assert.equal(await text(page, '#ai-models-download-title'), 'Downloading Speech model…');
    await emitStt(native, { modelId: SMALL, model: SMALL, status: 'downloading', received: 100, total: 400, percent: 25 });
    assert.equal(await text(page, row + ' .ai-model-pill'), 'Downloading 25%');
    assert.equal(await text(page, '#ai-models-download-detail'), 'Whisper Small (English) — 25% complete');
    assert.equal(await attr(page, '#ai-taskbar-stt-chip', 'data-model-state'), 'downloading');
    await emitStt(native, { modelId: SMALL, model: SMALL, status: 'error', percent: 0, error: 'Download failed (503)' });
    download.reject('Download failed (503)');
    await waitFor(async () => (await text(page, '#stt-active-model-hint')) === 'Download failed (503)', { message: 'the failure in the hint' });
    assert.equal(await text(page, '#status-bar'), 'Download failed (503)');
    assert.equal(await attr(page, row, 'data-state'), 'available');
    assert.equal(await hidden(page, '#ai-models-download-banner'), true);
    assert.equal(await page.$('.app-dialog'), null, 'no dialog for the automatic download');
    // Refreshing the lists again does not start a second automatic download.
    await page.click('#ais-advanced > summary');
    await page.click('#ais-advanced > summary');
    await native.waitForCall('list-stt-models', { count: 4 });
    assert.equal(native.callsTo('download-stt-model').length, 1);

    // The operator's own download of Medium tells why it failed in the page's dialog.
    await page.click('#stt-models-list [data-model-id="medium.en-q5_0"] [data-model-action="download"]');
    await waitFor(() => native.callsTo('download-stt-model').length === 2, { message: 'the second download' });
    download.reject('Download failed (404)');
    await page.waitForSelector('.app-dialog');
    assert.equal(await text(page, '.app-dialog-message'),
      'Whisper Medium (English) could not be downloaded. Check the internet connection and try again.\n\nDownload failed (404)');
    // A message: one button, no second way to say the same.
    assert.deepEqual(await page.$$eval('.app-dialog button', (b) => b.map((x) => x.textContent)), ['OK']);
    await page.keyboard.press('Enter');
    await waitFor(async () => (await page.$('.app-dialog')) === null, { message: 'the message closed' });
  } finally {
    await close();
  }
});

test('the speech panel cancels its own download, by mouse or by keyboard, and says nothing in a dialog', async () => {
  const download = held();
  const { page, native, close } = await aiPage({ answers: { 'download-stt-model': download.reply } });
  try {
    await native.waitForCall('download-stt-model');
    await openAiSystem(page);
    await page.click('#ais-advanced > summary');
    const row = '#stt-models-list [data-model-id="small.en"]';
    const cancel = row + ' [data-model-action="cancel"]';
    await page.waitForSelector(cancel);
    assert.equal(await text(page, cancel), 'Cancel download');
    await page.click(cancel);
    await native.waitForCall('cancel-stt-model-download');
    await emitStt(native, { modelId: SMALL, model: SMALL, status: 'cancelled', percent: 0, error: 'Download cancelled for small.en.' });
    download.reject('Download cancelled for small.en.');
    await waitFor(async () => (await attr(page, row, 'data-state')) === 'available', { message: 'the row available again' });
    assert.equal(await page.$(cancel), null);
    assert.equal(await page.$('.app-dialog'), null, 'no dialog for a cancel asked for');

    // The operator's next download can start (nothing stays "already downloading"), and the keyboard cancels it.
    await page.click(row + ' [data-model-action="download"]');
    await waitFor(() => native.callsTo('download-stt-model').length === 2, { message: 'the second download' });
    await page.waitForSelector(cancel);
    await page.focus(cancel);
    await page.keyboard.press('Enter');
    await native.waitForCall('cancel-stt-model-download', { count: 2 });
    download.reject('Download cancelled for small.en.');
    await waitFor(async () => (await attr(page, row, 'data-state')) === 'available', { message: 'available after the second cancel' });
    assert.equal(await page.$('.app-dialog'), null);
  } finally {
    await close();
  }
});

test('nothing starts by itself with Medium chosen; choosing models in the picker', async () => {
  const { page, native, models, close } = await aiPage({ stored: { sttModel: MEDIUM }, stt: { active: MEDIUM, installed: [SMALL] } });
  try {
    await native.waitForCall('list-llm-models');
    await openAiSystem(page);
    await page.click('#ais-advanced > summary');
    await waitFor(async () => (await page.$$eval('#stt-active-model option', (o) => o.length)) === 1, { message: 'the picker' });
    assert.equal(native.callsTo('download-stt-model').length, 0);
    assert.deepEqual(await page.$$eval('#stt-active-model option', (o) => o.map((x) => x.textContent)), ['Whisper Small (English) — downloaded']);
    assert.equal(await text(page, '#stt-active-model-hint'), 'Whisper Small (English) is downloaded and ready for transcription.');
    // "Use" on the downloaded model: stored natively and in the app state.
    models.stt = sttList({ active: SMALL, installed: [SMALL] });
    await page.click('#stt-models-list [data-model-id="small.en"] [data-model-action="use"]');
    await native.waitForCall('set-stt-model');
    assert.deepEqual(native.callsTo('set-stt-model')[0].args, [{ modelId: SMALL }]);
    await waitFor(() => savedStates(native).some((s) => s.sttModel === SMALL), { message: 'the saved choice' });
    await waitFor(async () => (await text(page, '#stt-active-model option')) === 'Whisper Small (English) — active', { message: 'the picker after the choice' });
    assert.equal(await text(page, '#stt-models-list [data-model-id="small.en"] .ai-model-pill'), 'Active');
    // A model not on disk is refused with a message.
    await page.evaluate(() => window.SttModels.activateModel('medium.en-q5_0'));
    assert.equal(await text(page, '#status-bar'), 'Download Whisper Medium (English) before using it.');
    assert.equal(native.callsTo('set-stt-model').length, 1);
  } finally {
    await close();
  }
});

test('"Get AI assistant": two real clicks within 8 s, progress everywhere, ready, then hidden after 6 s', async () => {
  const download = held();
  const { page, native, models, close } = await aiPage({ clock: true, answers: { 'download-llm-model': download.reply } });
  try {
    await native.waitForCall('list-llm-models');
    await page.waitForSelector('#ai-get-block:not(.d-none)');
    assert.equal(await text(page, '#ai-get-btn .ai-get-label'), 'Get AI assistant');
    assert.equal(await text(page, '#ai-get-btn .ai-get-size'), '4.7 GB');
    // A click made by a script does nothing.
    await page.evaluate(() => document.getElementById('ai-get-btn').click());
    assert.equal(await attr(page, '#ai-get-btn', 'data-state'), 'idle');
    // One real click asks; 8 s later the question goes away.
    await page.click('#ai-get-btn');
    assert.equal(await text(page, '#ai-get-btn .ai-get-label'), 'Start 4.7 GB download?');
    assert.equal(await text(page, '#ai-get-btn .ai-get-size'), 'Click again');
    await runFor(page, 7900);
    assert.equal(await attr(page, '#ai-get-btn', 'data-state'), 'confirm');
    await runFor(page, 200);
    assert.equal(await attr(page, '#ai-get-btn', 'data-state'), 'idle');
    assert.equal(native.callsTo('download-llm-model').length, 0);
    // Two real clicks start it.
    await page.click('#ai-get-btn');
    await page.click('#ai-get-btn');
    await native.waitForCall('download-llm-model');
    assert.deepEqual(native.callsTo('download-llm-model')[0].args, [{ modelId: QWEN }]);
    assert.equal(await text(page, '#ai-get-btn .ai-get-label'), 'Starting download…');
    // Progress shows on the button, the AI row, the banner and the chip at once.
    await openAiSystem(page, { clock: true });
    await page.click('#ais-advanced > summary');
    await emitLlm(native, { status: 'downloading', received: 1405000000, total: QWEN_SIZE, percent: 30 });
    assert.equal(await text(page, '#ai-get-btn .ai-get-label'), 'Downloading AI assistant 30%');
    assert.equal(await text(page, '#ai-get-btn .ai-get-size'), '1.4 GB of 4.7 GB');
    assert.equal(await page.$eval('#ai-get-btn .ai-get-fill', (n) => n.style.width), '30%');
    assert.equal(await text(page, '#llm-models-list [data-model-id="qwen2.5-7b-instruct"] .ai-model-pill'), 'Downloading 30%');
    assert.equal(await text(page, '#ai-models-download-title'), 'Downloading Qwen 2.5 7B Instruct…');
    assert.equal(await attr(page, '#ai-taskbar-llm-chip', 'data-model-state'), 'downloading');
    assert.equal(await text(page, '#ai-taskbar-llm-chip .ai-taskbar-chip-percent'), '30%');
    assert.equal(await text(page, '#ais-ai-get'), 'Downloading 30%');
    assert.equal(await page.$eval('#ais-ai-get', (b) => b.disabled), true);
    // Done: ready, the health check runs, the chip and the row say Active.
    models.llm = llmList(true);
    await emitLlm(native, { status: 'complete', percent: 100, error: null });
    download.resolve({ ok: true, modelId: QWEN });
    assert.equal(await text(page, '#ai-get-btn .ai-get-label'), 'AI assistant ready');
    await native.waitForCall('check-llm-health', { count: 2 });
    await waitFor(async () => (await attr(page, '#ai-taskbar-llm-chip', 'data-model-state')) === 'ready', { message: 'the AI chip ready' });
    assert.equal(await text(page, '#llm-models-list [data-model-id="qwen2.5-7b-instruct"] .ai-model-pill'), 'Active');
    assert.match(await attr(page, '#ai-taskbar-llm-chip', 'title'), /Qwen 2\.5 7B Instruct — Active\./);
    await waitFor(async () => (await text(page, '#ai-system-status')) === LLM_READY.message, { message: 'the AI status line' });
    assert.equal(await page.evaluate(() => window.AppState.localLlmReady), true);
    assert.equal(await hidden(page, '#ai-get-block'), false);
    await runFor(page, 6000);
    assert.equal(await hidden(page, '#ai-get-block'), true);
  } finally {
    await close();
  }
});

test('"already downloading" leaves the button busy; other failures show the error state; cancel ends both panels\' downloads', async () => {
  const stt = held();
  const llm = held();
  const { page, native, close } = await aiPage({ answers: { 'download-stt-model': stt.reply, 'download-llm-model': llm.reply } });
  try {
    await native.waitForCall('download-stt-model'); // the automatic speech download
    await page.waitForSelector('#ai-get-block:not(.d-none)');
    await page.click('#ai-get-btn');
    await page.click('#ai-get-btn');
    await native.waitForCall('download-llm-model');
    llm.reject('The AI assistant is already downloading.');
    await waitFor(() => native.callsTo('list-llm-models').length >= 3, { message: 'the model read again' });
    assert.equal(await attr(page, '#ai-get-btn', 'data-state'), 'downloading');
    assert.equal(await text(page, '#ai-get-btn .ai-get-label'), 'Starting download…');
    // Clicks while busy are ignored.
    await page.click('#ai-get-btn');
    assert.equal(native.callsTo('download-llm-model').length, 1);

    // The × asks the native side to cancel; its flag stops both kinds.
    await page.click('#ai-get-cancel');
    await native.waitForCall('cancel-llm-model-download');
    await emitStt(native, { modelId: SMALL, model: SMALL, status: 'cancelled', percent: 0, error: 'Download cancelled for small.en.' });
    await emitLlm(native, { status: 'cancelled', percent: 0, error: 'Download cancelled for qwen2.5-7b-instruct.' });
    stt.reject('Download cancelled for small.en.');
    assert.equal(await attr(page, '#ai-get-btn', 'data-state'), 'idle');
    await openAiSystem(page);
    await page.click('#ais-advanced > summary');
    await waitFor(async () => (await attr(page, '#stt-models-list [data-model-id="small.en"]', 'data-state')) === 'available', { message: 'the speech row' });
    assert.equal(await attr(page, '#llm-models-list [data-model-id="qwen2.5-7b-instruct"]', 'data-state'), 'available');
    assert.equal(await hidden(page, '#ai-models-download-banner'), true);
    assert.equal(await page.$('.app-dialog'), null);

    // A failure with its own message, with no event before it: the error state.
    await page.click('#ai-get-btn');
    await page.click('#ai-get-btn');
    await native.waitForCall('download-llm-model', { count: 2 });
    llm.reject('Download failed (500)');
    await waitFor(async () => (await attr(page, '#ai-get-btn', 'data-state')) === 'error', { message: 'the error state' });
    assert.equal(await text(page, '#ai-get-btn .ai-get-label'), 'Download failed. Try again');
    assert.equal(await attr(page, '#ai-get-btn', 'title'), 'Download failed (500)');
    assert.equal(await text(page, '#status-bar'), 'Download failed (500)');
  } finally {
    await close();
  }
});

test('a loading engine creeps towards 92 % in 500 ms ticks and jumps to 100 % when ready', async () => {
  const health = held();
  const { page, native, close } = await aiPage({ clock: true, llmInstalled: true, answers: { 'check-llm-health': health.reply } });
  try {
    // Start-up asks the AI engine and waits for it.
    await native.waitForCall('check-llm-health');
    const chip = '#ai-taskbar-llm-chip';
    await waitFor(async () => (await attr(page, chip, 'data-model-state')) === 'loading', { message: 'the AI chip loading' });
    assert.equal(await text(page, chip + ' .ai-taskbar-chip-percent'), '…');
    await runFor(page, 12500);
    assert.equal(await text(page, chip + ' .ai-taskbar-chip-percent'), '46%');
    assert.match(await attr(page, chip, 'title'), /— Loading 46%\./);
    await runFor(page, 500);
    assert.equal(await text(page, chip + ' .ai-taskbar-chip-percent'), '48%');
    await runFor(page, 60000);
    assert.equal(await text(page, chip + ' .ai-taskbar-chip-percent'), '92%');
    health.resolve(LLM_READY);
    await waitFor(async () => (await attr(page, chip, 'data-model-state')) === 'ready', { message: 'the AI chip ready' });
    assert.equal(await page.evaluate(() => window.AiModelsSummary.getEngineProgress('llm').percent), 100);
    assert.equal(await hidden(page, chip + ' .ai-taskbar-chip-progress'), true);
  } finally {
    await close();
  }
});
