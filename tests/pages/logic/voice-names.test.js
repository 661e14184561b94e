'use strict';
// Spoken book and translation names: number words, the clean-up of spoken
// reference text, book scoring and the translation cascade, on the real
// vocabulary that the build writes into js/biblical-terms.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const { loadScripts } = require('../harness/load-scripts');
const paths = require('../harness/paths');

const SCRIPTS = [paths.generatedScript('biblical-terms.js'), 'translation-resolver.js', 'book-voice-aliases.js',
  'voice-intent.js', 'home.js'];

function page(appState = {}) {
  const w = loadScripts(SCRIPTS);
  w.AppState = appState;
  return w;
}

// The names as a downloaded or built-in database gives them.
const BOOKS = [
  ['GEN', 'Genesis', 50], ['RUT', 'Ruth', 4], ['PSA', 'Psalms', 150], ['SNG', 'Song of Solomon', 8],
  ['JHN', 'John', 21], ['ROM', 'Romans', 16], ['EPH', 'Ephesians', 6], ['PHP', 'Philippians', 4],
  ['1TH', '1 Thessalonians', 5], ['2TH', '2 Thessalonians', 3], ['PHM', 'Philemon', 1], ['1JN', '1 John', 5],
  ['2JN', '2 John', 1], ['JUD', 'Jude', 1], ['REV', 'Revelation', 22],
].map(([id, commonName, numberOfChapters]) => ({ id, commonName, numberOfChapters }));

const T = (id, englishName, shortName, extra = {}) => Object.assign({ id, englishName, shortName }, extra);
const KJV = T('eng_kjv', 'King James Version', 'KJV');
const NKJV = T('eng_nkjv', 'New King James Version', 'NKJV');
const WEB = T('eng_web', 'World English Bible', 'WEB');
const NLT = T('eng_nlt', 'New Living Translation', 'NLT');
const AMP = T('eng_amp2015', 'Amplified Bible (2015)', 'AMP', { fileName: 'eng_amp2015.sqlite3' });

test('the page vocabulary holds exactly what the engine file holds', () => {
  const doc = JSON.parse(fs.readFileSync(path.join(paths.sourceDir, 'libs', 'scripture', 'biblical-terms.json'), 'utf8'));
  const w = page();
  const B = w.BiblicalTerms;
  assert.deepEqual(JSON.parse(JSON.stringify(B.document)), doc);
  assert.equal(Object.keys(B.bookHomophones).length, Object.keys(doc.books.homophones).length);
  assert.equal(B.asrBookFixes.length, doc.books.phraseFixes.length);
  assert.equal(B.bookPrefixAliases.length, doc.books.prefixPatterns.length);
  assert.equal(Object.keys(B.translationAliases).length, Object.keys(doc.translations.aliases).length);
  assert.equal(B.translationAbbreviations.length, doc.translations.abbreviations.length);
  assert.equal(B.voiceCommandHelp.length, doc.voiceCommands.helpSections.length);
  // the counts the operator's voice features were designed around
  assert.deepEqual([114, 62, 51, 11, 14, 10, 5], [Object.keys(doc.books.homophones).length, doc.books.phraseFixes.length,
    doc.books.prefixPatterns.length, Object.keys(doc.translations.aliases).length, doc.translations.abbreviations.length,
    doc.translations.spokenNames.length, doc.voiceCommands.helpSections.length]);
  // whole words, any case; an empty list never matches
  assert.ok(B.translationAbbrevRe.test('switch to NKJV please'));
  assert.ok(!B.translationAbbrevRe.test('nkjvx'));
  assert.ok(B.patterns.searchCue.test('What does the Bible say about grace'));
});

test('wordsToNumbers', () => {
  const w = page();
  const cases = [
    ['three sixteen', '3 16'],
    ['twenty one', '21'],
    ['one hundred nineteen', '119'],
    ['one hundred twenty one', '120 1'],
    ['zero five', '5'],
    ['first john three sixteen', '1 john 3 16'],
    ['I have one question', 'I have 1 question'],
    ['one, two', '1 2'],
    ['twenty-one', 'twenty-one'],
    ['hundred', '100'],
    ['psalm one hundred', 'psalm 100'],
    ['ninety nine', '99'],
    ['twenty twenty', '20 20'],
    ['', ''],
    ['constructor toString', 'constructor toString'],
  ];
  for (const [input, output] of cases) assert.equal(w.Home.wordsToNumbers(input), output, input);
});

test('normalizeSpokenReference', () => {
  const w = page();
  const cases = [
    ['John chapter three verse sixteen', 'john 3 16'],
    ['john 3:16', 'john 3 16'],
    ['Jon three sixteen', 'john 3 16'],
    ['John chapter 3 verse 16', 'john 3 16'],
    ['philippines four thirteen', 'philippians 4 13'],
    ['efficient 2 8', 'ephesians 2 8'],
    ['song of solomon 2 4', 'song of solomon 2 4'],
    ['s one with one', 'genesis 1 1'],
    ['S 1 with some 1', 'genesis 1 1'],
    ['the message of jon', 'the message of john'],
    ['romans 8 and 28', 'romans 8 28'],
    ['romans 8 at 28', 'romans 8 28'],
    ['john v.16', 'john 16'],
    ['acts 2, verses 38', 'acts 2 38'],
    ['psalm 23', 'psalms 23'],
    ['first corinthians thirteen four', '1 corinthians 13 4'],
    ['revelations 22 21', 'revelation 22 21'],
    ['  ', ''],
    ['chapters 3', 'chapters 3'],
  ];
  for (const [input, output] of cases) assert.equal(w.Home.normalizeSpokenReference(input), output, input);
});

test('book scoring tiers and the best book', () => {
  const w = page({ books: BOOKS });
  const A = w.BookVoiceAliases;
  assert.deepEqual({ ...A.scoreBookNameMatch('John', 'john') }, { tier: 0, nameLength: 4 });
  assert.deepEqual({ ...A.scoreBookNameMatch('phil', 'Philippians') }, { tier: 1, nameLength: 11 });
  assert.deepEqual({ ...A.scoreBookNameMatch('john 3 16', 'John') }, { tier: 2, nameLength: 4 });
  assert.deepEqual({ ...A.scoreBookNameMatch('salonians', '1 Thessalonians') }, { tier: 3, nameLength: 15 });
  assert.equal(A.scoreBookNameMatch('lon', '1 Thessalonians'), null); // tier 3 needs 4 characters
  assert.equal(A.scoreBookNameMatch('', 'John'), null);
  assert.equal(A.scoreBookNameMatch('1. john', '1 John').tier, 0); // dots do not count

  const best = (q) => (w.Home.findBestBookByName(q) || {}).id || null;
  const cases = [
    ['john', 'JHN'], ['phil', 'PHP'], ['1', '1TH'], ['ruth', 'RUT'], ['john 3 16', 'JHN'], ['1 john', '1JN'],
    ['song', 'SNG'], ['xyz', null], ['', null],
  ];
  for (const [q, id] of cases) assert.equal(best(q), id, q);
  assert.equal(w.Home.resolveBook('ROM', 'John').id, 'ROM');
  assert.equal(w.Home.resolveBook('XXX', 'John').id, 'JHN');
  assert.equal(w.Home.resolveBook(null, null), null);
});

test('book at the start of a reference', () => {
  const w = page({ books: BOOKS });
  const A = w.BookVoiceAliases;
  const find = (text, fn) => {
    const hit = A.findBookPrefixInReference(text, BOOKS, fn);
    return hit ? [hit.book.id, hit.rest] : null;
  };
  assert.deepEqual(find('1 john 3 16'), ['1JN', '3 16']); // longest name first, not "John"
  assert.deepEqual(find('song of solomon 2 4'), ['SNG', '2 4']);
  assert.deepEqual(find('john'), ['JHN', '']);
  assert.equal(find('johnny 3 16'), null);
  assert.deepEqual(find('philip 4 13', w.Home.findBestBookByName), ['PHP', '4 13']);
  assert.equal(find('3 16', w.Home.findBestBookByName), null);
});

test('translation query from speech and switch detection', () => {
  const w = page();
  const R = w.TranslationResolver;
  const queries = [
    ['switch to NKJV', 'nkjv'],
    ['King James verse', 'king james'],
    ['please switch to the new king james version', 'new king james'],
    ['can you change to the english standard version please', 'english standard version'],
    ['show the world english bible', 'world english'],
    ['bible version to amplified', 'amplified'],
    ['go to the message', 'message'],
    ['use esv thanks', 'esv'],
    ['switch', 'switch'],
    ['switch the bible to the king james', 'king james'],
  ];
  for (const [spoken, query] of queries) assert.equal(R.extractTranslationQueryFromSpeech(spoken), query, spoken);

  // A request names a translation, whole, once its switch words are off.
  const switches = [
    ['switch to NKJV', true], ['use King James', true], ['change to NIV', true], ['go to the new king james', true],
    ['the new king james please', true], ['kjv', true], ['Switch to the King James Version.', true],
    ['Use the New International Version', true], ['NIV.', true], ['show the message', true],
    ['Switch the Bible to KJV.', true], ['Can we use the ESV?', true],
    ['which translation is this', false], ['read it from the bible to us', false], ['a new commandment I give you', false],
    ['love your neighbour', false], ['', false], ['switch', false],
    ['The King James translators loved this word.', false], ['The World English Bible renders it love.', false],
    ['English.', false], ['Bible.', false], ['Standard.', false], ['Version.', false], ['New.', false],
    ['I grew up on the King James Version', false], ['use your imagination', false], ['go to chapter 5', false],
  ];
  for (const [spoken, expected] of switches) assert.equal(R.looksLikeTranslationSwitch(spoken), expected, spoken);
});

test('King James wishes', () => {
  const w = page();
  const R = w.TranslationResolver;
  const cases = [
    // query, new, classic
    ['new king james', true, false], ['NKJV', true, false], ['newkingjames', true, false],
    ['a new commandment', true, false], ['kjv', false, true], ['King James', false, true],
    ['king james version', false, true], ['the king james bible', false, true], ['renewal', false, false],
  ];
  for (const [q, wantsNew, wantsClassic] of cases) {
    assert.equal(R.wantsNewKingJames(q), wantsNew, q);
    assert.equal(R.wantsClassicKingJames(q), wantsClassic, q);
  }
  assert.equal(R.translationAcronym(NKJV), 'nkjv');
  assert.equal(R.translationAcronym(AMP), 'ab');
  assert.deepEqual([...R.translationSearchFields(AMP)], ['Amplified Bible (2015)', 'AMP', 'eng_amp2015', 'eng_amp2015.sqlite3',
    'amp2015', 'amp', 'eng_amp2015', 'eng_amp', 'ab']);
});

test('translation cascade', () => {
  const w = page();
  const R = w.TranslationResolver;
  const resolve = (q, list) => (R.resolveTranslationFromList(q, list) || {}).id || null;
  const cases = [
    ['kjv', [KJV, WEB], 'eng_kjv'],
    ['King James Version', [WEB, KJV], 'eng_kjv'],
    ['new king james', [KJV, NKJV], 'eng_nkjv'],
    ['new king james', [KJV, WEB], null], // asked for the New King James, which is not installed
    ['world english', [KJV, WEB], 'eng_web'],
    ['web', [KJV, WEB], 'eng_web'],
    ['World English Bible', [KJV, WEB], 'eng_web'],
    ['the world english bible translation please', [KJV, WEB], null], // a sentence is no name
    ['web2', [KJV, WEB], null],
    ['amplified', [KJV, AMP], 'eng_amp2015'],
    ['amp', [KJV, AMP], 'eng_amp2015'],
    ['new living translation', [KJV, NKJV], null], // not installed: no other "New ..." stands in
    ['new living translation', [KJV, NKJV, NLT], 'eng_nlt'],
    ['new international', [KJV, NKJV, NLT], null],
    ['a new commandment', [KJV, NKJV], null],
    ['king james translators', [KJV, NKJV], null],
    ['english', [KJV, WEB], null], // one word of a name is no name
    ['bible', [KJV, WEB], null],
    ['standard', [KJV, WEB], null],
    ['niv', [KJV, WEB], null],
    ['', [KJV], null],
    ['kjv', null, null],
  ];
  for (const [q, list, id] of cases) assert.equal(resolve(q, list), id, `${q} in ${(list || []).map((t) => t.id)}`);
  const named = [
    ['new international version', 'New International Version'], ['NIV', 'New International Version'],
    ['the message', 'The Message'], ['new living', 'New Living Translation'], ['hcsb', 'HCSB'],
    ['kjv', 'King James Version'], ['world english', null], ['english', null],
  ];
  for (const [q, name] of named) assert.equal(R.knownTranslationName(q), name, q);
  assert.equal(R.canResolveTranslation('switch to the world english bible', [KJV, WEB]), true);
  assert.equal(R.canResolveTranslation('love your enemies', [KJV, WEB]), false);
  assert.equal(R.translationAbbreviationMatches(WEB, 'web'), true);
  assert.equal(R.translationAbbreviationMatches(WEB, 'english'), true);
  assert.equal(R.translationAbbreviationMatches(WEB, 'eng'), false); // short queries must match a field whole
  assert.equal(R.translationAbbreviationMatches(KJV, ''), false);
});
