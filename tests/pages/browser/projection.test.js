'use strict';
// The output windows' own script: events in, draws and clears out, the clear
// that yields to a newer verse, the chroma switch, the output-sized frame
// scaled into any window, and the ndi window's paint reports (folded within
// 40 ms, sent only once the background has decoded).
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('path');
const { openPage, waitFor } = require('../harness/browser');
const { pageSuite } = require('../harness/suite');
const { NativeSide, held } = require('../harness/native');
const { styles } = require('../fixtures/styles');
const paths = require('../harness/paths');

const suite = pageSuite({ images: { 'bg.png': path.join(paths.uiDir, 'assets', 'icon', 'logo.png') } });

const verse = (text, s = styles()) => ({ reference: 'John 3:16', text, styles: s, bookName: 'John', chapter: 3, verse: 16 });

async function outputWindow(label, { clock = false, answers = {} } = {}) {
  const native = new NativeSide({ useIpc: false, answers: Object.assign({ 'get-styles': () => styles(), 'ndi-painted': null }, answers) });
  const win = await openPage(suite.browser, { server: suite.server, native, label, page: 'projection.html', viewport: { width: 640, height: 360 }, clock });
  return Object.assign(win, { native });
}

const shown = (page) =>
  page.evaluate(() => document.getElementById('reference').textContent + '|' + document.getElementById('verse-text').textContent);

test('draws, ignores empty payloads, clears, follows styles and chroma', async () => {
  const win = await outputWindow('live');
  await waitFor(() => win.native.callsTo('get-styles').length === 1, { message: 'get-styles at load' });
  await win.native.emit('live', 'display-verse', verse('For God so loved the world'));
  assert.equal(await shown(win.page), 'John 3:16|For God so loved the world');
  for (const empty of [null, {}, 'text', 7]) {
    await win.native.emit('live', 'display-verse', empty);
    assert.equal(await shown(win.page), 'John 3:16|For God so loved the world', JSON.stringify(empty));
  }

  // A style change restyles and redraws the verse with the new styles, not its own.
  await win.native.emit('live', 'styles-changed', styles({ scripture: { fontSize: 60 } }));
  assert.equal(await win.page.evaluate(() => getComputedStyle(document.getElementById('verse-text')).fontSize), '60px');
  await win.native.emit('live', 'styles-changed', {});
  assert.equal(await win.page.evaluate(() => getComputedStyle(document.getElementById('verse-text')).fontSize), '60px');

  await win.native.emit('live', 'toggle-chroma', true);
  assert.equal(await win.page.evaluate(() => getComputedStyle(document.querySelector('.output-bg-color')).backgroundColor), 'rgb(0, 255, 0)');
  await win.native.emit('live', 'toggle-chroma', 'yes');
  assert.equal(await win.page.evaluate(() => document.getElementById('output-frame').classList.contains('chroma')), false);

  for (const event of ['clear-live-output', 'clear-output']) {
    await win.native.emit('live', 'display-verse', verse('again'));
    await win.native.emit('live', event, { styles: styles() });
    await waitFor(async () => (await shown(win.page)) === '|', { message: `${event} clears` });
    assert.equal(await win.page.evaluate(() => document.querySelector('#verse-text .placeholder-text')), null);
  }
  // After a clear there is no verse to redraw on a style change.
  await win.native.emit('live', 'styles-changed', styles({ scripture: { fontSize: 30 } }));
  assert.equal(await shown(win.page), '|');
  // The output page does not follow the operator's preview.
  await win.native.emit('live', 'update-preview', verse('preview only'));
  await win.native.emit('live', 'clear-preview-output', { styles: styles() });
  assert.equal(await shown(win.page), '|');
  assert.deepEqual(win.log.errors, []);
  await win.close();
});

test('a clear yields to a verse drawn before its styles arrive', async () => {
  const win = await outputWindow('virtual');
  await waitFor(() => win.native.callsTo('get-styles').length === 1);
  const stylesReply = held();
  win.native.answer('get-styles', stylesReply.reply);

  await win.native.emit('virtual', 'display-verse', verse('old verse'));
  await win.native.emit('virtual', 'clear-output', { styles: styles() });
  await waitFor(() => stylesReply.calls === 1, { message: 'the clear asks for the styles' });
  await win.native.emit('virtual', 'display-verse', verse('new verse'));
  stylesReply.resolve(styles());
  await new Promise((r) => setTimeout(r, 150));
  assert.equal(await shown(win.page), 'John 3:16|new verse');

  // Without a verse in between the clear goes through; a failed get-styles still clears.
  await win.native.emit('virtual', 'clear-live-output', { styles: styles() });
  await waitFor(() => stylesReply.calls === 2);
  stylesReply.reject('Store is busy');
  await waitFor(async () => (await shown(win.page)) === '|', { message: 'clear after a failed get-styles' });
  await win.close();
});

test('ndi window: paint reports folded within 40 ms, after the background decodes', async () => {
  const win = await outputWindow('ndi', { clock: true });
  const painted = () => win.native.callsTo('ndi-painted').length;
  await waitFor(() => painted() === 1, { message: 'a report at load' });

  // Two style changes 10 ms apart give one report, 40 ms after the last.
  await win.native.emit('ndi', 'styles-changed', styles());
  await win.page.clock.runFor(10);
  await win.native.emit('ndi', 'styles-changed', styles({ scripture: { fontSize: 44 } }));
  await win.page.clock.runFor(39);
  await new Promise((r) => setTimeout(r, 100));
  assert.equal(painted(), 1);
  await win.page.clock.runFor(2);
  await waitFor(() => painted() === 2, { message: 'one folded report' });
  await win.page.clock.runFor(500);
  await new Promise((r) => setTimeout(r, 100));
  assert.equal(painted(), 2);

  // A verse over a background image: reported only once the image has come
  // and decoded (its response is held back here); an image that cannot load
  // counts as decoded.
  for (const file of ['bg.png', 'missing.png']) {
    let release;
    const gate = new Promise((r) => (release = r));
    await win.page.route('**/__asset__/**', async (route) => {
      await gate;
      await route.continue();
    });
    const image = path.join(suite.imageRoot, file);
    const before = painted();
    await win.native.emit('ndi', 'display-verse', verse('with ' + file, styles({ background: { imagePath: image } })));
    await win.page.clock.runFor(41);
    await new Promise((r) => setTimeout(r, 250));
    assert.equal(painted(), before, `no report while ${file} is on its way`);
    release();
    await waitFor(() => painted() === before + 1, { message: `report after ${file}` });
    await win.page.unroute('**/__asset__/**');
  }

  // A clear is reported too, once its styles have come.
  const before = painted();
  await win.native.emit('ndi', 'clear-output', { styles: styles() });
  await win.page.clock.runFor(41);
  await waitFor(() => painted() === before + 1, { message: 'report after a clear' });
  await win.close();
});

test('the frame keeps the output size, scaled to fit the window and centred between bars', async () => {
  const { decodePng } = await import('../e2e/png.mjs');
  const win = await outputWindow('virtual');
  await waitFor(() => win.native.callsTo('get-styles').length === 1);
  const long = 'For God so loved the world, that he gave his only begotten Son, that whosoever believeth in him should not perish, but have everlasting life.';
  await win.native.emit('virtual', 'display-verse', verse(long));
  // The frame on screen, and the verse box as fractions of it.
  const layout = () =>
    win.page.evaluate(() => {
      const f = document.getElementById('output-frame').getBoundingClientRect();
      const t = document.getElementById('verse-text').getBoundingClientRect();
      const round = (v) => Math.round(v * 10) / 10;
      return {
        frame: [f.left, f.top, f.width, f.height].map(round),
        box: [(t.left - f.left) / f.width, (t.top - f.top) / f.height, t.width / f.width, t.height / f.height],
        lines: Math.round(document.getElementById('verse-text').scrollHeight / (40 * 1.45)),
      };
    });
  const pixel = async (x, y) => decodePng(await win.page.screenshot()).pixel(x, y).slice(0, 3);
  const at16by9 = await layout();
  assert.deepEqual(at16by9.frame, [0, 0, 640, 360]);
  assert.ok(at16by9.lines >= 2, `the verse wraps as on a 1920x1080 output (${at16by9.lines} lines)`);

  // window size -> the frame's place; a point in the bars and one inside
  const cases = [
    [{ width: 640, height: 480 }, [0, 60, 640, 360], [320, 20], [320, 100]],
    [{ width: 1000, height: 400 }, [144.4, 0, 711.1, 400], [60, 200], [500, 30]],
    [{ width: 1920, height: 1080 }, [0, 0, 1920, 1080], null, [10, 10]],
  ];
  for (const [size, frame, inBar, inside] of cases) {
    await win.page.setViewportSize(size);
    await waitFor(async () => JSON.stringify((await layout()).frame) === JSON.stringify(frame), {
      message: `frame at ${size.width}x${size.height}`,
    });
    const now = await layout();
    for (let i = 0; i < 4; i += 1) {
      assert.ok(Math.abs(now.box[i] - at16by9.box[i]) < 0.003, `verse box ${i} at ${size.width}x${size.height}: ${now.box} vs ${at16by9.box}`);
    }
    assert.equal(now.lines, at16by9.lines, `same line breaks at ${size.width}x${size.height}`);
    if (inBar) assert.deepEqual(await pixel(...inBar), [0, 0, 0], `bar at ${size.width}x${size.height}`);
    assert.deepEqual(await pixel(...inside), [17, 17, 17], `background at ${size.width}x${size.height}`);
  }

  // Another output size is followed; under chroma key the bars are green.
  await win.page.setViewportSize({ width: 640, height: 360 });
  await win.native.emit('virtual', 'styles-changed', styles({ output: { width: 1280, height: 1024 } }));
  await waitFor(async () => JSON.stringify((await layout()).frame) === JSON.stringify([95, 0, 450, 360]), { message: '5:4 output' });
  await win.native.emit('virtual', 'toggle-chroma', true);
  assert.deepEqual(await pixel(40, 180), [0, 255, 0]);
  assert.deepEqual(win.log.errors, []);
  await win.close();
});

test('live and virtual windows never report paints', async () => {
  const win = await outputWindow('live', { clock: true });
  await win.native.emit('live', 'display-verse', verse('x'));
  await win.native.emit('live', 'styles-changed', styles());
  await win.page.clock.runFor(200);
  await new Promise((r) => setTimeout(r, 100));
  assert.equal(win.native.callsTo('ndi-painted').length, 0);
  await win.close();
});

test('with the real native side: verse, restyle and clear on the virtual output', { skip: paths.ipcTool ? false : 'lumarion-ipc is not built' }, async () => {
  const native = new NativeSide({ useIpc: true });
  try {
    const win = await openPage(suite.browser, { server: suite.server, native, label: 'virtual', page: 'projection.html', viewport: { width: 960, height: 540 } });
    const main = (channel, ...args) => native.call('main', channel, args);
    assert.equal((await main('set-live-display', 'virtual')).ok, true);
    assert.equal((await main('toggle-live-window', true)).value.ok, true);
    // The page sends no reference and no styles: the native side completes both.
    await main('send-to-live', { translationId: 'eng_kjv', translationShortName: 'KJV', bookId: 'JHN', bookName: 'John',
      chapter: 3, verse: 16, text: 'For God so loved the world' });
    await waitFor(async () => (await shown(win.page)) === 'John 3:16|For God so loved the world', { message: 'the verse drawn' });
    const size = () => win.page.evaluate(() => getComputedStyle(document.getElementById('verse-text')).fontSize);
    assert.equal(await size(), '40px');
    await main('set-styles', { scripture: { fontSize: 52 } });
    await waitFor(async () => (await size()) === '52px', { message: 'the stored style applied' });
    assert.equal(await shown(win.page), 'John 3:16|For God so loved the world');
    await main('clear-output');
    await waitFor(async () => (await shown(win.page)) === '|', { message: 'cleared' });
    assert.deepEqual(win.log.errors, []);
    await win.close();
  } finally {
    await native.stop();
  }
});
