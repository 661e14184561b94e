'use strict';
// The Home tab over the real native side (lumarion-ipc on the built-in
// database): the KJV and WEB lists, John 3:16 typed and previewed, the
// translation picker re-showing it in the WEB, comparison of the two on a
// double click, and the completed payloads the native side answers with.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, waitFor } = require('../harness/browser');
const { pageSuite } = require('../harness/suite');
const { NativeSide } = require('../harness/native');
const paths = require('../harness/paths');

const skip = paths.ipcTool ? false : 'lumarion-ipc is not built';
const suite = pageSuite({ skip });

const KJV_3_16 = 'For God so loved the world, that he gave his only begotten Son, that whosoever believeth in him should not perish, but have everlasting life.';
const WEB_3_16 = 'For God so loved the world, that he gave his only born Son, that whoever believes in him should not perish, but have eternal life.';

test('the built-in KJV and WEB: the keyboard road to John 3:16, a translation change, and comparison', { skip }, async () => {
  const native = new NativeSide({ useIpc: true });
  // The native side's start-up opens `main` (its events go only to windows
  // it has); the splash's request is made here without the splash page.
  const bootstrap = native.call('splash', 'run-bootstrap', []);
  const { page, log, close } = await openPage(suite.browser, { server: suite.server, native, label: 'main', page: 'index.html?bootstrap=1' });
  try {
    await native.waitForCall('bootstrap-complete', { timeout: 20000 });
    assert.equal((await bootstrap).ok, true);
    // A first start: Genesis 1 of the KJV.
    const start = await page.evaluate(() => ({
      translations: AppState.translations.map((t) => `${t.id} ${t.shortName} ${t.source}`),
      books: AppState.books.length,
      position: document.getElementById('position-label').textContent,
      verses: AppState.verseCache.length,
    }));
    assert.deepEqual(start, { translations: ['eng_kjv KJV builtin', 'eng_web WEB builtin'], books: 66, position: 'Genesis 1:1', verses: 31 });

    const quick = page.locator('#book-quick-input');
    await quick.fill('joh');
    await quick.press('Tab');
    await page.keyboard.type('3');
    await page.keyboard.press('Enter');
    await waitFor(() => page.evaluate(() => document.activeElement.id === 'verse-input'), { message: 'John 3 loaded' });
    assert.equal(await page.locator('#verse-list .verse-item').count(), 36);
    await page.keyboard.type('16');
    await page.keyboard.press('Enter');
    await native.waitForCall('send-to-preview');
    const sentPreview = native.callsTo('send-to-preview')[0].args[0];
    assert.equal(sentPreview.reference, 'John 3:16');
    assert.match(sentPreview.text, /\u001E.*\u001F/, 'the words of Jesus keep their markers on the way out');
    assert.equal(await page.locator('#preview-text').textContent(), KJV_3_16);
    // The native side answers with the completed payload.
    await waitFor(() => page.evaluate(() => !!(AppState.previewPayload && AppState.previewPayload.styles)), { message: 'update-preview' });
    assert.deepEqual(await page.evaluate(() => [AppState.previewPayload.reference, AppState.previewPayload.translationId]), ['John 3:16', 'eng_kjv']);

    // The WEB from the picker: John 3:16 is shown again in it.
    await page.evaluate(() => AppState.translationSelect.setValue('eng_web'));
    await native.waitForCall('send-to-preview', { count: 2 });
    assert.equal(native.callsTo('send-to-preview')[1].args[0].translationId, 'eng_web');
    await waitFor(async () => (await page.locator('#preview-text').textContent()) === WEB_3_16, { message: 'WEB text in the preview' });
    assert.equal(await page.locator('#status-bar').textContent(), 'Preview updated — World English Bible');

    // Comparison of the two (in the order of the list); a double click sends both live.
    await page.evaluate(async () => {
      AppState.comparisonEnabled = true;
      await Home.refreshComparisonUi();
    });
    await page.locator('#comparison-version-list .comparison-version-checkbox[value="eng_kjv"]').check();
    await waitFor(() => page.evaluate(() => (AppState.comparisonVerseCache.eng_kjv || []).length === 36), { message: 'the KJV read for comparison' });
    await page.locator('#verse-list .verse-item[data-index="15"] .verse-item-body').dblclick();
    await native.waitForCall('send-to-live');
    const live = native.callsTo('send-to-live')[0].args[0];
    assert.deepEqual(live.comparisonItems.map((i) => [i.translationShortName, i.verse]), [['KJV', 16], ['WEB', 16]]);
    await waitFor(() => page.evaluate(() => !!(AppState.livePayload && AppState.livePayload.styles)), { message: 'update-live' });
    const completed = await page.evaluate(() => AppState.livePayload);
    assert.deepEqual(completed.comparisonItems.map((i) => i.translationId), ['eng_kjv', 'eng_web']);
    const panes = await page.evaluate(() =>
      Array.from(document.querySelectorAll('#live-frame .output-compare-pane')).map((p) => [
        p.querySelector('.output-compare-ref').textContent, p.querySelector('.output-compare-text').textContent,
      ])
    );
    assert.deepEqual(panes, [['John 3:16 (KJV)', KJV_3_16], ['John 3:16 (WEB)', WEB_3_16]]);
    assert.deepEqual(log.errors, []);
  } finally {
    await close();
    await native.stop();
  }
});
