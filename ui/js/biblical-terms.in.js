// The biblical vocabulary, compiled for the operator page. The build writes
// js/biblical-terms.js from this file with the vocabulary document (the one
// the scripture engine embeds) in place of the marker below, so the page and
// the engine always read the same book names, fixes and voice phrases.
(function () {
  'use strict';

  const DOCUMENT = /*BIBLICAL_TERMS_DOCUMENT*/null;

  const NEVER = /(?!)/;

  function escapeRegExp(text) {
    return String(text).replace(/[.*+?^${}()|[\]\\/-]/g, '\\$&');
  }

  function list(value) {
    return Array.isArray(value) ? value.filter((v) => typeof v === 'string') : [];
  }

  function pairs(value) {
    return Array.isArray(value)
      ? value.filter((p) => Array.isArray(p) && typeof p[0] === 'string' && typeof p[1] === 'string').map((p) => [p[0], p[1]])
      : [];
  }

  // Alternation of escaped entries as whole words; an empty list never matches.
  function wholeWords(entries, flags) {
    const items = list(entries).filter((e) => e.length > 0);
    if (items.length === 0) return NEVER;
    return new RegExp('\\b(?:' + items.map(escapeRegExp).join('|') + ')\\b', flags || 'i');
  }

  function wholeText(entries) {
    const items = list(entries).filter((e) => e.length > 0);
    if (items.length === 0) return NEVER;
    return new RegExp('^(?:' + items.map(escapeRegExp).join('|') + ')$', 'i');
  }

  // Fragments are regular expressions already (u+m+, e+r+m?).
  function wholeFragments(fragments) {
    const items = list(fragments).filter((e) => e.length > 0);
    if (items.length === 0) return NEVER;
    return new RegExp('\\b(?:' + items.join('|') + ')\\b', 'i');
  }

  function compileRegex(source) {
    try {
      return new RegExp(source, 'i');
    } catch (err) {
      console.error('biblical-terms: skipping pattern', source, err && err.message);
      return null;
    }
  }

  // Words a speaker puts around a command without changing it ("okay, go to
  // the next verse, please").
  const COURTESY_LEAD = /^(?:(?:please|okay|ok|now|so|and|then|alright|all right|right|let's|lets|let us|(?:can|could|would|will|shall) (?:you|we|us))\s+)+/;
  const COURTESY_TRAIL = /(?:\s+(?:please|now|thanks|thank you))+$/;

  // A transcript as the voice commands read it: lower case, punctuation as
  // blanks (apostrophes and the colon of "3:16" stay), the courtesy around
  // it taken off. A command is this text, or stands at its start.
  function commandBody(text) {
    const t = (text === undefined || text === null ? '' : String(text))
      .toLowerCase()
      .replace(/\u2019/g, "'")
      .replace(/[^\p{L}\p{N}':\s]+/gu, ' ')
      .replace(/\s+/g, ' ')
      .trim();
    return t.replace(COURTESY_LEAD, '').replace(COURTESY_TRAIL, '').trim();
  }

  const doc = DOCUMENT && typeof DOCUMENT === 'object' ? DOCUMENT : {};
  const books = doc.books || {};
  const translations = doc.translations || {};
  const commands = doc.voiceCommands || {};
  const stt = doc.stt || {};
  const vocabulary = doc.biblicalVocabulary || {};

  const phraseLists = {};
  for (const key of Object.keys(commands)) {
    if (key !== 'helpSections') phraseLists[key] = list(commands[key]);
  }
  const next = list(commands.navigationNext);
  const previous = list(commands.navigationPrevious);
  const repeatable = []
    .concat(list(commands.navigationVerseNext), list(commands.navigationVersePrevious),
      list(commands.navigationChapterNext), list(commands.navigationChapterPrevious), next, previous)
    .filter((p, i, all) => p.length > 0 && all.indexOf(p) === i)
    .sort((a, b) => b.length - a.length);

  window.BiblicalTerms = {
    document: doc,
    version: doc.version,
    canonicalBooks: list(books.canonical),
    spokenBookTokens: list(books.spokenTokens),
    scriptureCueTokens: list(books.scriptureCueTokens),
    bookHomophones: Object.assign({}, books.homophones || {}),
    asrBookFixes: pairs(books.phraseFixes),
    bookPrefixAliases: pairs(books.prefixPatterns)
      .map(([source, replacement]) => [compileRegex(source), replacement])
      .filter(([re]) => re !== null),
    translationAliases: JSON.parse(JSON.stringify(translations.aliases || {})),
    translationAbbreviations: list(translations.abbreviations),
    translationSpokenNames: list(translations.spokenNames),
    translationAbbrevRe: wholeWords(translations.abbreviations),
    translationNameRe: wholeWords(translations.spokenNames),
    referenceMarkers: list((doc.reference || {}).markers),
    voiceCommands: commands,
    voiceCommandHelp: JSON.parse(JSON.stringify(Array.isArray(commands.helpSections) ? commands.helpSections : [])),
    voiceCommandPhrases: Object.assign({}, phraseLists, { repeatableNavPhrases: repeatable }),
    patterns: {
      searchCue: wholeWords(commands.search),
      filler: wholeFragments(stt.fillerPatterns),
      navigationNextWord: wholeWords(next),
      navigationPreviousWord: wholeWords(previous),
      navigationExactNext: wholeText(next),
      navigationExactPrevious: wholeText(previous),
      hallucination: wholeText(stt.hallucinationPhrases),
      fillerWord: wholeWords(stt.fillerWords),
    },
    vocabulary: {
      promptTerms: list(vocabulary.promptTerms),
      names: list(vocabulary.names),
      places: list(vocabulary.places),
      terms: list(vocabulary.terms),
    },
    escapeRegExp,
    commandBody,
  };
})();
