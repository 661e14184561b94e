'use strict';
// The audio card, the speech events and the recognition log on stand-in
// answers: the level meter, spoken references one after another, the input
// list, a refused start, the readiness panel's polling (Playwright's clock),
// the log's limit and its entries, and the answer box's reference buttons.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, waitFor } = require('../harness/browser');
const { pageSuite, START_UP_LIMIT } = require('../harness/suite');
const { NativeSide, held } = require('../harness/native');
const { styles } = require('../fixtures/styles');
const { TAB_ANSWERS } = require('../fixtures/bible');

const suite = pageSuite();

const TRANSLATIONS = [{ id: 'eng_kjv', englishName: 'King James Version', shortName: 'KJV', source: 'built-in' }];
const BOOKS = [
  { id: 'PSA', commonName: 'Psalms', order: 19, numberOfChapters: 150 },
  { id: 'JHN', commonName: 'John', order: 43, numberOfChapters: 21 },
  { id: 'ROM', commonName: 'Romans', order: 45, numberOfChapters: 16 },
];

function chapterRows(bookId, chapter) {
  const book = BOOKS.find((b) => b.id === bookId);
  if (!book) return [];
  return Array.from({ length: 40 }, (_, i) => ({ verse: i + 1, text: `${book.commonName} ${chapter}:${i + 1} text`, bookName: book.commonName, chapterNumber: chapter }));
}

const READY = { ok: true, status: 'ready', model: 'small.en', message: 'Local speech ready (small.en).' };

async function speechPage({ stored = {}, answers = {}, clock = false } = {}) {
  const native = new NativeSide({
    useIpc: false,
    answers: Object.assign(
      {
        'get-app-state': () =>
          Object.assign(
            { translationId: 'eng_kjv', lastBookId: 'PSA', lastChapter: 23, lastVerse: 1, sttProvider: 'local-whisper', audioReadScriptureEnabled: true },
            stored
          ),
        'get-styles': () => styles(),
        'set-app-state': null,
        'get-translations': () => TRANSLATIONS,
        'get-books': () => BOOKS,
        'get-chapter': ([, book, chapter]) => chapterRows(book, chapter),
        'send-to-preview': null,
        'send-to-live': null,
        'clear-output': null,
        'list-audio-inputs': () => ['Built-in Microphone'],
        'speech-start': null,
        'speech-stop': null,
        'check-stt-health': () => READY,
        'list-stt-models': () => ({ ok: true, models: [] }),
      },
      TAB_ANSWERS,
      answers
    ),
  });
  const win = await openPage(suite.browser, { server: suite.server, native, label: 'main', page: 'index.html', clock });
  const ready = () => win.page.evaluate(() => document.getElementById('status-bar').textContent === 'Ready' && AppState.verseCache.length > 0);
  if (clock) {
    for (let i = 0; i < 200 && !(await ready()); i++) await win.page.clock.runFor(50);
  }
  await waitFor(ready, { message: 'start-up', timeout: START_UP_LIMIT });
  return Object.assign(win, { native });
}

// The AI System pane's status line and readiness panel, when the settings
// page has not drawn them.
async function ensureAiSystemElements(page) {
  await page.evaluate(() => {
    const pane = document.getElementById('settings-ai-system');
    if (!document.getElementById('ai-system-status')) {
      const line = document.createElement('div');
      line.id = 'ai-system-status';
      pane.appendChild(line);
    }
    if (document.getElementById('local-stt-preloader')) return;
    const panel = document.createElement('div');
    panel.id = 'local-stt-preloader';
    panel.innerHTML =
      '<div id="local-stt-preloader-title"></div><div id="local-stt-preloader-detail"></div>' +
      '<div id="local-stt-preloader-spinner"></div><div class="progress"><div id="local-stt-preloader-bar" class="progress-bar"></div></div>';
    pane.appendChild(panel);
  });
}

const refs = (native, channel) => native.callsTo(channel).map((c) => c.args[0].reference);
const text = (page, selector) => page.locator(selector).textContent();

test('the level meter follows speech-level; speech-status errors reach the status line', async () => {
  const { page, native, close } = await speechPage();
  try {
    await ensureAiSystemElements(page);
    const meter = () =>
      page.evaluate(() => [
        document.getElementById('home-audio-meter-fill').style.width,
        document.getElementById('home-audio-meter-value').textContent,
        document.querySelector('.home-audio-meter').classList.contains('is-clipping'),
        document.getElementById('home-audio-status').textContent,
      ]);
    const cases = [
      [0.1, ['40%', '40%', false, 'Listening']],
      [0.2375, ['95%', '95%', true, 'Listening']],
      [0.25, ['100%', '100%', true, 'Listening']],
      [3, ['100%', '100%', true, 'Listening']],
      [0, ['0%', '0%', false, 'Listening']],
    ];
    for (const [level, expected] of cases) {
      await native.emit('main', 'speech-level', level);
      assert.deepEqual(await meter(), expected, `level ${level}`);
    }
    await native.emit('main', 'speech-status', { status: 'silent', detail: 'No sound from the microphone.' });
    assert.equal(await text(page, '#status-bar'), 'Speech: No sound from the microphone.');
    assert.equal(await text(page, '#ai-system-status'), 'No sound from the microphone.');
    await native.emit('main', 'speech-heard', { text: 'for god so', final: false });
    assert.equal(await text(page, '#ai-system-status'), 'Heard: for god so');
  } finally {
    await close();
  }
});

test('spoken references are shown one after another, each after the previous one has finished', async () => {
  const late = held();
  const { page, native, close } = await speechPage({
    answers: { 'get-chapter': ([, book, chapter]) => (book === 'ROM' ? late.reply().then(() => chapterRows(book, chapter)) : chapterRows(book, chapter)) },
  });
  try {
    await native.emit('main', 'speech-spot', { bookId: 'ROM', chapter: 8, verse: 28, source: 'reference', key: 'a' });
    await native.emit('main', 'speech-spot', { bookId: 'JHN', chapter: 3, source: 'reference', key: 'b' });
    await native.waitForCall('get-chapter', { count: 2 });
    await new Promise((r) => setTimeout(r, 300));
    assert.deepEqual(native.callsTo('get-chapter').map((c) => c.args[1]), ['PSA', 'ROM'], 'John waits for Romans');
    assert.deepEqual(refs(native, 'send-to-preview'), []);
    late.resolve();
    await native.waitForCall('send-to-preview', { count: 2 });
    assert.deepEqual(refs(native, 'send-to-preview'), ['Romans 8:28', 'John 3:1'], 'a spot without a verse shows verse 1');
    assert.deepEqual(refs(native, 'send-to-live'), [], 'go-live mode is off');
    // A book the translation lacks changes nothing.
    await native.emit('main', 'speech-spot', { bookId: 'REV', chapter: 22, verse: 21 });
    await page.evaluate(() => NativeSpeech.idle());
    assert.equal(native.callsTo('send-to-preview').length, 2);
    const log = await page.evaluate(() => Home.getAudioRecognitionEntries().map((e) => [e.kind, e.text, e.meta.agent]));
    assert.deepEqual(log, [['Scripture', 'John 3:1', 'SA'], ['Scripture', 'Romans 8:28', 'SA']]);
  } finally {
    await close();
  }
});

test('with go-live mode on a spoken reference goes live only while AI auto-projection is on; reading by voice off ignores it', async () => {
  const cases = [
    { stored: { goStraightToLive: true }, live: ['John 3:16'] },
    { stored: { goStraightToLive: true, aiAutoProjection: false }, live: [] },
    { stored: { goStraightToLive: true, audioReadScriptureEnabled: false, audioVoiceSearchEnabled: true }, live: [], preview: [] },
  ];
  for (const c of cases) {
    const { page, native, close } = await speechPage({ stored: c.stored });
    try {
      await native.emit('main', 'speech-spot', { bookId: 'JHN', chapter: 3, verse: 16 });
      await page.evaluate(() => NativeSpeech.idle());
      assert.deepEqual(refs(native, 'send-to-live'), c.live, JSON.stringify(c.stored));
      assert.deepEqual(refs(native, 'send-to-preview'), c.preview || ['John 3:16'], JSON.stringify(c.stored));
    } finally {
      await close();
    }
  }
});

test('the input list puts NDI-like inputs first, names empty ones, and a saved input that vanished falls back to the default', async () => {
  const { page, native, close } = await speechPage({
    stored: { audioInputEnabled: true, audioInputDeviceId: 'Old USB Mic', audioInputDeviceLabel: 'Old USB Mic' },
    answers: { 'list-audio-inputs': () => ['Zeta <b>Mic</b>', 'NDI Audio Direct 1', '', 'alpha mic'] },
  });
  try {
    await native.waitForCall('speech-start');
    const view = await page.evaluate(() => ({
      options: Array.from(document.getElementById('home-audio-input-select').options).map((o) => [o.value, o.textContent]),
      selected: document.getElementById('home-audio-input-select').value,
      bold: document.querySelectorAll('#home-audio-input-select b').length,
      saved: [AppState.audioInputDeviceId, AppState.audioInputDeviceLabel],
      source: document.getElementById('home-audio-source').textContent,
    }));
    assert.deepEqual(view, {
      options: [
        ['', 'Default input'],
        ['NDI Audio Direct 1', 'NDI Audio Direct 1 (NDI/Network)'],
        ['alpha mic', 'alpha mic'],
        ['Audio input 3', 'Audio input 3'],
        ['Zeta <b>Mic</b>', 'Zeta <b>Mic</b>'],
      ],
      selected: '',
      bold: 0,
      saved: ['', ''],
      source: 'Listening: Default input',
    });
    // Start-up applies the input twice (its audio stage and its end), both times the default.
    assert.deepEqual(native.callsTo('speech-start').map((c) => c.args[0]), ['', '']);
    const cleared = native.callsTo('set-app-state').map((c) => c.args[0]).find((s) => s.audioInputDeviceId === '');
    assert.ok(cleared, 'the cleared input was saved');

    // Choosing the NDI input saves it and restarts listening with it.
    await page.selectOption('#home-audio-input-select', 'NDI Audio Direct 1');
    await native.waitForCall('speech-start', { count: 3 });
    assert.equal(native.callsTo('speech-start').at(-1).args[0], 'NDI Audio Direct 1');
    assert.equal(await text(page, '#home-audio-source'), 'Listening: NDI Audio Direct 1');
    assert.deepEqual(await page.evaluate(() => [AppState.audioInputDeviceId, AppState.audioInputDeviceLabel]), ['NDI Audio Direct 1', 'NDI Audio Direct 1']);
  } finally {
    await close();
  }
});

test('a refused speech-start shows the model message; a quick toggle during a start ends in step with the switch', async () => {
  const refusal = "Speech model 'small.en' is not downloaded.";
  const { page, native, close } = await speechPage({ answers: { 'speech-start': NativeSide.fail(refusal) } });
  try {
    await page.locator('#home-audio-input-toggle').check();
    await waitFor(() => page.evaluate(() => document.getElementById('home-audio-status').textContent === 'Input unavailable'), { message: 'refusal' });
    assert.equal(await text(page, '#status-bar'), `Audio input error: ${refusal}`);
    assert.equal(await text(page, '#home-audio-meter-value'), '0%');
    assert.equal(await text(page, '#home-audio-source'), 'Input unavailable');

    const start = held();
    native.answer('speech-start', start.reply);
    const before = native.callsTo('speech-stop').length;
    await page.locator('#home-audio-input-toggle').uncheck();
    await page.locator('#home-audio-input-toggle').check();
    await native.waitForCall('speech-start', { count: 2 });
    await page.locator('#home-audio-input-toggle').uncheck();
    start.resolve(null);
    await waitFor(() => page.evaluate(() => document.getElementById('home-audio-source').textContent === 'Disabled'), { message: 'off at the end' });
    assert.ok(native.callsTo('speech-stop').length > before, 'listening was stopped after the start finished');
    assert.equal(await page.evaluate(() => [AppState.audioInputEnabled, document.getElementById('home-audio-input-toggle').checked].join()), 'false,false');
  } finally {
    await close();
  }
});

test('the readiness panel polls every 3 s until the model is there, then shows ready and hides', async () => {
  let answer = { ok: false, status: 'waiting_for_model', error: "Speech model 'small.en' is not downloaded." };
  const { page, native, close } = await speechPage({ clock: true, answers: { 'check-stt-health': () => answer } });
  try {
    await ensureAiSystemElements(page);
    await page.evaluate(() => SttLocalMonitor.sync());
    const panel = () =>
      page.evaluate(() => {
        const p = document.getElementById('local-stt-preloader');
        const spinner = document.getElementById('local-stt-preloader-spinner');
        return [p.dataset.mode, p.classList.contains('d-none'), document.getElementById('local-stt-preloader-title').textContent,
          document.getElementById('local-stt-preloader-detail').textContent, !!spinner && !spinner.classList.contains('d-none')];
      });
    // A missing model is said so, without a spinner that never ends.
    assert.deepEqual(await panel(), ['missing', false, 'Speech model not downloaded', "Speech model 'small.en' is not downloaded.", false]);
    // A download that fails ends its own progress view the same way.
    await page.evaluate(() => SttLocalMonitor.setDownloadProgress({ modelId: 'small.en', status: 'downloading', percent: 40 }));
    assert.deepEqual((await panel()).slice(0, 3), ['loading', false, 'Downloading local Whisper model…']);
    await page.evaluate(() => SttLocalMonitor.setDownloadProgress({ modelId: 'small.en', status: 'error', percent: 0, error: 'Download failed (503)' }));
    assert.deepEqual(await panel(), ['error', false, 'Speech model not downloaded', 'Download failed (503)', false]);
    await page.evaluate(() => SttLocalMonitor.sync());
    assert.deepEqual((await panel())[0], 'missing');
    // Nothing is loading while the model is not there: the chip says so, with no progress strip.
    const chip = () => page.evaluate(() => {
      const c = document.getElementById('ai-taskbar-stt-chip');
      return [c.getAttribute('data-model-state'), c.querySelector('.ai-taskbar-chip-progress').classList.contains('d-none')];
    });
    assert.deepEqual(await chip(), ['missing', true]);
    const calls = native.callsTo('check-stt-health').length;
    await page.clock.runFor(2999);
    assert.equal(native.callsTo('check-stt-health').length, calls);
    await page.clock.runFor(1);
    await native.waitForCall('check-stt-health', { count: calls + 1 });
    await page.clock.runFor(3000);
    await native.waitForCall('check-stt-health', { count: calls + 2 });

    answer = READY;
    await page.clock.runFor(3000);
    await native.waitForCall('check-stt-health', { count: calls + 3 });
    await waitFor(async () => (await panel())[0] === 'ready', { message: 'ready' });
    assert.equal((await panel())[2], 'Local Whisper ready');
    assert.deepEqual(await chip(), ['ready', true]);
    assert.equal(await text(page, '#status-bar'), 'Local speech-to-text is ready.');
    await page.clock.runFor(4000);
    assert.equal((await panel())[1], true, 'hidden 4 s after ready');
    await page.clock.runFor(9000);
    assert.equal(native.callsTo('check-stt-health').length, calls + 3, 'no polling once ready');
  } finally {
    await close();
  }
});

test('the log keeps 25 entries and counts what was heard; entries act by mouse and by keyboard', async () => {
  const { page, native, close } = await speechPage({ stored: { audioShowRecognitionPanel: true } });
  try {
    await page.evaluate(() => {
      for (let i = 1; i <= 24; i++) Home.addAudioRecognitionEntry('Heard', `heard <i>${i}</i>`, {});
      Home.addAudioRecognitionEntry('Scripture', 'Romans 8:28', { bookId: 'ROM', bookName: 'Romans', chapter: 8, verse: 28, agent: 'scripture', llm: 'cloud' });
      Home.addAudioRecognitionEntry('Finding', 'No results: grace', { query: 'grace', searchMode: 'ai', pendingSearch: true });
    });
    const view = await page.evaluate(() => {
      const items = Array.from(document.querySelectorAll('#home-audio-recognition-list > li'));
      return {
        count: items.length,
        badge: document.getElementById('home-audio-recognition-count').textContent,
        last: items.at(-1).querySelector('.home-audio-recognition-text').textContent,
        italics: document.querySelectorAll('#home-audio-recognition-list i').length,
        route: [items[1].querySelector('.home-audio-recognition-route').textContent, items[1].querySelector('.home-audio-recognition-route').title],
        clickable: items.map((li) => li.classList.contains('home-audio-recognition-item--clickable')).slice(0, 3),
        buttons: Array.from(items[0].querySelectorAll('button')).map((b) => [b.textContent, b.className]),
      };
    });
    assert.deepEqual(view, {
      count: 25,
      badge: '23',
      last: 'heard <i>2</i>',
      italics: 0,
      route: ['SA/OLLM', 'Scripture stream agent · Online LLM'],
      clickable: [false, true, false],
      buttons: [['Search', 'btn btn-sm btn-outline-primary'], ['Topic', 'btn btn-sm btn-primary']],
    });

    await page.locator('#home-audio-recognition-list [data-recognition-index="1"]').click();
    await native.waitForCall('send-to-live');
    assert.deepEqual(refs(native, 'send-to-preview'), ['Romans 8:28']);
    assert.deepEqual(refs(native, 'send-to-live'), ['Romans 8:28'], 'a log entry follows AI auto-projection');

    await page.evaluate(() => {
      Home.resetNavigationMemory();
      Home.addAudioRecognitionEntry('Scripture', 'John 3:16', { bookId: 'JHN', bookName: 'John', chapter: 3, verse: 16 });
    });
    await page.locator('#home-audio-recognition-list [data-recognition-index="0"]').focus();
    await page.keyboard.press('Enter');
    await native.waitForCall('send-to-live', { count: 2 });
    assert.equal(refs(native, 'send-to-live')[1], 'John 3:16');

    // Expanding moves the search box into the log's toolbar and back.
    await page.locator('#home-audio-recognition-expand-btn').click();
    assert.deepEqual(
      await page.evaluate(() => [document.getElementById('home-search-widget').parentElement.id, document.getElementById('home-search-card').classList.contains('d-none'), document.getElementById('home-audio-recognition-expand-btn').textContent]),
      ['home-search-slot-expanded', true, 'Collapse']
    );
    const heights = await page.evaluate(() => getComputedStyle(document.getElementById('home-audio-recognition-list')).maxHeight);
    assert.equal(heights, 'none', 'the expanded log is not capped in height');
    await page.locator('#home-audio-recognition-expand-btn').press('Enter');
    assert.equal(await page.evaluate(() => document.getElementById('home-search-widget').parentElement.id), 'home-search-slot-normal');
  } finally {
    await close();
  }
});

test('the AI activation button switches every voice flag and listening together', async () => {
  const { page, native, close } = await speechPage({ stored: { audioReadScriptureEnabled: false } });
  try {
    await ensureAiSystemElements(page);
    const flags = () =>
      page.evaluate(() => [
        ['audioInputEnabled', 'audioReadScriptureEnabled', 'audioVoiceSearchEnabled', 'audioReadSearchEnabled', 'audioShowRecognitionPanel', 'aiFollowReading', 'aiConversational'].map((k) => AppState[k]),
        document.getElementById('home-audio-recognition-card').classList.contains('d-none'),
        document.getElementById('home-ai-toggle').getAttribute('aria-pressed'),
        document.getElementById('home-ai-toggle-label').textContent,
      ]);
    const before = native.callsTo('speech-start').length;
    await page.locator('#home-ai-toggle').click();
    await native.waitForCall('speech-start', { count: before + 1 });
    const on = await flags();
    assert.deepEqual(on.slice(0, 3), [Array(7).fill(true), false, 'true']);
    assert.match(on[3], /^AI (ACTIVATED|ON)$/);
    await page.locator('#home-ai-toggle').press('Enter');
    await native.waitForCall('speech-stop');
    const off = await flags();
    assert.deepEqual(off.slice(0, 3), [Array(7).fill(false), true, 'false']);
    assert.equal(await text(page, '#ai-system-status'), 'AI deactivated — audio input off.');
  } finally {
    await close();
  }
});

test('the answer box: reference buttons follow go-live mode; the commentary goes on screen and the live verse comes back', async () => {
  const { page, native, close } = await speechPage();
  try {
    await page.evaluate(() => Home.showAiAnswer('  Read **Romans 8:28** and <b>this</b> John 3:16.  ', { expandable: false }));
    const view = await page.evaluate(() => ({
      shown: !document.getElementById('ai-answer').classList.contains('d-none'),
      buttons: Array.from(document.querySelectorAll('#ai-answer-text .ai-answer-ref')).map((b) => [b.textContent, b.title]),
      bold: document.querySelectorAll('#ai-answer-text b').length,
      expand: document.getElementById('ai-answer-expand').classList.contains('d-none'),
    }));
    assert.deepEqual(view, { shown: true, buttons: [['Romans 8:28', 'Preview: romans 8:28'], ['John 3:16', 'Preview: john 3:16']], bold: 0, expand: true });

    await page.locator('#ai-answer-text .ai-answer-ref', { hasText: 'John 3:16' }).click();
    await native.waitForCall('send-to-preview');
    assert.equal(await text(page, '#status-bar'), 'Preview: John 3:16');
    assert.deepEqual(refs(native, 'send-to-live'), []);

    // Go-live mode on (the preview goes live with it).
    await page.locator('#go-live-toggle').check();
    await native.waitForCall('send-to-live');
    assert.equal(await page.locator('#ai-answer-text .ai-answer-ref').first().getAttribute('title'), 'Go live: romans 8:28');

    // Romans 8:28 live, then the commentary over it, then back.
    await page.locator('#ai-answer-text .ai-answer-ref').first().click();
    await native.waitForCall('send-to-live', { count: 2 });
    assert.equal(native.callsTo('send-to-live')[1].args[0].reference, 'Romans 8:28');
    await page.locator('#ai-answer-show-screen').click();
    await native.waitForCall('send-to-live', { count: 3 });
    const commentary = native.callsTo('send-to-live')[2].args[0];
    assert.equal(commentary.kind, 'commentary');
    assert.equal(commentary.reference, 'Commentary — Romans 8:28');
    assert.equal(commentary.text, 'Read **Romans 8:28** and <b>this</b> John 3:16.');
    assert.equal(await text(page, '#live-text'), 'Read **Romans 8:28** and <b>this</b> John 3:16.');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('ai-answer-show-screen').textContent, document.getElementById('ai-answer-show-screen').disabled]), ['On screen', true]);
    await page.locator('#ai-answer-close').click();
    await native.waitForCall('send-to-live', { count: 4 });
    assert.equal(native.callsTo('send-to-live')[3].args[0].reference, 'Romans 8:28');
    assert.equal(await page.evaluate(() => document.getElementById('ai-answer').classList.contains('d-none')), true);
  } finally {
    await close();
  }
});

test('the answer box: a verse sent live over the commentary ends its on-screen state, and Close then leaves that verse live', async () => {
  const { page, native, close } = await speechPage();
  try {
    const showButton = () => page.evaluate(() => [document.getElementById('ai-answer-show-screen').textContent, document.getElementById('ai-answer-show-screen').disabled]);
    await page.evaluate(() => Home.showAiAnswer('See Romans 8:28.', { expandable: false }));
    await page.evaluate(() => Home.liveVerse(AppState.verseCache[0]));
    await page.locator('#ai-answer-show-screen').click();
    assert.deepEqual(await showButton(), ['On screen', true]);
    // Another verse goes live: the commentary is no longer on screen.
    await page.evaluate(() => Home.liveVerse(AppState.verseCache[1]));
    assert.deepEqual(await showButton(), ['Show on screen', false]);
    await page.locator('#ai-answer-close').click();
    assert.equal(await page.evaluate(() => document.getElementById('ai-answer').classList.contains('d-none')), true);
    assert.deepEqual(refs(native, 'send-to-live'), ['Psalms 23:1', 'Commentary — Psalms 23:1', 'Psalms 23:2']);
    assert.equal(native.callsTo('clear-output').length, 0);
    assert.equal(await text(page, '#live-ref'), 'Psalms 23:2');
  } finally {
    await close();
  }
});

test('a reference button reports what it did: "Verse not found" for a chapter past the book, "Preview" when auto-projection kept it in the preview', async () => {
  const { page, native, close } = await speechPage({ stored: { goStraightToLive: true, aiAutoProjection: false } });
  try {
    const position = () =>
      page.evaluate(() => [AppState.lastBookId, AppState.lastChapter, AppState.lastVerse, AppState.verseCache.length, document.getElementById('chapter-input').value, document.getElementById('book-quick-input').value]);
    const before = await position();
    await page.evaluate(() => Home.showAiAnswer('Compare Romans 17:1 with Romans 8:28.', { expandable: false }));
    await page.locator('#ai-answer-text .ai-answer-ref', { hasText: 'Romans 17:1' }).click();
    await waitFor(async () => (await text(page, '#status-bar')) === 'Verse not found', { message: 'not found' });
    assert.deepEqual(await position(), before, 'the position and the list stay');
    assert.equal(native.callsTo('get-chapter').filter((c) => c.args[2] === 17).length, 0);

    // Go-live mode is on, AI auto-projection off: the funnel previews only.
    await page.locator('#ai-answer-text .ai-answer-ref', { hasText: 'Romans 8:28' }).click();
    await native.waitForCall('send-to-preview');
    await waitFor(async () => (await text(page, '#status-bar')) === 'Preview: Romans 8:28', { message: 'preview status' });
    assert.deepEqual(refs(native, 'send-to-preview'), ['Romans 8:28']);
    assert.deepEqual(refs(native, 'send-to-live'), []);
  } finally {
    await close();
  }
});
