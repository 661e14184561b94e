'use strict';
// Voice navigation over the Home tab's own scripture browser, on stand-in
// answers and Playwright's clock: the navigation funnel and its 1.5 s
// memory, stepping across chapter and book edges, last verse and last
// chapter, contextual references, the output commands, the translation
// switch and a whole final transcript. The recognition log (a region of its
// own) is stood in for by a list on the page.
const test = require('node:test');
const assert = require('node:assert/strict');
const { pageSuite } = require('../harness/suite');
const { NativeSide } = require('../harness/native');
const { TRANSLATIONS, BOOKS, chapterRows, openOperator, refs } = require('../fixtures/bible');
const { spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const paths = require('../harness/paths');

const scriptureCli = path.join(paths.buildDir, 'bin', 'scripture-cli');

const suite = pageSuite();

const NKJV = { id: 'eng_nkjv', englishName: 'New King James Version', shortName: 'NKJV', source: 'downloaded' };

// The page with voice reading and voice search switched on and a stand-in
// recognition log (newest first) at window.__log.
async function voicePage({ stored = {}, answers = {} } = {}) {
  const win = await openOperator(suite.browser, suite.server, { stored, answers });
  await win.page.evaluate(() => {
    AppState.audioReadScriptureEnabled = true;
    AppState.audioVoiceSearchEnabled = true;
    window.__log = [];
    window.__searches = [];
    Home.addAudioRecognitionEntry = (kind, text, meta) => window.__log.unshift({ kind, text, meta });
    Home.getAudioRecognitionEntries = () => window.__log;
    Home.runVoiceTopicSearch = async (query) => window.__searches.push(query);
  });
  const { page, native } = win;
  return Object.assign(win, {
    say: (text, options = { previewOnly: false, agent: 'SA' }) => page.evaluate(([t, o]) => Home.tryScriptureStreamCommand(t, o), [text, options]),
    status: () => page.locator('#status-bar').textContent(),
    live: () => refs(native, 'send-to-live'),
    previews: () => refs(native, 'send-to-preview'),
    log: () => page.evaluate(() => window.__log),
    // Puts the browser at a place the way the operator would (book, chapter
    // and verse fields, the chapter loaded), with nothing on screen and the
    // funnel's memory empty.
    at: (book, chapter, verse) =>
      page.evaluate(
        async ([b, c, v]) => {
          Home.clearScreen();
          Home.resetNavigationMemory();
          const entry = AppState.books.find((x) => x.id === b);
          AppState.bookSelect.setValue(b, true);
          AppState.lastBookId = b;
          AppState.lastBookName = entry.commonName;
          document.getElementById('chapter-input').value = String(c);
          document.getElementById('verse-input').value = String(v);
          await Home.loadChapterVerses(false);
          Home.syncBookQuickInput();
        },
        [book, chapter, verse]
      ),
    navigate: (bookId, chapter, verse, options = {}) =>
      page.evaluate(([b, c, v, o]) => Home.navigateToReference(AppState.books.find((x) => x.id === b), c, v, o), [bookId, chapter, verse, options]),
  });
}

test('the funnel moves the browser, logs and reports, and folds a repeat heard within 1.5 s', async () => {
  const p = await voicePage({ stored: { lastBookId: 'GEN', lastChapter: 1, lastVerse: 1 } });
  try {
    await p.navigate('JHN', 3, 16, { agent: 'SA' });
    assert.deepEqual(p.live(), ['John 3:16']);
    assert.deepEqual(p.previews(), ['John 3:16']);
    const view = await p.page.evaluate(() => ({
      quick: document.getElementById('book-quick-input').value,
      active: document.querySelector('#verse-list .verse-item.active').dataset.index,
      position: document.getElementById('position-label').textContent,
      liveText: document.getElementById('live-text').textContent,
    }));
    assert.deepEqual(view, { quick: 'John', active: '15', position: 'John 3:16', liveText: 'For God so loved the world' });
    assert.equal(await p.status(), 'Live: John 3:16');
    assert.deepEqual((await p.log())[0], { kind: 'Scripture', text: 'John 3:16', meta: { bookId: 'JHN', bookName: 'John', chapter: 3, verse: 16, agent: 'SA' } });

    // The verse on screen again: nothing, whatever the clock says.
    await p.page.clock.runFor(10000);
    await p.navigate('JHN', 3, 16);
    assert.equal(p.live().length, 1);

    // Heard twice within 1.5 s: one move, even with the screen cleared between.
    await p.navigate('JHN', 3, 17);
    await p.page.evaluate(() => Home.clearScreen());
    await p.page.clock.runFor(1499);
    await p.navigate('JHN', 3, 17);
    assert.deepEqual(p.live(), ['John 3:16', 'John 3:17']);
    await p.page.clock.runFor(2);
    await p.navigate('JHN', 3, 17);
    assert.deepEqual(p.live(), ['John 3:16', 'John 3:17', 'John 3:17']);

    // A verse past the chapter's end: the browser shows its last verse, and
    // the log and the status name that one.
    await p.navigate('JHN', 3, 50);
    assert.deepEqual(p.live().slice(-1), ['John 3:36']);
    assert.equal(await p.status(), 'Live: John 3:36');
    assert.deepEqual((await p.log())[0].meta, { bookId: 'JHN', bookName: 'John', chapter: 3, verse: 36, agent: 'NA' });

    // Preview only, and automatic projection off.
    await p.navigate('JHN', 3, 18, { previewOnly: true });
    assert.equal(await p.status(), 'Preview: John 3:18 (stream)');
    await p.page.evaluate(() => {
      AppState.aiAutoProjection = false;
    });
    await p.navigate('JHN', 3, 19);
    assert.equal(await p.status(), 'Preview: John 3:19');
    assert.deepEqual(p.previews().slice(-2), ['John 3:18', 'John 3:19']);
    assert.equal(p.live().length, 4);
  } finally {
    await p.close();
  }
});

test('stepping by verse and chapter, across the edges of chapters and books', async () => {
  const cases = [
    // place, said, what goes live (null: nothing)
    [['JHN', 3, 16], 'next verse', 'John 3:17'],
    [['JHN', 3, 16], 'next verse next verse', 'John 3:17'],
    [['JHN', 3, 36], 'next verse', 'John 4:1'],
    [['JHN', 3, 1], 'previous verse', 'John 2:25'],
    [['ROM', 1, 1], 'previous verse', null],
    [['REV', 22, 21], 'next verse', null],
    [['ROM', 16, 5], 'next chapter', 'Romans 16:1'],
    [['ROM', 1, 5], 'previous chapter', 'Romans 1:1'],
    [['ROM', 8, 5], 'go back to chapter 3', 'Romans 7:1'],
    [['JHN', 3, 16], 'continue reading verse 5', 'John 3:17'],
    [['JHN', 3, 16], 'back', 'John 3:15'],
  ];
  const p = await voicePage();
  try {
    for (const [[book, chapter, verse], said, expected] of cases) {
      await p.at(book, chapter, verse);
      const before = p.live().length;
      assert.equal(await p.say(said), true, said);
      assert.deepEqual(p.live().slice(before), expected ? [expected] : [], `${book} ${chapter}:${verse} + "${said}"`);
      if (expected) assert.equal(await p.status(), `Live: ${expected}`);
    }
    // Stepping back into the previous chapter lists that chapter.
    await p.at('JHN', 3, 1);
    await p.say('previous verse');
    assert.deepEqual(await p.page.evaluate(() => [AppState.verseCache.length, document.querySelector('#verse-list .verse-item.active').dataset.index]), [25, '24']);

    // No place at all (nothing on screen, no book, nothing heard): the hint, nothing sent.
    await p.page.evaluate(() => {
      Home.clearScreen();
      AppState.lastBookId = null;
      window.__log.length = 0;
    });
    const sent = p.live().length;
    assert.equal(await p.say('next chapter'), true);
    assert.equal(await p.status(), 'Say a scripture reference first, then try \u201cnext chapter\u201d.');
    assert.equal(await p.say('next verse'), true);
    assert.equal(await p.status(), 'Say a scripture reference first, then try \u201cnext verse\u201d.');
    assert.equal(p.live().length, sent);
  } finally {
    await p.close();
  }
});

test('last verse and last chapter, of the passage on screen or of a named book', async () => {
  const p = await voicePage();
  try {
    await p.at('ROM', 8, 1);
    await p.navigate('ROM', 8, 1);
    const reads = p.native.callsTo('get-chapter').length;
    await p.say('last verse');
    assert.deepEqual(p.live().slice(-1), ['Romans 8:39']);
    assert.ok(p.native.callsTo('get-chapter').slice(reads).some((c) => c.args[1] === 'ROM' && c.args[2] === 8));

    await p.say('the last chapter of Revelation');
    assert.deepEqual(p.live().slice(-1), ['Revelation 22:1']);
    assert.equal(await p.page.locator('#verse-list .verse-item').count(), 21);
    await p.say('last verse');
    assert.deepEqual(p.live().slice(-1), ['Revelation 22:21']);

    // Number words are not read here: "first john" names John.
    await p.say('last chapter last verse of first john');
    assert.deepEqual(p.live().slice(-1), ['John 21:31']);

    // A chapter that cannot be read gives verse 1.
    await p.at('ROM', 9, 4);
    p.native.answer('get-chapter', NativeSide.fail('database is locked'));
    await p.say('last verse');
    assert.deepEqual(p.live().slice(-1), ['Romans 9:1']);
  } finally {
    await p.close();
  }
});

test('contextual references use the passage on screen, the browser, or the newest heard reference', async () => {
  const p = await voicePage();
  try {
    await p.navigate('JHN', 3, 1);
    await p.say('3 16');
    assert.deepEqual(p.live().slice(-1), ['John 3:16']);
    await p.say('verse 20');
    assert.deepEqual(p.live().slice(-1), ['John 3:20']);
    await p.say('chapter 4');
    assert.deepEqual(p.live().slice(-1), ['John 4:1']);
    assert.equal(await p.page.locator('#verse-list .verse-item').count(), 54);

    // Nothing to refer to.
    await p.page.evaluate(() => {
      Home.clearScreen();
      AppState.lastBookId = null;
      window.__log.length = 0;
    });
    assert.equal(await p.say('16'), false);
    assert.equal(await p.status(), 'Open a passage first, or include the book (e.g. \u201cJohn chapter 3 verse 16\u201d).');

    // The newest "Scripture" entry of the recognition log.
    await p.page.evaluate(() => Home.addAudioRecognitionEntry('Scripture', 'Romans 8:1', { bookId: 'ROM', bookName: 'Romans', chapter: 8, verse: 1 }));
    await p.say('chapter 4', { previewOnly: true, agent: 'SA' });
    assert.deepEqual(p.previews().slice(-1), ['Romans 4:1']);
    assert.equal(await p.status(), 'Preview: Romans 4:1 (stream)');
  } finally {
    await p.close();
  }
});

test('output commands: clear only as a command, go live, preview mode', async () => {
  const p = await voicePage();
  try {
    await p.navigate('JHN', 3, 16);
    for (const said of ['it is clear that', 'nuclear', 'we are all clear']) assert.equal(await p.say(said), false, said);
    assert.equal(p.native.callsTo('clear-output').length, 0);
    assert.equal(await p.say('Clear the screen.'), true);
    await p.native.waitForCall('clear-output');
    assert.equal(await p.status(), 'Voice: cleared output');
    assert.deepEqual(await p.page.evaluate(() => [AppState.livePayload, AppState.previewPayload, document.getElementById('live-text').textContent]), [null, null, 'Nothing live yet']);
    assert.equal((await p.log())[0].text, 'Clear output');

    assert.equal(await p.say('go live'), true);
    assert.equal(await p.status(), 'Nothing in preview to send live.');
    await p.page.evaluate(() => Home.goToReference({ previewOnly: true }));
    const live = p.live().length;
    assert.equal(await p.say('take live'), true);
    assert.deepEqual(p.live().slice(live), ['John 3:16']);
    assert.equal((await p.log())[0].text, 'Sent preview to live');

    await p.page.locator('#go-live-toggle').check();
    assert.equal(await p.say('preview mode'), true);
    assert.deepEqual(await p.page.evaluate(() => [AppState.goStraightToLive, document.getElementById('go-live-toggle').checked]), [false, false]);
    assert.equal(await p.status(), 'Voice: preview mode \u2014 press Enter to go live.');
    assert.equal(p.native.callsTo('set-app-state').at(-1).args[0].goStraightToLive, false);

    await p.page.evaluate(() => {
      AppState.audioReadScriptureEnabled = false;
    });
    assert.equal(await p.say('clear'), false);
  } finally {
    await p.close();
  }
});

test('a voice translation switch puts the verse on screen up again in the new translation; a bare "new" switches nothing', async () => {
  const withNkjv = {
    'get-translations': () => TRANSLATIONS.concat([NKJV]),
    'get-books': ([id]) => BOOKS[id === 'eng_nkjv' ? 'eng_kjv' : id] || [],
    'get-chapter': ([id, book, chapter]) => chapterRows(id === 'eng_nkjv' ? 'eng_ylt' : id, book, chapter),
  };
  const p = await voicePage({ answers: withNkjv });
  try {
    await p.navigate('JHN', 3, 16);
    const previews = p.native.callsTo('send-to-preview').length;
    assert.equal(await p.page.evaluate(() => Home.tryResolveTranslation("switch to young's literal translation")), true);
    // Go-live mode is off: the verse comes up again in the preview only.
    await p.native.waitForCall('send-to-preview', { count: previews + 1 });
    const last = p.native.callsTo('send-to-preview').at(-1).args[0];
    assert.deepEqual([last.translationId, last.reference, last.text], ['eng_ylt', 'John 3:16', 'eng_ylt John 3:16 text']);
    assert.deepEqual(p.live(), ['John 3:16']);
    assert.equal(await p.status(), 'Voice: switched to YLT');
    const view = await p.page.evaluate(() => ({
      picker: AppState.translationSelect.getValue(),
      first: document.querySelector('#verse-list .verse-item .verse-item-body').textContent,
      list: AppState.comparisonTranslationIds,
      version: window.__log.find((e) => e.kind === 'Version'),
    }));
    assert.deepEqual(view, {
      picker: 'eng_ylt',
      first: 'eng_ylt John 3:1 text',
      list: ['eng_ylt'],
      version: { kind: 'Version', text: "Young's Literal Translation (YLT)", meta: { translationId: 'eng_ylt' } },
    });

    for (const said of ['a new commandment I give unto you', 'the new creation']) {
      assert.equal(await p.page.evaluate((t) => Home.tryResolveTranslation(t), said), false, said);
    }
    assert.equal(await p.page.evaluate(() => AppState.translationId), 'eng_ylt');
    // With go-live mode on it goes live.
    await p.page.locator('#go-live-toggle').check();
    assert.equal(await p.page.evaluate(() => Home.tryResolveTranslation('switch to the new king james')), true);
    assert.equal(await p.page.evaluate(() => AppState.translationId), 'eng_nkjv');
    await p.native.waitForCall('send-to-live', { count: 2 });
    assert.equal(p.native.callsTo('send-to-live').at(-1).args[0].translationId, 'eng_nkjv');
  } finally {
    await p.close();
  }
});

test('in comparison mode a voice switch puts the translation first among the compared ones', async () => {
  const p = await voicePage({ stored: { comparisonEnabled: true, comparisonTranslationIds: ['eng_kjv', 'eng_bbe'] } });
  try {
    assert.equal(await p.page.evaluate(() => Home.tryResolveTranslation("switch to young's literal translation")), true);
    assert.deepEqual(await p.page.evaluate(() => AppState.comparisonTranslationIds), ['eng_ylt', 'eng_kjv', 'eng_bbe']);
    const ticked = await p.page.evaluate(() =>
      Array.from(document.querySelectorAll('#comparison-version-list .comparison-version-checkbox:checked')).map((b) => b.value)
    );
    assert.deepEqual(ticked, ['eng_kjv', 'eng_bbe', 'eng_ylt']);
  } finally {
    await p.close();
  }
});

test('a final transcript: the in-book cue, then the commands, then the search', async () => {
  const p = await voicePage();
  try {
    await p.at('JHN', 3, 1);
    assert.equal(await p.page.evaluate(() => Home.handleFinalTranscript('verse sixteen', { chapter: null, verse: 16 })), true);
    // Go-live mode is off: preview only.
    assert.deepEqual(p.previews().slice(-1), ['John 3:16']);
    assert.deepEqual(p.live(), []);
    assert.equal((await p.log()).at(-1).kind, 'Heard');
    assert.equal(await p.page.evaluate(() => Home.handleFinalTranscript('next verse', null)), true);
    assert.deepEqual(p.previews().slice(-1), ['John 3:17']);
    assert.equal(await p.page.evaluate(() => Home.handleFinalTranscript('show me verses about forgiveness', null)), true);
    assert.equal(await p.page.evaluate(() => Home.handleFinalTranscript('what does the bible say about grace?', null)), true);
    await p.page.evaluate(() => {
      AppState.audioVoiceSearchEnabled = false;
    });
    assert.equal(await p.page.evaluate(() => Home.handleFinalTranscript('where is the love', null)), false);
    assert.deepEqual(await p.page.evaluate(() => window.__searches), ['forgiveness', 'grace']);
  } finally {
    await p.close();
  }
});

// What the speech worker sends for each final text, from the real detector
// (scripture-cli on the built-in engine, the same steps as the live session):
// the in-book cue of speech-heard and the spots. Each text is its own
// utterance, 60 s apart, so the repeat window never hides a spot.
function speechEvents(texts) {
  const input = texts.map((text, i) => JSON.stringify({ text, final: true, t: i * 60 })).join('\n') + '\n';
  const run = spawnSync(scriptureCli, ['--compact', 'transcript'], { input, encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  return run.stdout.trim().split('\n').map((line) => JSON.parse(line));
}

// What a preacher says on a Sunday. None of it asks for anything: read by
// the whole voice road, with go-live mode on, not one may move, switch or
// clear the projector.
const SERMON = [
  'Last week we were back in chapter nine.',
  'We will pick this up in chapter seven next month.',
  'chapter seven next month',
  'The next chapter of the story is even better.',
  'Before this verse, Paul greets the church.',
  'That is the last verse I memorised as a child.',
  'In the last chapter we saw how patient he is.',
  'In verse three he tells us why.',
  'By verse ten the whole city has heard.',
  'Verse four is where it turns, and we will see why.',
  'Chapter after chapter he tells the same story.',
  'I read the whole chapter on the plane.',
  'Chapter and verse, my grandmother knew them all.',
  'Verse by verse, line by line.',
  'Next week we will look at the prodigal son.',
  'Next, let us pray.',
  'Back then, nobody had a Bible of their own.',
  'Back to what I was saying.',
  'Go back to your seats for a moment.',
  'Previous generations did not have this.',
  'These are the last days, church.',
  'God gives us a new life.',
  'It is a new season for this church.',
  'The King James translators loved this word.',
  'The World English Bible renders it love.',
  'My grandmother only read the King James.',
  'The New King James is easier to read.',
  'I grew up with the English Standard Version.',
  'Which translation do you have in front of you?',
  'English.',
  'Bible.',
  'Standard.',
  'Version.',
  'New.',
  'I have three points this morning.',
  'Number three, we must forgive.',
  'Twelve men followed him.',
  'Two thousand years ago he walked these roads.',
  'Forty days and forty nights it rained.',
  'Seven times seventy, he said.',
  'It is clear that he loves us.',
  'We are all clear on that.',
  'Clear your mind for a moment.',
  'He gave them a blank page.',
  'Go and make disciples.',
  'Use what God gave you.',
  'Change is hard for all of us.',
  'Switch off the lights in the back, please.',
  'Turn to your neighbour and say amen.',
  'Show me your faith without works.',
  'Read it again slowly at home.',
  'Continue in prayer this week.',
  'He was standing at the back of the room.',
  'Look, verse five is not easy.',
  'Let us go back to the beginning.',
  'Some of you are reading the NIV this morning.',
  'Open your Bibles with me, if you have one.',
  'John was a fisherman before he was anything else.',
  'Twenty one years I have been your pastor.',
  'I said it three times and I will say it again.',
  'Next Sunday is Easter.',
  'Let us read together.',
  'Go in peace.',
  'Back in the day we sang from hymn books.',
  'We are going back to the first chapter of our series next week.',
  'Let us continue.',
  'Then we went home.',
  'Can we be honest for a minute?',
  'We will go to chapter seven next month.',
];

// Commands that must still work, each from Romans 8:28 live: what is said,
// and what goes live (a reference; "clear"; or a translation id with the
// reference put up again in it).
const COMMANDS = [
  ['Next verse.', 'Romans 8:29'],
  ['Previous verse, please.', 'Romans 8:27'],
  ['Next chapter.', 'Romans 9:1'],
  ['Previous chapter.', 'Romans 7:1'],
  ['Go back a verse.', 'Romans 8:27'],
  ["Okay, let's go to the next verse.", 'Romans 8:29'],
  ['Next.', 'Romans 8:29'],
  ['Back.', 'Romans 8:27'],
  ['Chapter six verse four.', 'Romans 6:4'],
  ['Chapter five and verse eight.', 'Romans 5:8'],
  ['Chapter 12.', 'Romans 12:1'],
  ['Turn with me to chapter five, where Paul tells us about peace.', 'Romans 5:1'],
  ['Verse thirty one.', 'Romans 8:31'],
  ['Go to verse 20, please.', 'Romans 8:20'],
  ['Three sixteen.', 'Romans 3:16'],
  ['Sixteen.', 'Romans 8:16'],
  ['Last verse.', 'Romans 8:39'],
  ['The last chapter of Revelation.', 'Revelation 22:1'],
  ['John chapter three verse sixteen.', 'John 3:16'],
  ['Romans chapter five and verse eight.', 'Romans 5:8'],
  ['Turn with me to Revelation chapter one verse eight.', 'Revelation 1:8'],
  ['Clear the screen.', 'clear'],
  ['Blank.', 'clear'],
  ['Switch to the King James Version.', 'eng_kjv Romans 8:28'],
  ['Use King James.', 'eng_kjv Romans 8:28'],
  ['NKJV.', 'eng_nkjv Romans 8:28'],
  ['Change to the new king james, please.', 'eng_nkjv Romans 8:28'],
  ['Go to the King James.', 'eng_kjv Romans 8:28'],
  ['King James Version.', 'eng_kjv Romans 8:28'],
  ['Go to chapter four.', 'Romans 4:1'],
  ['Show verse twelve.', 'Romans 8:12'],
  ['Read verse three with me.', 'Romans 8:3'],
  ['Let us look at chapter two verse one.', 'Romans 2:1'],
  ['Move on to the next chapter.', 'Romans 9:1'],
  ['Continue reading verse five.', 'Romans 8:29'],
  ['Clear.', 'clear'],
  ['Please clear the screen now.', 'clear'],
  ['First John chapter four verse eight.', '1 John 4:8'],
  ['Revelation twenty two twenty one.', 'Revelation 22:21'],
  ['Can we go to the next verse?', 'Romans 8:29'],
  ['Switch the Bible to the King James.', 'eng_kjv Romans 8:28'],
  ['Then verse six.', 'Romans 8:6'],
];

const skipNative = fs.existsSync(scriptureCli) ? false : 'scripture-cli is not built';

test('sermon speech through the whole voice road moves nothing; the commands beside it still work', { skip: skipNative }, async () => {
  const withNkjv = {
    'get-translations': () => TRANSLATIONS.concat([NKJV]),
    'get-books': ([id]) => BOOKS[id === 'eng_nkjv' ? 'eng_kjv' : id] || [],
    'get-chapter': ([id, book, chapter]) => chapterRows(id === 'eng_nkjv' ? 'eng_ylt' : id, book, chapter),
  };
  const p = await voicePage({ stored: { translationId: 'eng_ylt', goStraightToLive: true }, answers: withNkjv });
  const said = async (heard) => {
    await p.native.emit('main', 'speech-heard', { text: heard.text, final: true, inBook: heard.inBook });
    for (const spot of heard.detections) await p.native.emit('main', 'speech-spot', spot);
    await p.page.evaluate(() => NativeSpeech.idle());
  };
  const onScreen = () => ({
    live: p.native.callsTo('send-to-live').length,
    preview: p.native.callsTo('send-to-preview').length,
    cleared: p.native.callsTo('clear-output').length,
  });
  const fromRomans828 = async () => {
    await p.page.evaluate(async () => {
      if (AppState.translationId !== 'eng_ylt') await Home.switchTranslation(AppState.translations.find((t) => t.id === 'eng_ylt'));
    });
    await p.at('ROM', 8, 28);
    await p.navigate('ROM', 8, 28);
    await p.page.evaluate(() => Home.resetNavigationMemory());
  };
  try {
    await fromRomans828();
    const before = onScreen();
    const moved = [];
    for (const heard of speechEvents(SERMON)) {
      const was = onScreen();
      await said(heard);
      const translation = await p.page.evaluate(() => AppState.translationId);
      if (JSON.stringify(onScreen()) !== JSON.stringify(was) || translation !== 'eng_ylt') {
        moved.push(heard.text);
        await fromRomans828();
      }
    }
    assert.deepEqual(moved, [], 'sermon sentences that moved the projector');
    assert.deepEqual(onScreen(), before);
    assert.deepEqual(p.live().slice(-1), ['Romans 8:28']);

    // Asked for by name, not installed: nothing switches, and the status says so.
    const [niv] = speechEvents(['Use the New International Version']);
    await said(niv);
    assert.equal(await p.status(), 'New International Version is not installed');
    assert.deepEqual(onScreen(), before);
    assert.equal(await p.page.evaluate(() => AppState.translationId), 'eng_ylt');

    const events = speechEvents(COMMANDS.map(([text]) => text));
    const missed = [];
    for (let i = 0; i < COMMANDS.length; i += 1) {
      const [text, expected] = COMMANDS[i];
      await fromRomans828();
      const was = onScreen();
      await said(events[i]);
      const now = onScreen();
      const last = p.native.callsTo('send-to-live').at(-1).args[0];
      const got = expected === 'clear'
        ? (now.cleared > was.cleared ? 'clear' : null)
        : now.live > was.live
          ? (expected.startsWith('eng_') ? `${last.translationId} ${last.reference}` : last.reference)
          : null;
      if (got !== expected) missed.push(`${text} -> ${got}`);
    }
    assert.deepEqual(missed, [], 'commands that were not recognised');
  } finally {
    await p.close();
  }
});
