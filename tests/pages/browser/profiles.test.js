'use strict';
// The Profiles tab in Chromium: save (twice, createdAt kept), the filter,
// delete of the active profile, an old profile with its output values only
// in `output`, loading in order with a failed NDI start that does not stop
// the load, import of a file without a name, and the whole road over the
// real native side (lumarion-ipc), where a profile stored under a name other
// than its own "name" is deleted by the name the store keeps. Pages run in US
// English on Chicago time.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { openPage, waitFor } = require('../harness/browser');
const { pageSuite } = require('../harness/suite');
const { NativeSide } = require('../harness/native');
const paths = require('../harness/paths');
const { styles } = require('../fixtures/styles');
const { profileStore, styleSide, standInNative, settingsStarted } = require('../fixtures/style-native');

const CONTEXT = { locale: 'en-US', timezoneId: 'America/Chicago' };

const suite = pageSuite();

async function operator(native) {
  const win = await openPage(suite.browser, { server: suite.server, native, label: 'main', page: 'index.html', contextOptions: CONTEXT });
  const { page } = win;
  await settingsStarted(page);
  await page.click('#tab-profiles-btn');
  await page.waitForSelector('#tab-profiles.show');
  return win;
}

const text = (page, selector) => page.$eval(selector, (e) => e.textContent.trim());
const cards = (page) =>
  page.$$eval('#profile-list .profile-card', (list) =>
    list.map((c) => ({
      name: c.getAttribute('data-profile-name'),
      selected: c.classList.contains('selected'),
      active: c.classList.contains('active-profile'),
      badge: c.querySelector('.profile-active-badge') ? c.querySelector('.profile-active-badge').textContent : null,
    }))
  );
const grid = (page, id) =>
  page.$$eval(`#${id} .profile-summary-item`, (items) =>
    Object.fromEntries(items.map((i) => [i.querySelector('.profile-summary-label').textContent, i.querySelector('.profile-summary-value').textContent]))
  );

function card(page, name) {
  return page.locator(`#profile-list .profile-card[data-profile-name="${name}"]`);
}

test('save twice: createdAt kept, the card selected and Active, the notice with the saved time', async () => {
  const store = profileStore();
  const native = standInNative({ store });
  const { page, close } = await operator(native);
  try {
    assert.equal(await text(page, '#profile-list'), 'No profiles yet. Save your current setup to create one.');
    assert.equal(await page.isVisible('#profile-detail-content'), true);
    assert.equal(await page.isVisible('#profile-detail-empty'), false);

    await page.fill('#profile-name', '  Sunday AM ');
    await page.click('#save-current-profile-btn');
    await waitFor(async () => (await cards(page)).length === 1, { message: 'the saved card' });
    const [first] = native.callsTo('save-profile').map((c) => c.args[0]);
    assert.deepEqual(Object.keys(first), [
      'name', 'translationId', 'translationShortName', 'lastBookId', 'lastBookName', 'lastChapter', 'lastVerse',
      'goStraightToLive', 'showTranslationShortNameInReference', 'showSectionHelpIcons', 'styles', 'output', 'bookmarks',
      'createdAt', 'updatedAt', 'savedAt',
    ]);
    assert.equal(first.name, 'Sunday AM');
    assert.match(first.createdAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    assert.equal(first.updatedAt, first.createdAt);
    // The styles saved are the ones set-styles just stored, output included.
    const stored = native.callsTo('set-styles').length;
    assert.ok(stored >= 1);
    assert.deepEqual(first.output, first.styles.output);
    assert.equal(first.styles.scripture.fontSize, 40);

    assert.deepEqual(await cards(page), [{ name: 'Sunday AM', selected: true, active: true, badge: 'Active' }]);
    const notice = 'Profile saved: Sunday AM · Sun, Dec 13, 2026, 8:30 AM';
    assert.equal(await text(page, '#profile-notice'), notice);
    assert.equal(await page.getAttribute('#profile-notice', 'class'), 'profile-notice profile-notice-saved');
    assert.equal(await text(page, '#status-bar'), notice);
    assert.equal((await grid(page, 'profile-summary'))['Saved'], 'Sun, Dec 13, 2026, 8:30 AM');

    // Second save, under the selected name (field left as it is).
    await page.click('#save-profile-btn');
    await waitFor(() => native.callsTo('save-profile').length === 2, { message: 'the second save' });
    const second = native.callsTo('save-profile')[1].args[0];
    assert.equal(second.createdAt, first.createdAt);
    assert.equal(store.stored.get('Sunday AM').createdAt, first.createdAt);
    assert.equal(store.stored.get('Sunday AM').savedAt, '2026-12-13T14:31:00.000Z');
    await waitFor(async () => (await text(page, '#profile-notice')).endsWith('8:31 AM'), { message: 'the second notice' });

    // No name anywhere: nothing is sent.
    await page.click('#delete-profile-btn');
    await waitFor(async () => (await cards(page)).length === 0, { message: 'the deletion' });
    const saves = native.callsTo('save-profile').length;
    await page.click('#save-current-profile-btn');
    assert.equal(await text(page, '#status-bar'), 'Enter a profile name');
    await page.click('#load-profile-btn');
    assert.equal(await text(page, '#status-bar'), 'Enter a profile name');
    assert.equal(native.callsTo('save-profile').length, saves);
  } finally {
    await close();
    await native.stop();
  }
});

const THREE = {
  'Sunday AM': { name: 'Sunday AM', translationId: 'eng_kjv', lastBookId: 'JHN', lastChapter: 3, lastVerse: 16, styles: styles() },
  'Youth service': { name: 'Youth service', translationId: 'eng_web', lastBookId: 'PSA', lastChapter: 23, lastVerse: 1, styles: styles() },
  Camp: { name: 'Camp', styles: styles(), updatedAt: '2026-07-04T23:15:00.000Z' },
};

test('the filter, a card click, and deleting the active profile', async () => {
  const store = profileStore({ profiles: THREE });
  const native = standInNative({ store });
  const { page, close } = await operator(native);
  try {
    await waitFor(async () => (await cards(page)).length === 3, { message: 'three cards' });
    assert.equal(await text(page, '#profile-list .profile-card[data-profile-name="Camp"] .profile-card-time'), 'Sat, Jul 4, 2026, 6:15 PM');
    assert.equal(await text(page, '#profile-list .profile-card[data-profile-name="Youth service"] .profile-card-meta'), 'eng_web · PSA 23:1 · 1920×1080');

    await page.fill('#profile-search', 'am');
    assert.deepEqual((await cards(page)).map((c) => c.name), ['Sunday AM', 'Camp']);
    await page.fill('#profile-search', 'nothing like it');
    assert.equal(await text(page, '#profile-list'), 'No profiles yet. Save your current setup to create one.');
    await page.fill('#profile-search', '');

    // A double click loads; the card is then Active and selected.
    await card(page, 'Sunday AM').dblclick();
    await waitFor(async () => (await cards(page)).some((c) => c.active), { message: 'an active card' });
    assert.deepEqual((await cards(page)).find((c) => c.active), { name: 'Sunday AM', selected: true, active: true, badge: 'Active' });

    // A click selects another; its summary fills the detail.
    await card(page, 'Youth service').click();
    assert.equal(await page.inputValue('#profile-name'), 'Youth service');
    assert.equal((await grid(page, 'profile-summary'))['Last position'], 'PSA 23:1');
    assert.deepEqual((await cards(page)).filter((c) => c.selected).map((c) => c.name), ['Youth service']);

    await card(page, 'Sunday AM').click();
    await page.click('#delete-profile-btn');
    await waitFor(async () => (await cards(page)).length === 2, { message: 'the deletion' });
    assert.equal(await text(page, '#status-bar'), 'Profile deleted: Sunday AM');
    assert.deepEqual(native.callsTo('delete-profile').map((c) => c.args), [['Sunday AM']]);
    assert.equal(await page.$$eval('.profile-active-badge, .active-profile', (l) => l.length), 0);
    assert.equal(await page.inputValue('#profile-name'), '');
    assert.equal(await page.$eval('#profile-summary', (e) => e.childElementCount), 0);

    // A profile that is gone: the list is fetched again and the failure shown.
    await page.fill('#profile-name', 'Sunday AM');
    const lists = native.callsTo('list-profile-summaries').length;
    await page.click('#load-profile-btn');
    await waitFor(async () => (await text(page, '#profile-notice')) === 'Profile not found: Sunday AM', { message: 'the error notice' });
    assert.equal(await page.getAttribute('#profile-notice', 'class'), 'profile-notice profile-notice-error');
    assert.equal(await text(page, '#status-bar'), 'Profile not found: Sunday AM');
    assert.ok(native.callsTo('list-profile-summaries').length > lists);
  } finally {
    await close();
    await native.stop();
  }
});

test('an old profile with output values only in `output`: its summary, and a load that goes on past a failed NDI start', async () => {
  const legacy = {
    name: 'Old hall',
    translationId: 'eng_web',
    lastBookId: 'ROM', lastBookName: 'Romans', lastChapter: 8, lastVerse: 28,
    goStraightToLive: true,
    showSectionHelpIcons: true,
    output: { width: 1280, height: 720, displayId: 7, chroma: true, ndi: true },
    transitions: { type: 'zoom' },
    bookmarks: [{ bookId: 'ROM', chapter: 8, verse: 28 }],
    updatedAt: '2026-11-29T16:00:00.000Z',
  };
  const store = profileStore({ profiles: { 'Old hall': legacy } });
  const side = styleSide({ displays: [{ id: 1, label: 'Built-in display' }] });
  const native = standInNative({ side, store });
  const { page, close } = await operator(native);
  try {
    await card(page, 'Old hall').click();
    const summary = await grid(page, 'profile-summary');
    assert.deepEqual(
      [summary['Output size'], summary['Target display'], summary['NDI'], summary['Chroma key'], summary['Transition'], summary['Bookmarks']],
      ['1280×720', 'Display 7', 'On', 'On', 'zoom', '1']
    );

    const before = native.calls.length;
    await page.click('#load-profile-btn');
    await waitFor(async () => (await text(page, '#status-bar')) === 'Profile loaded: Old hall', { timeout: 8000, message: 'the load' });
    const order = native.calls.slice(before).map((c) => c.channel)
      .filter((c) => ['set-live-display', 'toggle-chroma', 'toggle-ndi', 'get-ndi-status', 'set-app-state'].includes(c));
    assert.deepEqual(order.slice(0, 5), ['set-live-display', 'toggle-chroma', 'toggle-ndi', 'get-ndi-status', 'set-app-state']);
    assert.deepEqual(native.callsTo('set-live-display').at(-1).args, [7]);
    assert.deepEqual(native.callsTo('toggle-chroma').at(-1).args, [true]);
    assert.deepEqual(native.callsTo('toggle-ndi').at(-1).args, [true]);
    // The help-icon switch is stored first; the bookmarks follow the profile.
    const saves = native.calls.slice(before).filter((c) => c.channel === 'set-app-state').map((c) => c.args[0]);
    assert.deepEqual(saves[0], { showSectionHelpIcons: true });
    assert.deepEqual(saves.at(-1).bookmarks.map((b) => [b.bookId, b.chapter, b.verse]), [['ROM', 8, 28]]);
    // No styles in the profile: none are sent for it.
    assert.equal(native.calls.slice(before).filter((c) => c.channel === 'set-styles').length, 0);
    // The NDI switch is back off; the page state follows the profile.
    assert.equal(await page.isChecked('#ndi-toggle'), false);
    assert.equal(await page.isChecked('#chroma-toggle'), true);
    const s = await page.evaluate(() => {
      const a = window.AppState;
      return [a.translationId, a.lastBookId, a.lastBookName, a.lastChapter, a.lastVerse, a.goStraightToLive];
    });
    assert.deepEqual(s, ['eng_web', 'ROM', 'Romans', 8, 28, true]);
    assert.equal(await text(page, '#profile-notice'), 'Profile loaded: Old hall · last saved Sun, Nov 29, 2026, 10:00 AM');
    assert.deepEqual((await cards(page))[0], { name: 'Old hall', selected: true, active: true, badge: 'Active' });
    const session = await grid(page, 'current-session-summary');
    assert.deepEqual([session['Translation'], session['Last position'], session['Go straight to live']], ['eng_web', 'Romans 8:28', 'Yes']);
  } finally {
    await close();
    await native.stop();
  }
});

test('import: a file without a name is stored and applied under its file name; a dismissed dialog changes nothing', async () => {
  const store = profileStore();
  const native = standInNative({ store });
  const { page, close } = await operator(native);
  try {
    await page.click('#import-profile-btn');
    await waitFor(() => native.callsTo('import-profile').length === 1, { message: 'the dismissed import' });
    assert.equal(native.callsTo('set-styles').filter((c) => c.args[0].scripture.fontSize === 64).length, 0);
    assert.equal(await text(page, '#profile-notice'), '');

    store.importFile = { fileName: 'Youth Night.json', profile: { translationId: 'eng_kjv', styles: styles({ scripture: { fontSize: 64 } }) } };
    await page.click('#import-profile-btn');
    await waitFor(async () => (await text(page, '#profile-notice')) === 'Profile imported: Youth Night', { message: 'the import notice' });
    assert.equal(await text(page, '#status-bar'), 'Profile imported: Youth Night');
    assert.equal(await page.getAttribute('#profile-notice', 'class'), 'profile-notice profile-notice-loaded');
    assert.deepEqual(await cards(page), [{ name: 'Youth Night', selected: true, active: true, badge: 'Active' }]);
    assert.equal(native.callsTo('set-styles').at(-1).args[0].scripture.fontSize, 64);
    assert.equal(await page.inputValue('#scr-size'), '64');
  } finally {
    await close();
    await native.stop();
  }
});

test('keyboard alone: save a profile, then select and load it again', async () => {
  const store = profileStore({ profiles: { Camp: THREE.Camp } });
  const native = standInNative({ store });
  const { page, close } = await operator(native);
  try {
    await waitFor(async () => (await cards(page)).length === 1, { message: 'the card' });
    await page.focus('#profile-name');
    await page.keyboard.type('Evening');
    const focused = () => page.evaluate(() => document.activeElement.id || document.activeElement.getAttribute('data-profile-name'));
    while ((await focused()) !== 'save-current-profile-btn') await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    await waitFor(async () => (await cards(page)).length === 2, { message: 'the saved card' });
    assert.equal(store.stored.get('Evening').name, 'Evening');

    // From the search field: Tab to the import button, Tab to the first card.
    await page.focus('#profile-search');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'Camp');
    await page.keyboard.press('Enter');
    assert.equal(await page.inputValue('#profile-name'), 'Camp');
    // The card keeps the focus after it is marked.
    assert.equal(await focused(), 'Camp');
    while ((await focused()) !== 'load-profile-btn') await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    await waitFor(async () => (await text(page, '#status-bar')) === 'Profile loaded: Camp', { message: 'the load' });
  } finally {
    await close();
    await native.stop();
  }
});

test('a profile name is text: markup in it is shown, never run', async () => {
  const name = '<img src=x onerror="window.__ran=1">&amp; "Choir"';
  const store = profileStore({ profiles: { [name]: { name, styles: styles() } } });
  const native = standInNative({ store });
  const { page, close } = await operator(native);
  try {
    await waitFor(async () => (await cards(page)).length === 1, { message: 'the card' });
    assert.equal(await text(page, '#profile-list .profile-card-name'), name);
    assert.equal(await page.$$eval('#profile-list img', (l) => l.length), 0);
    await page.click('#profile-list .profile-card');
    assert.equal(await page.inputValue('#profile-name'), name);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
  } finally {
    await close();
    await native.stop();
  }
});

test('over the real native side: save a look, change it, load the profile and the first look is back', { skip: !paths.ipcTool && 'lumarion-ipc is not built' }, async () => {
  const native = new NativeSide({ useIpc: true });
  const { page, close } = await operator(native);
  try {
    await page.click('#tab-settings-btn');
    await page.click('#settings-scripture-tab');
    await page.fill('#scr-size', '52');
    await waitFor(async () => (await native.ipc.call('main', 'get-styles', [])).scripture.fontSize === 52, { message: 'size 52 stored' });

    await page.click('#tab-profiles-btn');
    await page.fill('#profile-name', 'Sunday AM');
    await page.click('#save-current-profile-btn');
    await waitFor(async () => (await cards(page)).length === 1, { message: 'the saved card' });
    const stored = await native.ipc.call('main', 'load-profile', ['Sunday AM']);
    assert.equal(stored.styles.scripture.fontSize, 52);
    assert.match(stored.createdAt, /Z$/);

    await page.click('#tab-settings-btn');
    await page.fill('#scr-size', '30');
    await waitFor(async () => (await native.ipc.call('main', 'get-styles', [])).scripture.fontSize === 30, { message: 'size 30 stored' });

    await page.click('#tab-profiles-btn');
    await card(page, 'Sunday AM').dblclick();
    await waitFor(async () => (await text(page, '#status-bar')) === 'Profile loaded: Sunday AM', { timeout: 8000, message: 'the load' });
    assert.equal((await native.ipc.call('main', 'get-styles', [])).scripture.fontSize, 52);
    assert.equal(await page.inputValue('#scr-size'), '52');
    assert.equal(await page.evaluate(() => window.AppState.styles.scripture.fontSize), 52);
  } finally {
    await close();
    await native.stop();
  }
});

test('over the real native side: a profile stored with its name padded shows so and Delete removes it; a delete the store refuses is shown', { skip: !paths.ipcTool && 'lumarion-ipc is not built' }, async () => {
  const native = new NativeSide({ useIpc: true });
  // What an import of a file named "Sunday " leaves: the index and the file
  // under the trimmed name, the member with its spaces.
  const folder = path.join(native.ipc.home, 'Documents', 'LumarionBibleProfiles');
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, 'profiles.json'), '["Sunday", "Youth"]');
  fs.writeFileSync(path.join(folder, 'Sunday.json'), JSON.stringify({ name: 'Sunday ', translationId: 'eng_kjv' }));
  fs.writeFileSync(path.join(folder, 'Youth.json'), JSON.stringify({ name: 'Youth' }));
  const { page, close } = await operator(native);
  try {
    await waitFor(async () => (await cards(page)).length === 2, { message: 'two cards' });
    assert.deepEqual(await page.$$eval('#profile-list .profile-card-name', (l) => l.map((e) => e.textContent)), ['Sunday ', 'Youth']);
    await card(page, 'Sunday').click();
    assert.equal(await page.inputValue('#profile-name'), 'Sunday ');
    await page.click('#delete-profile-btn');
    await waitFor(async () => (await text(page, '#status-bar')) === 'Profile deleted: Sunday', { message: 'the deletion' });
    assert.deepEqual(native.callsTo('delete-profile').map((c) => c.args), [['Sunday']]);
    assert.deepEqual(await native.ipc.call('main', 'list-profiles', []), ['Youth']);
    assert.equal(fs.existsSync(path.join(folder, 'Sunday.json')), false);
    assert.deepEqual((await cards(page)).map((c) => c.name), ['Youth']);

    // Gone behind the page's back: the store's refusal is shown, the list follows the store.
    await card(page, 'Youth').click();
    fs.writeFileSync(path.join(folder, 'profiles.json'), '[]');
    fs.rmSync(path.join(folder, 'Youth.json'));
    await page.click('#delete-profile-btn');
    await waitFor(async () => (await text(page, '#profile-notice')) === 'Profile not found: Youth', { message: 'the refusal' });
    assert.equal(await page.getAttribute('#profile-notice', 'class'), 'profile-notice profile-notice-error');
    assert.equal(await text(page, '#status-bar'), 'Profile not found: Youth');
    assert.equal(await text(page, '#profile-list'), 'No profiles yet. Save your current setup to create one.');
  } finally {
    await close();
    await native.stop();
  }
});
