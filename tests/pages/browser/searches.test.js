'use strict';
// The verse search and the topic search of the Home tab, and the AI panel's
// list of searches: on stand-in answers (where a search lands, the fallback
// to the topic search, the suggestion card, the list's cap, loading entries
// and races, hostile queries) and once on the real native side with the
// built-in Bibles.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, waitFor } = require('../harness/browser');
const { pageSuite, waitForStartUp } = require('../harness/suite');
const { NativeSide } = require('../harness/native');
const { styles } = require('../fixtures/styles');
const { TAB_ANSWERS } = require('../fixtures/bible');
const paths = require('../harness/paths');

const suite = pageSuite();

const TRANSLATIONS = [
  { id: 'eng_kjv', englishName: 'King James Version', shortName: 'KJV', source: 'built-in' },
  { id: 'eng_web', englishName: 'World English Bible', shortName: 'WEB', source: 'built-in' },
  { id: 'eng_bbe', englishName: 'Basic English', shortName: 'BBE', source: 'downloaded' },
];
const BOOKS = [
  { id: 'GEN', commonName: 'Genesis', order: 1, numberOfChapters: 50 },
  { id: 'PSA', commonName: 'Psalms', order: 19, numberOfChapters: 150 },
  { id: 'JHN', commonName: 'John', order: 43, numberOfChapters: 21 },
  { id: '1CO', commonName: '1 Corinthians', order: 46, numberOfChapters: 16 },
];
const HOSTILE_TEXT = 'Odd verse <img src=x onerror="window.__pwned=1"> .* 100% snake_case & (a|b)';
// Verses per translation: [bookId, chapter, verse, text]
const CORPUS = {
  eng_kjv: [
    ['JHN', 3, 16, 'For God so loved the world, that he gave his only begotten Son'],
    ['1CO', 13, 4, 'Charity suffereth long, and is kind'],
    ['1CO', 13, 13, 'And now abideth faith, hope, charity, these three'],
    ['PSA', 23, 1, 'The LORD is my shepherd; I shall not want.'],
    ['GEN', 1, 1, HOSTILE_TEXT],
  ],
  eng_web: [
    ['1CO', 13, 4, 'Love is patient and is kind; love doesn\u2019t envy.'],
    ['1CO', 13, 13, 'But now faith, hope, and love remain'],
  ],
  eng_bbe: [['1CO', 13, 4, 'Love is never tired of waiting; love is kind']],
};
const TOPICS = {
  forgiveness: [
    ['PSA', 23, 1],
    ['JHN', 3, 16],
  ],
};
const bookName = (id) => BOOKS.find((b) => b.id === id).commonName;
const row = ([bookId, chapter, verse, text]) => ({ bookId, bookName: bookName(bookId), chapterNumber: chapter, verse, text });

function searchRows(translationId, query) {
  const q = String(query).toLowerCase();
  return (CORPUS[translationId] || []).filter((v) => v[3].toLowerCase().includes(q)).slice(0, 50).map(row);
}

function chapterRows(translationId, bookId, chapter) {
  const rows = [];
  for (let v = 1; v <= 20; v += 1) {
    const hit = (CORPUS[translationId] || []).find((c) => c[0] === bookId && c[1] === chapter && c[2] === v);
    rows.push({ verse: v, text: hit ? hit[3] : `${translationId} ${bookId} ${chapter}:${v}`, bookName: bookName(bookId), chapterNumber: chapter });
  }
  return rows;
}

function answers(extra = {}) {
  return Object.assign(
    {
      'get-app-state': () => ({ translationId: 'eng_kjv', lastBookId: 'JHN', lastChapter: 3, lastVerse: 16, aiSearchHistory: [] }),
      'get-styles': () => styles(),
      'set-app-state': null,
      'get-translations': () => TRANSLATIONS,
      'get-books': () => BOOKS,
      'get-chapter': ([id, book, chapter]) => chapterRows(id, book, chapter),
      'send-to-preview': null,
      'send-to-live': null,
      'search-verses': ([id, query]) => searchRows(id, query),
      'search-verses-across-translations': ([p]) =>
        TRANSLATIONS.filter((t) => t.id !== p.currentTranslationId)
          .map((t) => ({ t, hits: searchRows(t.id, p.query) }))
          .filter((x) => x.hits.length)
          .sort((a, b) => b.hits.length - a.hits.length)
          .map(({ t, hits }) => ({ translationId: t.id, englishName: t.englishName, shortName: t.shortName, count: hits.length, sample: hits[0] })),
      'resolve-ai-search': ([p]) => {
        const refs = TOPICS[String(p.query).toLowerCase()] || [];
        const results = refs.map(([b, c, v]) => row([b, c, v, chapterRows(p.translationId, b, c)[v - 1].text]));
        return { ok: true, summary: '', keywords: [], results, hubUsed: false, provider: 'local' };
      },
    },
    TAB_ANSWERS,
    extra
  );
}

async function homePage({ native, stored = {}, clock = false } = {}) {
  const side = native || new NativeSide({ useIpc: false, answers: answers() });
  if (Object.keys(stored).length) {
    const base = side.answers.get('get-app-state');
    side.answer('get-app-state', () => Object.assign({}, typeof base === 'function' ? base() : {}, stored));
  }
  const win = await openPage(suite.browser, { server: suite.server, native: side, label: 'main', page: 'index.html', clock, viewport: { width: 1400, height: 900 } });
  await waitForStartUp(win.page, { also: () => AppState.verseCache.length > 0 });
  return Object.assign(win, { native: side });
}

const refs = (native, channel) => native.callsTo(channel).map((c) => c.args[0].reference);
// What a search may call: the searches themselves and the preview of a result.
const SEARCH_ROAD = ['search-verses', 'search-verses-across-translations', 'resolve-ai-search', 'send-to-preview', 'send-to-live'];
const lastStored = (native, key) => {
  const calls = native.callsTo('set-app-state').filter((c) => c.args[0] && Object.prototype.hasOwnProperty.call(c.args[0], key));
  return calls.length ? calls[calls.length - 1].args[0][key] : undefined;
};

function homeList(page) {
  return page.evaluate(() =>
    Array.from(document.querySelectorAll('#results-list .verse-item')).map((li) => ({
      prefix: li.querySelector('.verse-item-prefix').textContent,
      marks: Array.from(li.querySelectorAll('.verse-item-body mark')).map((m) => m.textContent),
      active: li.classList.contains('active'),
    }))
  );
}

function panel(page) {
  return page.evaluate(() => ({
    visible: !document.getElementById('home-ai-search-col').classList.contains('d-none'),
    count: document.getElementById('ai-search-history-count').textContent,
    tab: document.getElementById('ai-search-tab-count').textContent,
    headers: Array.from(document.querySelectorAll('#ai-search-history-list .ai-search-history-header')).map((h) => ({
      id: h.dataset.aiSearchHeaderId,
      kicker: h.querySelector('.ai-search-history-kicker').textContent,
      query: h.querySelector('.ai-search-history-query').textContent,
      loading: h.classList.contains('ai-search-history-loading'),
      active: h.classList.contains('ai-search-history-block--active'),
    })),
    results: Array.from(document.querySelectorAll('#ai-search-history-list .verse-item')).map((li) => li.dataset.aiSearchId + ' ' + li.querySelector('.verse-item-prefix').textContent),
    status: document.getElementById('status-bar').textContent,
  }));
}

test('a Home word search fills the results, marks the phrase and previews the first result; Enter and the button both start it', async () => {
  const { page, native, log, close } = await homePage();
  try {
    await page.locator('#search-input').fill('  CHARITY ');
    await page.locator('#search-input').press('Enter');
    await native.waitForCall('send-to-preview');
    assert.deepEqual(await homeList(page), [
      { prefix: '1 Corinthians 13:4 \u2014 ', marks: ['Charity'], active: true },
      { prefix: '1 Corinthians 13:13 \u2014 ', marks: ['charity'], active: false },
    ]);
    assert.deepEqual(refs(native, 'send-to-preview'), ['1 Corinthians 13:4']);
    assert.equal(await page.locator('#list-search').evaluate((p) => p.classList.contains('active')), true);
    assert.equal(await page.locator('#status-bar').textContent(), '2 results');
    assert.deepEqual(await page.evaluate(() => [AppState.searchQuery, document.getElementById('search-input').value]), ['CHARITY', 'CHARITY']);
    // A word search of the Home list leaves the AI panel alone.
    assert.equal((await panel(page)).headers.length, 0);

    await page.locator('#search-input').fill('shepherd');
    await page.locator('#search-btn').click();
    await native.waitForCall('send-to-preview', { count: 2 });
    assert.deepEqual(refs(native, 'send-to-preview'), ['1 Corinthians 13:4', 'Psalms 23:1']);
    // The result's book moves into the book fields, so Go shows that verse
    // again, not the same chapter and verse of the book before.
    assert.equal(await page.inputValue('#book-quick-input'), 'Psalms');
    assert.equal(await page.evaluate(() => document.getElementById('book-select').value), 'PSA');
    await page.locator('#go-btn').click();
    await native.waitForCall('send-to-preview', { count: 3 });
    assert.equal(refs(native, 'send-to-preview')[2], 'Psalms 23:1');

    // Blank phrases send nothing. (The speech readiness panel asks
    // check-stt-health every 3 s meanwhile: only the search road counts.)
    const before = native.calls.length;
    await page.locator('#search-input').fill('   ');
    await page.locator('#search-input').press('Enter');
    await page.evaluate(() => Home.searchByQuery('  ', {}));
    assert.equal(native.callsTo('search-verses').length, 2);
    assert.deepEqual(native.calls.slice(before).filter((c) => SEARCH_ROAD.includes(c.channel)).map((c) => c.channel), []);
    assert.deepEqual(log.errors, []);
  } finally {
    await close();
  }
});

test('no words found: the topic search fills the Home list and adds an AI panel entry; nothing anywhere gives the suggestion card', async () => {
  const { page, native, close } = await homePage();
  try {
    const found = await page.evaluate(() => Home.performUserSearch('forgiveness', { ai: false, aiSource: 'manual' }));
    assert.equal(found.length, 2);
    assert.equal(await page.locator('#status-bar').textContent(), 'Found 2 passages (keyword match)');
    assert.deepEqual((await homeList(page)).map((r) => r.prefix), ['Psalms 23:1 \u2014 ', 'John 3:16 \u2014 ']);
    assert.deepEqual(refs(native, 'send-to-preview'), ['Psalms 23:1']);
    const p = await panel(page);
    assert.equal(p.visible, true);
    assert.equal(p.headers.length, 1);
    assert.match(p.headers[0].id, /^ai-\d+-[0-9a-z]{6}$/);
    assert.equal(p.headers[0].kicker, 'Manual');
    assert.equal(p.headers[0].query, '\u201Cforgiveness\u201D');
    assert.deepEqual(native.callsTo('resolve-ai-search').map((c) => c.args[0]), [{ query: 'forgiveness', translationId: 'eng_kjv' }]);
    assert.deepEqual(lastStored(native, 'aiSearchHistory').map((e) => e.query), ['forgiveness']);

    // Found nowhere: the card, with the catalogue's offer refused by the build.
    native.answer('get-remote-bible-catalog', () => ({ items: [{ id: 'eng_ylt', englishName: 'Young', url: 'https://example.invalid/ylt.db' }] }));
    await page.evaluate(() => Home.performUserSearch('zebra'));
    const card = await page.evaluate(() => {
      const c = document.querySelector('#results-list .search-suggestion-card');
      return c && [c.querySelector('.search-suggestion-title').textContent, c.querySelector('.search-suggestion-message').textContent, c.querySelectorAll('.search-suggestion-option').length];
    });
    assert.deepEqual(card, ['No results in King James Version', 'This feature is not available in this build yet (suggest-search-alternatives).', 0]);
    assert.equal(await page.locator('#status-bar').textContent(), 'No passages found \u2014 see suggestions');
    assert.equal(native.callsTo('suggest-search-alternatives')[0].args[0].catalogItems[0].downloadUrl, 'https://example.invalid/ylt.db');
    native.answer('get-remote-bible-catalog', () => ({ items: [] }));

    // Found in two other installed translations: both, the one with more hits first.
    await page.evaluate(() => Home.performUserSearch('love is', { allowAiFallback: false }));
    const options = await page.evaluate(() =>
      Array.from(document.querySelectorAll('#results-list .search-suggestion-option')).map((o) => [
        o.querySelector('.search-suggestion-option-title').textContent,
        o.querySelector('.search-suggestion-option-detail').textContent,
      ])
    );
    assert.deepEqual(options, [
      ['Found in World English Bible (WEB)', '1 result \u00B7 e.g. 1 Corinthians 13:4 \u2014 \u201CLove is patient and is kind; love doesn\u2019t envy.\u201D'],
      ['Found in Basic English (BBE)', '1 result \u00B7 e.g. 1 Corinthians 13:4 \u2014 \u201CLove is never tired of waiting; love is kind\u201D'],
    ]);
    assert.equal(await page.locator('#status-bar').textContent(), 'No results \u2014 see suggestions');

    // Switching from the Home card repeats the word search there, without previewing.
    const previews = native.callsTo('send-to-preview').length;
    await page.locator('#results-list .search-suggestion-switch-btn').first().click();
    await waitFor(() => page.evaluate(() => document.querySelectorAll('#results-list .verse-item').length === 1), { message: 'search in WEB' });
    assert.equal(await page.evaluate(() => AppState.translationId), 'eng_web');
    assert.deepEqual(native.callsTo('search-verses').slice(-1)[0].args, ['eng_web', 'love is']);
    // Only the verse already shown is re-sent in the new translation.
    assert.deepEqual(refs(native, 'send-to-preview').slice(previews), ['Psalms 23:1']);
    assert.equal(await page.locator('#status-bar').textContent(), '1 result');
  } finally {
    await close();
  }
});

test('the AI panel: loading entry first, finished under the same id, 40 entries at most, counts, clearing mid-search, hide and show', async () => {
  const native = new NativeSide({ useIpc: false, answers: answers() });
  const { page, close } = await homePage({ native });
  try {
    // An empty panel opens on request, so that its search box can be used.
    assert.equal((await panel(page)).visible, false);
    await page.locator('#show-ai-search-col-btn').click();
    assert.equal((await panel(page)).visible, true);
    assert.equal(await page.locator('#status-bar').textContent(), 'AI panel shown.');
    assert.equal(await page.locator('#ai-search-history-list .ai-search-history-empty').textContent(),
      'Voice and topic searches appear here. Use the search box above or enable Search Scriptures in AI settings. Home \u201CSearch by words\u201D stays for manual lookup.');

    // Held reply: the loading header is on top at once.
    let release;
    native.answer('search-verses', ([id, q]) => new Promise((resolve) => (release = () => resolve(searchRows(id, q)))));
    await page.locator('#ai-panel-search-input').fill('shepherd');
    const running = page.evaluate(() => Home.performAiPanelSearch(document.getElementById('ai-panel-search-input').value, { ai: false }));
    await native.waitForCall('search-verses');
    let p = await panel(page);
    assert.equal(p.visible, true);
    assert.deepEqual(p.headers.map((h) => [h.kicker, h.query, h.loading]), [['Manual', '\u201Cshepherd\u201D', true]]);
    assert.match(p.headers[0].id, /^pending-\d+-[0-9a-z]{6}$/);
    assert.equal(p.status, 'Searching: \u201Cshepherd\u201D\u2026');
    release();
    await running;
    const after = await panel(page);
    assert.deepEqual(after.headers.map((h) => [h.id, h.loading, h.active]), [[p.headers[0].id, false, true]]);
    assert.deepEqual(after.results, [p.headers[0].id + ' Psalms 23:1 \u2014 ']);
    assert.equal(after.count, '1 topic search');
    assert.equal(after.tab, '(1)');
    assert.deepEqual(refs(native, 'send-to-preview'), ['Psalms 23:1']);
    const stored = lastStored(native, 'aiSearchHistory');
    assert.equal(stored.length, 1);
    assert.equal(stored[0].id, p.headers[0].id);
    assert.equal('loading' in stored[0], false);

    // Clearing while a search runs: the finished search comes back as a new entry.
    native.answer('search-verses', ([id, q]) => new Promise((resolve) => (release = () => resolve(searchRows(id, q)))));
    const second = page.evaluate(() => Home.performAiPanelSearch('charity', { ai: false }));
    await native.waitForCall('search-verses', { count: 2 });
    await page.locator('#clear-ai-search-history-btn').click();
    assert.equal((await panel(page)).count, '0 topic searches');
    assert.equal(await page.locator('#status-bar').textContent(), 'AI search history cleared.');
    assert.deepEqual(lastStored(native, 'aiSearchHistory'), []);
    release();
    await second;
    p = await panel(page);
    assert.equal(p.headers.length, 1);
    assert.match(p.headers[0].id, /^ai-/);
    assert.equal(p.results.length, 2);

    // The keyboard alone: Enter on a header, then the arrows walk its results.
    await page.locator('#ai-search-history-list .ai-search-history-header').first().focus();
    await page.keyboard.press('Enter');
    // A send leaves the page after the key's handler: wait for both to arrive.
    const sentBefore = native.callsTo('send-to-preview').length;
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await native.waitForCall('send-to-preview', { count: sentBefore + 2 });
    assert.deepEqual(refs(native, 'send-to-preview').slice(-2), ['1 Corinthians 13:4', '1 Corinthians 13:13']);

    // Forty at most; the oldest goes.
    native.answer('search-verses', ([id, q]) => searchRows(id, q));
    await page.evaluate(async () => {
      for (let i = 1; i <= 40; i += 1) await Home.performAiPanelSearch('query ' + i, { ai: false });
    });
    p = await panel(page);
    assert.equal(p.headers.length, 40);
    assert.equal(p.headers[0].query, '\u201Cquery 40\u201D');
    assert.equal(p.headers[39].query, '\u201Cquery 1\u201D');
    assert.equal(p.count, '40 topic searches');
    assert.equal(lastStored(native, 'aiSearchHistory').length, 40);

    // Three searches and a stored commentary.
    await page.evaluate(() => {
      AppState.aiSearchHistory = AppState.aiSearchHistory.slice(0, 3);
      Home.appendAiSearchEntry({ id: 'commentary-1-abcdef', entryType: 'commentary', commentary: 'Grace <b>abounds</b>', kind: 'care', source: 'care', ts: Date.now(), results: [], resultCount: 0 });
    });
    p = await panel(page);
    assert.equal(p.count, '3 searches \u00B7 1 commentary');
    assert.equal(p.headers[0].kicker, 'Care \u00B7 AI \u00B7 Crisis support');

    // Hidden by the operator, shown again by the next panel search.
    await page.locator('#hide-ai-search-col-btn').click();
    assert.equal((await panel(page)).visible, false);
    assert.equal(await page.locator('#status-bar').textContent(), 'AI searches panel hidden.');
    assert.equal(await page.locator('#show-ai-search-col-btn').isVisible(), true);
    await page.evaluate(() => Home.performAiPanelSearch('faith', { ai: false }));
    assert.equal((await panel(page)).visible, true);
    assert.equal(await page.locator('#show-ai-search-col-btn').isVisible(), false);
  } finally {
    await close();
  }
});

test('a search still running when the app closed comes back finished as failed, not "Searching…" for ever', async () => {
  const aiSearchHistory = [
    { id: 'pending-2-abcdef', query: 'mercy', source: 'voice', loading: true, loadingFromSpeech: true, translationId: 'eng_kjv', ts: 2, results: [], resultCount: 0 },
    { id: 'ai-1-abcdef', query: 'shepherd', source: 'manual', translationId: 'eng_kjv', ts: 1, results: searchRows('eng_kjv', 'shepherd'), resultCount: 1 },
  ];
  const { page, close } = await homePage({ stored: { aiSearchHistory } });
  try {
    const p = await panel(page);
    assert.equal(p.visible, true);
    assert.deepEqual(p.headers.map((h) => [h.id, h.loading]), [['pending-2-abcdef', false], ['ai-1-abcdef', false]]);
    assert.equal(await page.locator('#ai-search-history-list [data-ai-search-group="pending-2-abcdef"]:not(.ai-search-history-header)').textContent(), 'Search failed.');
    assert.equal(await page.locator('#ai-search-history-list .ai-search-loading-spinner').count(), 0);
    assert.equal(p.count, '2 topic searches');
  } finally {
    await close();
  }
});

test('a voice search while the preview holds a verse leaves it alone and takes the first result in the AI panel', async () => {
  const { page, native, close } = await homePage({ stored: { audioVoiceSearchEnabled: true } });
  try {
    await page.evaluate(() => Home.goToReference());
    assert.deepEqual(refs(native, 'send-to-preview'), ['John 3:16']);
    const rows = await page.evaluate(() => {
      AppState.audioVoiceSearchEnabled = true;
      return Home.performVoicePanelSearch('charity');
    });
    assert.equal(rows.length, 2);
    assert.deepEqual(refs(native, 'send-to-preview'), ['John 3:16']);
    assert.equal(await page.locator('#status-bar').textContent(), '2 results in AI panel \u2014 preview unchanged');
    const p = await panel(page);
    assert.equal(p.headers[0].kicker, 'AI \u00B7 Voice (Bible)');
    const selected = await page.evaluate(() => [AppState.selectedListSource, AppState.selectedListIndex, AppState.lastBookId, AppState.lastVerse]);
    assert.deepEqual(selected, ['ai-search', 0, '1CO', 4]);
    // Switched off: nothing at all.
    const calls = native.callsTo('search-verses').length;
    await page.evaluate(() => {
      AppState.audioVoiceSearchEnabled = false;
      return Home.performVoicePanelSearch('charity');
    });
    assert.equal(native.callsTo('search-verses').length, calls);
  } finally {
    await close();
  }
});

test('hostile queries show literally in the field, the list and the AI panel, and the page stays responsive', async () => {
  const { page, native, log, close } = await homePage();
  try {
    const queries = ['<img src=x onerror="window.__pwned=1">', '.*', '100%', 'snake_', '(a|b)', '& (a|b)', 'x'.repeat(10000)];
    for (const query of queries) {
      const label = query.slice(0, 30);
      await page.locator('#search-input').fill(query);
      await page.locator('#search-input').press('Enter');
      await waitFor(() => page.evaluate(() => !/…$/.test(document.getElementById('status-bar').textContent)), { message: label, timeout: 10000 });
      const view = await page.evaluate(() => ({
        field: document.getElementById('search-input').value,
        bodies: Array.from(document.querySelectorAll('#results-list .verse-item-body')).map((b) => b.textContent),
        elements: Array.from(document.querySelectorAll('#results-list .verse-item-body *')).map((n) => n.tagName),
        headerQuery: (document.querySelector('#ai-search-history-list .ai-search-history-query') || {}).textContent,
        images: document.querySelectorAll('#results-list img, #ai-search-history-list img').length,
      }));
      assert.equal(view.field, query, label);
      const expected = searchRows('eng_kjv', query);
      if (expected.length) {
        assert.deepEqual(view.bodies, [HOSTILE_TEXT], label);
        assert.ok(view.elements.every((t) => t === 'MARK'), label);
      } else {
        // Nothing as words, nothing as a topic: an AI panel entry with the phrase as text.
        assert.equal(view.headerQuery, '\u201C' + query + '\u201D', label);
      }
      assert.equal(view.images, 0, label);
    }
    assert.deepEqual(native.callsTo('search-verses').map((c) => c.args[1].length), queries.flatMap((q) => (searchRows('eng_kjv', q).length ? [q.length] : [q.length, q.length])));
    assert.equal(await page.evaluate(() => window.__pwned === 1), false);
    assert.deepEqual(log.errors, []);
  } finally {
    await close();
  }
});

test('on the real native side with the built-in Bibles: words, a phrase and a topic', { skip: !paths.ipcTool && 'lumarion-ipc is not built' }, async () => {
  // Only the online catalogue stays a stand-in: tests talk to 127.0.0.1 only.
  const native = new NativeSide({ useIpc: true, answers: { 'get-remote-bible-catalog': () => ({ items: [] }) } });
  const { page, close } = await homePage({ native });
  try {
    await page.locator('#search-input').fill('love');
    await page.locator('#search-btn').click();
    // The first search opens the Bible database: slow on a loaded machine.
    await native.waitForCall('send-to-preview', { timeout: 60000 });
    const love = await homeList(page);
    assert.ok(love.length > 10 && love.length <= 50, `${love.length} results`);
    assert.ok(love.every((r) => r.marks.length > 0 && r.marks.every((m) => m.toLowerCase() === 'love')));
    assert.equal(await page.locator('#status-bar').textContent(), love.length + ' results');

    const phrase = await page.evaluate(() => Home.performUserSearch('everlasting life'));
    assert.ok(phrase.length > 0);
    assert.ok(phrase.every((r) => /everlasting life/i.test(r.text.replace(/[\u001E\u001F\uE000\uE001]/g, ''))));
    assert.ok(phrase.some((r) => r.bookId === 'JHN' && r.chapterNumber === 3 && r.verse === 16), 'John 3:16 is among them');
    assert.equal(await page.locator('#status-bar').textContent(), phrase.length === 1 ? '1 result' : phrase.length + ' results');

    await page.locator('#show-ai-search-col-btn').click();
    await page.locator('#ai-panel-search-input').fill('forgiveness');
    await page.locator('#ai-panel-topic-search-btn').click();
    await waitFor(() => page.evaluate(() => /^Found \d+ passages? \(keyword match\)$/.test(document.getElementById('status-bar').textContent)), {
      message: 'topic search',
      // The topic index takes a while on a loaded machine.
      timeout: 90000,
    });
    const p = await panel(page);
    assert.equal(p.headers[0].query, '\u201Cforgiveness\u201D');
    assert.equal(p.headers[0].kicker, 'Manual');
    assert.ok(p.results.length > 0);
    const stored = await page.evaluate(() => window.api.getAppState());
    assert.equal(stored.aiSearchHistory[0].query, 'forgiveness');
    assert.equal(stored.aiSearchHistory[0].resultCount, p.results.length);
  } finally {
    await close();
    await native.stop();
  }
});
