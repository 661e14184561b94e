'use strict';
// The note text of the session notes: the page's own summary of session
// entries, the merge of entries into a note, scripture lines added by hand,
// the original part under a summary, and the session entries themselves.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../harness/load-scripts');
const paths = require('../harness/paths');

function page(state = {}) {
  const w = loadScripts([paths.generatedScript('biblical-terms.js'), 'translation-resolver.js', 'book-voice-aliases.js',
    'voice-intent.js', 'home.js', 'compiled-notes.js']);
  w.AppState = state;
  return w;
}

const S = (kind, fields = {}) => Object.assign({ kind, text: '' }, fields);

test('formatLocalSessionSummary sorts entries into the four sections', () => {
  const { Home } = page();
  const cases = [
    ['nothing', [], ''],
    ['a scripture', [S('scripture', { text: 'John 3:16' })], 'Scriptures referenced\n- John 3:16'],
    [
      'every kind, in section order',
      [
        S('version', { text: 'World English Bible (WEB)' }),
        S('answer', { text: 'God loves the world.' }),
        S('search', { text: 'grace', query: 'grace', searchMode: 'ai' }),
        S('finding', { text: 'Romans 8:28 (+2 more)', bookName: 'Romans', query: 'hope', searchMode: 'ai' }),
        S('finding', { text: 'No results: zeal', query: 'zeal', searchMode: 'normal' }),
        S('search', { text: 'shepherd', searchMode: 'normal' }),
        S('care', { text: 'Pray for the sick.' }),
        S('scripture', { text: 'John 3:16' }),
        S('heard', { text: 'something said' }),
      ],
      [
        'Scriptures referenced', '- Romans 8:28 (+2 more)', '- John 3:16', '',
        'Topics and searches', '- Topic search: grace', '- Bible search: zeal', '- Bible search: shepherd', '',
        'Commentary and key points', '- God loves the world.', '- Pray for the sick.', '',
        'Other notes', '- Translation changed to World English Bible (WEB)',
      ].join('\n'),
    ],
    [
      'repeats after trimming and lower-casing, and empty values, are dropped',
      [S('scripture', { text: 'John 3:16' }), S('scripture', { text: '  JOHN 3:16 ' }), S('scripture', { text: '   ' }),
        S('answer', { text: '' })],
      'Scriptures referenced\n- John 3:16',
    ],
    ['a translation change alone', [S('version', { text: 'KJV' })], 'Other notes\n- Translation changed to KJV'],
    ['not entries at all', ['x', null, 7], ''],
  ];
  for (const [name, entries, expected] of cases) assert.equal(Home.formatLocalSessionSummary(entries), expected, name);
});

test('merging entries into a note', () => {
  const { CompiledNotes } = page();
  const cases = [
    ['into an empty note', '  ', [S('scripture', { text: 'John 3:16' })], 'Scriptures referenced\n- John 3:16'],
    ['no entries: the note trimmed', '\n Scriptures referenced\n- John 3:16 \n', [], 'Scriptures referenced\n- John 3:16'],
    [
      'a spoken book name in title case; of, the and and stay small',
      '',
      [S('scripture', { text: 'song of solomon 2 4', bookName: 'song of solomon', chapter: 2, verse: 4 }),
        S('scripture', { text: 'x', bookName: 'acts OF the apostles', chapter: 1 }),
        S('scripture', { text: 'The one', bookName: 'the revelation', chapter: 3, verse: 20 })],
      'Scriptures referenced\n- Song of Solomon 2:4\n- Acts of the Apostles 1\n- The Revelation 3:20',
    ],
    [
      'a reference already in the note, letter case ignored, is not added again',
      'Scriptures referenced\n- JOHN 3:16 — For God so loved',
      [S('scripture', { text: 'x', bookName: 'john', chapter: 3, verse: 16 }), S('scripture', { text: 'John 3:16', reference: 'John 3:16' })],
      'Scriptures referenced\n- JOHN 3:16 — For God so loved',
    ],
    [
      'a finding already in the note by its reference, the count in parentheses left out',
      'We read Romans 8:28 today.',
      [S('finding', { text: 'Romans 8:28 (+3 more)', bookName: 'Romans' })],
      'We read Romans 8:28 today.',
    ],
    [
      'a line already in the note by its normal form is not repeated',
      'Topics and searches\n• topic search: GRACE',
      [S('search', { text: 'grace', query: 'grace', searchMode: 'ai' }), S('search', { text: 'mercy', query: 'mercy', searchMode: 'ai' })],
      'Topics and searches\n• topic search: GRACE\n- Topic search: mercy',
    ],
    [
      'a missing section is added at the end',
      'Scriptures referenced\n- John 3:16\n\nOther notes\n- Translation changed to KJV',
      [S('search', { text: 'love', searchMode: 'normal' })],
      'Scriptures referenced\n- John 3:16\n\nOther notes\n- Translation changed to KJV\n\nTopics and searches\n- Bible search: love',
    ],
    [
      'a title with a colon counts as that section, and keeps its spelling',
      'Topics and searches:\n- Bible search: love\n\n\nScriptures referenced\n- John 3:16',
      [S('search', { text: 'hope', searchMode: 'normal' }), S('scripture', { text: 'Psalm 23:1' })],
      'Topics and searches\n- Bible search: love\n- Bible search: hope\n\nScriptures referenced\n- John 3:16\n- Psalm 23:1',
    ],
    [
      'a voice topic search with a top result',
      '',
      [S('finding', { text: 'romans 5:5 (+1 more)', query: 'hope', bookName: 'Romans', searchMode: 'ai' })],
      'Topics and searches\n- Topic search: hope (top result Romans 5:5 (+1 More))',
    ],
    [
      'lines before the first title stay first; the AI\'s text keeps its own lines',
      'The service was on love.\nScriptures referenced\n- John 3:16\n\n',
      [S('answer', { text: 'God is love.' }), S('scripture', { text: 'John 3:16' })],
      'The service was on love.\n\nScriptures referenced\n- John 3:16\n\nCommentary and key points\n- God is love.',
    ],
  ];
  for (const [name, note, entries, expected] of cases) assert.equal(CompiledNotes.mergeEntriesIntoNote(note, entries), expected, name);
});

test('scripture lines added by hand', () => {
  const { CompiledNotes } = page();
  const line = '- John 3:16 — For God so loved the world';
  const cases = [
    ['an empty note', '', [line], 'Scriptures referenced\n' + line, 1],
    ['a note without the section', 'Other notes\n- Prayer', [line], 'Other notes\n- Prayer\n\nScriptures referenced\n' + line, 1],
    [
      'the last line of the scriptures section, above the blank line before the next title',
      'Scriptures referenced\n- Genesis 1:1\n\nTopics and searches\n- Bible search: love',
      [line, '  ', '- Psalm 23:1'],
      'Scriptures referenced\n- Genesis 1:1\n' + line + '\n- Psalm 23:1\n\nTopics and searches\n- Bible search: love',
      2,
    ],
    [
      'a summarised note: below "Original notes", the summary untouched',
      'Summary\nScriptures referenced\n- Genesis 1:1\n\nOriginal notes\nScriptures referenced\n- Genesis 1:1',
      [line],
      'Summary\nScriptures referenced\n- Genesis 1:1\n\nOriginal notes\nScriptures referenced\n- Genesis 1:1\n' + line,
      1,
    ],
    ['the same reference again', 'Scriptures referenced\n- John 3:16 — other words', [line], 'Scriptures referenced\n- John 3:16 — other words', 0],
    ['the reference is matched exactly, letter case included', 'Scriptures referenced\n- JOHN 3:16', [line],
      'Scriptures referenced\n- JOHN 3:16\n' + line, 1],
  ];
  for (const [name, body, lines, expected, count] of cases) {
    const r = CompiledNotes.appendLinesToBody(body, lines);
    assert.equal(r.body, expected, name);
    assert.equal(r.added.length, count, name);
  }
});

test('the original part of a note', () => {
  const { CompiledNotes } = page();
  const cases = [
    ['  plain notes \n', 'plain notes'],
    ['Summary\nshort\n\nOriginal notes\nthe original\nnotes', 'the original\nnotes'],
    ['Revised notes\nb\n\nOriginal notes\nSummary\na\n\nOriginal notes\n  first  ', 'first'],
    ['Original notes\nnot a marker at the start', 'Original notes\nnot a marker at the start'],
    ['', ''],
  ];
  for (const [body, expected] of cases) assert.equal(CompiledNotes.originalPart(body), expected, JSON.stringify(body));
});

test('session entries from the AI search history and the recognition log, newest first', () => {
  const state = {
    aiSearchHistory: [
      { id: 'a', entryType: 'commentary', commentary: '  God is love.  ', query: 'love', ts: 1_700_000_000_300 },
      { id: 'b', commentary: 'Hope does not disappoint.', kind: 'Care', ts: '1700000000100' },
      { id: 'c', entryType: 'search', query: 'grace', results: [] },
      { id: 'd', entryType: 'commentary', commentary: '   ' },
    ],
    audioRecognitionHistory: [
      { kind: 'Scripture', text: 'John 3:16', ts: 1_700_000_000_200,
        meta: { bookId: 'JHN', bookName: 'John', chapter: 3, verse: 16, agent: 'SA', llm: 'LLLM' } },
      { kind: 'Heard', text: 'for god so loved', ts: 1_700_000_000_150, meta: {} },
      { kind: 'Version', text: 'King James Version (KJV)', meta: { translationId: 'eng_kjv' } },
      { kind: 'AI', text: 'Clear output', ts: 1_700_000_000_050 },
      { kind: 'finding', text: '  ', ts: 1_700_000_000_040 },
    ],
  };
  const { Home, CompiledNotes } = page(state);
  const entries = Home.getSessionSummaryEntries();
  assert.deepEqual(JSON.parse(JSON.stringify(entries)), [
    { kind: 'answer', text: 'God is love.', query: 'love', ts: 1_700_000_000_300 },
    { kind: 'scripture', text: 'John 3:16', query: null, reference: null, bookName: 'John', chapter: 3, verse: 16,
      searchMode: null, ts: 1_700_000_000_200 },
    { kind: 'care', text: 'Hope does not disappoint.', query: null, ts: 1_700_000_000_100 },
    { kind: 'version', text: 'King James Version (KJV)', query: null, reference: null, bookName: null, chapter: null,
      verse: null, searchMode: null, ts: 2 },
  ]);
  // A real time keys an entry by time; a position in the log by reference.
  assert.equal(CompiledNotes.entryKey(entries[1]), 'scripture|1700000000200|John 3:16');
  assert.equal(CompiledNotes.entryKey(entries[3]), 'version||King James Version (KJV)');
  assert.equal(CompiledNotes.entryKey({ kind: 'scripture', text: 'x', reference: 'John 3:16', ts: 5 }), 'scripture|John 3:16|x');
});
