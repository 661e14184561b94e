'use strict';
// References in AI-written text turned into buttons, and the label parser,
// over the real vocabulary and book-name scripts.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../harness/load-scripts');
const paths = require('../harness/paths');

const BOOKS = [
  { id: 'GEN', commonName: 'Genesis' },
  { id: 'AMO', commonName: 'Amos' },
  { id: 'JHN', commonName: 'John' },
  { id: '1JN', commonName: '1 John' },
  { id: 'ROM', commonName: 'Romans' },
  { id: 'PSA', commonName: 'Psalms' },
  { id: 'SNG', commonName: 'Song of Solomon' },
];

function page(state = {}) {
  const w = loadScripts([paths.generatedScript('biblical-terms.js'), 'scripture-text.js', 'book-voice-aliases.js', 'home.js']);
  w.AppState = Object.assign({ books: BOOKS, goStraightToLive: false }, state);
  return w;
}

// The buttons of a linked text as [shown label, book, chapter, verse, mode, title].
function buttons(html) {
  const re = /<button type="button" class="ai-answer-ref" data-book-id="([^"]*)" data-chapter="(\d+)" data-verse="(\d+)" data-ref-mode="(\w+)" title="([^"]*)">([^<]*)<\/button>/g;
  return [...html.matchAll(re)].map((m) => [m[6], m[1], Number(m[2]), Number(m[3]), m[4], m[5]]);
}

const textOf = (html) => html.replace(/<button[^>]*>([^<]*)<\/button>/g, '[$1]');

test('references in AI text become buttons; the rest stays escaped text', () => {
  const { Home } = page();
  const cases = [
    ['See John 3:16 and Romans 8:28.', 'See [John 3:16] and [Romans 8:28].', [['John 3:16', 'JHN', 3, 16], ['Romans 8:28', 'ROM', 8, 28]]],
    ['John chapter 3 verse 16', '[John chapter 3:16]', [['John chapter 3:16', 'JHN', 3, 16]]],
    ['John 3:16-18 says', '[John 3:16]-18 says', [['John 3:16', 'JHN', 3, 16]]],
    ['I am 3 years old', 'I [am 3] years old', [['am 3', 'AMO', 3, 1]]],
    ['**Romans 8:28** is a comfort', '[Romans 8:28] is a comfort', [['Romans 8:28', 'ROM', 8, 28]]],
    ['Read 1 John 4:8 tonight', 'Read [1 John 4:8] tonight', [['1 John 4:8', '1JN', 4, 8]]],
    ['(Psalms 23:1), then', '([Psalms 23:1]), then', [['Psalms 23:1', 'PSA', 23, 1]]],
    ['Nothing here 42 at all', 'Nothing here 42 at all', []],
  ];
  for (const [text, shown, expected] of cases) {
    const html = Home.linkifyAiAnswerReferences(text);
    assert.equal(textOf(html), shown, text);
    assert.deepEqual(buttons(html).map((b) => b.slice(0, 4)), expected, text);
  }
});

// A stalled page shows up as this test's time-out.
test('outside text cannot add markup, and a hostile text does not stall', { timeout: 60000 }, () => {
  const { Home } = page();
  const html = Home.linkifyAiAnswerReferences('<img src=x onerror=alert(1)> "John 3:16" & **<b>**');
  assert.ok(!html.includes('<img') && !html.includes('<b>'), html);
  assert.ok(html.includes('&lt;img') && html.includes('&amp;'), html);
  assert.equal(buttons(html).length, 1);
  // Long runs of words and digits that almost form references.
  const long = 'word '.repeat(4000) + '1 2 3 '.repeat(1000) + '**'.repeat(500);
  assert.equal(buttons(Home.linkifyAiAnswerReferences(long)).length, 0);
});

test('the buttons follow go-live mode in their mode and title', () => {
  const w = page();
  const [preview] = buttons(w.Home.linkifyAiAnswerReferences('John 3:16'));
  assert.deepEqual(preview.slice(4), ['preview', 'Preview: john 3:16']);
  w.AppState.goStraightToLive = true;
  const [live] = buttons(w.Home.linkifyAiAnswerReferences('John 3:16'));
  assert.deepEqual(live.slice(4), ['live', 'Go live: john 3:16']);
});

test('parseInlineReference', () => {
  const { Home } = page();
  const cases = [
    ['John 3:16', ['JHN', 3, 16]],
    ['"John 3:16".', ['JHN', 3, 16]],
    ['Romans 8', ['ROM', 8, 1]],
    ['1 John 4 8', ['1JN', 4, 8]],
    ['Song of Solomon 2:4', ['SNG', 2, 4]],
    ['John 0:0', ['JHN', 1, 1]],
    ['Nowhere 3:16', null],
    ['John', null],
    ['', null],
  ];
  for (const [label, expected] of cases) {
    const r = Home.parseInlineReference(label);
    assert.deepEqual(r && [r.book.id, r.chapter, r.verse], expected, label);
  }
});
