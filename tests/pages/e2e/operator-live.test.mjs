// The operator's roads to live in the real app (WebKitGTK under Xvfb), by
// the driver's real pointer and keys: the send-live dot taken at its right
// part with the pointer over the list (where the overlay scrollbar shows); an
// Escape that closes the navigator's grid, which leaves the live verse on;
// the virtual output chosen in Settings, which draws the verse already live;
// and a double click, which sends the verse without a highlight of the word
// it landed on. Screenshots of the output are kept with LUMARION_E2E_KEEP=1.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { makeHome, realAppSuite, waitFor } from '../../e2e/harness.mjs';
import { brightShare, decodePng } from './png.mjs';

const home = makeHome('lumarion-operator-live-');
// The driver's double click is two presses sent one after the other; on a
// busy machine they can come further apart than GTK's 400 ms, and the page
// then sees two clicks. A person's double click is what is tested, so the
// app's GTK takes a wider double-click interval.
fs.mkdirSync(path.join(home, '.config', 'gtk-3.0'), { recursive: true });
fs.writeFileSync(path.join(home, '.config', 'gtk-3.0', 'settings.ini'), '[Settings]\ngtk-double-click-time=1500\n');
let h;
let s;

realAppSuite(home, async (started) => {
  h = started;
  s = h.session;
  await h.operatorPage();
});

const KEY = { Escape: '\uE00C' };

const press = (name) => s.pressKeys(KEY[name]);

// The pointer moved as a hand moves it: across the list first, then onto
// the point, pressed and let go there.
async function clickAt(x, y, over) {
  const moves = over ? [{ type: 'pointerMove', origin: 'viewport', x: over.x, y: over.y, duration: 100 }] : [];
  await s.performActions([{
    type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
    actions: [...moves, { type: 'pointerMove', origin: 'viewport', x, y, duration: 100 }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }],
  }]);
}

const live = () => s.exec('const p = AppState.livePayload; return p ? p.reference : null;');
const row = (index) => `#verse-list .verse-item[data-index="${index}"]`;
const reference = (index) => s.exec('const r = AppState.verseCache[arguments[0]]; return `${r.bookName} ${r.chapterNumber}:${r.verse}`;', index);

// The output page's reference, text and marks.
const output = () => s.exec(`return { reference: document.getElementById('reference').textContent,
  text: document.getElementById('verse-text').textContent, marks: document.querySelectorAll('#verse-text mark').length };`);

// The verse as the congregation sees it: screenshots of the current window
// until the dark background shows white text in the scripture box (the
// page paints a few frames after its DOM has the verse).
async function drawn(name) {
  const file = h.file(name);
  await waitFor('the verse on a screenshot of the output', async () => {
    await s.execAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(null)));');
    const png = Buffer.from(await s.screenshot(), 'base64');
    fs.writeFileSync(file, png);
    const img = decodePng(png);
    const [r, g, b] = img.pixel(Math.floor(img.width * 0.02), Math.floor(img.height * 0.02));
    return r < 60 && g < 60 && b < 60 && brightShare(img, [0.075, 0.28, 0.925, 0.6]) > 0.01;
  }, 15000, 250);
  if (process.env.LUMARION_E2E_KEEP) console.log(`screenshot: ${path.join(h.dir, name)}`);
}

test('the whole send-live dot, Escape on the grid, the virtual output and a double click', async () => {
  // The send-live dot, clicked near its right edge (its centre is further
  // in) after the pointer crossed the list: the overlay scrollbar that then
  // takes clicks at the list's right edge must not take this one.
  const button = await s.exec(`const e = document.querySelector(arguments[0]);
    e.scrollIntoView({ block: 'center' });
    const r = e.getBoundingClientRect();
    return { x: Math.floor(r.right) - 3, y: Math.round(r.top + r.height / 2) };`, `${row(2)} .verse-live-btn`);
  const inList = await s.exec(`const r = document.getElementById('verse-list').getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 3), y: Math.round(r.top + r.height / 2) };`);
  await clickAt(button.x, button.y, inList);
  const first = await reference(2);
  await waitFor('the dot sends live', async () => (await live()) === first, 10000);

  // Escape that closes the navigator's book grid clears nothing.
  await s.click(await s.find('#bcv-nav .bcv-tab[data-bcv="books"]'));
  await waitFor('the book grid open', () => s.exec('return !!document.querySelector("#bcv-nav .bcv-panel.open");'));
  await press('Escape');
  await waitFor('the book grid closed', () => s.exec('return !document.querySelector("#bcv-nav .bcv-panel.open");'));
  assert.equal(await live(), first, 'the Escape that closed the grid left live alone');
  assert.equal(await s.exec('return document.getElementById("live-ref").textContent;'), first);

  // The virtual output, chosen in Settings, appears with the verse that is live.
  await s.click(await s.find('#tab-settings-btn'));
  await s.click(await s.find('#settings-output-tab'));
  await s.click(await s.find('#display-select'));
  await s.click(await s.find('#display-select option[value="virtual"]'));
  const main = await s.use('main');
  await waitFor('the virtual window', () => h.trace().some((t) => t.what === 'shown' && t.label === 'virtual'), 20000);
  await s.use('virtual');
  await waitFor('the live verse drawn in the virtual output', async () => (await s.exec('return !!window.api;')) && (await output()).reference === first, 15000);
  assert.notEqual((await output()).text, '');
  await drawn('virtual-on-choice.png');

  // A double click on a verse's text: live, without the word as a highlight.
  await s.switchTo(main);
  await s.click(await s.find('#tab-home-btn'));
  const second = await reference(6);
  await s.doubleClick(`${row(6)} .verse-item-body`);
  await waitFor('the double click sends live', async () => (await live()) === second, 10000);
  assert.equal(await s.exec('return String(window.getSelection());'), '', 'nothing selected in the list');
  await s.use('virtual');
  await waitFor('the second verse in the virtual output', async () => (await output()).reference === second, 15000);
  assert.equal((await output()).marks, 0, 'no highlight on the output');
  await drawn('virtual-after-double-click.png');
});
