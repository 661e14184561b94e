'use strict';
// The Home tab's scripture browser on stand-in answers: start-up position,
// the verse items, click against double click (Playwright's clock), the
// verse payload, go-live mode, the quick find and the keyboard road, and a
// translation that lacks the current book.
const test = require('node:test');
const assert = require('node:assert/strict');
const { waitFor } = require('../harness/browser');
const { pageSuite } = require('../harness/suite');
const { openOperator, sent, refs, item } = require('../fixtures/bible');

const suite = pageSuite();

const browserPage = (options) => openOperator(suite.browser, suite.server, options);

test('start-up shows the stored chapter with its verse selected, sends nothing, and keeps verse text as text', async () => {
  const { page, native, log, close } = await browserPage();
  try {
    const view = await page.evaluate(() => {
      const items = Array.from(document.querySelectorAll('#verse-list .verse-item'));
      const active = document.querySelector('#verse-list .verse-item.active');
      const second = items[1];
      return {
        count: items.length,
        active: active && active.dataset.index,
        prefix: active && active.querySelector('.verse-item-prefix').textContent,
        buttons: Array.from(active.querySelectorAll('.verse-action-btn')).map((b) => [b.title, b.getAttribute('aria-label'), b.textContent]),
        secondText: second.querySelector('.verse-item-body').textContent,
        secondImages: second.querySelectorAll('img').length,
        verseField: document.getElementById('verse-input').value,
        quick: document.getElementById('book-quick-input').value,
        position: document.getElementById('position-label').textContent,
        pwned: window.__pwned === 1,
      };
    });
    assert.deepEqual(view, {
      count: 36,
      active: '15',
      prefix: '16. ',
      buttons: [
        ['Add to bookmarks', 'Add to bookmarks', '\u2606'],
        ['Add to compiled notes', 'Add to compiled notes', '\u270E'],
        ['Preview verse', 'Preview verse', '\u25B9'],
        ['Send verse live', 'Send verse live', '\u2B24'],
      ],
      secondText: 'Came <img src=x onerror="window.__pwned=1"> & "night"',
      secondImages: 0,
      verseField: '16',
      quick: 'John',
      position: 'John 3:16',
      pwned: false,
    });
    assert.equal(native.callsTo('send-to-preview').length + native.callsTo('send-to-live').length, 0);
    assert.deepEqual(log.errors, []);
  } finally {
    await close();
  }
});

test('a click previews after 250 ms; a double click goes live with preview and replaces the pending click', async () => {
  const { page, native, close } = await browserPage();
  try {
    await item(page, 16).click();
    await page.clock.runFor(249);
    assert.equal(native.callsTo('send-to-preview').length, 0, 'nothing before the wait ends');
    await page.clock.runFor(1);
    await native.waitForCall('send-to-preview');
    assert.deepEqual(sent(native, 'send-to-preview')[0], {
      translationId: 'eng_kjv',
      translationShortName: 'KJV',
      bookId: 'JHN',
      bookName: 'John',
      chapter: 3,
      verse: 16,
      text: 'For God so loved the world',
      reference: 'John 3:16',
    });
    assert.deepEqual(Object.keys(sent(native, 'send-to-preview')[0]), [
      'translationId', 'translationShortName', 'bookId', 'bookName', 'chapter', 'verse', 'text', 'reference',
    ]);
    assert.equal(native.callsTo('send-to-live').length, 0);
    assert.equal(await page.locator('#preview-text').textContent(), 'For God so loved the world');
    assert.equal(await page.locator('#status-bar').textContent(), 'Preview: John 3:16');

    await item(page, 17).dblclick();
    await native.waitForCall('send-to-live');
    await page.clock.runFor(600);
    assert.deepEqual(refs(native, 'send-to-preview'), ['John 3:16', 'John 3:17']);
    assert.deepEqual(refs(native, 'send-to-live'), ['John 3:17']);
    // The word under the pointer is not selected by the double click, nor
    // sent as a highlight.
    assert.equal('highlightHtml' in sent(native, 'send-to-live')[0], false);
    assert.equal(await page.evaluate(() => String(window.getSelection())), '');
    assert.equal(await page.locator('#live-ref').textContent(), 'John 3:17');
    assert.deepEqual(await page.evaluate(() => [AppState.lastVerse, document.getElementById('verse-input').value]), [17, '17']);

    // Two quick clicks on different verses: the last one wins, once.
    await item(page, 3).click();
    await page.clock.runFor(100);
    await item(page, 4).click();
    await page.clock.runFor(300);
    await native.waitForCall('send-to-preview', { count: 3 });
    await page.clock.runFor(300);
    assert.deepEqual(refs(native, 'send-to-preview').slice(2), ['John 3:4']);
  } finally {
    await close();
  }
});

test('go-live mode: switching on sends the preview live; clicks and the preview button go live; the live button always does', async () => {
  const cases = [
    { name: 'preview mode, live button', goLive: false, act: 'live-btn', preview: ['John 3:5'], live: ['John 3:5'] },
    { name: 'preview mode, preview button', goLive: false, act: 'preview-btn', preview: ['John 3:5'], live: [] },
    { name: 'live mode, click', goLive: true, act: 'click', preview: ['John 3:5'], live: ['John 3:5'] },
    { name: 'live mode, preview button', goLive: true, act: 'preview-btn', preview: ['John 3:5'], live: ['John 3:5'] },
  ];
  for (const c of cases) {
    const { page, native, close } = await browserPage({ stored: { goStraightToLive: c.goLive } });
    try {
      const row = page.locator('#verse-list .verse-item[data-index="4"]');
      if (c.act === 'click') await row.locator('.verse-item-body').click();
      else await row.locator(c.act === 'live-btn' ? '.verse-live-btn' : '.verse-preview-btn').click();
      await page.clock.runFor(300);
      await waitFor(() => native.callsTo('send-to-preview').length > 0, { message: c.name });
      assert.deepEqual(refs(native, 'send-to-preview'), c.preview, c.name);
      assert.deepEqual(refs(native, 'send-to-live'), c.live, c.name);
    } finally {
      await close();
    }
  }

  const { page, native, close } = await browserPage();
  try {
    await page.locator('#go-live-toggle').check();
    assert.equal(native.callsTo('send-to-live').length, 0, 'an empty preview sends nothing');
    await page.locator('#go-live-toggle').uncheck();
    await item(page, 9).click();
    await page.clock.runFor(300);
    await native.waitForCall('send-to-preview');
    await page.locator('#go-live-toggle').check();
    await native.waitForCall('send-to-live');
    assert.deepEqual(refs(native, 'send-to-live'), ['John 3:9']);
    const ui = await page.evaluate(() => [
      document.getElementById('app-taskbar-mode').classList.contains('is-live'),
      document.getElementById('go-live-label-live').classList.contains('is-active'),
      document.getElementById('go-live-label-preview').classList.contains('is-active'),
    ]);
    assert.deepEqual(ui, [true, true, false]);
    const saved = native.callsTo('set-app-state').filter((c) => 'goStraightToLive' in c.args[0]).map((c) => c.args[0].goStraightToLive);
    assert.equal(saved[saved.length - 1], true);
  } finally {
    await close();
  }
});

test('voice and AI actions follow aiAutoProjection, not the go-live switch', async () => {
  const cases = [
    { goLive: true, auto: false, live: false },
    { goLive: false, auto: true, live: true },
    { goLive: false, auto: false, live: false },
  ];
  for (const c of cases) {
    const { page, native, close } = await browserPage({ stored: { goStraightToLive: c.goLive, aiAutoProjection: c.auto } });
    try {
      await page.evaluate(() => Home.goToReference({ aiInitiated: true }));
      assert.equal(native.callsTo('send-to-live').length > 0, c.live, JSON.stringify(c));
      assert.deepEqual(refs(native, 'send-to-preview'), ['John 3:16']);
    } finally {
      await close();
    }
  }
});

test('a stored lastVerse holding the last verse sent (not a number) still gives its verse', async () => {
  // The native side keeps the last verse sent under the page's own key.
  const stored = { lastVerse: { translationId: 'eng_kjv', bookId: 'JHN', bookName: 'John', chapter: 3, verse: 5, text: 'x', reference: 'John 3:5' } };
  const { page, close } = await browserPage({ stored });
  try {
    assert.deepEqual(await page.evaluate(() => [AppState.lastVerse, document.getElementById('verse-input').value,
      document.querySelector('#verse-list .verse-item.active').dataset.index, document.getElementById('position-label').textContent]),
    [5, '5', '4', 'John 3:5']);
  } finally {
    await close();
  }
});

test('the keyboard road to live: Tab from the list reaches the selected verse\'s ⬤ at once, then the Live switch', async () => {
  const { page, native, close } = await browserPage();
  try {
    assert.equal(await page.textContent('#preview-live-hint'), 'Send live: \u2B24 on a verse (Tab, Enter) or the Live switch (Space)');
    await page.focus('#verse-list');
    await page.keyboard.press('ArrowDown');
    await native.waitForCall('send-to-preview');
    const stop = () => page.evaluate(() => {
      const a = document.activeElement;
      const row = a.closest('.verse-item');
      return (row ? row.dataset.index + ' ' : '') + (a.id || a.title);
    });
    const stops = [];
    for (let i = 0; i < 4; i += 1) {
      await page.keyboard.press('Tab');
      stops.push(await stop());
    }
    assert.deepEqual(stops, ['16 Add to bookmarks', '16 Add to compiled notes', '16 Preview verse', '16 Send verse live']);
    await page.keyboard.press('Enter');
    await native.waitForCall('send-to-live');
    assert.deepEqual(refs(native, 'send-to-live'), ['John 3:17']);

    // On to the Live switch without another row's buttons, and Space on it
    // takes the preview live.
    await page.keyboard.press('ArrowDown');
    await native.waitForCall('send-to-preview', { count: 3 });
    await page.focus('#verse-list');
    const passed = [];
    for (let i = 0; i < 60 && (await stop()) !== 'go-live-toggle'; i += 1) {
      await page.keyboard.press('Tab');
      passed.push(await stop());
    }
    assert.equal(passed[passed.length - 1], 'go-live-toggle', passed.join(' | '));
    assert.ok(passed.length < 20, passed.join(' | '));
    assert.deepEqual(passed.filter((p) => /^\d+ /.test(p)), ['17 Add to bookmarks', '17 Add to compiled notes', '17 Preview verse', '17 Send verse live']);
    await page.keyboard.press('Space');
    await native.waitForCall('send-to-live', { count: 2 });
    assert.deepEqual(refs(native, 'send-to-live'), ['John 3:17', 'John 3:18']);
  } finally {
    await close();
  }
});

test('the keyboard alone: quick find, Tab, chapter Enter, verse Enter, arrows', async () => {
  const { page, native, close } = await browserPage({ stored: { lastBookId: 'GEN', lastChapter: 1, lastVerse: 1 } });
  try {
    const hint = () => page.evaluate(() => {
      const h = document.getElementById('book-match-hint');
      return [h.textContent, h.classList.contains('empty')];
    });
    const quick = page.locator('#book-quick-input');
    await quick.fill('');
    await quick.pressSequentially('jo');
    assert.deepEqual(await hint(), ['Type 3 letters to find a book', true]);
    await quick.pressSequentially('h');
    assert.deepEqual(await hint(), ['→ John (press Tab to select)', false]);
    await quick.fill('job');
    await quick.dispatchEvent('input');
    assert.deepEqual(await hint(), ['→ Job (press Tab to select)', false]);
    await quick.fill('zzz');
    await quick.dispatchEvent('input');
    assert.deepEqual(await hint(), ['No matching book — try another abbreviation', false]);
    await quick.fill('joh');
    await quick.dispatchEvent('input');
    await quick.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'chapter-input');
    assert.deepEqual(await page.evaluate(() => [AppState.lastBookId, AppState.verseCache.length]), ['JHN', 0]);

    await page.keyboard.type('3');
    await page.keyboard.press('Enter');
    await waitFor(() => page.evaluate(() => document.activeElement.id === 'verse-input'), { message: 'verse field focused' });
    assert.equal(await page.locator('#verse-list .verse-item').count(), 36);
    assert.equal(await page.locator('#verse-list .verse-item.active').getAttribute('data-index'), '0');
    assert.equal(native.callsTo('send-to-preview').length, 0, 'loading a chapter sends nothing');

    await page.keyboard.type('16');
    await page.keyboard.press('Enter');
    await native.waitForCall('send-to-preview');
    assert.deepEqual(refs(native, 'send-to-preview'), ['John 3:16']);
    assert.equal(native.callsTo('send-to-live').length, 0);

    await page.keyboard.press('ArrowDown');
    await native.waitForCall('send-to-preview', { count: 2 });
    assert.deepEqual(refs(native, 'send-to-preview'), ['John 3:16', 'John 3:17']);
    assert.equal(await page.locator('#verse-list .verse-item.active').getAttribute('data-index'), '16');

    // Arrows are the field's own while typing in it.
    await page.locator('#book-quick-input').focus();
    await page.keyboard.press('ArrowDown');
    await page.evaluate(() => document.activeElement.blur());
    assert.equal(native.callsTo('send-to-preview').length, 2);

    // A verse beyond the chapter's end goes to its last verse.
    await page.locator('#verse-input').fill('99');
    await page.locator('#go-btn').click();
    await native.waitForCall('send-to-preview', { count: 3 });
    assert.equal(refs(native, 'send-to-preview')[2], 'John 3:36');
    assert.equal(await page.locator('#verse-input').inputValue(), '36');
  } finally {
    await close();
  }
});

test('keys after a click: Enter after a verse button takes the preview live, arrows after the go-live switch move the list, a confirmation keeps both', async () => {
  const { page, native, close } = await browserPage({ stored: { aiAutoProjection: false } });
  try {
    // The preview button keeps the focus after the click; Enter does not press it again.
    await page.locator('#verse-list .verse-item[data-index="4"] .verse-preview-btn').click();
    await native.waitForCall('send-to-preview');
    await page.keyboard.press('Enter');
    await native.waitForCall('send-to-live');
    assert.deepEqual([refs(native, 'send-to-preview'), refs(native, 'send-to-live')], [['John 3:5'], ['John 3:5']]);
    assert.equal(await page.locator('#status-bar').textContent(), 'Live: John 3:5');

    // The switch on (the preview goes live with it) and off again, then the arrows.
    await page.locator('#go-live-toggle').click();
    await page.locator('#go-live-toggle').click();
    assert.equal(await page.evaluate(() => [document.activeElement.id, AppState.goStraightToLive].join()), 'go-live-toggle,false');
    await page.keyboard.press('ArrowDown');
    await native.waitForCall('send-to-preview', { count: 2 });
    assert.deepEqual(refs(native, 'send-to-preview'), ['John 3:5', 'John 3:6']);

    // Behind the page's own confirmation the arrows do nothing, in either mode.
    await page.locator('#go-live-toggle').click();
    const counts = () => [native.callsTo('send-to-preview').length, native.callsTo('send-to-live').length];
    const before = counts();
    await page.evaluate(() => { window.__cleared = ScriptureHistory.clearHistory(); });
    await page.waitForSelector('.app-dialog-backdrop');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => window.__cleared), false);
    assert.deepEqual(counts(), before);
    assert.equal(await page.locator('#verse-list .verse-item.active').getAttribute('data-index'), '5');
  } finally {
    await close();
  }
});

test('Arrow Up with nothing selected does nothing; Arrow Down takes the first verse', async () => {
  const { page, native, close } = await browserPage();
  try {
    await page.evaluate(() => Home.clearPreviewScreen());
    await page.keyboard.press('ArrowUp');
    assert.equal(native.callsTo('send-to-preview').length, 0);
    await page.keyboard.press('ArrowDown');
    await native.waitForCall('send-to-preview');
    assert.deepEqual(refs(native, 'send-to-preview'), ['John 3:1']);
    await page.keyboard.press('ArrowUp');
    await page.clock.runFor(50);
    assert.equal(native.callsTo('send-to-preview').length, 1, 'nothing above the first verse');
  } finally {
    await close();
  }
});

test('the reference label and the short name fall-back', async () => {
  const { page, native, close } = await browserPage({ stored: { showTranslationShortNameInReference: true } });
  try {
    await page.locator('#go-btn').click();
    await native.waitForCall('send-to-preview');
    assert.equal(sent(native, 'send-to-preview')[0].reference, 'John 3:16 (KJV)');
    const labels = await page.evaluate(() => {
      const row = AppState.verseCache[15];
      const out = [];
      for (const [show, id] of [[true, 'xx_noshort'], [false, 'eng_web'], [true, 'eng_web']]) {
        AppState.showTranslationShortNameInReference = show;
        const p = Home.versePayload(row, id);
        out.push([p.reference, p.translationShortName]);
      }
      return out;
    });
    assert.deepEqual(labels, [
      ['John 3:16 (xx_noshort)', 'xx_noshort'],
      ['John 3:16', 'WEB'],
      ['John 3:16 (WEB)', 'WEB'],
    ]);
  } finally {
    await close();
  }
});

test('a translation that lacks the current book takes its first book and keeps the chapter and verse fields', async () => {
  const { page, native, close } = await browserPage();
  try {
    await page.locator('#go-btn').click();
    await native.waitForCall('send-to-preview');
    await page.evaluate(() => AppState.translationSelect.setValue('eng_web'));
    await waitFor(() => page.evaluate(() => /not found/.test(document.getElementById('status-bar').textContent)), {
      message: 'translation switched',
    });
    const view = await page.evaluate(() => ({
      translation: AppState.translationId,
      book: AppState.lastBookId,
      quick: document.getElementById('book-quick-input').value,
      chapter: AppState.lastChapter,
      verse: AppState.lastVerse,
      first: document.querySelector('#verse-list .verse-item .verse-item-body').textContent,
      status: document.getElementById('status-bar').textContent,
    }));
    // Genesis 3 has 31 verses here: the stored verse 16 stays.
    assert.deepEqual(view, {
      translation: 'eng_web',
      book: 'GEN',
      quick: 'Genesis',
      chapter: 3,
      verse: 16,
      first: 'eng_web Genesis 3:1 text',
      status: 'Verse 16 not found in World English Bible',
    });
    // The preview was John 3:16, which this translation does not hold: the
    // preview is not replaced by Genesis 3:16 of the list now shown.
    assert.deepEqual(refs(native, 'send-to-preview'), ['John 3:16']);
  } finally {
    await close();
  }
});

test('text selected in an item and sent with its live button is marked; a drag that selects does not preview', async () => {
  const { page, native, close } = await browserPage();
  try {
    const body = item(page, 16);
    const box = await body.boundingBox();
    // Drag across the text: selects, and the click that ends it is ignored.
    await page.mouse.move(box.x + 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2, { steps: 4 });
    await page.mouse.up();
    await page.clock.runFor(300);
    assert.equal(native.callsTo('send-to-preview').length, 0, 'a drag that selected text sends nothing');

    await page.evaluate(() => {
      const text = document.querySelector('#verse-list .verse-item[data-index="15"] .verse-item-body').firstChild;
      const range = document.createRange();
      range.setStart(text, 4); // "For |God so| loved"
      range.setEnd(text, 11);
      const sel = window.getSelection();
      sel.removeAllRanges();
      sel.addRange(range);
      document.querySelector('#verse-list .verse-item[data-index="15"] .verse-live-btn').click();
    });
    await native.waitForCall('send-to-live');
    const p = sent(native, 'send-to-live')[0];
    assert.deepEqual([p.highlightHtml, p.highlightQuery], ['For <mark>God so </mark>loved the world', 'God so']);
    assert.deepEqual(refs(native, 'send-to-preview'), ['John 3:16']);
  } finally {
    await close();
  }
});
