'use strict';
// Colour helpers, words-of-Jesus markers, the escaping helper and keyword
// marking: the pure text logic shared by every page that draws verses.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../harness/load-scripts');

const w = loadScripts(['color-utils.js', 'scripture-text.js', 'style-text-block.js', 'renderer.js']);
const { ColorUtils, ScriptureText, Renderer } = w;
const J = (s) => '\u001E' + s + '\u001F';
const L = (s) => '\uE000' + s + '\uE001';

test('normalizeHex and resolveColor', () => {
  const cases = [
    // colour, opacity, normalized, resolved
    ['#C0392B', undefined, '#C0392B', 'rgba(192, 57, 43, 1)'],
    ['  #112233extra', 50, '#112233', 'rgba(17, 34, 51, 0.5)'],
    ['#abc', 100, '#000000', 'rgba(0, 0, 0, 1)'],
    ['#gggggg', 100, '#000000', 'rgba(0, 0, 0, 1)'],
    ['rgb(255, 0, 0)', 150, '#ff0000', 'rgba(255, 0, 0, 1)'],
    ['RGBA( 0 ,128, 255, 0.3)', 40, '#0080ff', 'rgba(0, 128, 255, 0.4)'],
    ['rgb(300, -1, 12)', 100, '#000000', 'rgba(0, 0, 0, 1)'],
    ['rgb(300, 1, 12)', 100, '#ff010c', 'rgba(255, 1, 12, 1)'],
    ['red', 100, '#000000', 'rgba(0, 0, 0, 1)'],
    ['', 80, '#000000', 'rgba(0, 0, 0, 0.8)'],
    [null, -20, '#000000', 'rgba(0, 0, 0, 0)'],
    [undefined, 'abc', '#000000', 'rgba(0, 0, 0, 1)'],
  ];
  for (const [colour, opacity, hex, rgba] of cases) {
    assert.equal(ColorUtils.normalizeHex(colour), hex, `normalizeHex(${colour})`);
    assert.equal(ColorUtils.resolveColor(colour, opacity), rgba, `resolveColor(${colour}, ${opacity})`);
  }
  assert.deepEqual({ ...ColorUtils.hexToRgb('#0a0B0c') }, { r: 10, g: 11, b: 12 });
  assert.equal(ColorUtils.hexToRgbString('rgb(1,2,3)'), '1, 2, 3');
});

test('formatScriptureHtml: words of Jesus, legacy markers, escaping', () => {
  const on = { jesusWordsEnabled: true };
  const off = { jesusWordsEnabled: false };
  const cases = [
    // text, style, html
    ['Jesus wept.', on, 'Jesus wept.'],
    ['He said ' + J('Come') + ' today', on, 'He said <span class="jesus-words">Come</span> today'],
    ['He said ' + J('Come') + ' today', off, 'He said Come today'],
    ['He said ' + L('Come') + ' today', on, 'He said <span class="jesus-words">Come</span> today'],
    ['He said ' + L('Come') + ' today', {}, 'He said Come today'],
    ['a & b < c', on, 'a &amp; b &lt; c'],
    ['x ' + J('"fish" & <loaves>') + ' y', on, 'x <span class="jesus-words">&quot;fish&quot; &amp; &lt;loaves&gt;</span> y'],
    ['open \u001E only', on, 'open \u001E only'],
    [J('a') + J('b'), on, '<span class="jesus-words">a</span><span class="jesus-words">b</span>'],
    ['', on, ''],
    [null, on, ''],
    [undefined, undefined, ''],
    ['<img src=x onerror=alert(1)>', on, '&lt;img src=x onerror=alert(1)&gt;'],
  ];
  for (const [text, style, html] of cases) {
    assert.equal(ScriptureText.formatScriptureHtml(text, style), html, JSON.stringify(text));
  }
  // A caller's own escape function is used for every piece.
  assert.equal(ScriptureText.formatScriptureHtml('a' + J('b') + 'c', on, (s) => s.toUpperCase()), 'A<span class="jesus-words">B</span>C');
});

test('plainScriptureText and stripJesusMarkerChars', () => {
  const cases = [
    // text, plain, stripped
    ['one ' + J('two') + ' three', 'one two three', 'one two three'],
    ['one ' + L('two') + ' three', 'one two three', 'one two three'],
    ['stray \u001E and \uE001', 'stray \u001E and \uE001', 'stray  and '],
    [null, '', ''],
  ];
  for (const [text, plain, stripped] of cases) {
    assert.equal(ScriptureText.plainScriptureText(text), plain);
    assert.equal(ScriptureText.stripJesusMarkerChars(text), stripped);
  }
  assert.equal(ScriptureText.JESUS_START + ScriptureText.JESUS_END, '\u001E\u001F');
  assert.equal(ScriptureText.JESUS_START_LEGACY + ScriptureText.JESUS_END_LEGACY, '\uE000\uE001');
});

test('highlightText marks the query literally and never cuts an entity', () => {
  const cases = [
    // text, query, html
    ['For God so loved the world', 'god', 'For <mark>God</mark> so loved the world'],
    ['Love is patient, love is kind', ' LOVE ', '<mark>Love</mark> is patient, <mark>love</mark> is kind'],
    ['Tom & Jerry', '', 'Tom &amp; Jerry'],
    ['Tom & Jerry', '   ', 'Tom &amp; Jerry'],
    // the entity's letters are not a word of the verse
    ['Tom & Jerry amplify', 'amp', 'Tom &amp; Jerry <mark>amp</mark>lify'],
    ['a & b', '&', 'a &amp; b'],
    ['a & b', '&amp;', 'a <mark>&amp;</mark> b'],
    ['say "hi"', 'quot', 'say &quot;hi&quot;'],
    ['x < y', 'lt', 'x &lt; y'],
    ['x < y', '&lt; y', 'x <mark>&lt; y</mark>'],
    // regular-expression characters are literal
    ['cost (a.b)?', '(a.b)?', 'cost <mark>(a.b)?</mark>'],
    ['a.c abc', 'a.c', '<mark>a.c</mark> abc'],
    // markers are unwrapped first
    ['He said ' + J('Come unto me'), 'unto', 'He said Come <mark>unto</mark> me'],
    ['<b>bold</b>', 'bold', '&lt;b&gt;<mark>bold</mark>&lt;/b&gt;'],
  ];
  for (const [text, query, html] of cases) {
    assert.equal(Renderer.highlightText(text, query), html, `${JSON.stringify(text)} / ${JSON.stringify(query)}`);
  }
});

test('fileUrl: file addresses decode, a "%" in a name does not stop drawing', () => {
  const converted = [];
  const v = loadScripts(['color-utils.js', 'scripture-text.js', 'style-text-block.js', 'renderer.js'], {
    __LUMARION__: { core: { convertFileSrc: (p) => (converted.push(p), 'asset://localhost/' + encodeURIComponent(p)) } },
  });
  const cases = [
    ['', ''],
    [null, ''],
    ['/home/u/Documents/LumarionBibleProfiles/assets/1_dawn.jpg', 'asset://localhost/%2Fhome%2Fu%2FDocuments%2FLumarionBibleProfiles%2Fassets%2F1_dawn.jpg'],
    ['file:///home/u/a%20b.png', 'asset://localhost/%2Fhome%2Fu%2Fa%20b.png'],
    // plain paths are real file names: "%20" stays three characters
    ['/p/100%_joy.png', 'asset://localhost/%2Fp%2F100%25_joy.png'],
    ['/p/x%20y.png', 'asset://localhost/%2Fp%2Fx%2520y.png'],
    // a file address that does not decode keeps its raw text
    ['file:///p/50%off.png', 'asset://localhost/%2Fp%2F50%25off.png'],
  ];
  for (const [input, url] of cases) assert.equal(v.Renderer.fileUrl(input), url, String(input));
});
