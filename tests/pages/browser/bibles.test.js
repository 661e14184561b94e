'use strict';
// The Bibles tab over the real native side (lumarion-ipc) with its
// catalogue and downloads on a 127.0.0.1 server: hostile catalogue names
// shown as text, the search over catalogue and local Bibles, a download's
// progress, a failed download and its reset, deleting a file that holds two
// translations, one of them the current one.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { openPage, waitFor } = require('../harness/browser');
const { pageSuite } = require('../harness/suite');
const { NativeSide } = require('../harness/native');
const { writeBibleDb, startCatalogServer } = require('../fixtures/bibles');
const paths = require('../harness/paths');

const skip = paths.ipcTool ? false : 'lumarion-ipc is not built';
const suite = pageSuite({ skip });
let files;
let work;

const HOSTILE = '<img src=x onerror="window.__pwned=1">';

test.before(async () => {
  if (skip) return;
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'lumarion-bibles-'));
  files = {
    asv: writeBibleDb(path.join(work, 'asv.db'), [{ id: 'eng_asv', englishName: 'American Standard Version (1901)', shortName: 'ASV' }]),
    ylt: writeBibleDb(path.join(work, 'ylt.db'), [{ id: 'eng_ylt', englishName: "Young's Literal Translation", shortName: 'YLT' }]),
    pair: writeBibleDb(path.join(work, 'pair.db'), [
      { id: 'eng_dby', englishName: 'Darby Translation', shortName: 'DBY' },
      { id: 'eng_bbe', englishName: 'Bible in Basic English', shortName: 'BBE' },
    ]),
  };
});

test.after(async () => {
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

// A fresh catalogue server, native side and operator page.
async function bibles(catalog, { routes = {}, clock = false } = {}) {
  const cat = await startCatalogServer(routes);
  cat.route('/catalog', { json: typeof catalog === 'function' ? catalog(cat) : catalog });
  const native = new NativeSide({ useIpc: true, ipcEnv: { BIBLE_CATALOG_URL: cat.url('/catalog') } });
  // Events reach only open windows: have the native side open `main` as at
  // start-up (run-bootstrap), and end that wait once the page is up.
  const opened = native.call('splash', 'run-bootstrap', []);
  const win = await openPage(suite.browser, { server: suite.server, native, label: 'main', page: 'index.html', clock });
  const { page } = win;
  // Start-up has run the Bibles stage once the catalogue has been drawn.
  const drawn = async () => !/^Checking/.test(await page.textContent('#bibles-catalog-status'));
  await waitFor(drawn, { timeout: 15000, message: 'the Bibles tab drawn' });
  // A completion that arrives before run-bootstrap waits is lost: repeat it.
  let answered = null;
  opened.then((a) => { answered = a; });
  await waitFor(async () => {
    await native.call('main', 'bootstrap-complete', []);
    await new Promise((r) => setTimeout(r, 50));
    return answered;
  }, { timeout: 10000, message: 'run-bootstrap to answer' });
  assert.deepEqual(answered, { ok: true, value: null });
  const close = async () => {
    await win.close();
    await native.stop();
    await cat.stop();
  };
  return { page, native, cat, log: win.log, close };
}

const rowTexts = (page, list) =>
  page.$$eval(`#${list} > li`, (rows) => rows.map((r) => Array.from(r.querySelectorAll('.bibles-item-name, .bibles-item-detail, button, .bibles-unavailable, .bibles-progress-label, .bibles-download-error-text')).map((n) => n.textContent).join(' | ')));

async function showOnline(page, clock) {
  await page.click('#tab-bibles-btn');
  if (clock) await page.clock.runFor(400);
  await page.click('#bibles-tab-online');
  if (clock) await page.clock.runFor(400);
}

const onlineRow = (page, id) => page.locator(`#bibles-online-list > li[data-translation-id="${id}"]`);

test('catalogue names as text, search over catalogue and local Bibles, a download with its progress', { skip }, async () => {
  const { page, cat, log, native, close } = await bibles((c) => ({
    items: [
      { id: 'eng_asv', englishName: 'American Standard Version (1901)', shortName: 'ASV', fileName: 'asv.db', downloadUrl: c.url('/files/asv.db') },
      { id: HOSTILE, englishName: HOSTILE, shortName: '<b>X</b>', url: c.url('/files/x.db') },
      { id: 'eng_ylt', name: "Young's Literal Translation", shortName: 'YLT', downloadUrl: c.url('/files/ylt.db') },
      { id: 'eng_kjv', englishName: 'King James Version', shortName: 'KJV' },
      { id: 'eng_nasb', englishName: 'New American Standard Bible', shortName: 'NASB' },
    ],
  }), { routes: { '/files/asv.db': { bytes: files.asv, hold: true }, '/files/ylt.db': { bytes: files.ylt, hold: true, chunked: true } } });
  try {
    // The local pane: the two built-in translations, the current one in use.
    assert.deepEqual(await rowTexts(page, 'bibles-builtin-list'), [
      'King James Version | eng_kjv · KJV · Built in | In use',
      'World English Bible | eng_web · WEB · Built in | Use',
    ]);
    assert.equal(await page.isVisible('#bibles-installed-empty'), false);
    assert.equal(await page.$eval('#bibles-installed-empty', (n) => n.classList.contains('d-none')), false);

    await showOnline(page);
    assert.equal(await page.textContent('#bibles-online-count'), ' (4)');
    assert.equal(await page.textContent('#bibles-catalog-status'), '4 available to download. Files are saved to your Lumarion Bibles folder.');
    assert.deepEqual(await rowTexts(page, 'bibles-online-list'), [
      'American Standard Version (1901) | eng_asv · ASV | Download Now',
      `${HOSTILE} | ${HOSTILE} · <b>X</b> | Download Now`,
      "Young's Literal Translation | eng_ylt · YLT | Download Now",
      'New American Standard Bible | eng_nasb · NASB | Unavailable',
    ]);
    assert.equal(await page.$$eval('#bibles-online-list img, #bibles-online-list b', (n) => n.length), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);

    // Search: an installed translation is a local row (In use), not a download.
    const fetched = native.callsTo('get-remote-bible-catalog').length;
    await page.fill('#bibles-online-search', 'KJV');
    assert.deepEqual(await rowTexts(page, 'bibles-online-list'), ['King James Version | eng_kjv · KJV · Built in | In use']);
    assert.equal(await page.textContent('#bibles-catalog-status'), '1 of 6 match “KJV”.');
    assert.equal(await page.isVisible('#bibles-online-empty'), false);
    await page.fill('#bibles-online-search', 'zzzz');
    assert.equal(await page.textContent('#bibles-catalog-status'), 'No Bibles match “zzzz”.');
    assert.equal(await page.textContent('#bibles-online-empty'), 'No Bibles match “zzzz”. Try a name or abbreviation like NKJV or NASB.');
    assert.equal(native.callsTo('get-remote-bible-catalog').length, fetched, 'typing searches the cached catalogue');
    await page.fill('#bibles-online-search', '');

    // Two downloads at once, each held half-way by the server: one with a
    // length (a percentage), one without (0% until it completes).
    await onlineRow(page, 'eng_asv').locator('button', { hasText: 'Download Now' }).click();
    await onlineRow(page, 'eng_ylt').locator('button', { hasText: 'Download Now' }).click();
    await waitFor(() => cat.waiting('/files/asv.db') && cat.waiting('/files/ylt.db'), { message: 'both downloads started' });
    const asvLabel = await waitFor(async () => {
      const t = await onlineRow(page, 'eng_asv').locator('.bibles-progress-label').textContent().catch(() => '');
      return /^[1-9]\d?%$/.test(t) ? t : null;
    }, { message: 'a percentage between 1 and 99' });
    const width = await onlineRow(page, 'eng_asv').locator('.bibles-progress-bar').evaluate((n) => n.style.width);
    assert.equal(width, asvLabel);
    await waitFor(async () => native.callsTo('download-bible').length === 2);
    assert.equal(await onlineRow(page, 'eng_ylt').locator('.bibles-progress-label').textContent(), '0%');
    // A second start of a running download is ignored (its button is gone).
    assert.equal(await onlineRow(page, 'eng_asv').locator('button').count(), 0);

    cat.release('/files/asv.db');
    await page.waitForFunction(() => document.getElementById('status-bar').textContent === 'Installed asv.db', null, { timeout: 10000 });
    cat.release('/files/ylt.db');
    await page.waitForFunction(() => document.getElementById('status-bar').textContent === 'Installed ylt.db', null, { timeout: 10000 });
    assert.deepEqual(native.callsTo('download-bible').map((c) => c.args[0].translationId), ['eng_asv', 'eng_ylt']);
    assert.equal(native.callsTo('download-bible')[0].args[0].fileName, 'asv.db');

    // Both are now on this computer, usable and deletable; the catalogue and
    // the translation list know them.
    assert.deepEqual(await rowTexts(page, 'bibles-installed-list'), [
      'American Standard Version (1901) | eng_asv · ASV · 1901 · Installed | Use | Delete',
      "Young's Literal Translation | eng_ylt · YLT · Installed | Use | Delete",
    ]);
    assert.equal(await page.$eval('#bibles-installed-empty', (n) => n.classList.contains('d-none')), true);
    assert.equal(await page.textContent('#bibles-online-count'), ' (2)');
    const ids = await page.evaluate(() => window.AppState.translations.map((t) => t.id));
    assert.deepEqual(ids, ['eng_kjv', 'eng_web', 'eng_asv', 'eng_ylt']);
    assert.deepEqual(log.errors, []);
  } finally {
    await close();
  }
});

test('a failed download shows its message and offers Download Now again 5 s later', { skip }, async () => {
  const { page, native, close } = await bibles((c) => ({
    items: [
      { id: 'eng_bad', englishName: 'Broken', downloadUrl: c.url('/files/bad.db') },
      { id: 'eng_gone', englishName: 'Gone' },
    ],
  }), { routes: { '/files/bad.db': { status: 200, body: '<html>not a Bible</html>' } }, clock: true });
  try {
    await showOnline(page, true);
    await onlineRow(page, 'eng_bad').locator('button', { hasText: 'Download Now' }).click();
    const message = 'Downloaded file is not a valid Bible database';
    await waitFor(async () => (await page.textContent('#status-bar')) === message, { timeout: 10000, message: 'the failure' });
    assert.deepEqual(await rowTexts(page, 'bibles-online-list'), [`Broken | eng_bad | ${message} | Retry`, 'Gone | eng_gone | Unavailable']);
    await page.clock.runFor(4900);
    assert.deepEqual((await rowTexts(page, 'bibles-online-list'))[0], `Broken | eng_bad | ${message} | Retry`);
    await page.clock.runFor(200);
    assert.deepEqual((await rowTexts(page, 'bibles-online-list'))[0], 'Broken | eng_bad | Download Now');

    // Retry runs the download again; an earlier failure's timer does not
    // cut the later one's 5 s short.
    await onlineRow(page, 'eng_bad').locator('button', { hasText: 'Download Now' }).click();
    const failedAgain = async () => (await rowTexts(page, 'bibles-online-list'))[0] === `Broken | eng_bad | ${message} | Retry`;
    await waitFor(failedAgain, { timeout: 10000 });
    await page.clock.runFor(3000);
    await onlineRow(page, 'eng_bad').locator('button', { hasText: 'Retry' }).click();
    await waitFor(async () => native.callsTo('download-bible').length === 3 && (await page.textContent('#status-bar')) === message && (await failedAgain()), { timeout: 10000 });
    await page.clock.runFor(2500);
    assert.equal(await failedAgain(), true, 'the first timer left the second failure alone');
    await page.clock.runFor(2600);
    assert.deepEqual((await rowTexts(page, 'bibles-online-list'))[0], 'Broken | eng_bad | Download Now');
  } finally {
    await close();
  }
});

test('deleting a file with two translations, one of them current', { skip }, async () => {
  const { page, native, close } = await bibles((c) => ({
    items: [{ id: 'eng_dby', englishName: 'Darby Translation', fileName: 'pair.db', downloadUrl: c.url('/files/pair.db') }],
  }), { routes: { '/files/pair.db': { bytes: files.pair } } });
  try {
    // The translation picker is Tom Select, made by the Home tab; stand one
    // up when that is not on the page, and record book reloads.
    await page.evaluate(() => {
      const s = window.AppState;
      if (!s.translationSelect) s.translationSelect = new window.TomSelect('#translation-select', { maxOptions: 200 });
      window.__books = [];
      const home = window.Home;
      const original = home.loadBooksForTranslation;
      home.loadBooksForTranslation = async (...args) => {
        window.__books.push(s.translationId);
        if (original) return original.apply(home, args);
      };
    });
    await showOnline(page);
    await onlineRow(page, 'eng_dby').locator('button', { hasText: 'Download Now' }).click();
    await page.waitForFunction(() => document.getElementById('status-bar').textContent === 'Installed pair.db', null, { timeout: 10000 });
    const pickerIds = () => page.evaluate(() => Object.keys(window.AppState.translationSelect.options));
    assert.deepEqual((await pickerIds()).sort(), ['eng_bbe', 'eng_dby', 'eng_kjv', 'eng_web']);

    // Use one of the file's translations: it becomes current and Home shows.
    await page.click('#bibles-tab-local');
    await page.locator('#bibles-installed-list button[data-action="use"][data-translation-id="eng_bbe"]').click();
    await page.waitForFunction(() => document.getElementById('tab-home').classList.contains('active'));
    assert.equal(await page.evaluate(() => window.AppState.translationId), 'eng_bbe');
    assert.equal(await page.evaluate(() => window.AppState.translationSelect.getValue()), 'eng_bbe');
    assert.equal(await page.textContent('#selected-bible-badge'), 'eng_bbe — Bible in Basic English');
    await waitFor(() => native.callsTo('set-app-state').some((c) => c.args[0].translationId === 'eng_bbe'), { message: 'the choice stored' });

    // Delete from the other translation's row; dismissing first changes nothing.
    await page.click('#tab-bibles-btn');
    await page.click('#bibles-tab-local');
    const del = page.locator('#bibles-installed-list button[data-action="delete"][data-translation-id="eng_dby"]');
    await del.click();
    assert.equal(await page.textContent('.app-dialog-message'),
      'Remove pair.db from this computer? This cannot be undone.\n\nThis file includes 2 translations:\n• Bible in Basic English\n• Darby Translation');
    await page.click('.app-dialog-cancel');
    assert.equal(native.callsTo('delete-installed-bible').length, 0);
    await del.click();
    await page.click('.app-dialog-ok');
    await page.waitForFunction(() => document.getElementById('status-bar').textContent === 'Removed pair.db', null, { timeout: 10000 });

    // The picker falls back to the first built-in translation, books reload
    // for it, and the file's translations are gone everywhere.
    assert.equal(await page.evaluate(() => window.AppState.translationId), 'eng_kjv');
    assert.equal(await page.evaluate(() => window.AppState.translationSelect.getValue()), 'eng_kjv');
    assert.deepEqual(await page.evaluate(() => window.__books), ['eng_bbe', 'eng_kjv']);
    assert.deepEqual((await pickerIds()).sort(), ['eng_kjv', 'eng_web']);
    assert.deepEqual(await page.evaluate(() => window.AppState.translations.map((t) => t.id)), ['eng_kjv', 'eng_web']);
    assert.equal(await page.$$eval('#bibles-installed-list > li', (r) => r.length), 0);
    assert.equal(await page.isVisible('#bibles-installed-empty'), true);
    assert.equal(await page.textContent('#bibles-online-count'), ' (1)');
    assert.deepEqual(await rowTexts(page, 'bibles-builtin-list'), [
      'King James Version | eng_kjv · KJV · Built in | In use',
      'World English Bible | eng_web · WEB · Built in | Use',
    ]);
  } finally {
    await close();
  }
});

test('the catalogue unreachable: its message, its address and the hint; Refresh catalog tries again', { skip }, async () => {
  const { page, cat, native, close } = await bibles({ items: [] });
  try {
    await cat.stop();
    await showOnline(page);
    await page.click('#refresh-catalog-btn');
    await page.waitForFunction(() => /Refresh catalog to try again/.test(document.getElementById('bibles-catalog-status').textContent), null, { timeout: 10000 });
    const statusText = await page.textContent('#bibles-catalog-status');
    assert.ok(statusText.endsWith(` (${cat.url('/catalog')}) — click Refresh catalog to try again.`), statusText);
    assert.equal(await page.textContent('#bibles-online-count'), '');
    assert.equal(await page.isVisible('#bibles-online-search-wrap'), false);
    assert.equal(await page.isEnabled('#refresh-catalog-btn'), true);
    // The same failure asked again: the transfer's own text carries how long
    // the attempt took, which two attempts need not share.
    const reply = await native.call('main', 'get-remote-bible-catalog', []);
    const untimed = (text) => text.replace(/after \d+ ms/, 'after N ms');
    assert.equal(untimed(await page.textContent('#status-bar')), untimed(reply.value.message));
  } finally {
    await close();
  }
});
