'use strict';
// The Bibles tab's texts and its search pool: detail lines, the catalogue
// status line, the delete confirmation and the merge of the catalogue with
// the translations on this computer.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../harness/load-scripts');

const w = loadScripts(['translation-resolver.js', 'bibles.js']);
const B = w.Bibles;
// Objects from the VM context compare by value through JSON.
const plain = (v) => JSON.parse(JSON.stringify(v));

test('detail line of a translation row', () => {
  const cases = [
    [{ id: 'eng_kjv', shortName: 'KJV', source: 'builtin', year: '1769' }, 'eng_kjv · KJV · 1769 · Built in'],
    [{ id: 'eng_nkjv', englishName: 'New King James Version (1982)', shortName: 'NKJV', source: 'builtin', year: null }, 'eng_nkjv · NKJV · 1982 · Built in'],
    [{ id: 'eng_kjv', englishName: 'King James Version (1611/1769)', shortName: 'KJV', source: 'builtin' }, 'eng_kjv · KJV · 1611/1769 · Built in'],
    [{ id: 'eng_x', englishName: 'Version (ed. 1901)', shortName: '', source: 'installed' }, 'eng_x · — · Installed'],
    [{ id: 'eng_y', englishName: 'Year 1901 without brackets', shortName: 'Y', source: 'installed' }, 'eng_y · Y · Installed'],
  ];
  for (const [item, detail] of cases) assert.equal(B.translationDetail(item), detail, JSON.stringify(item));
});

test('catalogue status line', () => {
  const online = (items, url = 'http://127.0.0.1:1/catalog') => ({ online: true, url, items });
  const item = (id, extra = {}) => Object.assign({ id, englishName: id, downloadUrl: 'http://h/' + id + '.db' }, extra);
  const status = (catalog, query = '', overview = { builtin: [], installed: [] }) =>
    B.catalogStatusText(catalog, B.onlineView(catalog, overview, query));
  const cases = [
    [{ online: false, url: 'http://127.0.0.1:1/catalog', message: 'Connection refused', items: [] }, '',
      'Connection refused (http://127.0.0.1:1/catalog) — click Refresh catalog to try again.'],
    [{ online: false, items: [] }, '', 'Could not load online catalog. — click Refresh catalog to try again.'],
    [online([]), '', 'No translations in the online catalog yet. (http://127.0.0.1:1/catalog)'],
    [online([], ''), '', 'No translations in the online catalog yet.'],
    [online([item('eng_kjv', { installed: true })]), '', 'All available online Bibles are already installed on this computer.'],
    [online([item('eng_asv'), item('eng_kjv', { installed: true })]), '', '1 available to download. Files are saved to your Lumarion Bibles folder.'],
    [online([item('eng_asv', { shortName: 'ASV' }), item('eng_ylt', { shortName: 'YLT' })]), 'ASV', '1 of 2 match “ASV”.'],
    [online([item('eng_asv', { shortName: 'ASV' })]), 'ASV', '1 match “ASV”.'],
    [online([item('eng_asv', { shortName: 'ASV' })]), 'zzzz', 'No Bibles match “zzzz”.'],
  ];
  for (const [catalog, query, text] of cases) assert.equal(status(catalog, query), text, JSON.stringify([catalog, query]));
});

test('search pool: the catalogue merged with the built-in and installed translations', () => {
  const catalog = {
    online: true,
    items: [
      { id: 'eng_asv', englishName: 'American Standard Version', fileName: 'catalog-asv.db' },
      { id: 'eng_kjv', englishName: 'King James Version' },
      'not an item',
    ],
  };
  const overview = {
    builtin: [{ id: 'eng_kjv', englishName: 'King James Version', source: 'builtin' }, { id: 'eng_web', englishName: 'World English Bible', source: 'builtin' }],
    installed: [{ id: 'eng_asv', englishName: 'ASV', source: 'installed', fileName: 'asv.db' }],
  };
  const pool = plain(B.buildSearchableItems(catalog, overview));
  assert.deepEqual(pool.map((i) => [i.id, i.source, i.installedSource, i.fileName]), [
    ['eng_asv', 'installed', 'installed', 'asv.db'],
    ['eng_kjv', 'builtin', 'builtin', undefined],
    ['eng_web', 'builtin', undefined, undefined],
  ]);
  // The catalogue itself is not changed.
  assert.equal(catalog.items[0].source, undefined);
  // An installed translation found by search is a local row, not a download row.
  const view = B.onlineView(Object.assign({}, catalog, { items: [catalog.items[0]] }), overview, 'American Standard');
  assert.deepEqual(plain(view.rows).map((r) => [r.id, r.installed]), [['eng_asv', true]]);
});

test('delete confirmation', () => {
  const overview = {
    installed: [
      { id: 'eng_ylt', englishName: "Young's Literal Translation", fileName: 'pair.db', dbPath: '/b/pair.db' },
      { id: 'eng_dby', englishName: 'Darby Translation', fileName: 'pair.db', dbPath: '/b/pair.db' },
      { id: 'eng_asv', englishName: 'ASV', fileName: 'asv.db', dbPath: '/b/asv.db' },
      { id: 'eng_nameless', englishName: 'Nameless', dbPath: '/b/n.db' },
    ],
  };
  const cases = [
    ['eng_dby', "Remove pair.db from this computer? This cannot be undone.\n\nThis file includes 2 translations:\n• Young's Literal Translation\n• Darby Translation"],
    ['eng_asv', 'Remove asv.db from this computer? This cannot be undone.'],
    ['eng_nameless', 'Remove this Bible file from this computer? This cannot be undone.'],
    ['eng_kjv', 'Remove this Bible from this computer?'],
  ];
  for (const [id, text] of cases) assert.equal(B.deleteConfirmText(id, overview), text, id);
  assert.equal(B.deleteConfirmText('eng_asv', null), 'Remove this Bible from this computer?');
});
