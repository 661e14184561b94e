'use strict';
// The operator page's start-up, its output subscriptions and clears (with
// the outro and the latest-draw-wins rule), and the in-page dialogs.
//
// The regions of later pages are stood in for by small objects that log
// each call through the same channel log as the page's own requests, so one
// timeline shows progress reports and region calls in their real order.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, waitFor } = require('../harness/browser');
const { pageSuite } = require('../harness/suite');
const { NativeSide } = require('../harness/native');
const { styles } = require('../fixtures/styles');

const suite = pageSuite();

const REGIONS = {
  Settings: ['initSettings', 'populateStyleForm', 'refreshSttHealthStatus', 'refreshLlmHealthStatus'],
  Contact: ['initContact'],
  Profiles: ['initProfiles'],
  Bibles: ['initBibles'],
  Home: ['initHome'],
  AudioInput: ['initAudio', 'finishAudioStartup'],
  Help: ['initHelp'],
  About: ['initAbout'],
  Shortcuts: ['bindGlobalShortcuts', 'performClearScreen', 'performClearLive'],
  PanelResizer: ['initPanelResizer'],
  AiModelsSummary: ['refresh'],
};

// behaviour: { 'Home.initHome': { reject: 'message' } | { throw: 'message' } | { hang: true } }, omit: ['AudioInput']
function regionsScript({ behaviour = {}, omit = [] } = {}) {
  return `(() => {
    const REGIONS = ${JSON.stringify(REGIONS)};
    const behaviour = ${JSON.stringify(behaviour)};
    const omit = ${JSON.stringify(omit)};
    const summary = (v) => v === undefined ? 'undefined' : JSON.stringify(v, (k, x) => (k === 'styles' || k === 'ui' ? '[styles]' : x));
    for (const [obj, fns] of Object.entries(REGIONS)) {
      if (omit.includes(obj)) continue;
      // The page's own script of that region, once it exists, assigns its
      // object and its members too: the stand-ins stay in place.
      const stub = {};
      Object.defineProperty(window, obj, { configurable: true, get: () => stub, set: () => {} });
      for (const fn of fns) {
        const name = obj + '.' + fn;
        const standIn = (...args) => {
          window.__lumarionTestInvoke('ipc', { channel: 'test-region', args: [name, args.map(summary)] });
          const b = behaviour[name] || {};
          if (b.throw) throw new Error(b.throw);
          if (b.reject !== undefined) return Promise.reject(new Error(b.reject));
          if (b.hang) return new Promise(() => {});
          return Promise.resolve();
        };
        Object.defineProperty(stub, fn, { enumerable: true, get: () => standIn, set: () => {} });
      }
    }
  })();`;
}

function nativeSide(extra = {}) {
  return new NativeSide({
    useIpc: false,
    answers: Object.assign(
      {
        'get-app-state': () => ({ translationId: 'eng_kjv', history: [{ bookId: 'JHN' }], bookmarks: 'not a list' }),
        'get-styles': () => styles(),
        'test-region': null,
        'bootstrap-progress': null,
        'bootstrap-complete': null,
        'bootstrap-failed': null,
      },
      extra
    ),
  });
}

// Marks the status line before the page's start-up runs, so a test can see
// that start-up mode leaves it alone (its first text is "Ready" as well).
const MARK_STATUS = `document.addEventListener('DOMContentLoaded', () => {
  document.getElementById('status-bar').textContent = 'Starting…';
});`;

async function operatorPage({ bootstrap = false, behaviour, omit, answers, noShell = false, regions = true } = {}) {
  const native = nativeSide(answers);
  const initScripts = regions ? [regionsScript({ behaviour, omit })] : [];
  if (bootstrap) initScripts.push(MARK_STATUS);
  const win = await openPage(suite.browser, {
    server: suite.server, native, label: 'main', page: bootstrap ? 'index.html?bootstrap=1' : 'index.html', initScripts, noShell,
  });
  return Object.assign(win, { native });
}

// The page's start-up as one list: "8 Loading preferences…", "Home.initHome", "complete".
function timeline(native) {
  return native.calls
    .map((c) => {
      if (c.channel === 'bootstrap-progress') return `${c.args[0].percent} ${c.args[0].label}`;
      if (c.channel === 'test-region') return c.args[0];
      if (c.channel === 'bootstrap-complete') return 'complete';
      if (c.channel === 'bootstrap-failed') return `failed: ${c.args[0]}`;
      return null;
    })
    .filter(Boolean);
}

const FULL_START = [
  '8 Loading preferences…',
  '18 Applying settings…',
  'Settings.initSettings',
  'Contact.initContact',
  '42 Loading profiles…',
  'Profiles.initProfiles',
  '54 Preparing Bibles…',
  'Bibles.initBibles',
  '68 Loading scripture data…',
  'Home.initHome',
  '80 Starting audio…',
  'AudioInput.initAudio',
  '82 Applying theme…',
  'Help.initHelp',
  'About.initAbout',
  'Shortcuts.bindGlobalShortcuts',
  'PanelResizer.initPanelResizer',
  '84 Checking speech engine…',
  'Settings.refreshSttHealthStatus',
  '90 Checking AI engine…',
  'Settings.refreshLlmHealthStatus',
  'AiModelsSummary.refresh',
  '95 Finishing audio…',
  'AudioInput.finishAudioStartup',
  '100 Ready',
  'complete',
];

test('start-up mode: every stage in order, reported, then bootstrap-complete', async () => {
  const win = await operatorPage({ bootstrap: true, behaviour: { 'Contact.initContact': { hang: true } } });
  await win.native.waitForCall('bootstrap-complete');
  assert.deepEqual(timeline(win.native), FULL_START);
  const state = await win.page.evaluate(() => ({ history: window.AppState.history, bookmarks: window.AppState.bookmarks }));
  assert.deepEqual(state, { history: [{ bookId: 'JHN' }], bookmarks: [] });
  // The regions got the stored state, the styles and the start-up flag.
  const settings = win.native.callsTo('test-region').find((c) => c.args[0] === 'Settings.initSettings').args[1];
  assert.equal(JSON.parse(settings[0]).translationId, 'eng_kjv');
  assert.deepEqual(JSON.parse(settings[2]), { bootstrap: true });
  // The state and the styles were asked for together, before anything else
  // of start-up (the AI model scripts read their models as the page loads).
  const atLoad = ['check-stt-health', 'list-llm-models'];
  const startCalls = win.native.calls.filter((c) => !atLoad.includes(c.channel));
  assert.deepEqual(startCalls.slice(0, 3).map((c) => c.channel).sort(), ['bootstrap-progress', 'get-app-state', 'get-styles']);
  assert.equal(await win.page.evaluate(() => document.getElementById('status-bar').textContent), 'Starting…');
  await win.close();
});

test('a failing stage stops start-up there and reports its message', async () => {
  const cases = [
    // behaviour, last entries of the timeline
    [{ 'Home.initHome': { reject: 'Bible database not found at /x/bible.db' } },
      ['68 Loading scripture data…', 'Home.initHome', 'failed: Bible database not found at /x/bible.db']],
    [{ 'Profiles.initProfiles': { throw: 'Profile list unreadable' } },
      ['42 Loading profiles…', 'Profiles.initProfiles', 'failed: Profile list unreadable']],
    [{ 'Bibles.initBibles': { reject: '' } }, ['54 Preparing Bibles…', 'Bibles.initBibles', 'failed: Startup failed']],
    [{ 'AiModelsSummary.refresh': { reject: 'models unreadable' } },
      ['Settings.refreshLlmHealthStatus', 'AiModelsSummary.refresh', 'failed: models unreadable']],
  ];
  for (const [behaviour, tail] of cases) {
    const win = await operatorPage({ bootstrap: true, behaviour });
    await win.native.waitForCall('bootstrap-failed');
    await new Promise((r) => setTimeout(r, 150));
    const t = timeline(win.native);
    assert.deepEqual(t.slice(-tail.length), tail, JSON.stringify(behaviour));
    assert.equal(win.native.callsTo('bootstrap-complete').length, 0);
    if (behaviour['Home.initHome']) {
      // no subscriptions of the later stage were made
      const listeners = await win.page.evaluate(() => ['update-preview', 'styles-changed', 'clear-output'].map(window.__lumarionListenerCount));
      assert.deepEqual(listeners, [0, 0, 0]);
    }
    await win.close();
  }

  // get-app-state itself failing fails the first stage with the native text.
  const win = await operatorPage({ bootstrap: true, answers: { 'get-app-state': NativeSide.fail('config.json is not valid JSON') } });
  await win.native.waitForCall('bootstrap-failed');
  assert.deepEqual(timeline(win.native), ['8 Loading preferences…', 'failed: config.json is not valid JSON']);
  await win.close();
});

test('the guarded checks only warn; missing regions are skipped', async () => {
  let win = await operatorPage({
    bootstrap: true,
    behaviour: {
      'Settings.refreshSttHealthStatus': { reject: 'no model' },
      'Settings.refreshLlmHealthStatus': { throw: 'no helper' },
      'AudioInput.finishAudioStartup': { reject: 'no microphone' },
    },
  });
  await win.native.waitForCall('bootstrap-complete');
  assert.deepEqual(timeline(win.native), FULL_START);
  const warnings = win.log.console.filter((m) => m.type === 'error').map((m) => m.text.split(' ').slice(0, 3).join(' '));
  for (const w of ['STT startup failed:', 'LLM startup failed:', 'Audio startup failed:']) {
    assert.ok(warnings.some((x) => x.startsWith(w)), `${w} in ${JSON.stringify(warnings)}`);
  }
  await win.close();

  win = await operatorPage({ bootstrap: true, omit: ['AudioInput', 'AiModelsSummary', 'About', 'PanelResizer'] });
  await win.native.waitForCall('bootstrap-complete');
  const t = timeline(win.native);
  assert.ok(!t.some((x) => /^(AudioInput|AiModelsSummary|About|PanelResizer)\./.test(x)));
  assert.equal(t[t.length - 1], 'complete');
  assert.deepEqual(win.log.errors, []);
  await win.close();

  // The bare page of this build: no stand-ins, so the regions this build
  // has (the Home, Bibles, Contact us and About tabs) start for real on a
  // one-verse Bible and an unreachable catalogue and hub.
  win = await operatorPage({
    bootstrap: true,
    regions: false,
    answers: {
      'get-translations': [{ id: 'eng_kjv', englishName: 'King James Version', shortName: 'KJV', source: 'built-in' }],
      'get-books': [{ id: 'JHN', commonName: 'John', order: 43, numberOfChapters: 21 }],
      'get-chapter': [{ verse: 1, text: 'In the beginning was the Word', bookName: 'John', chapterNumber: 1 }],
      'set-app-state': null,
      'get-bibles-overview': { builtin: [], installed: [] },
      'get-remote-bible-catalog': { configured: true, online: false, items: [], message: 'offline' },
      'hub-contact-purposes': { success: false },
      'get-app-info': { version: '0.0.0' },
    },
  });
  await win.native.waitForCall('bootstrap-complete');
  assert.equal(timeline(win.native).filter((x) => /^\d/.test(x)).length, 11);
  assert.deepEqual(win.log.errors, []);
  await win.close();
});

test('outside start-up mode: nothing reported, the outcome on the status line', async () => {
  let win = await operatorPage();
  await waitFor(async () => (await win.page.evaluate(() => document.getElementById('status-bar').textContent)) === 'Ready');
  assert.equal(win.native.callsTo('bootstrap-progress').length, 0);
  assert.equal(win.native.callsTo('bootstrap-complete').length, 0);
  const refreshes = win.native.callsTo('test-region').filter((c) => c.args[0] === 'AiModelsSummary.refresh').length;
  assert.equal(refreshes, 2);
  await win.close();

  win = await operatorPage({ behaviour: { 'Home.initHome': { reject: 'Unknown translation: eng_x' } } });
  await waitFor(async () => (await win.page.evaluate(() => document.getElementById('status-bar').textContent)) === 'Error: Unknown translation: eng_x');
  assert.equal(win.native.callsTo('bootstrap-failed').length, 0);
  await win.close();

  // Without the shell's interface there is no bridge.
  win = await operatorPage({ noShell: true });
  await waitFor(async () => (await win.page.evaluate(() => document.getElementById('status-bar').textContent)) === 'Error: preload bridge missing');
  await win.close();
  win = await operatorPage({ noShell: true, bootstrap: true });
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(await win.page.evaluate(() => document.getElementById('status-bar').textContent), 'Starting…');
  await win.close();
});

test('output events: payload fields, restyle, clears with the outro, latest draw wins', async () => {
  const win = await operatorPage({ bootstrap: false });
  await waitFor(async () => (await win.page.evaluate(() => document.getElementById('status-bar').textContent)) === 'Ready');
  const page = win.page;
  const emit = (event, payload) => win.native.emit('main', event, payload);
  const frames = () =>
    page.evaluate(() => ({
      preview: document.getElementById('preview-ref').textContent + '|' + document.getElementById('preview-text').textContent,
      live: document.getElementById('live-ref').textContent + '|' + document.getElementById('live-text').textContent,
      previewPayload: window.AppState.previewPayload && window.AppState.previewPayload.text,
      livePayload: window.AppState.livePayload && window.AppState.livePayload.text,
    }));
  // Draws on the operator page belong to the verse action; here the test draws.
  const drawBoth = (text) =>
    page.evaluate((t) => {
      const p = { reference: 'John 3:16', text: t };
      window.Renderer.renderVerseInstant(document.getElementById('preview-ref'), document.getElementById('preview-text'), p, window.__styles);
      window.Renderer.renderVerseInstant(document.getElementById('live-ref'), document.getElementById('live-text'), p, window.__styles);
    }, text);
  await page.evaluate((s) => (window.__styles = s), styles({ transitions: { outro: 'none' } }));

  await emit('update-preview', { text: 'in preview' });
  await emit('update-live', { text: 'is live' });
  let f = await frames();
  assert.equal(f.previewPayload, 'in preview');
  assert.equal(f.livePayload, 'is live');

  // styles-changed: state, frame aspect, redraw of both payloads, the style form.
  const changed = styles({ output: { width: 1280, height: 1024 }, ui: { showLayoutGuides: true } });
  await emit('styles-changed', changed);
  const restyled = await page.evaluate(() => ({
    aspect: document.documentElement.style.getPropertyValue('--output-aspect'),
    guides: document.getElementById('preview-frame').classList.contains('show-layout-guides'),
    liveGuides: document.getElementById('live-frame').classList.contains('show-layout-guides'),
    stateWidth: window.AppState.styles.output.width,
    accent: document.documentElement.style.getPropertyValue('--ui-accent'),
  }));
  assert.deepEqual(restyled, { aspect: '1280 / 1024', guides: true, liveGuides: false, stateWidth: 1280, accent: 'rgba(201, 162, 39, 1)' });
  f = await frames();
  assert.equal(f.preview, '|in preview');
  assert.equal(f.live, '|is live');
  assert.ok(win.native.callsTo('test-region').some((c) => c.args[0] === 'Settings.populateStyleForm'));

  // clear-output empties both frames (outro "none": at once) and both payloads.
  await emit('clear-output', { styles: styles({ transitions: { outro: 'none' } }) });
  await waitFor(async () => (await frames()).live === '|Nothing live yet');
  f = await frames();
  assert.deepEqual(f, { preview: '|Select a verse to preview', live: '|Nothing live yet', previewPayload: null, livePayload: null });

  // clear-live-output is instant, whatever the outro.
  await drawBoth('verse one');
  await emit('clear-live-output', { styles: styles({ transitions: { outro: 'slide-up', durationMs: 5000 } }) });
  f = await frames();
  assert.equal(f.live, '|Nothing live yet');
  assert.equal(f.preview, 'John 3:16|verse one');

  // A preview clear plays the outro on both boxes, then empties the pane.
  await drawBoth('verse two');
  await emit('clear-preview-output', { styles: styles({ transitions: { outro: 'slide-left', durationMs: 300 } }) });
  const during = await page.evaluate(() =>
    ['preview-ref', 'preview-text'].map((id) => document.getElementById(id).className + ' ' + document.getElementById(id).style.animationDuration)
  );
  assert.deepEqual(during, ['output-ref verse-animating verse-anim-slide-left-out 300ms', 'output-text verse-animating verse-anim-slide-left-out 300ms']);
  await waitFor(async () => (await frames()).preview === '|Select a verse to preview', { message: 'preview cleared after the outro' });
  assert.equal(await page.evaluate(() => document.getElementById('preview-text').className), 'output-text');

  // A new verse drawn during the outro stays: the clear yields.
  await drawBoth('verse three');
  await emit('clear-preview-output', { styles: styles({ transitions: { outro: 'fade', durationMs: 400 } }) });
  await new Promise((r) => setTimeout(r, 100));
  await drawBoth('verse four');
  await new Promise((r) => setTimeout(r, 600));
  f = await frames();
  assert.equal(f.preview, 'John 3:16|verse four');
  assert.equal(await page.evaluate(() => document.getElementById('preview-text').classList.contains('verse-animating')), false);

  // A pane that shows only its placeholder clears at once; so does outro "none".
  await emit('clear-preview-output', { styles: styles({ transitions: { outro: 'none' } }) });
  assert.equal((await frames()).preview, '|Select a verse to preview');
  await emit('clear-preview-output', { styles: styles({ transitions: { outro: 'slide-up', durationMs: 5000 } }) });
  assert.equal((await frames()).preview, '|Select a verse to preview');
  assert.equal(await page.evaluate(() => document.getElementById('preview-text').classList.contains('verse-animating')), false);
  assert.deepEqual(win.log.errors, []);
  await win.close();
});

test('an outro type without keyframes clears after durationMs + 80 ms; a missing type is a fade', async () => {
  const native = nativeSide();
  const win = await openPage(suite.browser, { server: suite.server, native, label: 'main', page: 'index.html', clock: true, initScripts: [regionsScript()] });
  const page = win.page;
  await page.clock.runFor(50);
  const preview = () => page.evaluate(() => document.getElementById('preview-text').textContent);
  const draw = (s) =>
    page.evaluate((st) => {
      window.Renderer.renderVerseInstant(document.getElementById('preview-ref'), document.getElementById('preview-text'), { reference: 'R', text: 'shown' }, st);
    }, s);
  const s = styles({ transitions: { outro: 'spin', durationMs: 300 } });
  await draw(s);
  await native.emit('main', 'clear-preview-output', { styles: s });
  await page.clock.runFor(379);
  assert.equal(await preview(), 'shown');
  await page.clock.runFor(2);
  await waitFor(async () => (await preview()) === 'Select a verse to preview', { message: 'cleared by the time-out' });

  const legacy = styles({ transitions: { outro: undefined, type: undefined, durationMs: 0 } });
  await draw(legacy);
  await native.emit('main', 'clear-preview-output', { styles: legacy });
  const cls = await page.evaluate(() => document.getElementById('preview-text').className + ' ' + document.getElementById('preview-text').style.animationDuration);
  assert.equal(cls, 'output-text verse-animating verse-anim-fade-out 450ms');
  await win.close();
});

// ---- dialogs ----

async function dialogPage() {
  const win = await operatorPage();
  await waitFor(async () => (await win.page.evaluate(() => document.getElementById('status-bar').textContent)) === 'Ready');
  await win.page.evaluate(() => {
    window.__keysSeen = [];
    document.addEventListener('keydown', (e) => window.__keysSeen.push(e.key));
    const before = document.createElement('button');
    before.id = 'before-dialog';
    before.textContent = 'before';
    document.body.appendChild(before);
    before.focus();
    window.__answers = [];
    window.ask = (kind, ...args) => {
      const p = kind === 'prompt' ? window.appPrompt(...args) : window.appConfirm(...args);
      p.then((a) => window.__answers.push(a));
    };
  });
  return win;
}

const dialogState = (page) =>
  page.evaluate(() => {
    const box = document.querySelector('.app-dialog');
    const active = document.activeElement;
    return {
      open: document.querySelectorAll('.app-dialog-backdrop').length,
      message: box ? box.querySelector('.app-dialog-message').textContent : null,
      focus: active ? active.className || active.id : null,
      selected: active && active.tagName === 'INPUT' ? active.value.slice(active.selectionStart, active.selectionEnd) : null,
      okLabel: box ? box.querySelector('.app-dialog-ok').textContent : null,
      answers: window.__answers.slice(),
      keysSeen: window.__keysSeen.slice(),
    };
  });

test('dialogs: focus, keys and answers', async () => {
  const win = await dialogPage();
  const { page } = win;
  const cases = [
    // ask args, keys pressed, focus on opening, answer, keys the page saw
    // (Escape and an accepting Enter never reach it; Enter on a focused
    // cancel button is the browser's, and presses that button)
    [['confirm', 'Delete all bookmarks?', { ok: 'Delete all', danger: true }], ['Enter'], 'btn btn-secondary app-dialog-cancel', false, ['Enter']],
    [['confirm', 'Delete all bookmarks?', { ok: 'Delete all', danger: true }], ['Tab', 'Enter'], 'btn btn-secondary app-dialog-cancel', true, ['Tab']],
    [['confirm', 'Clear?', {}], ['Enter'], 'btn btn-primary app-dialog-ok', true, []],
    [['confirm', 'Clear?', {}], ['Escape'], 'btn btn-primary app-dialog-ok', false, []],
    [['prompt', 'Name this note:', 'Session notes'], ['Enter'], 'form-control app-dialog-input', 'Session notes', []],
    [['prompt', 'Name this note:', 'Session notes'], ['x', 'Enter'], 'form-control app-dialog-input', 'x', ['x']],
    [['prompt', 'Name this note:', 'Session notes'], ['Tab', 'Enter'], 'form-control app-dialog-input', 'Session notes', ['Tab']],
    [['prompt', 'Name this note:'], ['Escape'], 'form-control app-dialog-input', null, []],
  ];
  for (const [args, keys, focus, answer, seen] of cases) {
    await page.evaluate((a) => window.ask(...a), args);
    await page.waitForSelector('.app-dialog');
    const opened = await dialogState(page);
    assert.equal(opened.focus, focus, JSON.stringify(args));
    if (args[0] === 'prompt' && args[2]) assert.equal(opened.selected, args[2]);
    for (const key of keys) await page.keyboard.press(key);
    await waitFor(async () => (await dialogState(page)).answers.length === 1, { message: `answer to ${JSON.stringify([args, keys])}` });
    const closed = await dialogState(page);
    assert.deepEqual(closed.answers, [answer], JSON.stringify([args, keys]));
    assert.equal(closed.open, 0);
    assert.equal(closed.focus, 'before-dialog', 'focus goes back');
    assert.deepEqual(closed.keysSeen, seen, JSON.stringify([args, keys]));
    await page.evaluate(() => {
      window.__answers.length = 0;
      window.__keysSeen.length = 0;
    });
  }
  await win.close();
});

test('dialogs: Tab keeps focus inside, one at a time, backdrop click, text not markup', async () => {
  const win = await dialogPage();
  const { page } = win;
  await page.evaluate(() => window.ask('prompt', 'First <b>one</b>', 'v', { ok: 'Save' }));
  await page.evaluate(() => window.ask('confirm', 'Second', { ok: 'Replace', danger: true }));
  await page.waitForSelector('.app-dialog');
  let s = await dialogState(page);
  assert.equal(s.open, 1);
  assert.equal(s.message, 'First <b>one</b>');
  assert.equal(s.okLabel, 'Save');
  assert.equal(await page.evaluate(() => document.querySelectorAll('.app-dialog b').length), 0);
  const order = [];
  for (const key of ['Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab']) {
    await page.keyboard.press(key);
    order.push((await dialogState(page)).focus.split(' ').pop());
  }
  assert.deepEqual(order, ['app-dialog-cancel', 'app-dialog-ok', 'app-dialog-input', 'app-dialog-ok', 'app-dialog-cancel', 'app-dialog-input']);
  assert.equal(await page.evaluate(() => window.__keysSeen.filter((k) => k === 'Tab').length), 6);

  // Escape closes only the first; the second opens after it.
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => document.querySelector('.app-dialog-message') && document.querySelector('.app-dialog-message').textContent === 'Second');
  s = await dialogState(page);
  assert.deepEqual(s.answers, [null]);
  assert.equal(s.open, 1);
  assert.equal(s.okLabel, 'Replace');
  assert.match(await page.evaluate(() => document.querySelector('.app-dialog-ok').className), /btn-danger/);

  // A click on the box does nothing; a click on the backdrop cancels.
  await page.click('.app-dialog-message');
  assert.equal((await dialogState(page)).open, 1);
  await page.mouse.click(5, 5);
  await waitFor(async () => (await dialogState(page)).answers.length === 2);
  assert.deepEqual((await dialogState(page)).answers, [null, false]);

  // Buttons answer with themselves.
  await page.evaluate(() => window.ask('confirm', 'Third'));
  await page.click('.app-dialog-ok');
  await waitFor(async () => (await dialogState(page)).answers.length === 3);
  assert.deepEqual((await dialogState(page)).answers, [null, false, true]);
  // The dialogs' look: above everything, at most 420 px wide.
  await page.evaluate(() => window.ask('confirm', 'Fourth'));
  const look = await page.evaluate(() => ({
    z: getComputedStyle(document.querySelector('.app-dialog-backdrop')).zIndex,
    width: document.querySelector('.app-dialog').getBoundingClientRect().width,
    role: document.querySelector('.app-dialog').getAttribute('role'),
    modal: document.querySelector('.app-dialog').getAttribute('aria-modal'),
  }));
  assert.deepEqual(look, { z: '3000', width: 420, role: 'dialog', modal: 'true' });
  await win.close();
});
