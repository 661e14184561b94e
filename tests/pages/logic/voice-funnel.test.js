'use strict';
// The navigation funnel and the voice command chain over a small browser
// stand-in: the chapter fields, a verse cache filled from fixture chapters,
// and preview/live payloads set the way the scripture browser sets them.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../harness/load-scripts');
const paths = require('../harness/paths');

const BOOKS = [
  { id: 'JHN', commonName: 'John', numberOfChapters: 21 },
  { id: '1JN', commonName: '1 John', numberOfChapters: 5 },
  { id: 'ROM', commonName: 'Romans', numberOfChapters: 16 },
  { id: 'REV', commonName: 'Revelation', numberOfChapters: 22 },
];
const VERSES = { 'JHN 3': 36, 'JHN 2': 25, 'JHN 4': 54, 'ROM 8': 39, 'ROM 16': 27, 'ROM 1': 32, 'REV 22': 21, 'REV 1': 20 };
const verseCount = (book, chapter) => VERSES[`${book} ${chapter}`] || 10;
const rows = (book, chapter) =>
  Array.from({ length: verseCount(book, chapter) }, (_, i) => ({ verse: i + 1, text: `${book} ${chapter}:${i + 1}`, bookId: book, chapterNumber: chapter }));

function page({ state = {}, translations } = {}) {
  const fields = {};
  const classList = () => {
    const names = new Set();
    return { add: (n) => names.add(n), remove: (n) => names.delete(n), contains: (n) => names.has(n), toggle: (n, on) => (on ? names.add(n) : names.delete(n)) };
  };
  const element = (id) => (fields[id] = fields[id] || { id, value: '', textContent: '', classList: classList(), replaceChildren() {}, appendChild() {} });
  const calls = [];
  const clock = { now: 1_000_000 };
  class FakeDate extends Date {
    static now() {
      return clock.now;
    }
  }
  const w = loadScripts([paths.generatedScript('biblical-terms.js'), 'translation-resolver.js', 'book-voice-aliases.js',
    'voice-intent.js', 'home.js'], {
    Date: FakeDate,
    document: { getElementById: element },
    api: {
      getChapter: async (t, b, c) => {
        calls.push(['get-chapter', t, b, c]);
        return rows(b, c);
      },
      clearOutput: async () => {
        calls.push(['clear-output']);
        return null;
      },
    },
  });
  w.AppState = Object.assign({
    translationId: 'eng_kjv', books: BOOKS, translations: translations || [], verseCache: [], previewPayload: null,
    livePayload: null, goStraightToLive: false, aiAutoProjection: true, audioReadScriptureEnabled: true,
    audioVoiceSearchEnabled: true,
  }, state);
  const statuses = [];
  const log = [];
  w.setStatus = (t) => statuses.push(t);
  w.saveAppState = async () => calls.push(['save']);
  w.setCurrentTranslation = (id) => {
    w.AppState.translationId = id;
  };
  const H = w.Home;
  H.addAudioRecognitionEntry = (kind, text, meta) => log.unshift({ kind, text, meta });
  H.getAudioRecognitionEntries = () => log;
  H.loadChapterVerses = async () => {
    w.AppState.verseCache = rows(w.AppState.lastBookId, Number(element('chapter-input').value) || 1);
    return w.AppState.verseCache;
  };
  H.loadBooksForTranslation = async () => calls.push(['load-books', w.AppState.translationId]);
  H.clearScreen = () => calls.push(['clear-screen']);
  H.takePreviewLive = () => {
    if (!w.AppState.previewPayload) return false;
    w.AppState.livePayload = w.AppState.previewPayload;
    calls.push(['take-live']);
    return true;
  };
  H.applyGoLiveUi = (on) => calls.push(['go-live-ui', on]);
  // The browser's move to the typed place: a send to preview, or to live as well.
  H.goToReference = async ({ previewOnly, aiInitiated }) => {
    const s = w.AppState;
    const chapter = Number(element('chapter-input').value);
    const verse = Number(element('verse-input').value);
    const cached = s.verseCache[0];
    if (!cached || cached.bookId !== s.lastBookId || cached.chapterNumber !== chapter) await H.loadChapterVerses();
    s.lastChapter = chapter;
    s.lastVerse = verse;
    const payload = { translationId: s.translationId, bookId: s.lastBookId, bookName: s.lastBookName, chapter, verse };
    s.previewPayload = payload;
    const live = !previewOnly && (aiInitiated ? s.aiAutoProjection !== false : s.goStraightToLive);
    if (live) s.livePayload = payload;
    calls.push([live ? 'live' : 'preview', `${s.lastBookId} ${chapter}:${verse}`]);
  };
  const sent = () => calls.filter(([k]) => k === 'live' || k === 'preview').map(([k, ref]) => `${k} ${ref}`);
  const at = (book, chapter, verse) => {
    w.AppState.lastBookId = book;
    w.AppState.lastBookName = BOOKS.find((b) => b.id === book).commonName;
    w.AppState.lastChapter = chapter;
    w.AppState.lastVerse = verse;
    element('chapter-input').value = String(chapter);
    element('verse-input').value = String(verse);
    w.AppState.verseCache = rows(book, chapter);
  };
  return { w, H, calls, sent, statuses, log, clock, at, element };
}

const say = (p, text, options = { previewOnly: false, agent: 'SA' }) => p.H.tryScriptureStreamCommand(text, options);

test('the funnel: moves the browser, logs, reports, and folds repeats', async () => {
  const p = page();
  const john = BOOKS[0];
  await p.H.navigateToReference(john, 3, 16, { agent: 'SA' });
  assert.deepEqual(p.sent(), ['live JHN 3:16']);
  assert.equal(p.w.AppState.lastBookId, 'JHN');
  assert.equal(p.element('book-quick-input').value, 'John');
  assert.equal(p.w.AppState.pendingBookMatch, john);
  assert.equal(p.statuses.at(-1), 'Live: John 3:16');
  assert.deepEqual({ ...p.log[0].meta }, { bookId: 'JHN', bookName: 'John', chapter: 3, verse: 16, agent: 'SA' });

  // the live verse again does nothing, whatever the clock says
  p.clock.now += 10_000;
  await p.H.navigateToReference(john, 3, 16, {});
  assert.equal(p.sent().length, 1);

  // a reference heard twice within 1.5 s moves once
  p.w.AppState.livePayload = p.w.AppState.previewPayload = null;
  await p.H.navigateToReference(john, 3, 17, {});
  p.clock.now += 1499;
  p.w.AppState.livePayload = p.w.AppState.previewPayload = null;
  await p.H.navigateToReference(john, 3, 17, {});
  assert.equal(p.sent().length, 2);
  p.clock.now += 2;
  await p.H.navigateToReference(john, 3, 17, {});
  assert.equal(p.sent().length, 3);

  // preview only, and auto projection off
  await p.H.navigateToReference(john, 3, 18, { previewOnly: true });
  assert.equal(p.statuses.at(-1), 'Preview: John 3:18 (stream)');
  p.w.AppState.aiAutoProjection = false;
  await p.H.navigateToReference(john, 3, 19, {});
  assert.deepEqual(p.sent().slice(-2), ['preview JHN 3:18', 'preview JHN 3:19']);
  assert.equal(p.statuses.at(-1), 'Preview: John 3:19');
});

test('after a translation switch the same verse is put up again', async () => {
  const translations = [
    { id: 'eng_kjv', englishName: 'King James Version', shortName: 'KJV' },
    { id: 'eng_web', englishName: 'World English Bible', shortName: 'WEB' },
  ];
  const p = page({ translations });
  p.at('JHN', 3, 16);
  await p.H.navigateToReference(BOOKS[0], 3, 16, {});
  assert.deepEqual(p.sent(), ['live JHN 3:16']);
  assert.equal(await p.H.tryResolveTranslation('switch to the world english bible'), true);
  assert.equal(p.w.AppState.translationId, 'eng_web');
  assert.deepEqual(p.sent(), ['live JHN 3:16', 'live JHN 3:16']);
  assert.equal(p.w.AppState.livePayload.translationId, 'eng_web');
  assert.equal(p.statuses.at(-1), 'Voice: switched to WEB');
  assert.equal(p.log.find((e) => e.kind === 'Version').text, 'World English Bible (WEB)');
  assert.deepEqual([...p.w.AppState.comparisonTranslationIds], ['eng_web']);
});

test('a bare "new" never switches the translation', async () => {
  const translations = [
    { id: 'eng_kjv', englishName: 'King James Version', shortName: 'KJV' },
    { id: 'eng_nkjv', englishName: 'New King James Version', shortName: 'NKJV' },
  ];
  const p = page({ translations });
  p.at('JHN', 13, 34);
  assert.equal(await p.H.tryResolveTranslation('a new commandment I give unto you'), false);
  assert.equal(await p.H.tryResolveTranslation('the new creation'), false);
  assert.equal(p.w.AppState.translationId, 'eng_kjv');
  assert.equal(await p.H.tryResolveTranslation('switch to the new king james'), true);
  assert.equal(p.w.AppState.translationId, 'eng_nkjv');
  assert.equal(await p.H.tryResolveTranslation('use NKJV'), true);
});

test('stepping by verse and chapter, at the edges of chapters and books', async () => {
  const cases = [
    // position, said, expected send (null: nothing)
    [['JHN', 3, 16], 'next verse', 'JHN 3:17'],
    [['JHN', 3, 16], 'next verse next verse', 'JHN 3:17'],
    [['JHN', 3, 36], 'next verse', 'JHN 4:1'],
    [['JHN', 3, 1], 'previous verse', 'JHN 2:25'],
    [['ROM', 1, 1], 'previous verse', null],
    [['REV', 22, 21], 'next verse', null],
    [['ROM', 16, 5], 'next chapter', 'ROM 16:1'],
    [['ROM', 1, 5], 'previous chapter', 'ROM 1:1'],
    [['ROM', 8, 5], 'go back to chapter 3', 'ROM 7:1'],
    [['JHN', 3, 16], 'continue reading verse 5', 'JHN 3:17'],
    [['JHN', 3, 16], 'back', 'JHN 3:15'],
  ];
  for (const [[book, chapter, verse], said, expected] of cases) {
    const p = page();
    p.at(book, chapter, verse);
    assert.equal(await say(p, said), true, said);
    assert.deepEqual(p.sent(), expected ? [`live ${expected}`] : [], `${book} ${chapter}:${verse} + ${said}`);
  }

  const p = page();
  assert.equal(await say(p, 'next chapter'), true);
  assert.equal(p.statuses.at(-1), 'Say a scripture reference first, then try \u201cnext chapter\u201d.');
  assert.equal(await say(p, 'next verse'), true);
  assert.equal(p.statuses.at(-1), 'Say a scripture reference first, then try \u201cnext verse\u201d.');
  assert.deepEqual(p.sent(), []);
});

test('last verse and last chapter', async () => {
  const live = { translationId: 'eng_kjv', bookId: 'ROM', bookName: 'Romans', chapter: 8, verse: 1 };
  let p = page({ state: { livePayload: live } });
  p.at('ROM', 8, 1);
  await say(p, 'last verse');
  assert.deepEqual(p.sent(), ['live ROM 8:39']);
  assert.ok(p.calls.some(([k, , b, c]) => k === 'get-chapter' && b === 'ROM' && c === 8));

  p = page();
  await say(p, 'the last chapter of Revelation');
  assert.deepEqual(p.sent(), ['live REV 22:1']);

  p = page();
  await say(p, 'last chapter last verse of first john'); // number words are not converted: John
  assert.deepEqual(p.sent(), ['live JHN 21:10']);

  // a chapter that cannot be read gives verse 1
  p = page();
  p.w.api.getChapter = async () => {
    throw new Error('database is locked');
  };
  p.at('ROM', 9, 4);
  await say(p, 'last verse');
  assert.deepEqual(p.sent(), ['live ROM 9:1']);
});

test('contextual references and the output commands', async () => {
  const live = { translationId: 'eng_kjv', bookId: 'JHN', bookName: 'John', chapter: 3, verse: 1 };
  let p = page({ state: { livePayload: live } });
  await say(p, '3 16');
  assert.deepEqual(p.sent(), ['live JHN 3:16']);
  await say(p, 'verse 20');
  assert.deepEqual(p.sent().at(-1), 'live JHN 3:20');

  p = page();
  assert.equal(await say(p, '16'), false);
  assert.equal(p.statuses.at(-1), 'Open a passage first, or include the book (e.g. \u201cJohn chapter 3 verse 16\u201d).');

  // the newest "Scripture" log entry is a context too
  p = page();
  p.H.addAudioRecognitionEntry('Scripture', 'Romans 8:1', { bookId: 'ROM', chapter: 8, verse: 1 });
  await say(p, 'chapter 4', { previewOnly: true, agent: 'SA' });
  assert.deepEqual(p.sent(), ['preview ROM 4:1']);

  p = page();
  assert.equal(await say(p, 'it is clear that'), false);
  assert.equal(await say(p, 'nuclear'), false);
  assert.equal(await say(p, 'Clear the screen.'), true);
  assert.deepEqual(p.calls.filter(([k]) => k.startsWith('clear')).map(([k]) => k), ['clear-screen', 'clear-output']);
  assert.equal(p.statuses.at(-1), 'Voice: cleared output');

  assert.equal(await say(p, 'go live'), true);
  assert.equal(p.statuses.at(-1), 'Nothing in preview to send live.');
  p.w.AppState.previewPayload = live;
  assert.equal(await say(p, 'take live'), true);
  assert.ok(p.calls.some(([k]) => k === 'take-live'));
  assert.equal(p.log[0].text, 'Sent preview to live');

  p.w.AppState.goStraightToLive = true;
  assert.equal(await say(p, 'preview mode'), true);
  assert.equal(p.w.AppState.goStraightToLive, false);
  assert.equal(p.statuses.at(-1), 'Voice: preview mode \u2014 press Enter to go live.');

  p.w.AppState.audioReadScriptureEnabled = false;
  assert.equal(await say(p, 'clear'), false);
});

test('a final transcript: in-book cue, switch, commands, then search', async () => {
  const p = page();
  p.at('JHN', 3, 1);
  const searches = [];
  p.H.runVoiceTopicSearch = async (q) => searches.push(q);
  assert.equal(await p.H.handleFinalTranscript('verse sixteen', { chapter: null, verse: 16 }), true);
  assert.deepEqual(p.sent(), ['preview JHN 3:16']); // go-live mode off: preview only
  assert.equal(p.log.at(-1).kind, 'Heard');
  assert.equal(await p.H.handleFinalTranscript('show me verses about forgiveness', null), true);
  assert.deepEqual(searches, ['forgiveness']);
  p.w.AppState.audioVoiceSearchEnabled = false;
  assert.equal(await p.H.handleFinalTranscript('where is the love', null), false);
  assert.deepEqual(searches, ['forgiveness']);
});
