'use strict';
// The Settings tab in Chromium: the exact set-styles payload after a change
// in each pane, the theme picker and "Custom", font lists, the output
// button, NDI, the background image line, a round trip through the form, a
// fast drag that stores the value it was let go at, and one change over the
// real native side (lumarion-ipc).
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, waitFor } = require('../harness/browser');
const { pageSuite } = require('../harness/suite');
const { NativeSide } = require('../harness/native');
const paths = require('../harness/paths');
const { styles, merge } = require('../fixtures/styles');
const { styleSide, standInNative, clone, settingsStarted } = require('../fixtures/style-native');

const suite = pageSuite();

async function settingsPage(native, { viewport } = {}) {
  const win = await openPage(suite.browser, { server: suite.server, native, label: 'main', page: 'index.html', viewport });
  const { page } = win;
  await settingsStarted(page);
  await page.click('#tab-settings-btn');
  await page.waitForSelector('#tab-settings.show');
  return win;
}

const text = (page, selector) => page.$eval(selector, (e) => e.textContent.trim());

// The styles the form sends with nothing changed, in the order it sends
// them (the defaults with the Sanctuary theme).
function formDefaults() {
  const d = styles();
  const block = (b) => ({
    fontFamily: b.fontFamily, fontSize: b.fontSize, fontWeight: b.fontWeight, color: b.color, colorAlpha: b.colorAlpha,
    textAlign: b.textAlign, shadowEnabled: b.shadowEnabled, shadowColor: b.shadowColor, shadowColorAlpha: b.shadowColorAlpha,
    shadowBlur: b.shadowBlur, shadowOffsetX: b.shadowOffsetX, shadowOffsetY: b.shadowOffsetY, outlineEnabled: b.outlineEnabled,
    outlineColor: b.outlineColor, outlineColorAlpha: b.outlineColorAlpha, outlineWidth: b.outlineWidth,
  });
  const layout = (b) => ({ topPercent: b.topPercent, leftPercent: b.leftPercent, widthPercent: b.widthPercent, heightPercent: b.heightPercent });
  const s = d.scripture;
  return {
    reference: Object.assign(block(d.reference), layout(d.reference)),
    scripture: Object.assign(block(s), { lineHeight: s.lineHeight }, layout(s), {
      fitToBox: s.fitToBox, jesusWordsEnabled: s.jesusWordsEnabled, jesusWordsColor: s.jesusWordsColor, jesusWordsColorAlpha: s.jesusWordsColorAlpha,
    }),
    background: clone(d.background),
    output: clone(d.output),
    transitions: clone(d.transitions),
    // The theme's own set in its order, then the form's keys.
    ui: Object.fromEntries([
      'themeId', 'surfaceBg', 'panelBg', 'cardBg', 'accent', 'listHighlightBg', 'border', 'cardHover', 'text', 'textMuted',
      'inputBg', 'previewBg', 'accentGradientMid', 'accentGradientEnd', 'accentMuted', 'panelBgAlpha', 'cardBgAlpha',
      'surfaceBgAlpha', 'accentAlpha', 'listHighlightBgAlpha', 'listHighlightText', 'searchHighlightBg',
      'searchHighlightBgAlpha', 'searchHighlightText', 'animateHighlightedText', 'animateHighlightedTextLineByLine', 'showLayoutGuides',
    ].map((k) => [k, d.ui[k]])),
  };
}

// Sets one key of `obj` at `path` ("scripture.fontSize") keeping key order.
const sent0 = (native) => native.callsTo('set-styles')[0].args[0].reference.topPercent;

function withValue(obj, path, value) {
  const out = clone(obj);
  const keys = path.split('.');
  let at = out;
  for (const k of keys.slice(0, -1)) at = at[k];
  at[keys.at(-1)] = value;
  return out;
}

test('each pane: one change sends the whole styles object, in its fixed key order', async () => {
  const native = standInNative();
  const { page, close } = await settingsPage(native);
  try {
    // [pane tab, what to do, changed key, value it stores]
    const cases = [
      ['settings-output-tab', (p) => p.fill('#output-width', '1280').then(() => p.check('#chroma-toggle')), [['output.width', 1280], ['output.chroma', true]]],
      ['settings-layout-panel-tab', (p) => p.fill('#scr-top', '33'), [['scripture.topPercent', 33]]],
      ['settings-layout-panel-tab', (p) => p.check('#show-layout-guides'), [['ui.showLayoutGuides', true]]],
      ['settings-highlight-tab', (p) => p.fill('#ui-search-highlight-text', '#102030'), [['ui.searchHighlightText', '#102030']]],
      ['settings-reference-tab', (p) => p.selectOption('#ref-weight', '700'), [['reference.fontWeight', 700]]],
      ['settings-scripture-tab', (p) => p.fill('#scr-outline-width', '2.5'), [['scripture.outlineWidth', 2.5]]],
      ['settings-scripture-tab', (p) => p.check('#scr-jesus-words-enabled'), [['scripture.jesusWordsEnabled', true]]],
      ['settings-transitions-tab', (p) => p.selectOption('#transition-outro-type', 'zoom'), [['transitions.outro', 'zoom']]],
      ['settings-background-tab', (p) => p.fill('#bg-image-blur', '2.5'), [['background.imageBlur', 2.5]]],
    ];
    let expected = formDefaults();
    for (const [tab, act, changes] of cases) {
      await page.click('#' + tab);
      const before = native.callsTo('set-styles').length;
      await act(page);
      await waitFor(() => native.callsTo('set-styles').length > before, { message: `a set-styles after ${tab}` });
      for (const [path, value] of changes) expected = withValue(expected, path, value);
      await waitFor(async () => JSON.stringify(native.callsTo('set-styles').at(-1).args[0]) === JSON.stringify(expected), {
        message: `the payload after ${changes.map((c) => c[0])}`,
      }).catch(() => assert.equal(JSON.stringify(native.callsTo('set-styles').at(-1).args[0], null, 1), JSON.stringify(expected, null, 1)));
    }
    // Typing a width resized nothing: only a colour change stored it.
    assert.equal(native.callsTo('resize-live-output').length, 0);
    assert.deepEqual(native.callsTo('toggle-chroma').map((c) => c.args), [[true]]);
    // Value labels follow their ranges.
    assert.equal(await text(page, '#scr-top-value'), '33%');
    assert.equal(await text(page, '#bg-image-blur-value'), '2.5px');
    assert.equal(await page.isDisabled('#scr-jesus-words-color'), false);
  } finally {
    await close();
    await native.stop();
  }
});

test('a theme replaces the appearance colours; an accent edit afterwards makes it Custom', async () => {
  const native = standInNative();
  const { page, close } = await settingsPage(native);
  try {
    await page.click('#settings-appearance-tab');
    const active = () => page.$$eval('#ui-theme-picker .ui-theme-option.is-active', (l) => l.map((b) => [b.dataset.themeId, b.getAttribute('aria-checked')]));
    assert.deepEqual(await active(), [['sanctuary', 'true']]);
    assert.equal(await page.$$eval('#ui-theme-picker .ui-theme-option', (l) => l.length), 7);

    await page.click('#settings-highlight-tab');
    await page.fill('#ui-search-highlight-bg', '#aa0000');
    await page.click('#settings-appearance-tab');
    await page.click('#ui-theme-picker [data-theme-id="harbor"]');
    await waitFor(() => native.callsTo('set-styles').at(-1).args[0].ui.themeId === 'harbor', { message: 'the harbor payload' });
    const harbor = native.callsTo('set-styles').at(-1).args[0].ui;
    assert.deepEqual([harbor.panelBg, harbor.cardBg, harbor.surfaceBg, harbor.accent, harbor.listHighlightBg], ['#152238', '#1e3348', '#0c1929', '#0d9488', '#0d9488']);
    assert.equal(harbor.searchHighlightBg, '#aa0000');
    assert.equal(harbor.border, '#2d4a63');
    assert.deepEqual(await active(), [['harbor', 'true']]);
    assert.equal(await text(page, '#ui-theme-description'), 'Teal broadcast studio');
    assert.equal(await page.inputValue('#ui-accent'), '#0d9488');

    await page.fill('#ui-accent', '#ff8800');
    await waitFor(() => native.callsTo('set-styles').at(-1).args[0].ui.accent === '#ff8800', { message: 'the accent payload' });
    const custom = native.callsTo('set-styles').at(-1).args[0].ui;
    assert.equal(custom.themeId, 'custom');
    assert.equal(custom.panelBg, '#152238');
    // The shades without controls stay those of the theme before.
    assert.deepEqual([custom.accentGradientMid, custom.accentMuted, custom.border], ['#14b8a6', '#7dd3c7', '#2d4a63']);
    assert.deepEqual(await active(), [['custom', 'true']]);
    assert.equal(await text(page, '#ui-theme-description'), 'Custom colours — adjust the fields below');
    // The Custom button shows the surface, card and accent colours in use.
    const customSwatches = () => page.$$eval('#ui-theme-picker [data-theme-id="custom"] .ui-theme-swatch', (l) => l.map((sw) => getComputedStyle(sw).backgroundColor));
    await waitFor(async () => (await customSwatches())[2] === 'rgb(255, 136, 0)', { message: 'the custom accent swatch' });
    assert.deepEqual(await customSwatches(), ['rgb(12, 25, 41)', 'rgb(30, 51, 72)', 'rgb(255, 136, 0)']);

    // Keyboard: the arrow keys move through the picker and choose.
    await page.focus('#ui-theme-picker [data-theme-id="custom"]');
    await page.keyboard.press('ArrowRight');
    await waitFor(() => native.callsTo('set-styles').at(-1).args[0].ui.themeId === 'sanctuary', { message: 'sanctuary by key' });
    assert.equal(await page.evaluate(() => document.activeElement.dataset.themeId), 'sanctuary');
  } finally {
    await close();
    await native.stop();
  }
});

test('fonts: an uninstalled family comes first and is shown; names are text', async () => {
  const side = styleSide({
    styles: styles({ reference: { fontFamily: '"Old Church Slab", serif' } }),
    fonts: ['DejaVu Sans', 'Georgia', 'Fira <b>Sans</b> & Co'],
  });
  const native = standInNative({ side });
  const { page, close } = await settingsPage(native);
  try {
    const options = (id) => page.$$eval(`#${id} option`, (l) => l.map((o) => o.textContent));
    assert.deepEqual(await options('ref-font'), ['Old Church Slab', 'DejaVu Sans', 'Georgia', 'Fira <b>Sans</b> & Co']);
    assert.equal(await page.inputValue('#ref-font'), 'Old Church Slab');
    assert.deepEqual(await options('scr-font'), ['DejaVu Sans', 'Georgia', 'Fira <b>Sans</b> & Co']);
    assert.equal(await page.inputValue('#scr-font'), 'Georgia');
    assert.equal(await page.$$eval('#tab-settings b', (l) => l.length), 0);
  } finally {
    await close();
    await native.stop();
  }
});

test('the output button: no target, a virtual window, a display that is gone, and a rejected toggle', async () => {
  const side = styleSide({ displays: [{ id: 1, label: 'Built-in <display>' }, { id: 2, label: 'Projector' }] });
  const native = standInNative({ side });
  const { page, close } = await settingsPage(native);
  try {
    assert.deepEqual(await page.$$eval('#display-select option', (l) => l.map((o) => [o.value, o.textContent])), [
      ['', 'None'], ['virtual', 'Virtual output window (movable/resizable)'], ['1', 'Built-in <display>'], ['2', 'Projector'],
    ]);
    assert.equal(await text(page, '#toggle-live-btn'), 'Show live output');
    await page.click('#toggle-live-btn');
    assert.equal(await text(page, '#status-bar'), 'Select an output target first, or choose Virtual output window.');
    assert.equal(native.callsTo('toggle-live-window').length, 0);

    await page.selectOption('#display-select', 'virtual');
    await waitFor(() => native.callsTo('set-styles').some((c) => c.args[0].output.displayId === 'virtual'), { message: 'virtual stored' });
    // The hint asked for a target, which is now chosen.
    assert.equal(await text(page, '#status-bar'), 'Ready');
    await page.click('#toggle-live-btn');
    await waitFor(async () => (await text(page, '#toggle-live-btn')) === 'Hide virtual output', { message: 'Hide virtual output' });
    await page.click('#toggle-live-btn');
    await waitFor(async () => (await text(page, '#toggle-live-btn')) === 'Show live output', { message: 'shown no more' });
    assert.deepEqual(native.callsTo('toggle-live-window').map((c) => c.args), [[true], [false]]);

    // A display that is no longer connected: the message, the choice kept
    // in the select, and stored by the form application that follows.
    native.answer('set-live-display', ([id]) => ({ ok: false, error: 'Selected display is not connected.', displayId: id, visible: false }));
    await page.selectOption('#display-select', '2');
    await waitFor(async () => (await text(page, '#status-bar')) === 'Selected display is not connected.', { message: 'the message' });
    await waitFor(() => native.callsTo('set-styles').at(-1).args[0].output.displayId === 2, { message: 'display 2 stored' });
    assert.equal(await page.inputValue('#display-select'), '2');

    // A rejected toggle: the real state is read again, button and flag follow it.
    side.live = { ok: true, visible: true, projecting: true, previewing: false, virtual: false, displayId: 2 };
    native.answer('toggle-live-window', NativeSide.fail('Output window could not be created'));
    const reads = native.callsTo('get-live-output-state').length;
    await page.click('#toggle-live-btn');
    await waitFor(() => native.callsTo('get-live-output-state').length > reads, { message: 'the state read again' });
    await waitFor(async () => (await text(page, '#toggle-live-btn')) === 'Hide live output', { message: 'the real state' });
    native.answer('toggle-live-window', ([show]) => ({ ok: true, visible: show, projecting: show }));
    await page.click('#toggle-live-btn');
    await waitFor(() => native.callsTo('toggle-live-window').length === 4, { message: 'the next toggle' });
    // Shown, so the next click hides.
    assert.deepEqual(native.callsTo('toggle-live-window').at(-1).args, [false]);

    // Apply dimensions: the answer's styles become the page's.
    await page.fill('#output-width', '1280');
    await page.fill('#output-height', '720');
    await page.click('#apply-output-size-btn');
    await waitFor(() => native.callsTo('resize-live-output').length === 1, { message: 'the resize' });
    assert.deepEqual(native.callsTo('resize-live-output')[0].args, [1280, 720]);
    await waitFor(() => page.evaluate(() => window.AppState.styles.output.width === 1280), { message: 'the merged styles' });
    assert.equal(await page.isVisible('#display-one-screen-note'), false, 'two screens: the output covers none of this window');
  } finally {
    await close();
    await native.stop();
  }
});

test('with one screen a display target says that the output covers this window and how to hide it', async () => {
  const side = styleSide({ displays: [{ id: 1, label: 'Display 1 (Primary)' }] });
  const native = standInNative({ side });
  const { page, close } = await settingsPage(native);
  try {
    const note = () => page.isVisible('#display-one-screen-note');
    assert.equal(await note(), false);
    await page.selectOption('#display-select', '1');
    await waitFor(note, { message: 'the note' });
    assert.equal(await text(page, '#display-one-screen-note'),
      'With one screen the live output covers this window. Show live output keeps the keyboard focus: press Space again to hide the output.');
    await page.selectOption('#display-select', 'virtual');
    await waitFor(async () => !(await note()), { message: 'no note for the virtual window' });
  } finally {
    await close();
    await native.stop();
  }
});

test('NDI: unavailable with its load error; a failed start turns the switch off; a start names the source', async () => {
  const side = styleSide({ ndi: { available: false, loadError: 'The NDI runtime (libndi.so.6) is not installed.' } });
  const native = standInNative({ side });
  const { page, close } = await settingsPage(native);
  try {
    assert.equal(await text(page, '#ndi-status'), 'NDI: unavailable. The NDI runtime (libndi.so.6) is not installed.');
    assert.equal(await page.isDisabled('#ndi-toggle'), true);
    side.ndi = { available: true, active: false };
    native.answer('toggle-ndi', NativeSide.fail('NDI sender could not be created'));
    await page.evaluate(() => window.Settings.updateNdiStatus());
    assert.equal(await text(page, '#ndi-status'), 'NDI: available (streams Live Output)');
    await page.click('#ndi-toggle');
    await waitFor(async () => (await text(page, '#status-bar')) === 'NDI sender could not be created', { message: 'the failure' });
    assert.equal(await page.isChecked('#ndi-toggle'), false);

    native.answer('toggle-ndi', () => {
      side.ndi = { available: true, active: true, sourceName: 'LUMARION (Live Output)' };
      return { ok: true, sourceName: 'LUMARION (Live Output)' };
    });
    await page.check('#ndi-toggle');
    await waitFor(async () => (await text(page, '#ndi-status')) === 'NDI: Live Output → LUMARION (Live Output)', { message: 'the source line' });
    assert.equal(await text(page, '#status-bar'), 'NDI streaming Live Output as LUMARION (Live Output)');
    // Not a style control: nothing stored until the next form application.
    assert.equal(native.callsTo('set-styles').filter((c) => c.args[0].output.ndi === true).length, 0);
  } finally {
    await close();
    await native.stop();
  }
});

test('background image: a backslash path shows its file name; choose and remove', async () => {
  const side = styleSide({ styles: styles({ background: { imagePath: 'C:\\Users\\op\\Pictures\\dawn sky.jpg' } }) });
  const native = standInNative({
    side,
    extra: { 'pick-background-image': () => ({ ok: true, path: '/home/op/Documents/LumarionBibleProfiles/assets/1_cross.png' }) },
  });
  const { page, close } = await settingsPage(native);
  try {
    await page.click('#settings-background-tab');
    assert.equal(await text(page, '#bg-image-path'), 'dawn sky.jpg');
    assert.equal(await page.isDisabled('#clear-bg-image-btn'), false);
    await page.click('#clear-bg-image-btn');
    await waitFor(() => (native.callsTo('set-styles').at(-1) || { args: [{ background: {} }] }).args[0].background.imagePath === '', { message: 'the path removed' });
    assert.equal(await text(page, '#bg-image-path'), 'No image');
    assert.equal(await page.isDisabled('#clear-bg-image-btn'), true);

    await page.click('#pick-bg-btn');
    await waitFor(async () => (await text(page, '#bg-image-path')) === '1_cross.png', { message: 'the new image line' });
    await waitFor(() => native.callsTo('set-styles').at(-1).args[0].background.imagePath.endsWith('1_cross.png'), { message: 'the path stored' });
    // A later style change keeps the image.
    await page.fill('#bg-image-scale', '120');
    await waitFor(() => native.callsTo('set-styles').at(-1).args[0].background.imageScale === 120, { message: 'scale stored' });
    assert.match(native.callsTo('set-styles').at(-1).args[0].background.imagePath, /1_cross\.png$/);
  } finally {
    await close();
    await native.stop();
  }
});

test('round trip: populateStyleForm(s) then stylesFromForm() gives s back', async () => {
  const side = styleSide({ displays: [{ id: 2, label: 'Projector' }] });
  const native = standInNative({ side });
  const { page, close } = await settingsPage(native);
  try {
    const base = formDefaults();
    const looks = [
      base,
      merge(base, {
        reference: { fontFamily: 'Inter', fontSize: 28, fontWeight: 600, color: '#fafafa', colorAlpha: 90, textAlign: 'left', shadowEnabled: true,
          shadowColor: '#101010', shadowColorAlpha: 55, shadowBlur: 9, shadowOffsetX: -3, shadowOffsetY: 4, outlineEnabled: true,
          outlineColor: '#223344', outlineColorAlpha: 70, outlineWidth: 1.5, topPercent: 4, leftPercent: 30, widthPercent: 40, heightPercent: 10 },
        scripture: { fontFamily: 'DejaVu Sans', fontSize: 48, lineHeight: 1.3, fitToBox: true, jesusWordsEnabled: true, jesusWordsColor: '#ee1122',
          jesusWordsColorAlpha: 80, topPercent: 20, textAlign: 'right' },
        background: { color: '#001122', colorAlpha: 60, imagePath: '/srv/a b/c.png', imageMode: 'contain', imageScale: 150, imageOpacity: 40,
          imageBlur: 3.5, imageHue: 200, imageBrightness: 80, imageSaturate: 130 },
        output: { width: 1280, height: 720, displayId: 2, chroma: true, ndi: false },
        transitions: { intro: 'slide-up', outro: 'zoom', durationMs: 800 },
        ui: { animateHighlightedText: true, animateHighlightedTextLineByLine: true, showLayoutGuides: true, searchHighlightBg: '#123456', searchHighlightBgAlpha: 35 },
      }),
    ];
    for (const s of looks) {
      const back = await page.evaluate(async (look) => {
        window.AppState.styles = look;
        await window.Settings.loadDisplays(look.output.displayId);
        window.Settings.populateStyleForm(look);
        return window.Settings.stylesFromForm();
      }, s);
      assert.equal(JSON.stringify(back), JSON.stringify(s));
    }
  } finally {
    await close();
    await native.stop();
  }
});

test('a fast drag: one request at a time, the value let go at stored last, the dragged range never refilled', async () => {
  const side = styleSide();
  let release;
  let calls = 0;
  const native = standInNative({
    side,
    extra: {
      'set-styles': async (args) => {
        calls += 1;
        if (calls === 1) await new Promise((r) => (release = r));
        return side.setStyles(args);
      },
    },
  });
  const { page, close } = await settingsPage(native);
  try {
    await page.click('#settings-layout-panel-tab');
    const box = await page.locator('#ref-top').boundingBox();
    const y = box.y + box.height / 2;
    const at = (v) => box.x + 8 + ((box.width - 16) * v) / 100;
    await page.mouse.move(at(12), y);
    await page.mouse.down();
    for (const v of [20, 30, 45, 60, 70]) await page.mouse.move(at(v), y, { steps: 2 });
    await waitFor(() => calls === 1 && release, { message: 'the first request held' });
    const dragged = Number(await page.inputValue('#ref-top'));
    assert.ok(dragged >= 65, `dragged to ${dragged}`);
    // An echo of an older look arrives mid-drag: the range stays where the pointer holds it.
    await native.emit('main', 'styles-changed', styles({ reference: { topPercent: 12 } }));
    assert.equal(Number(await page.inputValue('#ref-top')), dragged);
    release();
    await waitFor(() => calls === 2, { message: 'the pending request' });
    await waitFor(() => side.styles.reference.topPercent === dragged, { message: 'the last value stored' });
    // Two requests for the whole drag: the first, then the latest.
    assert.deepEqual(native.callsTo('set-styles').map((c) => c.args[0].reference.topPercent), [sent0(native), dragged]);
    // Letting go fires "change", which stores the same value once more.
    await page.mouse.up();
    await waitFor(() => calls === 3, { message: 'the change at the end' });
    const sent = native.callsTo('set-styles').map((c) => c.args[0].reference.topPercent);
    assert.ok(sent[0] < dragged, `requests: ${sent}`);
    assert.equal(sent.at(-1), dragged);
    assert.equal(Number(await page.inputValue('#ref-top')), dragged);
    assert.equal(await text(page, '#ref-top-value'), `${dragged}%`);
    assert.equal(await page.evaluate(() => window.AppState.styles.reference.topPercent), dragged);
  } finally {
    await close();
    await native.stop();
  }
});

test('over the real native side: a scripture size and a background colour are stored and echoed', { skip: !paths.ipcTool && 'lumarion-ipc is not built' }, async () => {
  const native = new NativeSide({ useIpc: true });
  const { page, close } = await settingsPage(native);
  try {
    await page.click('#settings-scripture-tab');
    await page.fill('#scr-size', '58');
    await page.click('#settings-background-tab');
    await page.fill('#bg-color', '#204060');
    await waitFor(async () => {
      const s = await native.ipc.call('main', 'get-styles', []);
      return s.scripture.fontSize === 58 && s.background.color === '#204060';
    }, { message: 'both stored' });
    await waitFor(() => page.evaluate(() => window.AppState.styles.background.color === '#204060'), { message: 'the page styles' });
    assert.equal(await page.inputValue('#scr-size'), '58');
  } finally {
    await close();
    await native.stop();
  }
});
