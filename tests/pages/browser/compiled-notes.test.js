'use strict';
// The session notes panel in Chromium: the pane's layout, the automatic
// update's timing on the page's clock, the AI's notes with missing entries,
// the races between updates, summaries and note changes, saving (at most 50),
// the start with a stale note id, user text kept as text, the keyboard road,
// and once the real native side with the real AI helper on the tiny model.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { openPage, waitFor } = require('../harness/browser');
const { pageSuite, START_UP_LIMIT } = require('../harness/suite');
const { NativeSide, held } = require('../harness/native');
const paths = require('../harness/paths');
const { styles } = require('../fixtures/styles');

const suite = pageSuite();

const VOICE_ON = { aiSessionSummaryEnabled: true, audioReadScriptureEnabled: true };

// The operator page with the notes panel started on `state`.
async function notesPage({ state = {}, answers = {}, clock = true, native } = {}) {
  const side =
    native ||
    new NativeSide({
      useIpc: false,
      answers: Object.assign(
        { 'get-app-state': () => Object.assign({}, state), 'get-styles': () => styles(), 'set-app-state': null },
        answers
      ),
    });
  const win = await openPage(suite.browser, { server: suite.server, native: side, label: 'main', page: 'index.html', clock });
  const { page } = win;
  // The start-up stages have run (or stopped) before the panel is started.
  // On the real native side the Home start gets far enough to hand the
  // stored state to the panel (it draws the note body), and takes a while:
  // a later hand-over would drop what the test puts into the note.
  const started = native
    ? () => page.evaluate(() => document.getElementById('ai-session-summary-body').childElementCount > 0)
    : () => page.evaluate(() => document.getElementById('status-bar').textContent !== '');
  await waitFor(started, { timeout: START_UP_LIMIT, message: 'start-up' });
  await page.evaluate(async (s) => {
    // The AI column's own script un-hides it; until it is on the page, a
    // stand-in does.
    if (typeof window.Home.showAiSearchColumn !== 'function') {
      window.Home.showAiSearchColumn = () => document.getElementById('home-ai-search-col').classList.remove('d-none');
    }
    Object.assign(window.AppState, s);
    window.CompiledNotes.init(window.AppState);
    window.CompiledNotes.showCompiledNotesPanel();
  }, await side.call('main', 'get-app-state', []).then((r) => (r.ok ? r.value : {})));
  return Object.assign(win, { native: side });
}

const noteText = (page) =>
  page.evaluate(() => {
    const c = document.querySelector('#ai-session-summary-body .compiled-note-content');
    return c ? c.textContent : '';
  });
const statusText = (page) => page.evaluate(() => document.getElementById('status-bar').textContent);

// One recognition log entry, newest first, as the log adds it.
function logEntry(page, kind, text, meta = {}) {
  return page.evaluate(
    ([k, t, m]) => {
      window.AppState.audioRecognitionHistory.unshift({ kind: k, text: t, meta: m, ts: Date.now() });
      window.Home.scheduleSessionSummaryRefresh();
    },
    [kind, text, meta]
  );
}

const settle = () => new Promise((r) => setTimeout(r, 150));

test('the pane is rearranged into a top block, a bar of actions and the voice switch', async () => {
  const win = await notesPage({ clock: false });
  const layout = await win.page.evaluate(() => {
    const pane = document.getElementById('ai-panel-compiled-notes');
    const top = pane.querySelector('.cn-top');
    const bar = pane.querySelector('.cn-bar');
    const label = (b) => b.textContent.trim();
    return {
      tabs: Array.from(top.querySelectorAll('#compiled-notes-subtabs .nav-link')).map((b) => b.id),
      pills: document.getElementById('compiled-notes-subtabs').className,
      placeholder: document.getElementById('compiled-note-title').placeholder,
      bar: Array.from(bar.children).map((c) => (c.tagName === 'BUTTON' ? label(c) : c.querySelector('button') ? label(c.querySelector('button')) : c.className)),
      barRole: [bar.getAttribute('role'), bar.getAttribute('aria-label')],
      ai: Array.from(bar.querySelectorAll('.dropup')[1].querySelectorAll('.dropdown-item')).map((b) => [b.id, label(b)]),
      more: Array.from(bar.querySelectorAll('.dropup')[2].querySelectorAll('.dropdown-item')).map((b) => [b.id, label(b)]),
      toggle: [document.getElementById('compiled-note-tools-toggle').textContent, document.getElementById('compiled-note-tools-toggle').title],
      addTitle: document.getElementById('compiled-note-add-scripture').title,
      oldRows: pane.querySelectorAll('.compiled-notes-actions, .compiled-note-more').length,
      switchLabel: pane.querySelector('.cn-auto label').textContent,
      last: pane.lastElementChild.className,
    };
  });
  assert.deepEqual(layout.tabs, ['compiled-notes-note-tab', 'compiled-notes-saved-tab']);
  assert.match(layout.pills, /\bnav-pills\b/);
  assert.doesNotMatch(layout.pills, /nav-tabs|px-2/);
  assert.equal(layout.placeholder, 'Note title');
  assert.deepEqual(layout.bar, ['Save', '+ Scripture', 'AI', 'cn-spacer', '⋯']);
  assert.deepEqual(layout.barRole, ['toolbar', 'Note actions']);
  assert.deepEqual(layout.ai, [['compiled-note-summarize', 'Summarise'], ['compiled-note-revise', 'Revise…']]);
  assert.deepEqual(layout.more, [['compiled-note-start-new', 'Start new note'], ['ai-session-summary-copy', 'Copy notes'],
    ['ai-session-summary-clear', 'Clear activity log']]);
  assert.deepEqual(layout.toggle, ['⋯', 'More note actions']);
  assert.equal(layout.addTitle, 'Add a verse or bookmark to this note');
  assert.equal(layout.oldRows, 0);
  assert.equal(layout.switchLabel, 'Write notes from voice');
  assert.match(layout.last, /cn-auto/);

  // Without the Settings switch the mirror stores the setting itself; with
  // it, the mirror hands the change to that switch.
  await win.page.click('#cn-auto-switch');
  await settle();
  const stored = win.native.callsTo('set-app-state').map((c) => c.args[0].aiSessionSummaryEnabled);
  assert.deepEqual(stored.filter((v) => v !== undefined), [true]);
  const handed = await win.page.evaluate(() => {
    // The Settings page's own switch (a stand-in where the page has none).
    let s = document.getElementById('ai-session-summary-enabled');
    if (!s) {
      s = document.createElement('input');
      s.type = 'checkbox';
      s.id = 'ai-session-summary-enabled';
      document.body.appendChild(s);
    }
    const seen = [];
    document.body.addEventListener('change', (e) => seen.push([e.target.id, e.target.checked]));
    document.getElementById('cn-auto-switch').click();
    s.checked = true;
    s.dispatchEvent(new Event('change', { bubbles: true }));
    return { seen, mirror: document.getElementById('cn-auto-switch').checked };
  });
  assert.deepEqual(handed.seen, [['ai-session-summary-enabled', false], ['cn-auto-switch', false], ['ai-session-summary-enabled', true]]);
  assert.equal(handed.mirror, true, 'the mirror follows the Settings switch');
  await win.close();
});

test('updates wait 4 s after a burst, 20 s at most, and ask the AI at most every 30 s', async () => {
  const summaries = [];
  const win = await notesPage({
    state: VOICE_ON,
    answers: {
      'summarize-session': ([req]) => {
        summaries.push(req);
        return { ok: true, summary: 'Scriptures referenced\n- ' + req.entries.map((e) => e.text).join('\n- '), missingEntries: [] };
      },
    },
  });
  const { page } = win;
  const calls = () => win.native.callsTo('summarize-session').length;

  // A pause of 4 s ends the burst.
  await logEntry(page, 'Scripture', 'John 3:16', { bookName: 'John', chapter: 3, verse: 16 });
  await page.clock.runFor(2000);
  await logEntry(page, 'Scripture', 'John 3:17', { bookName: 'John', chapter: 3, verse: 17 });
  await page.clock.runFor(3999);
  await settle();
  assert.equal(calls(), 0);
  await page.clock.runFor(1);
  await win.native.waitForCall('summarize-session');
  await waitFor(async () => (await noteText(page)).includes('John 3:17'), { message: 'the first update' });
  assert.deepEqual(summaries[0].entries.map((e) => e.text), ['John 3:16', 'John 3:17'], 'oldest first');
  assert.equal(summaries[0].existingNote, undefined, 'no note yet');

  // Activity every 2 s: handled 20 s after the first entry, without the AI
  // (the last request was less than 30 s ago), as plain lines.
  await logEntry(page, 'Search', 'mercy', { query: 'mercy', searchMode: 'ai' });
  for (let i = 0; i < 9; i += 1) {
    await page.clock.runFor(2000);
    await logEntry(page, 'Version', `Version ${i}`);
  }
  await page.clock.runFor(1999);
  await settle();
  assert.equal(await page.evaluate(() => window.CompiledNotes.isUpdating()), false);
  assert.doesNotMatch(await noteText(page), /mercy/);
  await page.clock.runFor(1);
  await waitFor(async () => (await noteText(page)).includes('Version 8'), { message: 'the second update' });
  assert.equal(calls(), 1, 'no AI request within 30 s');
  assert.equal(
    await noteText(page),
    'Scriptures referenced\n- John 3:16\n- John 3:17\n\nTopics and searches\n- Topic search: mercy\n\nOther notes\n' +
      Array.from({ length: 9 }, (_, i) => `- Translation changed to Version ${i}`).join('\n')
  );

  // 30 s after the first request the AI is asked again, with the note so far
  // and only the new entry.
  await page.clock.runFor(8000);
  await logEntry(page, 'Scripture', 'Romans 8:28', { bookName: 'romans', chapter: 8, verse: 28 });
  await page.clock.runFor(4000);
  await win.native.waitForCall('summarize-session', { count: 2 });
  assert.deepEqual(summaries[1].entries.map((e) => e.text), ['Romans 8:28']);
  assert.match(summaries[1].existingNote, /^Scriptures referenced\n- John 3:16/);
  await win.close();
});

test('the AI note with the entries it leaves out merged in as plain lines', async () => {
  const win = await notesPage({
    state: VOICE_ON,
    answers: {
      'summarize-session': () => ({
        ok: true,
        summary: '  Scriptures referenced\nJohn 3:16\n\nTopics and searches\n- Topic search: grace\n',
        // 1 and 3 are left out; unknown positions are skipped.
        missingEntries: [1, 3, 4, 9, -1, 'x', 1.5],
      }),
    },
  });
  const { page } = win;
  await logEntry(page, 'Scripture', 'John 3:16', { bookName: 'John', chapter: 3, verse: 16 });
  await logEntry(page, 'Scripture', 'Psalm 23:1', { bookName: 'psalm', chapter: 23, verse: 1 });
  await logEntry(page, 'Search', 'grace', { query: 'grace', searchMode: 'ai' });
  await logEntry(page, 'Version', 'World English Bible (WEB)');
  await logEntry(page, 'Search', 'Grace', { query: 'GRACE', searchMode: 'ai' });
  await page.clock.runFor(4000);
  await waitFor(async () => (await noteText(page)).includes('WEB'), { message: 'the update' });
  assert.equal(
    await noteText(page),
    'Scriptures referenced\nJohn 3:16\n- Psalm 23:1\n\nTopics and searches\n- Topic search: grace\n\nOther notes\n- Translation changed to World English Bible (WEB)'
  );
  // Handled entries are not sent again.
  assert.equal(await page.evaluate(() => window.CompiledNotes.refreshFromActivity()), undefined);
  assert.equal(win.native.callsTo('summarize-session').length, 1);
  await win.close();
});

test('races: a note taken over, a note edited, and an update while a summary is written', async () => {
  const summarize = held();
  const transform = held();
  const win = await notesPage({
    state: VOICE_ON,
    answers: { 'summarize-session': summarize.reply, 'transform-compiled-note': transform.reply },
  });
  const { page } = win;

  // A new note while the AI writes: its answer is dropped and the entries
  // wait; the next update brings the whole log into the new note.
  await logEntry(page, 'Scripture', 'John 3:16', { bookName: 'John', chapter: 3, verse: 16 });
  await page.clock.runFor(4000);
  await win.native.waitForCall('summarize-session');
  assert.equal(await page.evaluate(() => document.querySelectorAll('.compiled-note-updating[role="status"]').length), 1);
  await page.evaluate(() => {
    window.CompiledNotes.startNewNote();
  });
  summarize.resolve({ ok: true, summary: 'Scriptures referenced\nJohn 3:16', missingEntries: [] });
  await waitFor(() => page.evaluate(() => !window.CompiledNotes.isUpdating()), { message: 'the first update' });
  assert.equal(await noteText(page), '');
  assert.equal(await page.evaluate(() => document.querySelectorAll('.compiled-note-updating').length), 0);
  await logEntry(page, 'Scripture', 'Genesis 1:1', { bookName: 'Genesis', chapter: 1, verse: 1 });
  await page.clock.runFor(4000);
  await waitFor(async () => (await noteText(page)).includes('Genesis'), { message: 'the second update' });
  assert.equal(await noteText(page), 'Scriptures referenced\n- John 3:16\n- Genesis 1:1', 'plain lines: the AI was asked < 30 s ago');

  // A verse added by hand while the AI writes: the answer is not used, the
  // entries go in as plain lines next to the verse.
  await page.clock.runFor(30000);
  await logEntry(page, 'Search', 'hope', { query: 'hope', searchMode: 'normal' });
  await page.clock.runFor(4000);
  await win.native.waitForCall('summarize-session', { count: 2 });
  await page.evaluate(() => window.CompiledNotes.addVerseToNote({ reference: 'Psalm 23:1', text: 'The LORD is my shepherd' }));
  summarize.resolve({ ok: true, summary: 'AI notes that would drop the verse', missingEntries: [] });
  await waitFor(() => page.evaluate(() => !window.CompiledNotes.isUpdating()), { message: 'the third update' });
  assert.equal(
    await noteText(page),
    'Scriptures referenced\n- John 3:16\n- Genesis 1:1\n- Psalm 23:1 — The LORD is my shepherd\n\nTopics and searches\n- Bible search: hope'
  );

  // An update asked for while a summary is being written waits for it, then
  // merges into the summarised note: nothing merged is lost.
  await page.evaluate(() => {
    window.CompiledNotes.transformCurrentNote('summarize');
  });
  await win.native.waitForCall('transform-compiled-note');
  await page.clock.runFor(30000);
  await logEntry(page, 'Scripture', 'Romans 8:28', { bookName: 'Romans', chapter: 8, verse: 28 });
  await page.clock.runFor(4000);
  await settle();
  assert.equal(win.native.callsTo('summarize-session').length, 2, 'no update while the summary is written');
  transform.resolve({ ok: true, text: 'Three scriptures and a search.', summary: 'Three scriptures and a search.' });
  await waitFor(async () => (await noteText(page)).startsWith('Summary\n'), { message: 'the summary' });
  await page.clock.runFor(4000);
  await win.native.waitForCall('summarize-session', { count: 3 });
  const third = win.native.callsTo('summarize-session')[2].args[0];
  assert.deepEqual(third.entries.map((e) => e.text), ['Romans 8:28']);
  assert.match(third.existingNote, /^Summary\nThree scriptures and a search\.\n\nOriginal notes\n/);
  summarize.resolve({ ok: false, error: 'The AI took too long to answer.' });
  await waitFor(async () => (await noteText(page)).includes('Romans 8:28'), { message: 'the deferred update' });
  assert.match(await noteText(page), /^Summary\nThree scriptures and a search\.\n\nOriginal notes\n/);
  await win.close();
});

test('lines that voice adds while "Name this note:" or the revision prompt is open are saved and revised with the note', async () => {
  const win = await notesPage({
    state: VOICE_ON,
    answers: {
      'summarize-session': ([req]) => ({ ok: true, summary: 'Scriptures referenced\n- ' + req.entries.map((e) => e.text).join('\n- '), missingEntries: [] }),
      'transform-compiled-note': ([req]) => ({ ok: true, text: 'Revised.' }),
    },
  });
  const { page } = win;
  const update = async (text, chapter, verse) => {
    await logEntry(page, 'Scripture', text, { bookName: text.split(' ')[0], chapter, verse });
    await page.clock.runFor(4000);
    await waitFor(async () => (await noteText(page)).includes(text), { message: text });
  };
  await update('John 3:16', 3, 16);

  // The title prompt is open while an update lands (plain lines: the AI was asked < 30 s ago).
  await page.evaluate(() => { window.__saving = window.CompiledNotes.saveCurrentNote(); });
  await page.waitForSelector('.app-dialog-input');
  await update('Romans 8:28', 8, 28);
  await page.click('.app-dialog-ok');
  await page.evaluate(() => window.__saving);
  const stored = win.native.callsTo('set-app-state').filter((c) => Array.isArray(c.args[0].savedCompiledNotes)).pop().args[0];
  assert.equal(stored.savedCompiledNotes[0].title, 'Session notes');
  assert.equal(stored.savedCompiledNotes[0].body, 'Scriptures referenced\n- John 3:16\n- Romans 8:28');

  // The same for the revision prompt: the AI revises the note as it is when the prompt closes.
  await page.evaluate(() => { window.__revising = window.CompiledNotes.transformCurrentNote('revise'); });
  await page.waitForSelector('.app-dialog-input');
  await update('Genesis 1:1', 1, 1);
  await page.click('.app-dialog-ok');
  await win.native.waitForCall('transform-compiled-note');
  assert.equal(win.native.callsTo('transform-compiled-note')[0].args[0].text, 'Scriptures referenced\n- John 3:16\n- Romans 8:28\n- Genesis 1:1');
  await page.evaluate(() => window.__revising);
  assert.match(await noteText(page), /^Revised notes\nRevised\.\n\nOriginal notes\n[\s\S]*Genesis 1:1$/);
  await win.close();
});

test('summarise and revise keep the original underneath; failures leave the note', async () => {
  const transform = held();
  const win = await notesPage({ state: {}, answers: { 'transform-compiled-note': transform.reply } });
  const { page } = win;
  const original = 'Scriptures referenced\n- John 3:16';
  await page.evaluate(() => window.CompiledNotes.addVerseToNote({ reference: 'John 3:16', text: '' }));
  assert.equal(await noteText(page), original);

  // Summarise with the mouse: the AI menu, then its item.
  await page.click('#compiled-note-ai-toggle');
  await page.click('#compiled-note-summarize');
  await win.native.waitForCall('transform-compiled-note');
  const busy = await page.evaluate(() => ({
    banner: document.querySelector('#ai-session-summary-body [role="status"]').textContent,
    preview: document.querySelector('#ai-session-summary-body .compiled-note-content').textContent,
    disabled: ['compiled-note-save', 'compiled-note-summarize', 'compiled-note-tools-toggle', 'ai-session-summary-clear']
      .map((id) => document.getElementById(id).disabled),
  }));
  assert.deepEqual(busy, { banner: 'Summarizing note with AI…', preview: original, disabled: [true, true, true, true] });
  assert.equal(await statusText(page), 'Summarizing note with AI…');
  await page.evaluate(() => {
    window.CompiledNotes.transformCurrentNote('summarize');
  });
  await settle();
  assert.equal(win.native.callsTo('transform-compiled-note').length, 1, 'a second one is ignored');
  assert.deepEqual(win.native.callsTo('transform-compiled-note')[0].args[0], { text: original, mode: 'summarize' });
  transform.resolve({ ok: true, summary: ' One verse. ', text: ' One verse. ' });
  await waitFor(async () => (await noteText(page)).startsWith('Summary'), { message: 'the summary' });
  assert.equal(await noteText(page), 'Summary\nOne verse.\n\nOriginal notes\n' + original);
  assert.equal(await statusText(page), 'Note summarized — original kept below.');
  assert.equal(await page.evaluate(() => document.getElementById('compiled-note-save').disabled), false);

  // Revise: cancelling the prompt sends nothing; confirming sends only the
  // original part, and the revision replaces the summary.
  await page.click('#compiled-note-ai-toggle');
  await page.click('#compiled-note-revise');
  await page.waitForSelector('.app-dialog-input');
  assert.equal(await page.inputValue('.app-dialog-input'), 'Improve clarity and flow while keeping every scripture reference.');
  await page.keyboard.press('Escape');
  await settle();
  assert.equal(win.native.callsTo('transform-compiled-note').length, 1);
  await page.evaluate(() => {
    window.CompiledNotes.transformCurrentNote('revise');
  });
  await page.waitForSelector('.app-dialog-input');
  await page.fill('.app-dialog-input', '  shorter please  ');
  await page.keyboard.press('Enter');
  await win.native.waitForCall('transform-compiled-note', { count: 2 });
  assert.deepEqual(win.native.callsTo('transform-compiled-note')[1].args[0], { text: original, mode: 'revise', instructions: 'shorter please' });
  transform.resolve({ ok: true, summary: 'Short.', text: 'Short.' });
  await waitFor(async () => (await noteText(page)).startsWith('Revised notes'), { message: 'the revision' });
  assert.equal(await noteText(page), 'Revised notes\nShort.\n\nOriginal notes\n' + original);
  assert.equal(await statusText(page), 'Note revised — original kept below.');

  // Failures: the native message, or the page's own; the note unchanged.
  const cases = [
    [{ ok: false, error: 'AI notes are optional. Download the model in Settings to turn them on.' },
      'AI notes are optional. Download the model in Settings to turn them on.'],
    [{ ok: true, summary: '  ', text: '  ' }, 'Note update failed.'],
    [NativeSide.fail('The AI helper is missing from this install.'), 'The AI helper is missing from this install.'],
  ];
  for (const [reply, message] of cases) {
    const before = await noteText(page);
    const n = win.native.callsTo('transform-compiled-note').length;
    await page.evaluate(() => {
      window.CompiledNotes.transformCurrentNote('summarize');
    });
    await win.native.waitForCall('transform-compiled-note', { count: n + 1 });
    if (reply instanceof Object && reply.constructor.name === 'Failure') transform.reject(reply.message);
    else transform.resolve(reply);
    await waitFor(async () => (await statusText(page)) === message, { message });
    assert.equal(await noteText(page), before, message);
  }
  await win.close();
});

test('saving keeps 50 notes, a stale open note id opens an empty note, user text stays text', async () => {
  const saved = Array.from({ length: 50 }, (_, i) => ({
    id: `note-${i}`, title: i === 0 ? '<img src=x onerror="window.__pwned=1">' : `Note ${i}`, body: `Body ${i}`,
    createdAt: 1000 + i, updatedAt: 1000 + i,
  }));
  const bookmarks = [{ reference: '<b onmouseover="window.__pwned=2">John 3:16</b>', translationId: 'eng_kjv' },
    { bookName: 'Psalms', chapter: 23, verse: 1 }];
  const win = await notesPage({ clock: false, state: { savedCompiledNotes: saved, activeCompiledNoteId: ' note-gone ', bookmarks } });
  const { page } = win;
  const start = await page.evaluate(() => ({
    active: window.AppState.activeCompiledNoteId,
    title: document.getElementById('compiled-note-title').value,
    empty: document.querySelector('#ai-session-summary-body .compiled-note-hint').textContent,
    count: document.getElementById('compiled-notes-saved-count').textContent,
  }));
  assert.deepEqual(start, { active: null, title: '', empty: 'Add scriptures with + Scripture below or the ✎ button on a verse.', count: '(50)' });

  // Titles and bookmark labels appear as written, never as markup.
  await page.click('#compiled-notes-saved-tab');
  const listed = await page.evaluate(() => ({
    titles: Array.from(document.querySelectorAll('.compiled-notes-saved-title')).map((t) => t.textContent),
    images: document.querySelectorAll('#compiled-notes-saved-list img').length,
  }));
  assert.equal(listed.titles[0], 'Note 49', 'newest first');
  assert.equal(listed.titles[49], '<img src=x onerror="window.__pwned=1">');
  assert.equal(listed.images, 0);
  await page.click('#compiled-notes-note-tab');
  await page.click('#compiled-note-add-scripture');
  const items = await page.evaluate(() =>
    Array.from(document.querySelectorAll('#compiled-note-bookmark-items .dropdown-item')).map((b) => [b.textContent, b.children.length]));
  assert.deepEqual(items, [['<b onmouseover="window.__pwned=2">John 3:16</b>', 0], ['Psalms 23:1', 0]]);
  await page.keyboard.press('Escape');

  // Nothing to save; then a title is asked for, and cancelling saves nothing.
  await page.click('#compiled-note-save');
  assert.equal(await statusText(page), 'Nothing to save yet.');
  await page.evaluate(() => window.CompiledNotes.addVerseToNote({ reference: 'John 3:16', text: 'For God so loved the world' }));
  await page.click('#compiled-note-save');
  await page.waitForSelector('.app-dialog-input');
  assert.equal(await page.inputValue('.app-dialog-input'), 'Session notes');
  await page.fill('.app-dialog-input', '   ');
  await page.keyboard.press('Enter');
  await waitFor(async () => (await statusText(page)) === 'Save cancelled — enter a note title.', { message: 'cancelled' });

  // The 51st note goes first and the last of the list is dropped.
  await page.fill('#compiled-note-title', 'Sunday <morning> & evening');
  await page.click('#compiled-note-save');
  await waitFor(async () => (await statusText(page)) === 'Note saved.', { message: 'saved' });
  const stored = win.native.callsTo('set-app-state').pop().args[0];
  assert.equal(stored.savedCompiledNotes.length, 50);
  assert.match(stored.savedCompiledNotes[0].id, /^note-\d+-[0-9a-z]{6}$/);
  assert.equal(stored.savedCompiledNotes[0].title, 'Sunday <morning> & evening');
  assert.equal(stored.savedCompiledNotes[0].body, 'Scriptures referenced\n- John 3:16 — For God so loved the world');
  assert.equal(stored.savedCompiledNotes[49].id, 'note-48', 'note-49 was at the end of the stored list');
  assert.equal(stored.activeCompiledNoteId, stored.savedCompiledNotes[0].id);
  const after = await page.evaluate(() => ({
    savedPane: document.getElementById('compiled-notes-pane-saved').classList.contains('active'),
    active: document.querySelector('.compiled-notes-saved-item--active .compiled-notes-saved-title').textContent,
  }));
  assert.deepEqual(after, { savedPane: true, active: 'Sunday <morning> & evening' });

  // Deleting the open note leaves an empty, unsaved note.
  await page.click('.compiled-notes-saved-item--active .compiled-notes-saved-delete');
  await page.waitForSelector('.app-dialog-ok');
  assert.equal(await page.textContent('.app-dialog-message'), 'Delete saved note "Sunday <morning> & evening"?');
  await page.click('.app-dialog-ok');
  await waitFor(async () => (await statusText(page)) === 'Saved note deleted.', { message: 'deleted' });
  const gone = await page.evaluate(() => ({
    count: window.AppState.savedCompiledNotes.length, active: window.AppState.activeCompiledNoteId,
    pwned: window.__pwned === undefined,
  }));
  assert.deepEqual(gone, { count: 49, active: null, pwned: true });
  assert.equal(await noteText(page), '');
  await win.close();
});

test('the keyboard road: a verse, save, a new note and the tab hidden in Settings', async () => {
  const win = await notesPage({ clock: false });
  const { page } = win;
  await page.evaluate(() => {
    window.Home.getSelectedVerse = () => ({ reference: 'Genesis 1:1', text: 'In the beginning God created the heaven and the earth.' });
  });
  await page.focus('#compiled-note-title');
  await page.keyboard.type('Morning');
  const focusAfterTabs = async (n) => {
    for (let i = 0; i < n; i += 1) await page.keyboard.press('Tab');
    return page.evaluate(() => document.activeElement.id);
  };
  // The note body takes the focus on the way, so a long note scrolls with the arrow keys.
  assert.equal(await focusAfterTabs(1), 'ai-session-summary-body');
  assert.equal(await focusAfterTabs(1), 'compiled-note-save');
  assert.equal(await focusAfterTabs(1), 'compiled-note-add-scripture');
  await page.keyboard.press('Enter');
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.addScripture), 'auto');
  await page.keyboard.press('Enter');
  await waitFor(async () => (await statusText(page)) === 'Scripture added to note.', { message: 'added' });
  assert.equal(await noteText(page), 'Scriptures referenced\n- Genesis 1:1 — In the beginning God created the heaven and the earth.');
  await page.focus('#compiled-note-save');
  await page.keyboard.press('Enter');
  await waitFor(async () => (await statusText(page)) === 'Note saved.', { message: 'saved' });

  // "⋯" → Start new note: the note is saved, so nothing is asked.
  await page.focus('#compiled-note-tools-toggle');
  await page.keyboard.press('Enter');
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'compiled-note-start-new');
  await page.keyboard.press('Enter');
  await waitFor(async () => (await statusText(page)) === 'New note started — add a title and scriptures.', { message: 'new note' });
  assert.equal(await page.inputValue('#compiled-note-title'), '');

  // The setting that hides the notes tab switches the panel to topic searches.
  await page.evaluate(() => {
    window.AppState.aiNotesPanelEnabled = false;
    window.Home.syncCompiledNotesTabVisibility();
  });
  const tabs = await page.evaluate(() => ({
    hidden: document.getElementById('ai-panel-compiled-notes-tab-item').classList.contains('d-none'),
    topics: document.getElementById('ai-panel-topic-searches').classList.contains('active'),
    notes: document.getElementById('ai-panel-compiled-notes').classList.contains('active'),
  }));
  assert.deepEqual(tabs, { hidden: true, topics: true, notes: false });
  await win.close();
});

// The real native side: lumarion-ipc with lumarion-llm beside it and the tiny
// test model installed as the catalogue's first part file, at its own size
// through the catalogue seam (llama.cpp reads a model file whole; padded to
// its real 4 GB it would cost half a minute per start).
const TINY_MODEL = path.join(paths.buildDir, 'test-models', 'qwen2-tiny-test.gguf');
const PARTS = [
  ['qwen2.5-7b-instruct-1', 'qwen2.5-7b-instruct-q4_k_m-00001-of-00002.gguf'],
  ['qwen2.5-7b-instruct-2', 'qwen2.5-7b-instruct-q4_k_m-00002-of-00002.gguf'],
];
const realHelper = paths.ipcTool && fs.existsSync(TINY_MODEL) && fs.existsSync(path.join(path.dirname(paths.ipcTool), 'lumarion-llm'));

test('the real native side: the tiny model\'s note comes into the note; without the model the reply shows', { skip: !realHelper }, async () => {
  const data = fs.mkdtempSync(path.join(os.tmpdir(), 'lumarion-notes-data-'));
  const dir = path.join(data, 'com.lumarionsys.bibleapp2', 'llm-models');
  fs.mkdirSync(dir, { recursive: true });
  fs.copyFileSync(TINY_MODEL, path.join(dir, PARTS[0][1]));
  fs.writeFileSync(path.join(dir, PARTS[1][1]), '');
  const catalog = path.join(data, 'catalog.json');
  fs.writeFileSync(catalog, JSON.stringify({ [PARTS[0][0]]: { size: fs.statSync(TINY_MODEL).size }, [PARTS[1][0]]: { size: 0 } }));
  const native = new NativeSide({ useIpc: true, ipcEnv: { XDG_DATA_HOME: data, LUMARION_MODEL_CATALOG: catalog, LUMARION_LLM_THREADS: '1' } });
  try {
    await native.call('main', 'set-app-state', [VOICE_ON]);
    const win = await notesPage({ native, clock: false });
    const { page } = win;
    // The tiny model always writes the same note, which names John 3:16.
    const planted = 'Scriptures referenced\n\nJohn 3:16 \u{1D11E}';
    await logEntry(page, 'Scripture', 'John 3:16', { bookName: 'John', chapter: 3, verse: 16 });
    await page.evaluate(() => window.CompiledNotes.refreshFromActivity());
    assert.equal(await noteText(page), planted);
    const reply = await native.callsTo('summarize-session')[0];
    assert.deepEqual(reply.args[0].entries.map((e) => e.text), ['John 3:16']);

    await page.evaluate(() => {
      window.CompiledNotes.transformCurrentNote('summarize');
    });
    await waitFor(async () => (await statusText(page)) === 'Note summarized — original kept below.', { timeout: 60000, message: 'the summary' });
    assert.equal(await noteText(page), 'Summary\n' + planted + '\n\nOriginal notes\n' + planted);
    await win.close();
  } finally {
    await native.stop();
    fs.rmSync(data, { recursive: true, force: true });
  }

  // Without the model the native reply is shown and the note kept.
  const bare = new NativeSide({ useIpc: true });
  try {
    const win = await notesPage({ native: bare, clock: false });
    await win.page.evaluate(() => window.CompiledNotes.addVerseToNote({ reference: 'John 3:16', text: '' }));
    await win.page.evaluate(() => {
      window.CompiledNotes.transformCurrentNote('summarize');
    });
    await waitFor(async () => (await statusText(win.page)) === 'AI notes are optional. Download the model in Settings to turn them on.',
      { timeout: 20000, message: 'the failure reply' });
    assert.equal(await noteText(win.page), 'Scriptures referenced\n- John 3:16');
    await win.close();
  } finally {
    await bare.stop();
  }
});
