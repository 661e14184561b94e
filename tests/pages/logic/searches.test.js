'use strict';
// The search rules of the operator page in a Node VM: keyword marking with
// hostile queries, where a search lands and whether its first result is
// shown, the AI panel's source labels, the suggestion card's text, and how
// stored bookmarks from older files are read.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../harness/load-scripts');

const page = loadScripts(['scripture-text.js', 'color-utils.js', 'style-text-block.js', 'renderer.js', 'bookmarks.js', 'history.js', 'home.js'], {
  AppState: { translationId: 'eng_kjv', translations: [], previewPayload: null },
});
const { Renderer, Home, Bookmarks, ScriptureText } = page;

const unmark = (html) => html.replace(/<\/?mark>/g, '');
const marks = (html) => Array.from(html.matchAll(/<mark>(.*?)<\/mark>/g), (m) => m[1]);

test('marking: hostile queries are taken literally, the text is never changed and no entity is cut', () => {
  const long = 'x'.repeat(10000);
  const cases = [
    // text, query, the marked pieces (escaped)
    ['Love is patient; love is kind', 'love', ['Love', 'love']],
    ['<script>alert(1)</script> love', '<script>', []],
    ['a <b>bold</b> claim', 'bold', ['bold']],
    ['100% sure', '%', ['%']],
    ['snake_case and _under_', '_', ['_', '_', '_']],
    ['what (is) this? [x] {y} a+b a*b ^$ \\ |', '(is) this?', ['(is) this?']],
    ['a.c abc', '.', ['.']],
    ['costs $5 and \\d digits', '\\d', ['\\d']],
    ['Tom & Jerry; "quoted"', '&', []],
    ['Tom & Jerry; "quoted"', 'amp', []],
    ['Tom & Jerry; "quoted"', ';', [';']],
    ['Tom & Jerry; "quoted"', 'quot', ['quot']],
    ['x'.repeat(50) + ' end', long, []],
    [long, 'xx', Array(5000).fill('xx')],
    ['emoji \u{1F600} and \u00E9t\u00E9', '\u00C9T\u00C9', ['\u00E9t\u00E9']],
    ['He said \u001Ecome\u001F now', 'come now', ['come now']],
  ];
  for (const [text, query, pieces] of cases) {
    const html = Renderer.highlightText(text, query);
    const label = JSON.stringify([text.slice(0, 40), query.slice(0, 40)]);
    assert.equal(unmark(html), ScriptureText.escapeHtml(ScriptureText.plainScriptureText(text)), label);
    assert.deepEqual(marks(html), pieces, label);
    for (const piece of marks(html)) assert.doesNotMatch(piece, /&(?!amp;|quot;|lt;|gt;)|&(amp|quot|lt|gt)(?!;)/, label);
    assert.doesNotMatch(html.replace(/<\/?mark>/g, ''), /<(?!\/?mark>)/, label);
  }
});

test('where a search lands and whether its first result goes up', () => {
  const target = [
    [{}, false],
    [{ aiPanel: true }, true],
    [{ voiceFinding: true }, true],
    [{ aiPanel: true, searchTarget: 'scriptures' }, false],
    [{ searchTarget: 'ai-panel' }, true],
  ];
  for (const [options, toPanel] of target) assert.equal(Home.isSearchToAiPanel(options), toPanel, JSON.stringify(options));

  const project = [
    // options, preview shown, projects
    [{ userInitiated: true }, true, true],
    [{ userInitiated: true, projectFirstResult: false }, false, false],
    [{}, false, false],
    [{ projectFirstResult: true }, true, true],
    [{ voiceFinding: true }, false, true],
    [{ voiceFinding: true }, true, false],
    [{ voiceFinding: true, projectFirstResult: true }, true, false],
  ];
  for (const [options, previewShown, expected] of project) {
    page.AppState.previewPayload = previewShown ? { reference: 'John 3:16' } : null;
    assert.equal(Home.shouldAutoProjectVoiceFinding(options), expected, JSON.stringify([options, previewShown]));
  }
  page.AppState.previewPayload = null;
});

test('source labels and result counts', () => {
  const labels = [
    ['voice', 'AI · Voice'], ['VOICE-BIBLE', 'AI · Voice (Bible)'], ['push', 'AI · Push search'], ['push-bible', 'AI · Push search (Bible)'],
    ['ignored', 'AI · Speech'], ['ignored-bible', 'AI · Speech (Bible)'], ['ai-command', 'AI · Command'], ['ai-suggestion', 'AI · Suggestion'],
    ['care', 'AI · Crisis support'], ['ai', 'AI'], ['manual', 'Manual'], ['manual-home', 'Manual'], ['', 'AI'], [undefined, 'AI'],
    ['Other', 'AI · other'],
  ];
  for (const [source, label] of labels) assert.equal(Home.sourceLabel(source), label, String(source));
  const counts = [[0, '0 results'], [1, '1 result'], [2, '2 results'], ['3', '3 results'], ['x', '0 results'], [undefined, '0 results']];
  for (const [n, text] of counts) assert.equal(Home.formatSearchResultCount(n), text);
});

test('the suggestion card escapes every outside text and names each other translation', () => {
  const html = Home.suggestionCardHtml({
    query: '"><img src=x onerror=alert(1)>',
    currentName: 'King <James>',
    message: null,
    matches: [
      { translationId: 'eng_web', englishName: 'World English Bible', shortName: 'WEB', count: 3, sample: { bookName: 'John', chapterNumber: 3, verse: 16, text: 'a'.repeat(95) } },
      { translationId: 'x"y', englishName: '', shortName: '', count: 1 },
    ],
  });
  assert.doesNotMatch(html, /<img/);
  assert.match(html, /No results in King &lt;James&gt;/);
  assert.match(html, /No matches in your current Bible, but the same phrase appears in another version you already have installed\./);
  assert.match(html, /Found in World English Bible \(WEB\)/);
  assert.match(html, new RegExp('3 results · e\\.g\\. John 3:16 — “' + 'a'.repeat(90) + '…”'));
  assert.match(html, /data-search-switch-id="x&quot;y" data-search-query="&quot;&gt;&lt;img src=x onerror=alert\(1\)&gt;">Switch to x&quot;y and search/);
  assert.match(html, /Found in x&quot;y \(x&quot;y\)<\/div><div class="search-suggestion-option-detail">1 result</);
  const empty = Home.suggestionCardHtml({ query: 'q', currentName: 'KJV', message: null, matches: [] });
  assert.match(empty, /No matches found\. Try fewer words, another spelling, or a different Bible version\./);
  assert.match(empty, /data-open-bibles-tab="1">Browse all Lumarion Bible versions/);
  const refused = Home.suggestionCardHtml({ query: 'q', currentName: 'KJV', message: 'Not <here>.', matches: [] });
  assert.match(refused, /search-suggestion-message">Not &lt;here&gt;\.</);
});

test('stored bookmarks from older files are read; broken ones are dropped', () => {
  const stored = [
    { book_id: 'JHN', book_name: 'John', translation_id: 'eng_web', chapter: '3', verse: 16, text: 'For God' },
    { bookId: 'GEN', chapter: 1, verse: 1 },
    { bookId: 'GEN', chapter: 1, verse: 0 },
    { bookId: 'GEN', chapter: 'x', verse: 1 },
    { chapter: 1, verse: 1 },
    'JHN 3:16',
    null,
    [1, 2],
    { bookId: 'PSA', bookName: 'Psalms', chapter: 23, verse: 1, reference: 'Psalm 23:1', text: 7 },
  ];
  assert.deepEqual(JSON.parse(JSON.stringify(Bookmarks.normalizeBookmarks(stored))), [
    { translationId: 'eng_web', bookId: 'JHN', bookName: 'John', chapter: 3, verse: 16, reference: 'John 3:16', text: 'For God' },
    { translationId: 'eng_kjv', bookId: 'GEN', bookName: 'GEN', chapter: 1, verse: 1, reference: 'GEN 1:1', text: '' },
    { translationId: 'eng_kjv', bookId: 'PSA', bookName: 'Psalms', chapter: 23, verse: 1, reference: 'Psalm 23:1', text: '7' },
  ]);
  assert.equal(Bookmarks.bookmarkKey({ translationId: 'eng_kjv', bookId: 'JHN', chapter: '3', verse: 16 }), 'eng_kjv|JHN|3|16');
  assert.equal(Bookmarks.normalizeBookmarks('not a list').length, 0);
});
