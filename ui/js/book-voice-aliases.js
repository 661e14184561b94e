// Spoken reference text to the form "book words, chapter, verse" and spoken
// book names to the books of the open translation. Speech recognition hears
// "jon three sixteen", "efficient 2 8" or "s one with one"; these helpers
// repair such text with the vocabulary before any book is looked up.
(function () {
  'use strict';

  function terms() {
    return window.BiblicalTerms || {};
  }

  function asText(value) {
    return value === undefined || value === null ? '' : String(value);
  }

  function collapse(text) {
    return asText(text).replace(/\s+/g, ' ').trim();
  }

  // The vocabulary script's escaper, so every phrase pattern is built alike.
  function escapeRegExp(text) {
    return terms().escapeRegExp(asText(text));
  }

  const CLIPPED_GENESIS = /^s\s+(?:one|1)\s+(?:with\s+(?:some\s+)?)?(?:one|1)\b/;

  // "s one with one" is how "Genesis 1:1" often comes back when the start of
  // the word is clipped.
  function repairClippedScriptureCue(text) {
    let t = asText(text).trim().toLowerCase();
    t = t.replace(CLIPPED_GENESIS, 'genesis 1 1');
    t = t.replace(/\bwith some one\b/g, '1').replace(/\bwith one\b/g, '1');
    return collapse(t);
  }

  function stripReferenceMarkers(text) {
    let t = asText(text);
    t = t.replace(/(\d+)\s+(?:as|and|at)\s+(?=\d)/g, '$1 ');
    t = t.replace(/\b(?:ch|chapter|v|verse|verses|vs)\b(?:\.(?=[a-z0-9]))?/g, ' ');
    t = t.replace(/,/g, ' ');
    t = t.replace(/\s*:\s*/g, ' ');
    return collapse(t);
  }

  function applyAsrBookFixes(text) {
    let t = asText(text);
    for (const [from, to] of terms().asrBookFixes || []) {
      const source = asText(from).trim();
      if (!source) continue;
      t = t.replace(new RegExp('\\b' + escapeRegExp(source) + '\\b', 'g'), asText(to).trim());
    }
    return t;
  }

  function applyHomophoneAliases(text) {
    const map = terms().bookHomophones || {};
    return asText(text)
      .split(/\s+/)
      .filter((token) => token.length > 0)
      .map((token) => {
        const key = token.toLowerCase().replace(/[^a-z0-9]/g, '');
        return Object.prototype.hasOwnProperty.call(map, key) && typeof map[key] === 'string' ? map[key] : token;
      })
      .join(' ');
  }

  function applyBookPrefixAliases(text) {
    let t = asText(text);
    for (const [re, replacement] of terms().bookPrefixAliases || []) {
      if (re instanceof RegExp) t = t.replace(re, asText(replacement));
    }
    return t;
  }

  function normalizeScriptureReferenceText(text, wordsToNumbers) {
    let t = asText(text).trim().toLowerCase();
    if (!t) return '';
    t = repairClippedScriptureCue(t);
    t = stripReferenceMarkers(t);
    if (typeof wordsToNumbers === 'function') t = asText(wordsToNumbers(t));
    t = applyAsrBookFixes(t);
    t = applyHomophoneAliases(t);
    t = applyBookPrefixAliases(t);
    return collapse(t);
  }

  function nameKey(value) {
    return asText(value).trim().toLowerCase().replace(/\./g, '');
  }

  function scoreBookNameMatch(query, bookName) {
    const q = nameKey(query);
    const n = nameKey(bookName);
    if (!q || !n) return null;
    let tier;
    if (q === n) tier = 0;
    else if (n.startsWith(q)) tier = 1;
    else if (q.startsWith(n)) tier = 2;
    else if (q.length >= 4 && n.includes(q)) tier = 3;
    else return null;
    return { tier, nameLength: n.length };
  }

  function bookName(book) {
    return book ? asText(book.commonName || book.name) : '';
  }

  function findBestBookBySpokenName(query, books) {
    let best = null;
    let bestScore = null;
    for (const book of Array.isArray(books) ? books : []) {
      if (!book) continue;
      const score = scoreBookNameMatch(query, bookName(book));
      if (!score) continue;
      if (!bestScore || score.tier < bestScore.tier ||
          (score.tier === bestScore.tier && score.nameLength > bestScore.nameLength)) {
        best = book;
        bestScore = score;
      }
    }
    return best;
  }

  const LEADING_WORDS = /^(?:[123]\s+)?[a-z][a-z0-9]+(?:\s+[a-z][a-z0-9]+)*/;

  // The book that begins a normalised reference, and the text after it.
  function findBookPrefixInReference(text, books, findBookFn) {
    const t = asText(text).trim();
    const lowerText = t.toLowerCase();
    if (!lowerText) return null;
    const sorted = (Array.isArray(books) ? books.filter(Boolean) : [])
      .map((book, index) => ({ book, index, name: asText(book.commonName).toLowerCase() }))
      .filter((entry) => entry.name.length > 0)
      .sort((a, b) => b.name.length - a.name.length || a.index - b.index);
    for (const { book, name } of sorted) {
      if (lowerText === name || lowerText.startsWith(name + ' ')) {
        return { book, rest: t.slice(name.length).trim() };
      }
    }
    if (typeof findBookFn !== 'function') return null;
    const run = lowerText.match(LEADING_WORDS);
    if (!run) return null;
    const book = findBookFn(run[0]);
    return book ? { book, rest: t.slice(run[0].length).trim() } : null;
  }

  // A number said alone, or the first of a range ("sixteen", "3 to 5"); null
  // for anything more ("seven next month").
  function numberSaid(text, wordsToNumbers, range) {
    const converted = typeof wordsToNumbers === 'function' ? asText(wordsToNumbers(asText(text))) : asText(text);
    const m = converted.trim().match(range ? /^(\d+)(?:\s+(?:to|through|thru|and)\s+\d+)?$/ : /^(\d+)$/);
    return m ? parseInt(m[1], 10) : null;
  }

  function leadInPattern() {
    const prefixes = ((terms().voiceCommandPhrases || {}).contextualPrefixes || [])
      .filter((p) => typeof p === 'string' && p.length > 0)
      .map(escapeRegExp);
    return prefixes.length ? '(?:(?:' + prefixes.join('|') + ')\\s+)?' : '';
  }

  // "chapter 3 verse 16", "verse 6", "3 16", "16": a reference relative to the
  // passage on screen, said as the whole utterance. Answers {book, chapter,
  // verse, keepChapter} or null.
  function parseContextualScriptureCommand(text, options) {
    const opts = options || {};
    const raw = terms().commandBody(text);
    if (!raw) return null;
    const normalised = normalizeScriptureReferenceText(raw, opts.wordsToNumbers);
    const prefix = findBookPrefixInReference(normalised, opts.books, opts.findBookByName);
    const book = prefix ? prefix.book : null;
    const lead = leadInPattern();

    const chapterForm = raw.match(new RegExp('^' + lead + 'chapter\\s+(.+?)(?:(?:\\s*:\\s*|\\s+(?:and\\s+)?verses?\\s+)(.+))?$'));
    if (chapterForm) {
      const chapter = numberSaid(chapterForm[1], opts.wordsToNumbers, false);
      if (chapter === null) return null;
      const verse = chapterForm[2] !== undefined ? numberSaid(chapterForm[2], opts.wordsToNumbers, true) : 1;
      if (verse === null) return null;
      return { book, chapter, verse, keepChapter: false };
    }
    const verseForm = raw.match(new RegExp('^' + lead + 'verses?\\s+(.+)$'));
    if (verseForm) {
      const verse = numberSaid(verseForm[1], opts.wordsToNumbers, true);
      if (verse === null) return null;
      return { book, chapter: null, verse, keepChapter: true };
    }
    const pair = normalised.match(/^(\d+)[:\s](\d+)$/);
    if (pair && parseInt(pair[1], 10) > 0 && parseInt(pair[2], 10) > 0) {
      return { book, chapter: parseInt(pair[1], 10), verse: parseInt(pair[2], 10), keepChapter: false };
    }
    if (!/\bchapter\b/.test(raw) && !book) {
      const single = normalised.match(/^(\d+)$/);
      if (single && parseInt(single[1], 10) > 0) {
        return { book: null, chapter: null, verse: parseInt(single[1], 10), keepChapter: true };
      }
    }
    return null;
  }

  // The command against the passage on screen: {book, chapter, verse} or null.
  function resolveContextualScripture(partial, context) {
    if (!partial) return null;
    const ctx = context || {};
    const book = partial.book || ctx.book || null;
    if (!book) return null;
    let chapter = partial.chapter;
    if (partial.keepChapter) {
      chapter = ctx.chapter;
      if (!(Number(chapter) >= 1)) return null;
    }
    if (!(Number(chapter) >= 1)) return null;
    const verse = Number(partial.verse) >= 1 ? Number(partial.verse) : 1;
    return { book, chapter: Number(chapter), verse };
  }

  window.BookVoiceAliases = {
    normalizeScriptureReferenceText,
    repairClippedScriptureCue,
    stripReferenceMarkers,
    applyAsrBookFixes,
    applyHomophoneAliases,
    applyBookPrefixAliases,
    scoreBookNameMatch,
    findBestBookBySpokenName,
    findBookPrefixInReference,
    parseContextualScriptureCommand,
    resolveContextualScripture,
  };
})();
