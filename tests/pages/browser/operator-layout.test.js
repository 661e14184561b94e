'use strict';
// The operator window's skeleton in Chromium with its real scripts: what is
// shown at first, the panel divider (pointer, keys, window size, what gets
// stored), the theme variables and the layout breakpoints, the Home tab's
// three columns from the minimum window size up, the contrast of its text in
// every theme, and the names by which the scripts reach one another.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const { openPage, waitFor } = require('../harness/browser');
const { pageSuite, waitForStartUp } = require('../harness/suite');
const { NativeSide } = require('../harness/native');
const { styles } = require('../fixtures/styles');
const { MODELS_AT_REST } = require('../fixtures/models');
const layout = require('../fixtures/operator-layout');
const { uiDir } = require('../harness/paths');
const { openOperator } = require('../fixtures/bible');

const suite = pageSuite();

// These checks are of the skeleton as drawn before the Home tab fills it:
// the Home tab's start stands still (its own suite is scripture-browser).
const SKELETON_ONLY = `(() => {
  const home = {};
  Object.defineProperty(home, 'initHome', { enumerable: true, get: () => () => Promise.resolve(), set: () => {} });
  Object.defineProperty(window, 'Home', { configurable: true, get: () => home, set: () => {} });
})();`;

async function operatorPage({ appState = {}, viewport = { width: 1400, height: 900 } } = {}) {
  const native = new NativeSide({
    useIpc: false,
    answers: {
      'get-app-state': () => appState,
      'get-styles': () => styles(),
      'set-app-state': () => ({ ok: true }),
      ...MODELS_AT_REST,
      // The Bibles, Contact us and About tabs fill themselves at start-up.
      'get-bibles-overview': { builtin: [], installed: [] },
      'get-remote-bible-catalog': { configured: true, online: false, items: [], message: 'offline' },
      'hub-contact-purposes': { success: false },
      'get-app-info': { version: '0.0.0' },
    },
  });
  const { browser, server } = suite;
  const win = await openPage(browser, { server, native, label: 'main', page: 'index.html', viewport, initScripts: [SKELETON_ONLY] });
  // "Ready" is also the status line's first text: the divider's start comes first.
  await waitForStartUp(win.page);
  return Object.assign(win, { native });
}

const leftPercent = (page) => page.evaluate(() => parseFloat(document.documentElement.style.getPropertyValue('--left-panel-width')));
const savedWidths = (native) => native.callsTo('set-app-state').map((c) => c.args[0].leftPanelWidthPercent);
const maxShare = (w) => Math.min(85, Math.max(28, ((w - 326) / w) * 100));

test('first look: texts, placeholders, hidden regions and the Home pane alone', async () => {
  const win = await operatorPage();
  const { page } = win;
  const texts = [
    ['status-bar', 'Ready'],
    ['selected-bible-badge', '—'],
    ['position-label', '—'],
    ['bookmark-count', '0 saved'],
    ['history-count', '0 opened'],
    ['ai-search-history-count', '0 topic searches'],
    ['home-audio-recognition-count', '0'],
    ['home-audio-recognition-title', 'Recognized speech'],
    ['scripture-text-size-value', '100%'],
    ['home-audio-meter-value', '0%'],
    ['home-audio-source', 'Disabled'],
    // The markup says "→ AI System"; start-up applies audio input (off) and writes its own text.
    ['home-audio-status', 'Enable in Settings -> Audio input'],
    ['home-ai-toggle-label', 'AI DE-ACTIVATED'],
    ['book-match-hint', 'Type 3 letters to find a book'],
    ['preview-text', 'Select a verse to preview'],
    ['live-text', 'Nothing live yet'],
    ['clear-all-btn', 'Clear All'],
    ['clear-live-btn', 'Clear Live'],
    ['go-live-label-preview', 'Preview'],
    ['go-live-label-live', 'Live'],
    ['go-btn', 'Go'],
    ['open-books-modal-btn', 'Search'],
    ['show-ai-search-col-btn', 'Show AI panel'],
    ['hide-ai-search-col-btn', 'Hide'],
    ['home-audio-recognition-expand-btn', 'Expand'],
    ['clear-history-btn', 'Clear history'],
    ['clear-bookmarks-btn', 'Clear all'],
    ['save-bookmarks-profile-btn', 'Save'],
    ['scripture-text-size-toggle', 'Resize text'],
  ];
  const got = await page.evaluate((ids) => ids.map((id) => document.getElementById(id).textContent.trim()), texts.map((t) => t[0]));
  assert.deepEqual(got, texts.map((t) => t[1]));

  const attributes = [
    ['book-quick-input', 'placeholder', 'e.g. gen, mat, rev'],
    ['book-quick-input', 'autocomplete', 'off'],
    ['search-input', 'placeholder', 'Keyword search…'],
    ['ai-panel-search-input', 'placeholder', 'Topic or keyword search…'],
    ['books-modal-search', 'placeholder', 'Filter books…'],
    ['chapter-input', 'min', '1'],
    ['verse-input', 'value', '1'],
    ['scripture-text-size-range', 'min', '75'],
    ['scripture-text-size-range', 'max', '150'],
    ['scripture-text-size-range', 'step', '5'],
    ['scripture-text-size-range', 'value', '100'],
    ['home-ai-toggle', 'aria-pressed', 'false'],
    ['home-audio-recognition-expand-btn', 'aria-pressed', 'false'],
    ['home-ai-settings-btn', 'aria-label', 'Open AI settings'],
    ['panel-resizer', 'role', 'separator'],
    ['panel-resizer', 'aria-label', 'Resize main and preview panels'],
    ['panel-resizer', 'tabindex', '0'],
    ['panel-resizer', 'title', 'Drag to resize panels'],
    ['ai-panel-topic-search-btn', 'title', 'AI-suggested passages'],
    ['go-live-toggle', 'title', 'Preview: verse clicks update preview only. Live: verse clicks go straight to live output.'],
  ];
  const gotAttributes = await page.evaluate(
    (list) => list.map(([id, name]) => document.getElementById(id).getAttribute(name)),
    attributes
  );
  assert.deepEqual(gotAttributes, attributes.map((a) => a[2]));
  assert.equal(await page.evaluate(() => document.querySelector('#home-audio-input-select option').textContent), 'Default input');

  const shown = await page.evaluate(
    ({ hidden, tabs }) => ({
      hidden: hidden.map((id) => getComputedStyle(document.getElementById(id)).display),
      panes: tabs.map(([, pane]) => getComputedStyle(document.getElementById(pane)).display),
    }),
    { hidden: layout.HIDDEN_AT_FIRST, tabs: layout.MAIN_TABS }
  );
  assert.deepEqual(shown.hidden, layout.HIDDEN_AT_FIRST.map(() => 'none'));
  assert.deepEqual(shown.panes, ['block', 'none', 'none', 'none', 'none', 'none', 'none']);

  // Choosing a tab shows its pane alone.
  await page.click('#tab-settings-btn');
  await waitFor(async () => page.evaluate(() => document.getElementById('tab-settings').classList.contains('show')));
  const panes = await page.evaluate((tabs) => tabs.map(([, pane]) => getComputedStyle(document.getElementById(pane)).display), layout.MAIN_TABS);
  assert.deepEqual(panes, ['none', 'none', 'none', 'block', 'none', 'none', 'none']);
  const nav = await page.evaluate(() => document.querySelector('.settings-tabs').getBoundingClientRect().width);
  assert.equal(nav, 168);
  assert.deepEqual(win.log.errors, []);
  await win.close();
});

test('the stored width at start-up: clamped to the window', async () => {
  // [stored state, applied]
  const cases = [
    [{ leftPanelWidthPercent: 20 }, 28],
    [{ leftPanelWidthPercent: 90 }, maxShare(1400)],
    [{ leftPanelWidthPercent: null }, 58],
    [{}, 58],
    [{ leftPanelWidthPercent: 40 }, 40],
  ];
  for (const [appState, applied] of cases) {
    const win = await operatorPage({ appState });
    const label = JSON.stringify(appState);
    assert.ok(Math.abs((await leftPercent(win.page)) - applied) < 1e-9, label);
    // Written back into the state without saving it.
    assert.ok(Math.abs((await win.page.evaluate(() => window.AppState.leftPanelWidthPercent)) - applied) < 1e-9, label);
    assert.deepEqual(win.native.callsTo('set-app-state'), [], label);
    const box = await win.page.evaluate(() => ({
      left: document.querySelector('.left-panel').getBoundingClientRect().width,
      right: document.querySelector('.right-panel').getBoundingClientRect().width,
      divider: document.getElementById('panel-resizer').getBoundingClientRect().width,
    }));
    assert.ok(Math.abs(box.left - (1400 * applied) / 100) < 1, `${label}: left ${box.left}`);
    assert.equal(box.divider, 6);
    assert.ok(box.right >= 320, `${label}: right ${box.right}`);
    await win.close();
  }
});

test('applyLeftPanelWidth: (window width, asked) -> applied, and the divider values', async () => {
  const win = await operatorPage();
  const { page } = win;
  // [window width, asked, applied]
  const cases = [
    [1400, 58, 58],
    [1400, 90, maxShare(1400)],
    [1000, 90, 67.4],
    [1000, 10, 28],
    [1200, 85, maxShare(1200)],
    [440, 58, 28],
    [440, 28, 28],
  ];
  for (const [width, asked, applied] of cases) {
    await page.setViewportSize({ width, height: 700 });
    const result = await page.evaluate((p) => window.PanelResizer.applyLeftPanelWidth(p), asked);
    const label = `${width}px, ${asked}%`;
    assert.ok(Math.abs(result - applied) < 1e-9, `${label}: ${result}`);
    assert.ok(Math.abs((await leftPercent(page)) - applied) < 1e-9, label);
    const aria = await page.evaluate(() => ['aria-valuenow', 'aria-valuemin', 'aria-valuemax'].map((a) => document.getElementById('panel-resizer').getAttribute(a)));
    assert.deepEqual(aria, [String(Math.round(applied)), '28', String(Math.round(maxShare(width)))], label);
  }
  assert.deepEqual(win.native.callsTo('set-app-state'), [], 'applying never stores');
  await win.close();
});

test('divider: a drag stores once at its end, keys and double click store, the right button does nothing', async () => {
  const win = await operatorPage({ appState: { leftPanelWidthPercent: 58 } });
  const { page, native } = win;
  const divider = async () => {
    const r = await page.evaluate(() => {
      const b = document.getElementById('panel-resizer').getBoundingClientRect();
      return { x: b.left + b.width / 2, y: b.top + b.height / 2 };
    });
    return r;
  };

  // The press alone moves nothing: the point grabbed stays under the pointer.
  let d = await divider();
  await page.mouse.move(d.x, d.y);
  await page.mouse.down();
  const during = await page.evaluate(() => [
    document.getElementById('panel-resizer').classList.contains('is-dragging'),
    document.body.classList.contains('panel-resize-active'),
  ]);
  assert.deepEqual(during, [true, true]);
  assert.equal(await leftPercent(page), 58);
  assert.deepEqual(await divider(), d);
  for (const x of [900, 800, 703]) await page.mouse.move(x, d.y, { steps: 3 });
  assert.deepEqual(savedWidths(native), [], 'nothing stored while dragging');
  assert.ok(Math.abs((await divider()).x - 703) < 0.5, 'the grabbed point follows the pointer');
  await page.mouse.up();
  const expected = 58 + ((703 - d.x) / (1400 - 6)) * 100;
  await native.waitForCall('set-app-state');
  assert.equal(savedWidths(native).length, 1, 'one store per drag');
  assert.ok(Math.abs(savedWidths(native)[0] - expected) < 1e-6, String(savedWidths(native)[0]));
  assert.deepEqual(
    await page.evaluate(() => [
      document.getElementById('panel-resizer').classList.contains('is-dragging'),
      document.body.classList.contains('panel-resize-active'),
    ]),
    [false, false]
  );

  // A drag past the right limit stops at the largest share.
  d = await divider();
  await page.mouse.move(d.x, d.y);
  await page.mouse.down();
  await page.mouse.move(1390, d.y, { steps: 4 });
  await page.mouse.up();
  await native.waitForCall('set-app-state', { count: 2 });
  assert.ok(Math.abs(savedWidths(native)[1] - maxShare(1400)) < 1e-9);

  // The right button starts nothing.
  d = await divider();
  const before = await leftPercent(page);
  await page.mouse.move(d.x, d.y);
  await page.mouse.down({ button: 'right' });
  await page.mouse.move(500, d.y, { steps: 3 });
  await page.mouse.up({ button: 'right' });
  assert.equal(await leftPercent(page), before);
  assert.equal(await page.evaluate(() => document.body.classList.contains('panel-resize-active')), false);
  assert.equal(savedWidths(native).length, 2);

  // Keys on the focused divider: [key, width after]. Other keys are left alone.
  await page.evaluate(() => window.PanelResizer.applyLeftPanelWidth(50));
  await page.focus('#panel-resizer');
  const keys = [
    ['ArrowLeft', 48],
    ['ArrowRight', 50],
    ['ArrowRight', 52],
    ['Home', 28],
    ['ArrowLeft', 28],
    ['End', maxShare(1400)],
    ['ArrowRight', maxShare(1400)],
  ];
  for (const [key, after] of keys) {
    const count = savedWidths(native).length;
    await page.keyboard.press(key);
    await native.waitForCall('set-app-state', { count: count + 1 });
    const saved = savedWidths(native).at(-1);
    assert.ok(Math.abs(saved - after) < 1e-9, `${key}: ${saved}`);
    assert.ok(Math.abs((await leftPercent(page)) - after) < 1e-9, key);
  }
  const count = savedWidths(native).length;
  await page.keyboard.press('a');
  await page.keyboard.press('Enter');
  await new Promise((r) => setTimeout(r, 100));
  assert.equal(savedWidths(native).length, count, 'other keys store nothing');

  // A double click goes back to 58 and stores it, from the largest share and
  // from one inside the range (where a press that moved the divider would
  // take it from under the second press).
  for (const from of [null, 40]) {
    if (from !== null) await page.evaluate((p) => window.PanelResizer.applyLeftPanelWidth(p), from);
    const stored = savedWidths(native).length;
    d = await divider();
    await page.mouse.dblclick(d.x, d.y);
    await waitFor(() => savedWidths(native).length > stored && savedWidths(native).at(-1) === 58, { message: 'double click stored' });
    assert.equal(await leftPercent(page), 58);
  }
  assert.deepEqual(win.log.errors, []);
  await win.close();
});

test('a narrower window narrows the panel without storing; the next key stores the narrowed width', async () => {
  const win = await operatorPage({ appState: { leftPanelWidthPercent: 80 } });
  const { page, native } = win;
  assert.ok(Math.abs((await leftPercent(page)) - maxShare(1400)) < 1e-9);
  await page.setViewportSize({ width: 1000, height: 800 });
  await waitFor(async () => Math.abs((await leftPercent(page)) - 67.4) < 1e-9, { message: 'narrowed' });
  assert.deepEqual(savedWidths(native), []);
  await page.focus('#panel-resizer');
  await page.keyboard.press('ArrowLeft');
  await native.waitForCall('set-app-state');
  assert.ok(Math.abs(savedWidths(native)[0] - 65.4) < 1e-9);
  await win.close();
});

test('theme variables: the initial Sanctuary values, then each theme through applyUiTheme', async () => {
  const win = await operatorPage();
  const { page } = win;
  const read = () =>
    page.evaluate(() => {
      const s = getComputedStyle(document.documentElement);
      const names = ['--ui-surface', '--ui-panel', '--ui-card', '--ui-card-hover', '--ui-border', '--ui-text', '--ui-text-muted',
        '--ui-accent', '--ui-accent-rgb', '--ui-accent-soft', '--ui-accent-gradient-mid', '--ui-accent-gradient-end', '--ui-accent-muted',
        '--ui-list-highlight', '--ui-list-highlight-border', '--ui-list-highlight-text', '--ui-search-highlight',
        '--ui-search-highlight-text', '--ui-input-bg', '--ui-preview-bg', '--ui-radius'];
      return Object.fromEntries(names.map((n) => [n, s.getPropertyValue(n).trim()]));
    });

  // The style sheet's own values, before any theme is applied.
  const fresh = await suite.browser.newContext();
  const plain = await fresh.newPage();
  await plain.goto(suite.server.origin + '/index.html');
  const initial = await plain.evaluate(() => {
    const s = getComputedStyle(document.documentElement);
    return ['--ui-surface', '--ui-accent', '--ui-accent-rgb', '--ui-accent-soft', '--ui-list-highlight', '--ui-radius', '--bibles-download-bg'].map((n) =>
      s.getPropertyValue(n).trim()
    );
  });
  await fresh.close();
  assert.deepEqual(initial, ['#0f1419', '#c9a227', '201, 162, 39', 'rgba(201, 162, 39, 0.15)', 'rgba(201, 162, 39, 1)', '10px', '#0284c7']);

  const hexToRgb = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(', ');
  for (const theme of await page.evaluate(() => window.AppThemes.getThemeList())) {
    await page.evaluate((id) => window.Renderer.applyUiTheme(window.AppThemes.themeUiForApply(id)), theme.id);
    const v = await read();
    const readable = await page.evaluate((ui) => window.Renderer.readableUiColours(ui), theme.ui);
    const ui = theme.ui;
    assert.deepEqual(
      v,
      {
        '--ui-surface': `rgba(${hexToRgb(ui.surfaceBg)}, 1)`,
        '--ui-panel': `rgba(${hexToRgb(ui.panelBg)}, 1)`,
        '--ui-card': `rgba(${hexToRgb(ui.cardBg)}, 1)`,
        '--ui-card-hover': ui.cardHover,
        '--ui-border': ui.border,
        '--ui-text': ui.text,
        '--ui-text-muted': ui.textMuted,
        '--ui-accent': `rgba(${hexToRgb(ui.accent)}, 1)`,
        '--ui-accent-rgb': hexToRgb(ui.accent),
        '--ui-accent-soft': `rgba(${hexToRgb(ui.accent)}, 0.15)`,
        '--ui-accent-gradient-mid': ui.accentGradientMid,
        '--ui-accent-gradient-end': ui.accentGradientEnd,
        '--ui-accent-muted': ui.accentMuted,
        '--ui-list-highlight': `rgba(${hexToRgb(ui.accent)}, 1)`,
        '--ui-list-highlight-border': `rgba(${hexToRgb(ui.accent)}, 1)`,
        // the stored white where it reads on the row, else dark ink (4.5:1)
        '--ui-list-highlight-text': readable['--ui-list-highlight-text'],
        '--ui-search-highlight': 'rgba(253, 224, 71, 1)',
        '--ui-search-highlight-text': '#1e293b',
        '--ui-input-bg': ui.panelBg,
        '--ui-preview-bg': ui.previewBg,
        '--ui-radius': '10px',
      },
      theme.id
    );
    // The page itself follows: the panel, the taskbar's accent label (the
    // accent made readable on the task bar) and a card's text.
    const painted = await page.evaluate(() => [
      getComputedStyle(document.querySelector('.left-panel')).backgroundColor,
      getComputedStyle(document.querySelector('.app-taskbar-status-label')).color,
      getComputedStyle(document.querySelector('.app-taskbar')).backgroundColor,
      getComputedStyle(document.querySelector('.home-bible-card .card-header')).color,
    ]);
    assert.deepEqual(
      painted,
      [`rgb(${hexToRgb(ui.panelBg)})`, `rgb(${hexToRgb(readable['--ui-accent-text-on-taskbar'])})`, 'rgb(26, 26, 46)', `rgb(${hexToRgb(ui.text)})`],
      theme.id
    );
  }

  // Opacities: accent 40 %, selected-verse background 90 % (its border 90 + 20, capped).
  await page.evaluate(() =>
    window.Renderer.applyUiTheme(Object.assign(window.AppThemes.themeUiForApply('harbor'), { accentAlpha: 40, listHighlightBgAlpha: 90 }))
  );
  const v = await read();
  assert.equal(v['--ui-accent'], 'rgba(13, 148, 136, 0.4)');
  assert.equal(v['--ui-list-highlight'], 'rgba(13, 148, 136, 0.9)');
  assert.equal(v['--ui-list-highlight-border'], 'rgba(13, 148, 136, 1)');
  await win.close();
});

test('breakpoints: the audio header container and the engine and model grids', async () => {
  const win = await operatorPage();
  const { page } = win;
  // [audio header width, source label display, its max width, settings button width]
  const header = [
    [420, 'block', '128px', 33.6],
    [330, 'block', '88px', 33.6],
    [250, 'none', '88px', 30.4],
  ];
  for (const [width, display, maxWidth, button] of header) {
    const got = await page.evaluate((w) => {
      const card = document.querySelector('.right-panel-audio-card');
      card.style.width = w + 'px';
      card.style.alignSelf = 'flex-start';
      const source = getComputedStyle(document.getElementById('home-audio-source'));
      const button = parseFloat(getComputedStyle(document.getElementById('home-ai-settings-btn')).width);
      return [source.display, source.maxWidth, Math.round(button * 10) / 10,
        getComputedStyle(document.querySelector('.right-panel-audio-header-row')).flexWrap];
    }, width);
    assert.deepEqual(got, [display, maxWidth, button, width <= 340 ? 'wrap' : 'nowrap'], `${width}px`);
  }

  // [window width, engine card columns, model summary columns]
  await page.evaluate(() => {
    for (const cls of ['ai-engine-cards', 'ai-models-summary-grid']) {
      const grid = document.createElement('div');
      grid.className = cls;
      grid.innerHTML = '<div></div><div></div>';
      document.body.appendChild(grid);
    }
  });
  const grids = [
    [1400, 2, 2],
    [700, 1, 2],
    [560, 1, 1],
  ];
  for (const [width, engines, models] of grids) {
    await page.setViewportSize({ width, height: 700 });
    const got = await page.evaluate(() =>
      ['.ai-engine-cards', '.ai-models-summary-grid'].map((s) => getComputedStyle(document.querySelector(s)).gridTemplateColumns.split(' ').length)
    );
    assert.deepEqual(got, [engines, models], `${width}px`);
  }
  await win.close();
});

test('home grid: two columns, three while the AI panel is shown', async () => {
  const win = await operatorPage();
  const { page } = win;
  const columns = () =>
    page.evaluate(() => {
      const widths = getComputedStyle(document.getElementById('home-grid')).gridTemplateColumns.split(' ').map(parseFloat);
      const total = widths.reduce((a, b) => a + b, 0);
      return widths.map((w) => Math.round((w / total) * 100));
    });
  assert.deepEqual(await columns(), [46, 54]);
  await page.evaluate(() => {
    document.getElementById('home-grid').classList.add('home-grid--ai-search-visible');
    document.getElementById('home-ai-search-col').classList.remove('d-none');
  });
  assert.deepEqual(await columns(), [30, 37, 33]);
  await win.close();
});

// The Home tab with the AI panel open, filled as in a service (long book
// names, long verses, a bookmark, the book grid open), at the window's
// minimum size and at its default size: every column keeps a usable width,
// the verse text most of its column, and nothing is cut off.
test('three columns hold from 1200x700 up: widths, verse text, nothing clipped', async () => {
  const { FULL_WITH_LONG_NAMES, longChapter } = layoutFixture();
  for (const viewport of [{ width: 1200, height: 700 }, { width: 1400, height: 900 }]) {
    const win = await openOperator(suite.browser, suite.server, {
      clock: false,
      viewport,
      answers: { 'get-books': () => FULL_WITH_LONG_NAMES, 'get-chapter': ([, book, chapter]) => longChapter(book, chapter) },
    });
    const { page } = win;
    const size = `${viewport.width}x${viewport.height}`;
    await page.click('#show-ai-search-col-btn');
    await page.click('#verse-list .verse-item:nth-child(3) .verse-bookmark-btn');
    await page.click('#bcv-nav .bcv-tab[data-bcv="books"]');
    await waitFor(() => page.evaluate(() => document.querySelector('.bcv-panel.open[data-bcv-panel="books"]') !== null), { message: 'book grid' });
    const m = await page.evaluate(() => {
      const box = (el) => el.getBoundingClientRect();
      const cols = ['#home-col1', '.home-col2', '#home-ai-search-col'].map((s) => box(document.querySelector(s)).width);
      const right = box(document.querySelector('.right-panel')).width;
      // the widest line of a verse's text, and of the row it sits in
      const row = document.querySelector('#verse-list .verse-item:nth-child(5) .verse-item-row');
      const lines = Array.from(row.querySelector('.verse-item-body').getClientRects());
      const textWidth = Math.max(...lines.map((r) => r.width));
      const title = document.querySelector('.home-scriptures-card > .card-header > span');
      const faults = [];
      const selectors = ['.bcv-chip', '.home-card-actions .btn', '#ai-panel-topic-searches .input-group > *', '.home-scriptures-card > .card-header > *',
        '.verse-action-btn', '#scripture-tabs .nav-link', '.home-ai-panel-tabs .nav-link', '#hide-ai-search-col-btn', '.bcv-tab'];
      for (const sel of selectors) {
        for (const el of document.querySelectorAll(sel)) {
          if (el.offsetParent === null) continue;
          const r = box(el);
          const column = box(el.closest('.home-col'));
          const what = sel + ' "' + el.textContent.trim().slice(0, 20) + '"';
          if (el.scrollWidth > el.clientWidth + 1) faults.push('clipped ' + what);
          if (r.left < column.left - 1 || r.right > column.right + 1) faults.push('outside its column ' + what);
        }
      }
      const lineHeight = parseFloat(getComputedStyle(title).lineHeight) || 20;
      return { cols, right, textWidth, rowWidth: box(row).width, titleLines: Math.round(box(title).height / lineHeight), faults };
    });
    assert.deepEqual(m.faults, [], size);
    assert.ok(m.cols[0] >= 200 && m.cols[2] >= 200, `${size}: side columns ${m.cols}`);
    assert.ok(m.cols[1] >= 280, `${size}: verse column ${m.cols[1]}`);
    assert.ok(m.right >= 320, `${size}: right panel ${m.right}`);
    // The verse runs under its buttons: its lines take most of the row.
    assert.ok(m.textWidth >= 0.8 * m.rowWidth, `${size}: verse text ${m.textWidth} of ${m.rowWidth}`);
    assert.equal(m.titleLines, 1, `${size}: "Scriptures" on one line`);
    assert.deepEqual(win.log.errors, []);
    await win.close();
  }
});

// Every text on the Home tab with the AI panel open, a bookmark and a
// selected verse, against the background really behind it: 4.5:1 in each
// built-in theme; a Custom look with white text on a white card still reads
// at 3:1 (its chosen pair gives way to dark ink). The state colours (the
// saved bookmark's amber star) are fixed in every theme and not a chosen
// pair, so they are left out of the Custom check.
test('text contrast: 4.5:1 on every tab in every built-in theme, 3:1 in a Custom white-on-white Home tab', async () => {
  const { lowContrastText } = require('../fixtures/contrast-audit');
  const win = await openOperator(suite.browser, suite.server, { clock: false, viewport: { width: 1400, height: 900 } });
  const { page } = win;
  await page.click('#show-ai-search-col-btn');
  await page.click('#verse-list .verse-item:nth-child(3) .verse-bookmark-btn');
  await page.click('#verse-list .verse-item:nth-child(4)');
  await waitFor(() => page.evaluate(() => document.querySelector('#verse-list .verse-item:nth-child(4)').classList.contains('active')), {
    message: 'verse 4 selected',
  });
  // Colours change with short transitions: judged once none is running.
  const settled = () =>
    waitFor(() => page.evaluate(() => document.getAnimations().every((a) => !(a instanceof CSSTransition))), { message: 'transitions ended' });
  const looks = (await page.evaluate(() => window.AppThemes.getThemeList().map((t) => t.id))).map((id) => [id, null, 4.5]);
  looks.push(['custom', { themeId: 'custom', cardBg: '#ffffff', cardHover: '#f1f5f9', text: '#ffffff', textMuted: '#e2e8f0' }, 3]);
  for (const [id, patch, min] of looks) {
    await page.evaluate(
      ([id, patch]) => window.Renderer.applyUiTheme(Object.assign(window.AppThemes.themeUiForApply(id), patch || {})),
      [id, patch]
    );
    await settled();
    let low = await page.evaluate(lowContrastText, { min });
    if (patch) low = low.filter((entry) => !entry.startsWith('button.verse-action-btn.verse-bookmark-btn.saved'));
    assert.deepEqual(low, [], id);
  }
  // The other tabs as they first show, in each built-in theme.
  for (const tab of ['bibles', 'profiles', 'settings', 'help', 'about', 'contact']) {
    await page.click(`#tab-${tab}-btn`);
    for (const [id, patch] of looks) {
      if (patch) continue;
      await page.evaluate((id) => window.Renderer.applyUiTheme(window.AppThemes.themeUiForApply(id)), id);
      await settled();
      assert.deepEqual(await page.evaluate(lowContrastText, { min: 4.5 }), [], `${tab} in ${id}`);
    }
  }
  await win.close();
});

function layoutFixture() {
  const { BOOKS } = require('../fixtures/bible');
  const FULL_WITH_LONG_NAMES = BOOKS.eng_kjv.concat([
    { id: 'SNG', commonName: 'Song of Solomon', order: 22, numberOfChapters: 8 },
    { id: '1TH', commonName: '1 Thessalonians', order: 52, numberOfChapters: 5 },
    { id: '2TH', commonName: '2 Thessalonians', order: 53, numberOfChapters: 3 },
  ]).sort((a, b) => a.order - b.order);
  const longChapter = (book, chapter) => {
    const name = (FULL_WITH_LONG_NAMES.find((b) => b.id === book) || { commonName: book }).commonName;
    return Array.from({ length: 20 }, (_, i) => ({
      verse: i + 1,
      bookName: name,
      chapterNumber: chapter,
      text: 'For God so loved the world, that he gave his only begotten Son, that whosoever believeth in him should not perish, but have everlasting life.',
    }));
  };
  return { FULL_WITH_LONG_NAMES, longChapter };
}

// Cross-object hooks: the scripts call one another's members by name through
// helpers that skip a missing member (callOptional, tryCall and the like) or
// after a typeof test. A misspelt or misplaced name there fails silently, so
// every such name is read from the sources of the scripts each page loads
// and looked up on that page once its scripts have run.
// helper(object, 'member'), the object as 'Name', Home or window.
const HOOK_CALLS = /\b(?:callOptional|tryCall|callMember|member|callRegion|guarded|call)\(\s*(?:'([A-Z]\w*)'|(Home|window))\s*,\s*'(\w+)'/g;
const HOME_CALLS = /\b(?:callHome|homeCall)\(\s*'(\w+)'/g;
const PROFILE_NAMES = /\bprofileName\(\s*'(\w+)'/g;
const TYPEOF_MEMBER = /typeof\s+((?:window\.)?[A-Za-z_]\w*(?:\.\w+)+)\s*===?\s*'function'/g;
const ALIAS = /\b(?:const|let|var)\s+(\w+)\s*=\s*window\.([A-Z]\w*)\b(?!\s*\.)/g;

function pageScripts(page) {
  const html = fs.readFileSync(path.join(uiDir, page), 'utf8').replace(/<!--[\s\S]*?-->/g, '');
  return Array.from(html.matchAll(/<script\b[^>]*\ssrc="(js\/[^"]+)"/g), (m) => m[1]).map((src) => {
    const file = path.join(uiDir, src);
    return fs.existsSync(file) ? file : file.replace(/\.js$/, '.in.js');
  });
}

// [script, object path, member]: the object path from window ('' is window).
function hookNames(files) {
  const names = [];
  for (const file of files) {
    const source = fs.readFileSync(file, 'utf8');
    const script = path.basename(file);
    const aliases = new Map(Array.from(source.matchAll(ALIAS), (m) => [m[1], m[2]]));
    for (const m of source.matchAll(HOOK_CALLS)) names.push([script, m[1] || (m[2] === 'Home' ? 'Home' : ''), m[3]]);
    for (const m of source.matchAll(HOME_CALLS)) names.push([script, 'Home', m[1]]);
    for (const m of source.matchAll(PROFILE_NAMES)) names.push([script, 'Profiles', m[1]]);
    for (const m of source.matchAll(TYPEOF_MEMBER)) {
      const parts = m[1].split('.');
      if (parts[0] === 'window') parts.shift();
      else if (aliases.has(parts[0])) parts[0] = aliases.get(parts[0]);
      // Locals (a picker, a node, a reply) are not page-global objects.
      else if (!/^[A-Z]/.test(parts[0])) continue;
      const member = parts.pop();
      names.push([script, parts.join('.'), member]);
    }
  }
  return names;
}

test('every member named through an optional call or a typeof test is defined by a script of its page', async () => {
  const { browser, server } = suite;
  const pages = [
    ['index.html', () => openOperator(browser, server, { clock: false })],
    ['projection.html', () => openPage(browser, { server, native: new NativeSide({ useIpc: false, answers: { 'get-styles': () => styles() } }), label: 'live', page: 'projection.html' })],
    ['splash.html', () => openPage(browser, { server, native: new NativeSide({ useIpc: false }), label: 'splash', page: 'splash.html' })],
  ];
  for (const [name, open] of pages) {
    const names = hookNames(pageScripts(name));
    if (name === 'index.html') assert.ok(names.length > 100, `${name}: ${names.length} names found`);
    const win = await open();
    try {
      const missing = await win.page.evaluate((list) => {
        const lookup = (objectPath) => objectPath.split('.').filter(Boolean).reduce((o, key) => (o === undefined || o === null ? undefined : o[key]), window);
        return list.filter(([, objectPath, member]) => {
          const object = lookup(objectPath);
          return !object || typeof object[member] !== 'function';
        });
      }, names);
      assert.deepEqual(missing.map(([script, objectPath, member]) => `${script}: ${objectPath ? objectPath + '.' : 'window.'}${member}`), [], name);
    } finally {
      await win.close();
    }
  }
});
