// The pages in the real app under Xvfb (WebKitGTK, driven by WebKitWebDriver
// through the end-to-end harness of tests/e2e): the splash runs its
// sequence and hands over to the operator window, and a verse sent live
// while projecting to the virtual output is drawn in that window, checked
// on the DOM and on a screenshot of the window; resized, the window shows
// the same picture scaled, between bars.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { makeHome, realAppSuite, waitFor } from '../../e2e/harness.mjs';
import { brightShare, decodePng } from './png.mjs';

const home = makeHome('lumarion-pages-e2e-');
// With Medium chosen nothing downloads by itself, so the status line keeps
// start-up's text.
const configDir = path.join(home, '.config', 'com.lumarionsys.bibleapp2');
fs.mkdirSync(configDir, { recursive: true });
fs.writeFileSync(path.join(configDir, 'config.json'), JSON.stringify({ sttModel: 'medium.en-q5_0' }));
let h;
let s;

realAppSuite(home, (started) => {
  h = started;
  s = h.session;
});

// The DOM is ahead of the screen: takes screenshots of the current window
// until the text shows (the page paints after its next frames), and judges
// the last one: the background everywhere outside the boxes, white text in
// the reference box (top 12 %, 18 % high) and the scripture box (top 28 %).
async function judgeScreenshot(name) {
  const file = path.join(h.dir, name);
  let img;
  let ref = 0;
  let verse = 0;
  await waitFor('the verse on a screenshot', async () => {
    await s.execAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(null)));');
    const png = Buffer.from(await s.screenshot(), 'base64');
    fs.writeFileSync(file, png);
    img = decodePng(png);
    ref = brightShare(img, [0.3, 0.12, 0.7, 0.3]);
    verse = brightShare(img, [0.075, 0.28, 0.925, 0.6]);
    return ref > 0.005 && verse > 0.02;
  }, 15000, 250).catch(() => {});
  if (process.env.LUMARION_E2E_KEEP) console.log(`screenshot: ${file}`);
  assert.ok(img.width >= 800 && img.height >= 450, `${img.width}x${img.height}`);
  for (const [fx, fy] of [[0.02, 0.02], [0.98, 0.5], [0.5, 0.97], [0.03, 0.6]]) {
    const [r, g, b] = img.pixel(Math.floor(fx * img.width), Math.floor(fy * img.height));
    assert.deepEqual([r, g, b], [17, 17, 17], `background at ${fx},${fy}`);
  }
  const gap = brightShare(img, [0.0, 0.85, 1.0, 1.0]);
  assert.ok(ref > 0.005, `reference drawn (${ref})`);
  assert.ok(verse > 0.02, `verse drawn (${verse})`);
  assert.equal(gap, 0, 'nothing below the boxes');
}

test('the splash plays its introduction, then hands over to the operator window', async () => {
  await h.splashClosed();
  const trace = h.trace();
  const at = (what, label) => trace.find((t) => t.what === what && t.label === label);
  // The introduction (four staggers, one slide, the hold: 1.9 s from the
  // page's start, which comes after the window's creation) comes before main
  // is asked for.
  const intro = at('created', 'main').ms - at('created', 'splash').ms;
  assert.ok(intro >= 1850, `main asked for ${intro} ms after the splash window was created`);
  // The exit (hold and slide, 0.9 s) comes after main has reported, which
  // comes after main was created.
  const exit = at('shown', 'main').ms - at('created', 'main').ms;
  assert.ok(exit >= 880, `main shown ${exit} ms after it was created`);
  await s.use('main');
  // In start-up mode the page reports to the splash and leaves the status
  // line with the last region's text: the Home tab's chapter, Genesis 1 of
  // the built-in KJV at a first start.
  assert.equal(await s.exec('return document.getElementById("status-bar").textContent;'), '31 verses loaded');
  assert.equal(await s.exec('return document.getElementById("position-label").textContent;'), 'Genesis 1:1');
  assert.equal(await s.exec('return new URLSearchParams(location.search).get("bootstrap");'), '1');
  assert.deepEqual(await s.exec('return [window.AppState.history, window.AppState.bookmarks];'), [[], []]);
});

test('a verse sent live while projecting to the virtual output is drawn there', async () => {
  await s.use('main');
  const target = await s.run('return await window.api.setLiveDisplay("virtual");');
  assert.equal(target.err, undefined, target.err);
  const shown = await s.run('return await window.api.toggleLiveWindow(true);');
  assert.equal(shown.err, undefined, shown.err);
  assert.equal(shown.ok.ok, true, JSON.stringify(shown.ok));

  await s.use('virtual');
  await waitFor('the virtual page', () => s.exec('return !!(window.api && document.querySelector(".output-bg"));'));

  const text = 'For God so loved the world, that he gave his only begotten Son, that whosoever believeth in him should not perish, but have everlasting life.';
  await s.use('main');
  await s.run('window.api.sendToLive(args[0]);', {
    translationId: 'eng_kjv', translationShortName: 'KJV', bookId: 'JHN', bookName: 'John', chapter: 3, verse: 16,
    text: 'For God so loved the world, that he gave his only begotten Son, that \u001Ewhosoever believeth in him\u001F should not perish, but have everlasting life.',
  });

  await s.use('virtual');
  const drawn = await waitFor('the verse in the virtual window', async () => {
    const r = await s.exec(`
      const t = document.getElementById('verse-text');
      const ref = document.getElementById('reference');
      const cs = getComputedStyle(t);
      return { text: t.textContent, ref: ref.textContent, size: cs.fontSize, family: cs.fontFamily, top: cs.top,
               color: cs.color, width: innerWidth, height: innerHeight,
               bg: getComputedStyle(document.querySelector('.output-bg-color')).backgroundColor };`);
    return r.text ? r : null;
  });
  assert.equal(drawn.text, text);
  assert.equal(drawn.ref, 'John 3:16');
  assert.equal(drawn.size, '40px');
  assert.equal(drawn.color, 'rgb(255, 255, 255)');
  assert.equal(drawn.bg, 'rgb(17, 17, 17)');

  await judgeScreenshot('virtual-verse.png');
});

test('John 3 chosen on the Home tab and verse 16 double-clicked is drawn in the virtual window', async () => {
  const KEY_TAB = '\uE004';
  const KEY_ENTER = '\uE007';
  await s.use('main');
  await s.run('await window.api.clearOutput();');
  await s.use('virtual');
  await waitFor('the virtual window cleared', () => s.exec('return document.getElementById("verse-text").textContent === "";'));
  // The moment the verse's text reaches the virtual window's DOM.
  await s.exec(`window.__drawnAt = 0;
    const t = document.getElementById('verse-text');
    new MutationObserver(() => { if (!window.__drawnAt && t.textContent.includes('so loved')) window.__drawnAt = Date.now(); })
      .observe(t, { childList: true, subtree: true, characterData: true });`);

  // The book by its first letters and Tab, the chapter and Enter: typed.
  await s.use('main');
  const quick = await s.find('#book-quick-input');
  await s.clear(quick);
  await s.type(quick, 'joh');
  await waitFor('the book hint', () => s.exec('return document.getElementById("book-match-hint").textContent === "\u2192 John (press Tab to select)";'));
  await s.type(quick, KEY_TAB);
  assert.equal(await s.exec('return document.activeElement.id;'), 'chapter-input');
  const chapter = await s.find('#chapter-input');
  await s.clear(chapter);
  await s.type(chapter, '3' + KEY_ENTER);
  await waitFor('John 3 listed', () => s.exec(`return document.activeElement.id === 'verse-input'
    && document.querySelectorAll('#verse-list .verse-item').length === 36;`));
  assert.equal(await s.exec('return document.getElementById("position-label").textContent;'), 'John 3:1');

  // The double click, with the pointer, on verse 16. On a loaded machine the
  // driver's two clicks can land further apart than the platform's
  // double-click time and count as two single clicks: then again.
  await s.exec(`window.__doubleClickAt = 0;
    document.addEventListener('dblclick', () => { window.__doubleClickAt = window.__doubleClickAt || Date.now(); }, { capture: true });`);
  let clickedAt = 0;
  for (let attempt = 1; attempt <= 3 && !clickedAt; attempt += 1) {
    await s.doubleClick('#verse-list .verse-item[data-index="15"] .verse-item-body');
    clickedAt = await waitFor('the double click', () => s.exec('return window.__doubleClickAt;'), 3000).catch(() => 0);
    if (!clickedAt) console.log(`double click ${attempt} came as two clicks`);
  }
  assert.ok(clickedAt, 'a double click reached the page');
  assert.deepEqual(await s.exec(`return [document.getElementById('live-ref').textContent,
    document.getElementById('preview-ref').textContent, document.getElementById('status-bar').textContent];`),
  ['John 3:16', 'John 3:16', 'Live: John 3:16']);

  await s.use('virtual');
  const drawnAt = await waitFor('the verse in the virtual window', () => s.exec('return window.__drawnAt;'));
  const drawn = await s.exec(`return [document.getElementById('reference').textContent, document.getElementById('verse-text').textContent];`);
  assert.deepEqual(drawn, ['John 3:16',
    'For God so loved the world, that he gave his only begotten Son, that whosoever believeth in him should not perish, but have everlasting life.']);
  console.log(`double click to verse in the virtual window's DOM: ${drawnAt - clickedAt} ms`);
  await judgeScreenshot('virtual-john-3-16.png');
});

test('the virtual window resized scales the whole picture, with bars, instead of cropping it', async () => {
  await s.use('virtual');
  await waitFor('a verse in the virtual window', () => s.exec('return document.getElementById("verse-text").textContent !== "";'));
  // The verse box as fractions of the frame, and the frame on screen.
  const layout = () => s.exec(`
    const f = document.getElementById('output-frame').getBoundingClientRect();
    const t = document.getElementById('verse-text').getBoundingClientRect();
    return { view: [innerWidth, innerHeight], frame: [f.left, f.top, f.width, f.height],
             box: [(t.left - f.left) / f.width, (t.top - f.top) / f.height, t.width / f.width, t.height / f.height] };`);
  const before = await layout();
  // Narrower and taller than 16:9: the frame fills the width, bars above and below.
  const rect = await s.cmd('GET', '/window/rect');
  const want = [960, 720];
  await s.cmd('POST', '/window/rect', { width: rect.width + want[0] - before.view[0], height: rect.height + want[1] - before.view[1] });
  const after = await waitFor('the resized window', async () => {
    const now = await layout();
    return now.view[0] === want[0] && now.view[1] === want[1] ? now : null;
  }, 10000);
  const [x, y, w, hgt] = after.frame;
  assert.ok(Math.abs(x) < 1 && Math.abs(w - 960) < 1, `frame ${after.frame}`);
  assert.ok(Math.abs(hgt - 540) < 1 && Math.abs(y - 90) < 1, `frame ${after.frame}`);
  for (let i = 0; i < 4; i += 1) assert.ok(Math.abs(after.box[i] - before.box[i]) < 0.005, `verse box ${after.box} vs ${before.box}`);

  await s.execAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(null)));');
  const png = Buffer.from(await s.screenshot(), 'base64');
  fs.writeFileSync(path.join(h.dir, 'virtual-resized.png'), png);
  const img = decodePng(png);
  const at = (fx, fy) => img.pixel(Math.floor(fx * img.width), Math.floor(fy * img.height)).slice(0, 3);
  assert.deepEqual(at(0.5, 0.05), [0, 0, 0], 'bar above');
  assert.deepEqual(at(0.5, 0.95), [0, 0, 0], 'bar below');
  assert.deepEqual(at(0.02, 0.2), [17, 17, 17], 'the frame\'s background');
  // The verse is drawn inside the frame (its top 12.5 % to 87.5 % of the window).
  let bright = 0;
  for (let py = Math.floor(0.3 * img.height); py < Math.floor(0.6 * img.height); py += 2) {
    for (let px = Math.floor(0.1 * img.width); px < Math.floor(0.9 * img.width); px += 2) {
      const [r, g, b] = img.pixel(px, py);
      if (r > 180 && g > 180 && b > 180) bright += 1;
    }
  }
  assert.ok(bright > 50, `verse drawn (${bright} bright samples)`);
});
