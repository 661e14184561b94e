'use strict';
// Comparison mode on the Home tab, on stand-in answers: the checkbox list
// under the translation picker, the stored list brought in line at start,
// the comparison items of every verse action, ticking and unticking (the
// limit of three, the last one kept, the current translation replaced), a
// verse missing from one translation, the translation picker, and the reset
// when the mode is switched off.
const test = require('node:test');
const assert = require('node:assert/strict');
const { waitFor } = require('../harness/browser');
const { pageSuite } = require('../harness/suite');
const { openOperator, sent, refs, item } = require('../fixtures/bible');

const suite = pageSuite();

const open = (stored) => openOperator(suite.browser, suite.server, { stored: Object.assign({ comparisonEnabled: true }, stored) });

const checkboxes = (page) =>
  page.evaluate(() => {
    const list = document.getElementById('comparison-version-list');
    return {
      hidden: list.classList.contains('d-none'),
      items: Array.from(list.querySelectorAll('label.comparison-version-item')).map((label) => {
        const box = label.querySelector('input.form-check-input.comparison-version-checkbox');
        return `${box.checked ? '[x]' : '[ ]'} ${box.value} ${label.querySelector('.comparison-version-label').textContent}`;
      }),
    };
  });

const box = (page, id) => page.locator(`#comparison-version-list .comparison-version-checkbox[value="${id}"]`);
const ids = (payload) => (payload.comparisonItems || []).map((i) => i.translationId);
const lastSent = (native, channel) => sent(native, channel).at(-1);
const status = (page) => page.locator('#status-bar').textContent();

test('at start the stored list loses unknown ids and repeats and takes the current translation first; a click sends the items', async () => {
  const { page, native, close } = await open({ comparisonTranslationIds: ['eng_bbe', 'eng_gone', 'eng_bbe'] });
  try {
    assert.deepEqual(await checkboxes(page), {
      hidden: false,
      items: [
        '[x] eng_kjv King James Version (KJV)',
        '[ ] eng_web World English Bible (WEB)',
        '[ ] xx_noshort No Short Name (xx_noshort)',
        '[x] eng_bbe Bible in Basic English (BBE)',
        "[ ] eng_ylt Young's Literal Translation (YLT)",
      ],
    });
    assert.deepEqual(await page.evaluate(() => AppState.comparisonTranslationIds), ['eng_kjv', 'eng_bbe']);

    await item(page, 16).click();
    await page.clock.runFor(250);
    await native.waitForCall('send-to-preview');
    const p = sent(native, 'send-to-preview')[0];
    assert.deepEqual(Object.keys(p), [
      'translationId', 'translationShortName', 'bookId', 'bookName', 'chapter', 'verse', 'text', 'reference',
      'comparisonLayout', 'comparisonAutoResizeFonts', 'comparisonItems',
    ]);
    assert.deepEqual([p.reference, p.comparisonLayout, p.comparisonAutoResizeFonts], ['John 3:16', 'horizontal', true]);
    assert.deepEqual(p.comparisonItems, [
      {
        translationId: 'eng_kjv', translationName: 'King James Version', translationShortName: 'KJV',
        bookId: 'JHN', bookName: 'John', chapter: 3, verse: 16, text: 'For God so loved the world',
      },
      {
        translationId: 'eng_bbe', translationName: 'Bible in Basic English', translationShortName: 'BBE',
        bookId: 'JHN', bookName: 'John', chapter: 3, verse: 16, text: 'eng_bbe John 3:16 text',
      },
    ]);
    // The operator's preview frame draws the two panes, each with its short name.
    const panes = await page.evaluate(() =>
      Array.from(document.querySelectorAll('#preview-frame .output-compare-pane')).map((pane) => pane.querySelector('.output-compare-ref').textContent)
    );
    assert.deepEqual(panes, ['John 3:16 (KJV)', 'John 3:16 (BBE)']);
    // The chapter list still shows the current translation only.
    assert.equal(await item(page, 16).textContent(), 'For God so loved the world');
  } finally {
    await close();
  }
});

test('ticking and unticking: three at most, one always stays, the current translation follows the first ticked', async () => {
  const { page, native, close } = await open({ comparisonTranslationIds: ['eng_kjv', 'eng_bbe'] });
  try {
    await item(page, 16).click();
    await page.clock.runFor(250);
    await native.waitForCall('send-to-preview');

    // A third: the selected verse is sent again at once, with three items.
    await box(page, 'eng_ylt').check();
    await native.waitForCall('send-to-preview', { count: 2 });
    assert.deepEqual(ids(lastSent(native, 'send-to-preview')), ['eng_kjv', 'eng_bbe', 'eng_ylt']);

    // A fourth is refused.
    await box(page, 'eng_web').click();
    assert.equal(await box(page, 'eng_web').isChecked(), false);
    assert.equal(await status(page), 'You can compare up to 3 versions.');
    assert.deepEqual(await page.evaluate(() => AppState.comparisonTranslationIds), ['eng_kjv', 'eng_bbe', 'eng_ylt']);

    // Unticking the current translation makes the first ticked one current
    // and reloads the chapter in it.
    const reads = native.callsTo('get-chapter').length;
    await box(page, 'eng_kjv').uncheck();
    await waitFor(() => native.callsTo('send-to-preview').length >= 4, { message: 'the verse sent in the new translation' });
    const view = await page.evaluate(() => ({
      current: AppState.translationId,
      picker: AppState.translationSelect.getValue(),
      list: AppState.comparisonTranslationIds,
      first: document.querySelector('#verse-list .verse-item .verse-item-body').textContent,
    }));
    assert.deepEqual(view, { current: 'eng_bbe', picker: 'eng_bbe', list: ['eng_bbe', 'eng_ylt'], first: 'eng_bbe John 3:1 text' });
    assert.ok(native.callsTo('get-chapter').slice(reads).some((c) => c.args[0] === 'eng_bbe'));
    const last = lastSent(native, 'send-to-preview');
    assert.deepEqual([last.translationId, last.verse, ids(last)], ['eng_bbe', 16, ['eng_bbe', 'eng_ylt']]);
    const stored = native.callsTo('set-app-state').filter((c) => 'comparisonTranslationIds' in c.args[0]).at(-1).args[0];
    assert.deepEqual([stored.translationId, stored.comparisonTranslationIds], ['eng_bbe', ['eng_bbe', 'eng_ylt']]);

    // Down to one; the last one cannot be unticked.
    await box(page, 'eng_ylt').uncheck();
    await waitFor(async () => (await page.evaluate(() => AppState.comparisonTranslationIds.length)) === 1, { message: 'one left' });
    await box(page, 'eng_bbe').click();
    assert.equal(await box(page, 'eng_bbe').isChecked(), true);
    assert.deepEqual(await page.evaluate(() => AppState.comparisonTranslationIds), ['eng_bbe']);
    // With one translation the payload is a single verse.
    await item(page, 5).click();
    await page.clock.runFor(250);
    await waitFor(() => lastSent(native, 'send-to-preview').verse === 5, { message: 'verse 5' });
    assert.equal('comparisonItems' in lastSent(native, 'send-to-preview'), false);
  } finally {
    await close();
  }
});

test('a verse missing from one translation leaves its item out; with one item left the payload is a single verse', async () => {
  const cases = [
    { list: ['eng_kjv', 'eng_bbe', 'eng_ylt'], verse: 36, items: ['eng_kjv', 'eng_ylt'] },
    { list: ['eng_kjv', 'eng_bbe'], verse: 36, items: [] },
    { list: ['eng_kjv', 'eng_bbe'], verse: 35, items: ['eng_kjv', 'eng_bbe'] },
  ];
  for (const c of cases) {
    const { page, native, close } = await open({ comparisonTranslationIds: c.list, goStraightToLive: true });
    try {
      await item(page, c.verse).click();
      await page.clock.runFor(250);
      await native.waitForCall('send-to-live');
      assert.deepEqual(ids(lastSent(native, 'send-to-live')), c.items, JSON.stringify(c));
      const panes = await page.evaluate(() => document.querySelectorAll('#live-frame .output-compare-pane').length);
      assert.equal(panes, c.items.length, JSON.stringify(c));
    } finally {
      await close();
    }
  }
});

test('the stored layout and resize switch reach the payload; keys, navigation and the Go button carry the items too', async () => {
  const { page, native, close } = await open({
    comparisonTranslationIds: ['eng_kjv', 'eng_ylt'], comparisonLayout: 'vertical', comparisonAutoResizeFonts: false,
  });
  try {
    await page.locator('#go-btn').click();
    await native.waitForCall('send-to-preview');
    await page.keyboard.press('ArrowDown');
    await native.waitForCall('send-to-preview', { count: 2 });
    assert.deepEqual(refs(native, 'send-to-preview'), ['John 3:16', 'John 3:17']);
    for (const p of sent(native, 'send-to-preview')) {
      assert.deepEqual([p.comparisonLayout, p.comparisonAutoResizeFonts, ids(p)], ['vertical', false, ['eng_kjv', 'eng_ylt']]);
    }
    assert.equal(await page.evaluate(() => document.querySelector('#preview-frame .output-compare-grid').className), 'output-compare-grid compare-layout-vertical');

    // Another chapter: the compared translations are read for it as well.
    await page.locator('#chapter-input').fill('4');
    await page.locator('#chapter-input').press('Enter');
    await page.locator('#verse-input').fill('2');
    await page.locator('#verse-input').press('Enter');
    await native.waitForCall('send-to-preview', { count: 3 });
    const p = lastSent(native, 'send-to-preview');
    assert.deepEqual(p.comparisonItems.map((i) => [i.chapter, i.verse, i.text]), [
      [4, 2, 'eng_kjv John 4:2 text'],
      [4, 2, 'eng_ylt John 4:2 text'],
    ]);
  } finally {
    await close();
  }
});

test('the translation picker in comparison mode puts its choice first and keeps three', async () => {
  const { page, close } = await open({ comparisonTranslationIds: ['eng_kjv', 'eng_bbe', 'eng_ylt'] });
  try {
    const choose = async (id) => {
      await page.evaluate((v) => AppState.translationSelect.setValue(v), id);
      await waitFor(() => page.evaluate((v) => AppState.translationId === v && AppState.verseCache.length > 0, id), { message: id });
      return page.evaluate(() => AppState.comparisonTranslationIds);
    };
    assert.deepEqual(await choose('xx_noshort'), ['xx_noshort', 'eng_kjv', 'eng_bbe']);
    assert.deepEqual(await choose('eng_bbe'), ['eng_bbe', 'xx_noshort', 'eng_kjv']);
    assert.deepEqual((await checkboxes(page)).items.filter((i) => i.startsWith('[x]')).map((i) => i.split(' ')[1]), ['eng_kjv', 'xx_noshort', 'eng_bbe']);
  } finally {
    await close();
  }
});

test('switching the mode off resets the list to the current translation; on again shows it ticked alone', async () => {
  const { page, native, close } = await open({ comparisonTranslationIds: ['eng_kjv', 'eng_bbe'] });
  try {
    await page.evaluate(async () => {
      AppState.comparisonEnabled = false;
      await Home.disableComparisonModeReset();
    });
    assert.equal(await status(page), 'Comparison mode turned off and reset.');
    assert.deepEqual(await checkboxes(page), { hidden: true, items: [] });
    assert.deepEqual(await page.evaluate(() => [AppState.comparisonTranslationIds, AppState.comparisonVerseCache]), [['eng_kjv'], {}]);
    assert.deepEqual(native.callsTo('set-app-state').filter((c) => 'comparisonTranslationIds' in c.args[0]).at(-1).args[0].comparisonTranslationIds, ['eng_kjv']);
    await item(page, 16).dblclick();
    await native.waitForCall('send-to-live');
    assert.equal('comparisonItems' in lastSent(native, 'send-to-live'), false);

    await page.evaluate(async () => {
      AppState.comparisonEnabled = true;
      await Home.refreshComparisonUi();
    });
    const view = await checkboxes(page);
    assert.equal(view.hidden, false);
    assert.deepEqual(view.items.filter((i) => i.startsWith('[x]')), ['[x] eng_kjv King James Version (KJV)']);
  } finally {
    await close();
  }
});

test('a compared translation that cannot be read keeps the previous cache and the single verse', async () => {
  const { page, native, close } = await open({ comparisonTranslationIds: ['eng_kjv', 'eng_bbe'] });
  try {
    native.answer('get-chapter', ([id, book, chapter]) => {
      if (id === 'eng_ylt') throw new Error('database disk image is malformed');
      return require('../fixtures/bible').chapterRows(id, book, chapter);
    });
    await box(page, 'eng_ylt').check();
    await waitFor(() => page.evaluate(() => AppState.comparisonTranslationIds.length === 3), { message: 'ticked' });
    await item(page, 16).click();
    await page.clock.runFor(250);
    await native.waitForCall('send-to-preview');
    assert.deepEqual(ids(lastSent(native, 'send-to-preview')), ['eng_kjv', 'eng_bbe']);
  } finally {
    await close();
  }
});

test('a verse from outside the loaded chapter goes out alone, never beside the loaded chapter\'s verse of that number', async () => {
  const { page, native, close } = await open({ comparisonTranslationIds: ['eng_kjv', 'eng_bbe'] });
  try {
    // A search result in Romans 8 while John 3 is loaded and cached.
    await page.evaluate(() => {
      Home.renderVerseList([{ verse: 28, text: 'all things work together for good', bookName: 'Romans', bookId: 'ROM', chapterNumber: 8 }], null, true);
      switchScriptureTab('#list-search');
    });
    await page.locator('#results-list .verse-item .verse-live-btn').click();
    await native.waitForCall('send-to-live');
    const p = lastSent(native, 'send-to-live');
    assert.equal(p.reference, 'Romans 8:28');
    assert.deepEqual(ids(p), []);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#live-frame .output-compare-pane').length), 0);

    // The chapter list still pairs its own verses.
    await page.evaluate(() => switchScriptureTab('#list-scriptures'));
    await item(page, 17).dblclick();
    await native.waitForCall('send-to-live', { count: 2 });
    assert.deepEqual(lastSent(native, 'send-to-live').comparisonItems.map((i) => `${i.translationId} ${i.bookId} ${i.chapter}:${i.verse}`), ['eng_kjv JHN 3:17', 'eng_bbe JHN 3:17']);
  } finally {
    await close();
  }
});
