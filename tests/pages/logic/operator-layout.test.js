'use strict';
// The operator page's markup as its scripts rely on it: every region id once,
// the help keys, the scripts in their fixed order and each page's
// content-security rule.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const { uiDir } = require('../harness/paths');
const layout = require('../fixtures/operator-layout');

function readPage(name) {
  // Comments may mention ids and tags; they are not markup.
  return fs.readFileSync(path.join(uiDir, name), 'utf8').replace(/<!--[\s\S]*?-->/g, '');
}

function attributeValues(html, attribute) {
  const re = new RegExp(`\\s${attribute}="([^"]*)"`, 'g');
  return Array.from(html.matchAll(re), (m) => m[1]);
}

function counts(values) {
  const map = new Map();
  for (const v of values) map.set(v, (map.get(v) || 0) + 1);
  return map;
}

const index = readPage('index.html');

test('no id appears twice, and every region id is there', () => {
  const ids = counts(attributeValues(index, 'id'));
  const repeated = Array.from(ids).filter(([, n]) => n > 1).map(([id]) => id);
  assert.deepEqual(repeated, [], 'repeated ids');
  const missing = layout.REGION_IDS.filter((id) => !ids.has(id));
  assert.deepEqual(missing, [], 'missing ids');
});

test('the 31 help keys, each on one region', () => {
  assert.equal(layout.HELP_KEYS.length, 31);
  const keys = attributeValues(index, 'data-help');
  assert.deepEqual([...keys].sort(), [...layout.HELP_KEYS].sort());
});

test('scripts: the fixed order, a tag for every file that exists and for no other', () => {
  const tags = Array.from(index.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g), (m) => {
    assert.equal(m[2].trim(), '', 'no inline script');
    const src = /\ssrc="([^"]+)"/.exec(m[1]);
    assert.ok(src, 'every script has a source');
    return src[1];
  });
  // A script the build writes exists as its template, NAME.in.js.
  const exists = (file) => fs.existsSync(path.join(uiDir, file)) || fs.existsSync(path.join(uiDir, file.replace(/\.js$/, '.in.js')));
  const present = layout.SCRIPT_ORDER.filter((file) => file.startsWith('vendor/') || exists(file));
  assert.deepEqual(tags, present);
  // The start-up script comes last so that every region object exists when it runs.
  assert.equal(tags[tags.length - 1], 'js/app.js');
  assert.equal(tags[0], 'js/bridge.js');
});

test('style sheets load Bootstrap, then Tom Select, then the app', () => {
  const sheets = Array.from(index.matchAll(/<link\b[^>]*rel="stylesheet"[^>]*>/g), (m) => /href="([^"]+)"/.exec(m[0])[1]);
  assert.deepEqual(sheets, ['vendor/bootstrap.min.css', 'vendor/tom-select.css', 'css/app.css']);
  const css = fs.readFileSync(path.join(uiDir, 'css', 'app.css'), 'utf8');
  assert.match(css.replace(/\/\*[\s\S]*?\*\//g, '').trimStart(), /^@import url\("output-shared\.css"\);/);
});

test('each page carries its own content-security rule', () => {
  for (const [page, expected] of Object.entries(layout.CSP)) {
    const html = readPage(page);
    const metas = Array.from(html.matchAll(/<meta\s+http-equiv="Content-Security-Policy"\s+content="([^"]*)"/gi), (m) => m[1]);
    assert.equal(metas.length, 1, `${page}: one rule`);
    const directives = {};
    for (const part of metas[0].split(';').map((s) => s.trim()).filter(Boolean)) {
      const [name, ...sources] = part.split(/\s+/);
      assert.ok(!(name in directives), `${page}: ${name} once`);
      directives[name] = sources;
    }
    assert.deepEqual(directives, expected, page);
  }
});

test('main tabs and settings sections: labels, targets and order', () => {
  const buttons = (listId) => {
    const start = index.indexOf(`id="${listId}"`);
    const end = index.indexOf(listId === 'main-tabs' ? '</ul>' : '</nav>', start);
    return Array.from(index.slice(start, end).matchAll(/<button[^>]*data-bs-target="#([^"]+)"[^>]*>([^<]*)</g), (m) => [m[2].trim(), m[1]]);
  };
  assert.deepEqual(buttons('main-tabs'), layout.MAIN_TABS);
  assert.deepEqual(buttons('settings-tabs'), layout.SETTINGS_SECTIONS.map(([label, pane]) => [label, pane]));
  for (const [, pane, key] of layout.SETTINGS_SECTIONS) {
    assert.match(index, new RegExp(`id="${pane}"[^>]*data-help="${key}"`), pane);
  }
});
