'use strict';
// The navigator, the scripture history and the bookmarks of the Home tab on
// stand-in answers: the three-click road to a verse, the history's cap,
// dedupe and order, the stars of every list, opening entries by mouse and by
// keyboard (in another translation too), and the stored lists, sent whole
// after every change.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, waitFor } = require('../harness/browser');
const { pageSuite, waitForStartUp } = require('../harness/suite');
const { NativeSide, held } = require('../harness/native');
const { styles, merge } = require('../fixtures/styles');
const { TAB_ANSWERS } = require('../fixtures/bible');

const suite = pageSuite();

const TRANSLATIONS = [
  { id: 'eng_kjv', englishName: 'King James Version', shortName: 'KJV' },
  { id: 'eng_web', englishName: 'World English Bible', shortName: 'WEB' },
];
const BOOKS = [
  { id: 'GEN', commonName: 'Genesis', order: 1, numberOfChapters: 50 },
  { id: 'MAL', commonName: 'Malachi', order: 39, numberOfChapters: 4 },
  { id: 'MAT', commonName: 'Matthew', order: 40, numberOfChapters: 28 },
  { id: 'JHN', commonName: 'John', order: 43, numberOfChapters: 21 },
];

function chapterRows(translationId, bookId, chapter) {
  const book = BOOKS.find((b) => b.id === bookId);
  const rows = [];
  for (let v = 1; v <= 12; v += 1) {
    let text = `${translationId} ${book.commonName} ${chapter}:${v}`;
    if (v === 3) text = 'Words of \u001Ethe Lord, spoken <b>aloud</b> & long enough to be cut short in every list that shows a snippet of it\u001F.';
    rows.push({ verse: v, text, bookName: book.commonName, chapterNumber: chapter });
  }
  return rows;
}

async function homePage({ stored = {}, extra = {} } = {}) {
  const native = new NativeSide({
    useIpc: false,
    answers: Object.assign(
      {
        'get-app-state': () => Object.assign({ translationId: 'eng_kjv', lastBookId: 'JHN', lastChapter: 3, lastVerse: 1 }, stored),
        'get-styles': () => styles(),
        'set-app-state': null,
        'get-translations': () => TRANSLATIONS,
        'get-books': () => BOOKS,
        'get-chapter': ([id, book, chapter]) => chapterRows(id, book, chapter),
        'send-to-preview': null,
        'send-to-live': null,
        'search-verses': ([id, q]) => chapterRows(id, 'JHN', 3).filter((r) => r.text.includes(q)).map((r) => Object.assign({ bookId: 'JHN' }, r)),
      },
      TAB_ANSWERS,
      extra
    ),
  });
  const win = await openPage(suite.browser, { server: suite.server, native, label: 'main', page: 'index.html', clock: true, viewport: { width: 1400, height: 900 } });
  await waitForStartUp(win.page, { also: () => AppState.verseCache.length > 0 });
  return Object.assign(win, { native });
}

// The long verse as a list snippet: cut, then no marker left.
const cut = (n) => chapterRows('eng_kjv', 'JHN', 3)[2].text.slice(0, n).trim().replace(/[\u001E\u001F]/g, '') + '\u2026';
const refs = (native, channel) => native.callsTo(channel).map((c) => c.args[0].reference);
// The page sends its state writes one after another; a read of the state
// waits for those already made, so once it answers they have all arrived.
const stores = async (page, native, key) => {
  await page.evaluate(() => window.api.getAppState());
  return native.callsTo('set-app-state').filter((c) => Object.keys(c.args[0]).length === 1 && key in c.args[0]).map((c) => c.args[0][key]);
};
const verse = (page, v) => page.locator(`#verse-list .verse-item[data-index="${v - 1}"]`);

test('the navigator: testaments by order, book then chapter then verse, by mouse and by keyboard', async () => {
  const { page, native, close } = await homePage();
  try {
    const grids = await page.evaluate(() => [
      Array.from(document.querySelectorAll('#bcv-ot-grid .bcv-chip')).map((c) => c.textContent),
      Array.from(document.querySelectorAll('#bcv-nt-grid .bcv-chip')).map((c) => c.textContent),
      ['bcv-books-value', 'bcv-chapters-value', 'bcv-verses-value'].map((id) => document.getElementById(id).textContent),
    ]);
    assert.deepEqual(grids, [['Genesis', 'Malachi'], ['Matthew', 'John'], ['John', 'Ch 3', 'v1']]);

    const tab = (name) => page.locator(`#bcv-nav .bcv-tab[data-bcv="${name}"]`);
    const open = () => page.evaluate(() => Array.from(document.querySelectorAll('#bcv-nav .bcv-panel.open')).map((p) => p.dataset.bcvPanel));
    await tab('books').click();
    assert.deepEqual(await open(), ['books']);
    assert.equal(await tab('books').getAttribute('aria-expanded'), 'true');
    await tab('books').click();
    assert.deepEqual(await open(), []);

    await tab('books').click();
    const chapters = native.callsTo('get-chapter').length;
    await page.locator('#bcv-ot-grid .bcv-chip', { hasText: 'Malachi' }).click();
    assert.deepEqual(await open(), ['chapters']);
    assert.equal(await page.locator('#bcv-chapter-grid .bcv-chip').count(), 4);
    assert.deepEqual(await page.evaluate(() => [AppState.lastBookId, document.getElementById('book-quick-input').value, document.getElementById('chapter-input').value]), ['MAL', 'Malachi', '1']);
    // The list under the new name is the new book's first chapter, not the
    // old chapter's text; nothing is sent.
    await native.waitForCall('get-chapter', { count: chapters + 1 });
    assert.deepEqual(native.callsTo('get-chapter').slice(-1)[0].args, ['eng_kjv', 'MAL', 1]);
    await waitFor(() => page.evaluate(() => AppState.verseCache.length > 0 && AppState.verseCache.every((r) => r.bookId === 'MAL')), { message: 'Malachi 1 listed' });
    assert.equal(native.callsTo('send-to-preview').length + native.callsTo('send-to-live').length, 0);
    assert.deepEqual(await open(), ['chapters']);

    await page.locator('#bcv-chapter-grid .bcv-chip[data-chapter="2"]').click();
    await waitFor(() => page.evaluate(() => document.querySelector('#bcv-nav .bcv-panel.open[data-bcv-panel="verses"]') !== null), { message: 'verses panel' });
    assert.deepEqual(native.callsTo('get-chapter').slice(-1)[0].args, ['eng_kjv', 'MAL', 2]);
    await page.locator('#bcv-verse-grid .bcv-chip[data-verse="5"]').click();
    assert.deepEqual(refs(native, 'send-to-preview'), ['Malachi 2:5']);
    assert.deepEqual(await open(), []);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'verse-list');
    assert.equal(await page.locator('#bcv-verses-value').textContent(), 'v5');

    // The arrow keys carry on from the chapter list; the keyboard reaches the chips too.
    await page.keyboard.press('ArrowDown');
    assert.deepEqual(refs(native, 'send-to-preview').slice(-1), ['Malachi 2:6']);
    await tab('verses').focus();
    await page.keyboard.press('Enter');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.verse), '1', 'closed panels are out of the Tab order');
    await page.keyboard.press('Enter');
    assert.deepEqual(refs(native, 'send-to-preview').slice(-1), ['Malachi 2:1']);
  } finally {
    await close();
  }
});

// A press lasts a while, and the navigator must not move under it: a press
// that goes down on a chip as soon as its panel opens (or on the list as
// the navigator closes) and comes up once nothing in the navigator moves
// any more picks what it went down on.
test('the navigator: a press held from the moment a panel opens or closes picks what it went down on', async () => {
  const { page, native, close } = await homePage();
  try {
    const settled = () => waitFor(() => page.evaluate(() => document.getElementById('bcv-nav').getAnimations({ subtree: true }).length === 0), { message: 'the navigator at rest' });
    const press = async (target) => {
      // Where a click would go down: in sight, at rest and on top.
      await target.hover();
      await page.mouse.down();
      await settled();
      await page.mouse.up();
    };
    await page.locator('#bcv-nav .bcv-tab[data-bcv="books"]').click();
    await page.locator('#bcv-ot-grid .bcv-chip', { hasText: 'Malachi' }).click();
    await press(page.locator('#bcv-chapter-grid .bcv-chip[data-chapter="2"]'));
    await waitFor(() => page.evaluate(() => AppState.lastChapter === 2 && document.querySelector('#bcv-nav .bcv-panel.open[data-bcv-panel="verses"]') !== null), { message: 'the verses of Malachi 2' });
    await press(page.locator('#bcv-verse-grid .bcv-chip[data-verse="5"]'));
    await native.waitForCall('send-to-preview');
    assert.deepEqual(refs(native, 'send-to-preview'), ['Malachi 2:5']);

    await press(verse(page, 7).locator('.verse-item-body'));
    await page.clock.runFor(300);
    await native.waitForCall('send-to-preview', { count: 2 });
    assert.deepEqual(refs(native, 'send-to-preview'), ['Malachi 2:5', 'Malachi 2:7']);
  } finally {
    await close();
  }
});

test('history: one entry per verse in a row, "Live" sticks, 250 at most, newest first, stored whole', async () => {
  const { page, native, close } = await homePage();
  try {
    await verse(page, 2).locator('.verse-item-body').click();
    await page.clock.runFor(300);
    await verse(page, 2).locator('.verse-live-btn').click();
    await page.clock.runFor(5000);
    await verse(page, 2).locator('.verse-preview-btn').click();
    const view = () =>
      page.evaluate(() => ({
        count: document.getElementById('history-count').textContent,
        items: Array.from(document.querySelectorAll('#history-list .history-item')).map((i) => [
          i.querySelector('.history-item-ref').textContent,
          i.querySelector('.history-kind').textContent,
        ]),
      }));
    assert.deepEqual(await view(), { count: '1 opened', items: [['John 3:2', 'Live']] });
    const saved = (await stores(page, native, 'history'));
    assert.equal(saved.length, 3, 'stored after each opening');
    assert.equal(saved[2].length, 1);
    assert.equal(saved[2][0].kind, 'live');
    assert.ok(saved[2][0].ts > saved[0][0].ts, 'the time moves on');

    // The snippet: 90 characters, then the markers unwrapped; shown as text.
    await verse(page, 3).locator('.verse-preview-btn').click();
    const snippet = await page.locator('#history-list .history-item[data-index="0"] .history-item-text').textContent();
    assert.equal(snippet, cut(90));

    // The 251st different verse drops the oldest.
    await page.evaluate(() => {
      const older = [];
      for (let i = 249 - AppState.history.length; i >= 1; i -= 1) older.push({ translationId: 'eng_kjv', bookId: 'GEN', bookName: 'Genesis', chapter: i, verse: 1, reference: 'Genesis ' + i + ':1', text: 't', ts: i, kind: 'preview' });
      AppState.history = AppState.history.concat(older);
      ScriptureHistory.record({ translationId: 'eng_kjv', bookId: 'GEN', bookName: 'Genesis', chapter: 999, verse: 1, reference: 'Genesis 999:1', text: 't' }, 'preview');
    });
    assert.equal((await stores(page, native, 'history')).slice(-1)[0].length, 250);
    assert.equal((await stores(page, native, 'history')).slice(-1)[0][249].reference, 'Genesis 1:1');
    await verse(page, 7).locator('.verse-preview-btn').click();
    const stored = (await stores(page, native, 'history')).slice(-1)[0];
    assert.equal(stored.length, 250);
    assert.equal(stored[0].reference, 'John 3:7');
    assert.equal(stored[1].reference, 'Genesis 999:1');
    assert.equal(stored[249].reference, 'Genesis 2:1');
    assert.equal(await page.locator('#history-count').textContent(), '250 opened');
    assert.equal(await page.locator('#history-list .history-item').count(), 250);
    // Nothing without a reference.
    await page.evaluate(() => ScriptureHistory.record({ bookId: 'GEN' }, 'live'));
    assert.equal((await stores(page, native, 'history')).slice(-1)[0].length, 250);
  } finally {
    await close();
  }
});

test('history entries open by click, double click and Enter, in their own translation; clearing asks first', async () => {
  const history = [
    { translationId: 'eng_web', translationShortName: 'WEB', bookId: 'GEN', bookName: 'Genesis', chapter: 1, verse: 4, reference: 'Genesis 1:4', text: 'x', ts: 1, kind: 'preview' },
    { translationId: 'eng_kjv', translationShortName: 'KJV', bookId: 'MAT', bookName: 'Matthew', chapter: 5, verse: 9, reference: 'Matthew 5:9', text: 'y', ts: 2, kind: 'live' },
    { translationId: 'eng_web', bookId: 'MAT', bookName: 'Matthew', chapter: 5, verse: 99, reference: 'Matthew 5:99', text: 'gone', ts: 3, kind: 'preview' },
  ];
  const { page, native, close } = await homePage({ stored: { history } });
  try {
    await page.locator('#list-history-tab').click();
    await page.locator('#history-list .history-item[data-index="1"]').click();
    await page.clock.runFor(249);
    assert.equal(native.callsTo('send-to-preview').length, 0);
    await page.clock.runFor(10);
    await native.waitForCall('send-to-preview');
    assert.deepEqual(refs(native, 'send-to-preview'), ['Matthew 5:9']);
    assert.equal(await page.locator('#list-scriptures').evaluate((p) => p.classList.contains('active')), true);
    assert.equal(await page.locator('#verse-list .verse-item.active .verse-item-prefix').textContent(), '9. ');

    // Another translation: it becomes current and the verse shows there, live on a double click.
    await page.locator('#list-history-tab').click();
    // The opening put Matthew 5:9 on top: Genesis 1:4 is second now.
    await page.locator('#history-list .history-item[data-index="1"]').dblclick();
    await native.waitForCall('send-to-live');
    const live = native.callsTo('send-to-live')[0].args[0];
    assert.deepEqual([live.translationId, live.reference, live.text], ['eng_web', 'Genesis 1:4', 'eng_web Genesis 1:4']);
    assert.equal(await page.evaluate(() => AppState.translationId), 'eng_web');

    // A verse that is no longer there does nothing after loading its chapter.
    const before = native.callsTo('send-to-preview').length;
    await page.evaluate(() => ScriptureHistory.openEntry(AppState.history.findIndex((h) => h.verse === 99), false));
    assert.equal(native.callsTo('send-to-preview').length, before);

    // Keyboard: focus an entry and press Enter.
    await page.locator('#list-history-tab').click();
    await page.locator('#history-list .history-item[data-index="0"]').focus();
    await page.keyboard.press('Enter');
    await waitFor(() => native.callsTo('send-to-preview').length > before, { message: 'Enter opens' });

    await page.locator('#list-history-tab').click();
    await page.locator('#clear-history-btn').click();
    await page.locator('.app-dialog-message').waitFor();
    assert.equal(await page.locator('.app-dialog-message').textContent(), 'Clear the scripture history? This cannot be undone.');
    await page.locator('.app-dialog button', { hasText: 'Cancel' }).click();
    assert.ok((await page.locator('#history-list .history-item').count()) > 0);
    await page.locator('#clear-history-btn').click();
    await page.locator('.app-dialog button', { hasText: /^Clear$/ }).click();
    await waitFor(() => page.evaluate(() => document.getElementById('status-bar').textContent === 'Scripture history cleared'), { message: 'cleared' });
    assert.deepEqual((await stores(page, native, 'history')).slice(-1)[0], []);
    assert.equal(await page.locator('#history-list .history-empty').textContent(), 'No scriptures opened yet. Verses you preview or send live will appear here.');
    await page.locator('#clear-history-btn').click();
    assert.equal(await page.locator('#status-bar').textContent(), 'No history to clear');
  } finally {
    await close();
  }
});

test('a click opens the entry clicked even when the list moves during its wait; state writes go out in the order made', async () => {
  const history = [
    { translationId: 'eng_kjv', bookId: 'GEN', bookName: 'Genesis', chapter: 1, verse: 4, reference: 'Genesis 1:4', text: 'x', ts: 1, kind: 'preview' },
    { translationId: 'eng_kjv', bookId: 'MAT', bookName: 'Matthew', chapter: 5, verse: 9, reference: 'Matthew 5:9', text: 'y', ts: 2, kind: 'preview' },
  ];
  const bookmarks = [
    { translationId: 'eng_kjv', bookId: 'JHN', bookName: 'John', chapter: 3, verse: 2, reference: 'John 3:2', text: 'a' },
    { translationId: 'eng_kjv', bookId: 'MAL', bookName: 'Malachi', chapter: 4, verse: 2, reference: 'Malachi 4:2', text: 'b' },
  ];
  const { page, native, close } = await homePage({ stored: { history, bookmarks } });
  try {
    // A verse previewed (as a voice action would) while the click waits puts a new entry first.
    await page.locator('#list-history-tab').click();
    await page.locator('#history-list .history-item[data-index="1"]').click();
    await page.clock.runFor(100);
    await page.evaluate(() => Home.previewVerse(AppState.verseCache[6]));
    await page.clock.runFor(200);
    await native.waitForCall('send-to-preview', { count: 2 });
    assert.deepEqual(refs(native, 'send-to-preview'), ['John 3:7', 'Matthew 5:9']);

    // A star taken off John 3:2 while the click on Malachi 4:2 waits moves Malachi up.
    await page.locator('#bookmark-list .bookmark-item[data-index="1"]').click();
    await page.clock.runFor(100);
    await page.evaluate(() => Bookmarks.toggleBookmarkForRow({ bookId: 'JHN', bookName: 'John', chapterNumber: 3, verse: 2, text: 'a' }));
    assert.equal(await page.locator('#bookmark-count').textContent(), '1 saved');
    await page.clock.runFor(200);
    await native.waitForCall('send-to-preview', { count: 3 });
    assert.equal(refs(native, 'send-to-preview')[2], 'Malachi 4:2');

    // The whole state (history included) and then the history on its own:
    // while the first write is unanswered the second waits, so the newest
    // history is the one written last.
    const writes = held();
    native.answer('set-app-state', writes.reply);
    const before = native.callsTo('set-app-state').length;
    await page.evaluate(() => Home.previewVerse(AppState.verseCache[9]));
    assert.equal(native.callsTo('set-app-state').length, before + 1);
    writes.resolve({ ok: true });
    await native.waitForCall('set-app-state', { count: before + 2 });
    writes.resolve({ ok: true });
    const [whole, own] = native.callsTo('set-app-state').slice(before).map((c) => c.args[0]);
    assert.ok('translationId' in whole && 'history' in whole);
    assert.deepEqual(Object.keys(own), ['history']);
    assert.equal(own.history[0].reference, 'Malachi 4:10');
  } finally {
    await close();
  }
});

test('bookmarks: a star in any list saves that verse and every star of it turns; again removes it; stored whole', async () => {
  const { page, native, close } = await homePage();
  try {
    const star = (locator) => locator.locator('.verse-bookmark-btn');
    const starState = (locator) => star(locator).evaluate((b) => [b.textContent, b.getAttribute('aria-pressed'), b.title, b.classList.contains('saved')]);
    assert.deepEqual(await starState(verse(page, 3)), ['\u2606', 'false', 'Add to bookmarks', false]);

    // Starred from the search results: the chapter list's star turns too.
    await page.evaluate(() => Home.performUserSearch('Words of'));
    const hit = page.locator('#results-list .verse-item[data-index="0"]');
    await star(hit).click();
    assert.deepEqual(await starState(hit), ['\u2605', 'true', 'Remove bookmark', true]);
    assert.deepEqual(await starState(verse(page, 3)), ['\u2605', 'true', 'Remove bookmark', true]);
    assert.equal(await page.locator('#status-bar').textContent(), 'Bookmarked: John 3:3');
    assert.equal(native.callsTo('send-to-preview').length, 1, 'the star itself sends nothing');
    assert.deepEqual((await stores(page, native, 'bookmarks')).slice(-1)[0], [
      { translationId: 'eng_kjv', bookId: 'JHN', bookName: 'John', chapter: 3, verse: 3, reference: 'John 3:3', text: chapterRows('eng_kjv', 'JHN', 3)[2].text },
    ]);
    const card = () =>
      page.evaluate(() => ({
        count: document.getElementById('bookmark-count').textContent,
        items: Array.from(document.querySelectorAll('#bookmark-list .bookmark-item')).map((i) => [i.querySelector('.bookmark-item-ref').textContent, i.querySelector('.bookmark-item-text').textContent]),
      }));
    assert.deepEqual(await card(), { count: '1 saved', items: [['John 3:3', cut(72)]] });

    // Another translation shows an empty star for the same verse.
    await page.locator('#list-scriptures-tab').click();
    await star(verse(page, 5)).click();
    assert.deepEqual((await card()).items.map((i) => i[0]), ['John 3:3', 'John 3:5']);
    await star(verse(page, 3)).click();
    assert.deepEqual(await card(), { count: '1 saved', items: [['John 3:5', 'eng_kjv John 3:5']] });
    assert.equal(await page.locator('#status-bar').textContent(), 'Removed bookmark: John 3:3');
    assert.deepEqual(await starState(hit), ['\u2606', 'false', 'Add to bookmarks', false]);
    assert.deepEqual((await stores(page, native, 'bookmarks')).map((b) => b.length), [1, 2, 1]);
  } finally {
    await close();
  }
});

test('bookmarks open by click, double click and Enter, in their own translation; ×, Delete, "Clear all" and "Save" into a profile', async () => {
  const bookmarks = [
    { translation_id: 'eng_web', book_id: 'MAT', book_name: 'Matthew', chapter: 5, verse: 9, text: 'Blessed' },
    { translationId: 'eng_kjv', bookId: 'GEN', bookName: 'Genesis', chapter: 1, verse: 2, reference: 'Genesis 1:2', text: 'void' },
    { bookId: 'GEN', chapter: 1, verse: 0 },
  ];
  const profiles = {};
  const { page, native, close } = await homePage({
    stored: { bookmarks },
    extra: {
      'load-profile': ([name]) => (profiles[name] ? { ok: true, profile: profiles[name] } : NativeSide.fail('Profile not found: ' + name)),
      'save-profile': ([profile]) => {
        profiles[profile.name] = Object.assign({}, profile, { savedAt: '2026-12-16T06:00:00Z' });
        return { ok: true, profile: profiles[profile.name] };
      },
      // The profile takes the form's styles as they are stored.
      'set-styles': ([partial]) => merge(styles(), partial),
    },
  });
  try {
    assert.equal(await page.locator('#bookmark-count').textContent(), '2 saved');
    assert.deepEqual(await page.locator('#bookmark-list .bookmark-item-ref').allTextContents(), ['Matthew 5:9', 'Genesis 1:2']);

    await page.locator('#bookmark-list .bookmark-item[data-index="1"]').click();
    await page.clock.runFor(300);
    await native.waitForCall('send-to-preview');
    assert.deepEqual(refs(native, 'send-to-preview'), ['Genesis 1:2']);

    await page.locator('#bookmark-list .bookmark-item[data-index="0"]').dblclick();
    await native.waitForCall('send-to-live');
    const live = native.callsTo('send-to-live')[0].args[0];
    assert.deepEqual([live.translationId, live.reference], ['eng_web', 'Matthew 5:9']);
    assert.equal(await page.evaluate(() => AppState.translationId), 'eng_web');

    await page.locator('#bookmark-list .bookmark-item[data-index="1"]').focus();
    await page.keyboard.press('Enter');
    await waitFor(() => page.evaluate(() => AppState.previewPayload && AppState.previewPayload.reference === 'Genesis 1:2'), { message: 'Enter opens' });
    assert.equal(native.callsTo('send-to-preview').slice(-1)[0].args[0].translationId, 'eng_kjv');

    // Into a profile: asked for a name (no profile is active), created when missing.
    await page.locator('#save-bookmarks-profile-btn').click();
    await page.locator('.app-dialog input').fill('  Sunday  ');
    await page.locator('.app-dialog button', { hasText: 'Save' }).click();
    await native.waitForCall('save-profile');
    await waitFor(() => page.evaluate(() => document.getElementById('status-bar').textContent.startsWith('Bookmarks saved to profile: Sunday \u00B7 ')), { message: 'saved' });
    assert.deepEqual(profiles.Sunday.bookmarks.map((b) => b.reference), ['Matthew 5:9', 'Genesis 1:2']);
    assert.deepEqual(native.callsTo('load-profile')[0].args, ['Sunday']);

    // × and Delete remove one; "Clear all" asks first.
    await page.locator('#bookmark-list .bookmark-remove-btn[data-index="0"]').click();
    assert.equal(await page.locator('#status-bar').textContent(), 'Removed bookmark: Matthew 5:9');
    await page.locator('#bookmark-list .bookmark-item[data-index="0"]').focus();
    await page.keyboard.press('Delete');
    assert.equal(await page.locator('#bookmark-count').textContent(), '0 saved');
    await page.locator('#clear-bookmarks-btn').click();
    assert.equal(await page.locator('#status-bar').textContent(), 'No bookmarks to clear');
    await star(page, 4);
    await page.locator('#clear-bookmarks-btn').click();
    assert.equal(await page.locator('.app-dialog-message').textContent(), 'Are you sure you want to delete all bookmarks? This cannot be undone.');
    await page.locator('.app-dialog button', { hasText: 'Delete all' }).click();
    await waitFor(() => page.evaluate(() => document.getElementById('status-bar').textContent === 'All bookmarks cleared'), { message: 'cleared' });
    assert.deepEqual((await stores(page, native, 'bookmarks')).slice(-1)[0], []);
    assert.equal(await verse(page, 4).locator('.verse-bookmark-btn').textContent(), '\u2606');
  } finally {
    await close();
  }
});

async function star(page, v) {
  await verse(page, v).locator('.verse-bookmark-btn').click();
}
