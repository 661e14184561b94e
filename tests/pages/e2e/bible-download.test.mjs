// The Bibles tab in the real app (WebKitGTK under Xvfb, WebKitWebDriver):
// a Bible from a catalogue on 127.0.0.1 is downloaded with the mouse from
// "Available Online", shows up under "Installed on this computer" and in
// the Bible picker, and can be made the current translation.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { after, before, test } from 'node:test';

import { Harness, makeHome, removeRunFolders, waitFor } from '../../e2e/harness.mjs';

const require = createRequire(import.meta.url);
const { writeBibleDb, startCatalogServer } = require('../fixtures/bibles.js');

const home = makeHome('lumarion-pages-bibles-');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'lumarion-bibles-e2e-'));
let h;
let s;
let cat;

before(async () => {
  const asv = writeBibleDb(path.join(work, 'asv.db'), [
    { id: 'eng_asv', englishName: 'American Standard Version (1901)', shortName: 'ASV', text: 'For God so loved the world, that he gave his only begotten Son' },
  ]);
  cat = await startCatalogServer({ '/files/asv.db': { bytes: asv } });
  cat.route('/catalog', {
    json: { items: [{ id: 'eng_asv', englishName: 'American Standard Version (1901)', shortName: 'ASV', fileName: 'asv.db', downloadUrl: cat.url('/files/asv.db') }] },
  });
  // The app inherits the test's environment through the driver.
  process.env.BIBLE_CATALOG_URL = cat.url('/catalog');
  h = await Harness.start({ home });
  s = h.session;
});

after(async () => {
  if (h) await h.stop();
  if (cat) await cat.stop();
  removeRunFolders(h?.dir, home);
  fs.rmSync(work, { recursive: true, force: true });
});

// A real click through the driver on the first element matching `css`.
async function click(css) {
  const found = await s.cmd('POST', '/element', { using: 'css selector', value: css });
  const id = Object.values(found)[0];
  await s.cmd('POST', `/element/${id}/click`, {});
}

const text = (css) => s.exec('const n = document.querySelector(arguments[0]); return n ? n.textContent : null;', css);

test('a Bible from the online catalogue downloads from the Bibles tab and becomes choosable', async () => {
  await h.splashClosed();
  await s.use('main');
  await waitFor('the catalogue drawn', async () => !/^Checking/.test(await text('#bibles-catalog-status')), 20000, 100);

  await click('#tab-bibles-btn');
  await click('#bibles-tab-online');
  await waitFor('the catalogue row', async () => (await text('#bibles-online-list li[data-translation-id="eng_asv"] .bibles-item-name')) === 'American Standard Version (1901)', 10000, 100);
  assert.equal(await text('#bibles-online-count'), ' (1)');
  await click('#bibles-online-list li[data-translation-id="eng_asv"] button');
  await waitFor('the download', async () => (await text('#status-bar')) === 'Installed asv.db', 20000, 100);

  assert.equal(await text('#bibles-online-count'), ' (0)');
  assert.equal(await text('#bibles-catalog-status'), 'All available online Bibles are already installed on this computer.');
  assert.ok(fs.existsSync(path.join(home, 'Documents', 'LumarionBibles', 'asv.db')));
  const picker = await s.exec(`
    const picker = window.AppState.translationSelect;
    return {
      picker: picker ? Object.keys(picker.options) : null,
      translations: window.AppState.translations.map((t) => t.id),
    };`);
  assert.deepEqual(picker.translations, ['eng_kjv', 'eng_web', 'eng_asv']);
  if (picker.picker) assert.ok(picker.picker.includes('eng_asv'), JSON.stringify(picker.picker));

  // Use it from the installed list: it becomes the current Bible on Home.
  await click('#bibles-tab-local');
  await click('#bibles-installed-list button[data-action="use"][data-translation-id="eng_asv"]');
  await waitFor('the Home tab', () => s.exec('return document.getElementById("tab-home").classList.contains("active");'), 10000, 100);
  assert.equal(await s.exec('return window.AppState.translationId;'), 'eng_asv');
  assert.equal(await text('#selected-bible-badge'), 'eng_asv — American Standard Version (1901)');
  if (picker.picker) assert.equal(await s.exec('return window.AppState.translationSelect.getValue();'), 'eng_asv');

  const png = Buffer.from(await s.screenshot(), 'base64');
  fs.writeFileSync(h.file('bibles-home.png'), png);
  if (process.env.LUMARION_E2E_KEEP) console.log(`screenshot: ${h.file('bibles-home.png')}`);
});
