// What a final transcript asks of the operator page: clean-up of spoken text
// and the phrase matchers for stepping, clearing and going live. The phrases
// come from the vocabulary (js/biblical-terms).
(function () {
  'use strict';

  function terms() {
    return window.BiblicalTerms || {};
  }

  function patterns() {
    return terms().patterns || {};
  }

  function phrases(key) {
    const list = (terms().voiceCommandPhrases || {})[key];
    return Array.isArray(list) ? list.filter((p) => typeof p === 'string' && p.length > 0) : [];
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

  function test(re, text) {
    return re instanceof RegExp && re.test(text);
  }

  function collapseRepetitiveCommand(text) {
    const t = collapse(text);
    for (const phrase of phrases('repeatableNavPhrases')) {
      const p = escapeRegExp(phrase).replace(/ /g, '\\s+');
      if (new RegExp('^(?:' + p + ')(?:\\s+(?:' + p + '))+$', 'i').test(t)) return phrase;
    }
    return t;
  }

  function cleanTranscriptText(text) {
    let t = asText(text);
    const filler = patterns().filler;
    if (filler instanceof RegExp) t = t.replace(filler, ' ');
    t = t.replace(/\s+([,.;:!?])/g, '$1');
    t = collapse(t);
    t = t.replace(/^[\s\p{P}]+/u, '').replace(/[\s\p{P}]+$/u, '');
    return collapseRepetitiveCommand(collapse(t));
  }

  function equalsEntry(text, key) {
    const t = collapse(text).toLowerCase();
    return t.length > 0 && phrases(key).some((p) => p.toLowerCase() === t);
  }

  // Words that may stand around a clear phrase in a command ("please clear the
  // screen now"). Anything else means the phrase is part of a sentence ("it is
  // clear that ...") and must not blank the projector.
  const CLEAR_COMPANIONS = new Set([
    'please', 'now', 'the', 'screen', 'screens', 'output', 'outputs', 'projector', 'projection', 'display',
    'displays', 'everything', 'all', 'it', 'up', 'off', 'can', 'could', 'would', 'you', 'go', 'ahead',
    'and', 'okay', 'ok', 'thanks', 'thank', 'let', 'lets', "let's", 'us', 'just', 'right',
  ]);

  function looksLikeClearCommand(text) {
    const t = collapse(text).toLowerCase();
    if (!t) return false;
    if (equalsEntry(t, 'clear')) return true;
    for (const entry of phrases('clear')) {
      const re = new RegExp('(^|\\s)' + escapeRegExp(entry.toLowerCase()).replace(/ /g, '\\s+') + '(?=\\s|$)');
      const m = t.match(re);
      if (!m) continue;
      const rest = (t.slice(0, m.index) + ' ' + t.slice(m.index + m[0].length)).trim();
      const words = rest.split(/\s+/).filter((w) => w.length > 0).map((w) => w.replace(/[^\p{L}\p{N}']/gu, ''));
      if (words.every((w) => w === '' || CLEAR_COMPANIONS.has(w))) return true;
    }
    return false;
  }

  function looksLikeOutputLiveCommand(text) {
    return equalsEntry(text, 'outputLive');
  }

  function looksLikeOutputPreviewCommand(text) {
    return equalsEntry(text, 'outputPreview');
  }

  function matchNavigationIntent(text) {
    const t = collapse(text).toLowerCase();
    if (!t) return null;
    const p = patterns();
    const hasNext = test(p.navigationNextWord, t);
    const hasPrevious = test(p.navigationPreviousWord, t);
    const verseWord = /\bverses?\b/.test(t);
    const chapterWord = /\bchapters?\b/.test(t);
    if (equalsEntry(t, 'navigationVerseNext') || (hasNext && verseWord)) return { direction: 1, unit: 'verse' };
    if (equalsEntry(t, 'navigationVersePrevious') || (hasPrevious && verseWord)) return { direction: -1, unit: 'verse' };
    if (equalsEntry(t, 'navigationChapterNext') || (hasNext && chapterWord)) return { direction: 1, unit: 'chapter' };
    if (equalsEntry(t, 'navigationChapterPrevious') || (hasPrevious && chapterWord)) return { direction: -1, unit: 'chapter' };
    if (test(p.navigationExactNext, t)) return { direction: 1, unit: 'verse' };
    if (test(p.navigationExactPrevious, t)) return { direction: -1, unit: 'verse' };
    return null;
  }

  function getVoiceCommandHelp() {
    const help = terms().voiceCommandHelp;
    return Array.isArray(help) ? help : [];
  }

  window.VoiceIntent = {
    cleanTranscriptText,
    collapseRepetitiveCommand,
    matchNavigationIntent,
    looksLikeClearCommand,
    looksLikeOutputLiveCommand,
    looksLikeOutputPreviewCommand,
    getVoiceCommandHelp,
  };
})();
