'use strict';
// What a final transcript asks for: clean-up, stepping intents, the output
// commands, contextual references and the search request.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../harness/load-scripts');
const paths = require('../harness/paths');

function page() {
  const w = loadScripts([paths.generatedScript('biblical-terms.js'), 'translation-resolver.js', 'book-voice-aliases.js',
    'voice-intent.js', 'home.js']);
  w.AppState = {};
  return w;
}

test('transcript clean-up', () => {
  const { VoiceIntent } = page();
  const cases = [
    ['um next verse', 'next verse'],
    ['  Next verse.  ', 'Next verse'],
    ['uh, go to John 3 : 16 !', 'go to John 3: 16'],
    ['next verse next verse', 'next verse'],
    ['Next Chapter next chapter NEXT CHAPTER', 'next chapter'],
    ['next next', 'next'],
    ['you know clear the screen', 'clear the screen'],
    ['umm, uh next', 'uh next'], // one filler is taken out, as the vocabulary pattern is not global
    ['«verse six»', 'verse six'],
    ['...', ''],
    ['next verse previous verse', 'next verse previous verse'],
  ];
  for (const [input, output] of cases) assert.equal(VoiceIntent.cleanTranscriptText(input), output, input);
});

test('navigation intents', () => {
  const { VoiceIntent } = page();
  const intent = (t) => {
    const m = VoiceIntent.matchNavigationIntent(t);
    return m ? `${m.direction > 0 ? '+' : '-'}${m.unit}` : null;
  };
  const cases = [
    ['next verse', '+verse'], ['next verses', '+verse'], ['go back a verse', '-verse'], ['previous verse', '-verse'],
    ['next chapter', '+chapter'], ['back chapter', '-chapter'], ['previous   chapter', '-chapter'],
    ['continue reading verse 5', '+verse'], // a next-word with "verse" wins over verse 5
    ['go back to chapter 3', '-chapter'],
    ['next', '+verse'], ['Forward', '+verse'], ['back', '-verse'], ['go next', '+verse'],
    ['nextverse', null], ['the next thing', null], ['chapter 3', null], ['', null], ['backwards', null],
    ['next verse, please', '+verse'], ["Okay, let's go to the next chapter.", '+chapter'], ['move on to the next verse', '+verse'],
    ['read the next verse', '+verse'], ['go back one chapter', '-chapter'], ['continue reading verse twenty one', '+verse'],
    // A step word inside a statement steps nothing.
    ['Last week we were back in chapter nine.', null], ['The next chapter of the story is even better.', null],
    ['next chapter of the story is even better', null], ['Before this verse, Paul greets the church.', null],
    ['Next week we will read verse 5.', null], ['Back then, in chapter four, they had nothing.', null],
    ['go back to the beginning of the verse and read it slowly', null], ['the previous verse', null],
    ['Let us continue.', null], ['Next, please.', '+verse'], ['look at the next verse', '+verse'], ['Can we go to the next chapter?', '+chapter'],
  ];
  for (const [text, expected] of cases) assert.equal(intent(text), expected, text);
});

test('last verse and last chapter only as the whole request', () => {
  const { VoiceIntent } = page();
  const asked = (t) => {
    const m = VoiceIntent.matchLastPosition(t);
    return m ? [m.chapter, m.verse, m.bookText] : null;
  };
  const cases = [
    ['last verse', [false, true, '']], ['Last chapter.', [true, false, '']], ['the last chapter of Revelation', [true, false, 'revelation']],
    ['go to the last verse please', [false, true, '']], ['last chapter last verse of first john', [true, true, 'first john']],
    ['show the very last verse of this chapter', [false, true, '']], ['last verse in the book of Romans', [false, true, 'romans']],
    ['That is the last verse I memorised as a child.', null], ['the last verse I memorised', null],
    ['In the last chapter we saw his mercy.', null], ['these are the last days', null], ['last', null], ['', null],
  ];
  for (const [text, expected] of cases) assert.deepEqual(asked(text), expected, text);
});

test('clear phrases act as commands, never inside other words or sentences', () => {
  const { VoiceIntent } = page();
  const cases = [
    ['clear', true], ['Blank', true], ['clear screen', true], ['blank output', true], ['clear the screen', true],
    ['please clear the screen now', true], ['can you blank the projector', true], ['clear it', true],
    ['nuclear', false], ['blanket', false], ['it is clear that he loves us', false], ['we are all clear', false],
    ['a blank page', false], ['unclear', false], ['', false],
  ];
  for (const [text, expected] of cases) assert.equal(VoiceIntent.looksLikeClearCommand(text), expected, text);
});

test('go live and preview mode are whole utterances', () => {
  const { VoiceIntent } = page();
  for (const [text, live, preview] of [
    ['go live', true, false], ['Take live', true, false], ['send to live', true, false], ['go live now', false, false],
    ['preview mode', false, true], ['Preview only', false, true], ['preview', false, false], ['', false, false],
  ]) {
    assert.equal(VoiceIntent.looksLikeOutputLiveCommand(text), live, text);
    assert.equal(VoiceIntent.looksLikeOutputPreviewCommand(text), preview, text);
  }
  assert.deepEqual([...VoiceIntent.getVoiceCommandHelp().map((s) => s.title)], ['Scripture references', 'Step through scripture',
    'Bible version', 'Search & questions', 'Output & screen']);
});

test('contextual references', () => {
  const w = page();
  const books = [{ id: 'JHN', commonName: 'John', numberOfChapters: 21 }, { id: 'ROM', commonName: 'Romans', numberOfChapters: 16 }];
  const parse = (text) => {
    const c = w.BookVoiceAliases.parseContextualScriptureCommand(text, {
      books, findBookByName: (n) => w.BookVoiceAliases.findBestBookBySpokenName(n, books), wordsToNumbers: w.Home.wordsToNumbers,
    });
    return c ? [c.book ? c.book.id : null, c.chapter, c.verse, c.keepChapter] : null;
  };
  const cases = [
    ['chapter 3 verse 16', [null, 3, 16, false]],
    ['go to chapter four', [null, 4, 1, false]],
    ['jump to chapter three verse sixteen', [null, 3, 16, false]],
    ['verse 6', [null, null, 6, true]],
    ['read verse twenty one', [null, null, 21, true]],
    ['3 16', [null, 3, 16, false]],
    ['3:16', [null, 3, 16, false]],
    ['three sixteen', [null, 3, 16, false]],
    ['16', [null, null, 16, true]],
    ['chapter', null],
    ['chapter many', null],
    ['verse', null],
    ['0 16', null],
    ['0', null],
    ['romans 8', null],
    ['love your enemies', null],
    ['chapter five and verse eight', [null, 5, 8, false]],
    ['chapter 5:12', [null, 5, 12, false]],
    ['chapter twenty one verses three to five', [null, 21, 3, false]],
    ['Verse 16, please.', [null, null, 16, true]],
    // A chapter or verse inside a statement is no command.
    ['chapter seven next month', null],
    ['chapter 3 of my life was hard', null],
    ['verse 4 is where it turns', null],
    ['verse by verse we learn', null],
    ['We will pick this up in chapter seven next month.', null],
  ];
  for (const [text, expected] of cases) assert.deepEqual(parse(text), expected, text);

  const R = (partial, context) => JSON.parse(JSON.stringify(w.BookVoiceAliases.resolveContextualScripture(partial, context)));
  const john3 = { book: books[0], chapter: 3, verse: 1 };
  assert.deepEqual(R({ book: null, chapter: null, verse: 16, keepChapter: true }, john3), { book: books[0], chapter: 3, verse: 16 });
  assert.deepEqual(R({ book: null, chapter: 4, verse: 1, keepChapter: false }, john3), { book: books[0], chapter: 4, verse: 1 });
  assert.equal(R({ book: null, chapter: 4, verse: 1, keepChapter: false }, null), null);
  assert.equal(R({ book: books[1], chapter: null, verse: 2, keepChapter: true }, null), null); // a verse needs a chapter
});

test('search requests', () => {
  const w = page();
  const cases = [
    ['find verses about forgiveness', 'forgiveness'],
    ['what does the bible say about grace?', 'grace'],
    ['where is the love', 'love'],
    ['search for the passages about the good shepherd.', 'good shepherd'],
    ['Look up scripture concerning hope!', 'hope'],
    ['I like research', ''], // "search" inside a word is no cue
    ['love your enemies', ''],
    ['search', ''],
    ['find <img src=x onerror=alert(1)>', '<img src=x onerror=alert(1)>'],
  ];
  for (const [text, request] of cases) assert.equal(w.Home.extractSearchRequest(text), request, text);
});
