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

  const NUMBER = '(?:\\d+|(?:(?:zero|one|two|three|four|five|six|seven|eight|nine|ten|eleven|twelve|thirteen|fourteen|' +
    'fifteen|sixteen|seventeen|eighteen|nineteen|twenty|thirty|forty|fifty|sixty|seventy|eighty|ninety|hundred)\\b\\s*){1,4})';
  // A verb and its links before a step or a place ("go on to the", "read the").
  const VERB_LEAD = '(?:(?:go|move|turn|read|show|skip|jump|look\\s+at)(?:\\s+(?:on|ahead))?\\s+(?:to\\s+)?(?:the\\s+)?)?';

  function alternation(keys) {
    return []
      .concat(...keys.map(phrases))
      .sort((a, b) => b.length - a.length)
      .map((p) => escapeRegExp(p.toLowerCase()).replace(/ /g, '\\s+'))
      .join('|');
  }

  // A step is said as a command: the whole utterance is a step phrase or a
  // next- or previous-word, or it is shaped "[verb] next-word [a/the/to]
  // verse|chapter [number]" ("go back a verse", "continue reading verse 5",
  // "move on to the next chapter"). A step word inside a statement ("last
  // week we were back in chapter nine", "the next chapter of the story")
  // steps nothing.
  function matchNavigationIntent(text) {
    const t = collapse(text).toLowerCase();
    if (!t) return null;
    const body = terms().commandBody(t);
    const exact = (key) => equalsEntry(t, key) || equalsEntry(body, key);
    if (exact('navigationVerseNext')) return { direction: 1, unit: 'verse' };
    if (exact('navigationVersePrevious')) return { direction: -1, unit: 'verse' };
    if (exact('navigationChapterNext')) return { direction: 1, unit: 'chapter' };
    if (exact('navigationChapterPrevious')) return { direction: -1, unit: 'chapter' };
    // A lone step word stands only by itself ("Next, please."): "let us
    // continue" is said to the people, not to the projector.
    const p = patterns();
    const alone = collapse(t.replace(/[^\p{L}\p{N}'\s]+/gu, ' ')).replace(/\s+(?:please|now)$/, '');
    if (test(p.navigationExactNext, t) || test(p.navigationExactNext, alone)) return { direction: 1, unit: 'verse' };
    if (test(p.navigationExactPrevious, t) || test(p.navigationExactPrevious, alone)) return { direction: -1, unit: 'verse' };
    const words = alternation(['navigationNext', 'navigationPrevious']);
    if (!words) return null;
    const shaped = body.match(new RegExp('^' + VERB_LEAD + '(' + words + ')(?:\\s+(?:to|a|one|the|reading|on))*\\s+(verses?|chapters?)(?:\\s+' + NUMBER + ')?$'));
    if (!shaped) return null;
    const direction = test(p.navigationExactNext, shaped[1]) ? 1 : -1;
    return { direction, unit: shaped[2].startsWith('chapter') ? 'chapter' : 'verse' };
  }

  // "last verse", "go to the last chapter of Revelation", "last chapter last
  // verse of first john": {chapter, verse, bookText} or null. Only as the
  // whole utterance; "that is the last verse I memorised" asks for nothing.
  function matchLastPosition(text) {
    const unit = '(?:the\\s+)?(?:very\\s+)?last\\s+(verse|chapter)';
    const re = new RegExp('^' + VERB_LEAD + unit + '(?:\\s+(?:and\\s+)?' + unit + ')?' +
      '(?:\\s+(?:of|in)\\s+(?:(?:this|the)\\s+(?:chapter|book)|(?:the\\s+)?(?:book\\s+of\\s+)?(.+)))?$');
    const m = terms().commandBody(text).match(re);
    if (!m) return null;
    return { chapter: m[1] === 'chapter' || m[2] === 'chapter', verse: m[1] === 'verse' || m[2] === 'verse', bookText: m[3] || '' };
  }

  function getVoiceCommandHelp() {
    const help = terms().voiceCommandHelp;
    return Array.isArray(help) ? help : [];
  }

  window.VoiceIntent = {
    cleanTranscriptText,
    collapseRepetitiveCommand,
    matchNavigationIntent,
    matchLastPosition,
    looksLikeClearCommand,
    looksLikeOutputLiveCommand,
    looksLikeOutputPreviewCommand,
    getVoiceCommandHelp,
  };
})();
