// The operator's road in the real app (WebKitGTK under Xvfb), by mouse and
// keys through WebKitWebDriver: comparison mode switched on in Settings and a
// second Bible ticked on Home, a chapter verse live beside it and a search
// result from another chapter live alone; an AI answer put on screen and
// replaced by a verse, so that Close leaves the verse; arrow keys pressed
// behind the "Clear history" confirmation; and a note saved while an update
// from voice lands under its "Name this note:" prompt, read back from
// config.json. Screenshots of each stop are kept with LUMARION_E2E_KEEP=1.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { makeHome, realAppSuite, waitFor } from '../../e2e/harness.mjs';

const home = makeHome('lumarion-operator-road-');
let h;
let s;

realAppSuite(home, async (started) => {
  h = started;
  s = h.session;
  await h.operatorPage();
});

const KEY = { ArrowDown: '\uE015', Escape: '\uE00C', Enter: '\uE007' };

async function click(css) {
  await s.exec('document.querySelector(arguments[0]).scrollIntoView({ block: "nearest" });', css);
  await s.click(await s.find(css));
}

const press = (...names) => s.pressKeys(...names.map((n) => KEY[n]));

const text = (css) => s.exec('const n = document.querySelector(arguments[0]); return n ? n.textContent : null;', css);
const live = () => s.exec('const p = AppState.livePayload; return p && { reference: p.reference, kind: p.kind || null, items: (p.comparisonItems || []).map((i) => `${i.translationId} ${i.bookId} ${i.chapter}:${i.verse}`) };');

async function shot(name) {
  fs.writeFileSync(h.file(name), Buffer.from(await s.screenshot(), 'base64'));
  if (process.env.LUMARION_E2E_KEEP) console.log(`screenshot: ${h.file(name)}`);
}

test('comparison, the answer box, a confirmation dialog and a note saved while voice adds to it', async () => {
  // Comparison on in Settings, the second built-in Bible ticked on Home.
  await click('#tab-settings-btn');
  await click('#settings-comparison-tab');
  await click('#comparison-enabled');
  await click('#tab-home-btn');
  await waitFor('the comparison list', () => s.exec('return !document.getElementById("comparison-version-list").classList.contains("d-none");'));
  await click('#comparison-version-list .comparison-version-checkbox[value="eng_web"]');
  await waitFor('two compared', () => s.exec('return AppState.comparisonTranslationIds.length === 2 && Object.keys(AppState.comparisonVerseCache).length === 2;'));

  // A verse of the loaded chapter goes live beside its other translation.
  const first = await s.exec('const r = AppState.verseCache[2]; return `${r.bookName} ${r.chapterNumber}:${r.verse}`;');
  // (The send-live button: a driver's double click can come as two clicks on a loaded machine.)
  await click('#verse-list .verse-item[data-index="2"] .verse-live-btn');
  await waitFor('the compared verse live', async () => (await live())?.reference === first);
  const [bookId, chapter] = await s.exec('return [AppState.verseCache[2].bookId, AppState.verseCache[2].chapterNumber];');
  assert.deepEqual((await live()).items, [`eng_kjv ${bookId} ${chapter}:3`, `eng_web ${bookId} ${chapter}:3`]);
  await waitFor('two panes', () => s.exec('return document.querySelectorAll("#live-frame .output-compare-pane").length === 2;'));
  await shot('road-comparison.png');

  // A search result from another chapter goes live alone.
  await click('#search-input');
  await s.type(await s.find('#search-input'), 'charity');
  await press('Enter');
  await waitFor('the results', () => s.exec('return document.querySelectorAll("#results-list .verse-item").length > 0;'), 20000);
  const result = await s.exec('const r = AppState.searchCache[0]; return `${r.bookName} ${r.chapterNumber}:${r.verse}`;');
  await click('#results-list .verse-item[data-index="0"] .verse-live-btn');
  await waitFor('the result live', async () => (await live())?.reference === result);
  assert.deepEqual((await live()).items, []);
  assert.equal(await s.exec('return document.querySelectorAll("#live-frame .output-compare-pane").length;'), 0);

  // The answer box: on screen, then a verse goes live over it; Close leaves the verse.
  await s.exec('Home.showAiAnswer("Read Romans 8:28 and John 3:16.", { expandable: false });');
  await click('#ai-answer-show-screen');
  await waitFor('the commentary live', async () => (await live())?.kind === 'commentary');
  assert.equal(await text('#ai-answer-show-screen'), 'On screen');
  await shot('road-answer.png');
  await click('#list-scriptures-tab');
  await click('#verse-list .verse-item[data-index="4"] .verse-live-btn');
  await waitFor('a verse over the commentary', async () => (await live())?.kind === null);
  const over = (await live()).reference;
  assert.deepEqual(await s.exec('const b = document.getElementById("ai-answer-show-screen"); return [b.textContent, b.disabled];'), ['Show on screen', false]);
  await click('#ai-answer-close');
  assert.equal(await s.exec('return document.getElementById("ai-answer").classList.contains("d-none");'), true);
  assert.equal((await live()).reference, over);
  assert.ok((await text('#live-frame')).includes(over), 'the live frame still shows the verse');

  // Arrow keys behind the confirmation do nothing; Escape closes it and clears nothing.
  await click('#list-history-tab');
  const opened = await s.exec('return AppState.history.length;');
  const before = await s.exec('return [AppState.previewPayload && AppState.previewPayload.reference, AppState.livePayload.reference];');
  await click('#clear-history-btn');
  await waitFor('the dialog', async () => (await text('.app-dialog-message')) === 'Clear the scripture history? This cannot be undone.');
  await shot('road-dialog.png');
  await press('ArrowDown', 'ArrowDown');
  assert.deepEqual(await s.exec('return [AppState.previewPayload && AppState.previewPayload.reference, AppState.livePayload.reference];'), before);
  await press('Escape');
  await waitFor('the dialog closed', () => s.exec('return !document.querySelector(".app-dialog-backdrop");'));
  assert.equal(await s.exec('return AppState.history.length;'), opened);
  assert.equal((await live()).reference, over);

  // Spoken references on (Settings → AI System) and notes from voice on; a
  // verse by its ✎ button; Save asks for a name, and while it asks a spoken
  // reference is shown and merged into the note.
  await click('#tab-settings-btn');
  await click('#settings-ai-system-tab');
  await click('#audio-read-scripture-enabled');
  await waitFor('spoken references on', () => s.exec('return AppState.audioReadScriptureEnabled === true;'));
  await click('#tab-home-btn');
  await click('#ai-panel-compiled-notes-tab');
  await click('#cn-auto-switch');
  await waitFor('notes from voice on', () => s.exec('return AppState.aiSessionSummaryEnabled === true;'));
  await click('#list-scriptures-tab');
  await click('#verse-list .verse-item[data-index="0"] .verse-notes-btn');
  await waitFor('the verse in the note', async () => /Scriptures referenced/.test((await text('#ai-session-summary-body .compiled-note-content')) || ''));
  await click('#compiled-note-save');
  await waitFor('the name prompt', async () => (await text('.app-dialog-message')) === 'Name this note:');
  const r = await s.run(`
    const book = AppState.books.find((b) => b.id === 'ROM');
    return Home.navigateToReference(book, 8, 28, { previewOnly: true, agent: 'SA' });`);
  assert.deepEqual(r, { ok: 'preview' });
  await waitFor('the update under the prompt', async () => /Romans 8:28/.test((await text('#ai-session-summary-body .compiled-note-content')) || ''), 30000, 100);
  await shot('road-note.png');
  await press('Enter');
  await waitFor('saved', async () => (await text('#status-bar')) === 'Note saved.');
  const settings = path.join(home, '.config', 'com.lumarionsys.bibleapp2', 'config.json');
  const saved = await waitFor('config.json', () => {
    try {
      const notes = JSON.parse(fs.readFileSync(settings, 'utf8')).savedCompiledNotes;
      return Array.isArray(notes) && notes.length === 1 ? notes[0] : null;
    } catch {
      return null;
    }
  });
  assert.equal(saved.title, 'Session notes');
  assert.match(saved.body, /Romans 8:28/);
});
