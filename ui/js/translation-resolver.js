// Spoken translation names and abbreviations ("switch to the King James",
// "NKJV", "world english bible") to the installed translations. Everything is
// compared in lower case; the "compact" form keeps only letters and digits.
(function () {
  'use strict';

  function terms() {
    return window.BiblicalTerms || {};
  }

  function lower(value) {
    return value === undefined || value === null ? '' : String(value).trim().toLowerCase();
  }

  function compact(value) {
    return lower(value).replace(/[^a-z0-9]/g, '');
  }

  function hasWord(text, word) {
    return new RegExp('\\b' + word + '\\b').test(text);
  }

  function wantsNewKingJames(query) {
    const q = lower(query);
    const c = compact(q);
    return hasWord(q, 'new') || c.startsWith('newking') || c.includes('nkjv');
  }

  function wantsClassicKingJames(query) {
    if (wantsNewKingJames(query)) return false;
    const q = lower(query);
    const c = compact(q);
    if (c === 'kjv' || c === 'kingjames' || c === 'kingjamesversion') return true;
    if (q === 'king james' || q === 'king james version') return true;
    return q.includes('king james') && !q.includes('new');
  }

  function englishNameOf(item) {
    if (!item) return '';
    const name = item.englishName || item.name;
    return name === undefined || name === null ? '' : String(name);
  }

  function translationAcronym(item) {
    return englishNameOf(item)
      .replace(/\([^)]*\)/g, ' ')
      .split(/\s+/)
      .map((word) => word.replace(/[^A-Za-z]/g, ''))
      .filter((word) => word.length > 0)
      .map((word) => word[0])
      .join('')
      .toLowerCase();
  }

  function field(item, key) {
    const value = item ? item[key] : undefined;
    return value === undefined || value === null || value === '' ? null : String(value);
  }

  function translationSearchFields(item) {
    const fields = [];
    const add = (v) => {
      if (v) fields.push(v);
    };
    for (const key of ['englishName', 'name', 'shortName', 'id', 'fileName']) add(field(item, key));
    const id = field(item, 'id');
    if (id && id.startsWith('eng_')) {
      const bare = id.slice(4);
      add(bare);
      if (/\d{4}$/.test(bare)) add(bare.slice(0, -4));
    }
    const fileName = field(item, 'fileName');
    if (fileName) {
      const stem = fileName.replace(/\.(db|sqlite3?)$/i, '');
      add(stem);
      if (/\d{4}$/.test(stem)) add(stem.slice(0, -4));
    }
    add(translationAcronym(item));
    return fields;
  }

  function idOf(item) {
    return lower(field(item, 'id'));
  }

  function shortOf(item) {
    return lower(field(item, 'shortName'));
  }

  function aliasEntries() {
    const aliases = terms().translationAliases || {};
    return Object.keys(aliases).map((id) => [id, Array.isArray(aliases[id]) ? aliases[id].map(String) : []]);
  }

  function translationAbbreviationMatches(item, query) {
    const q = lower(query);
    if (!q) return false;
    const c = compact(q);
    const id = idOf(item);
    const acronym = translationAcronym(item);
    for (const [aliasId, aliases] of aliasEntries()) {
      if (!aliases.map(compact).includes(c)) continue;
      if (id === aliasId || compact(shortOf(item)) === c || acronym === c || id.endsWith('_' + c) || id === 'eng_' + c) {
        return true;
      }
    }
    if (shortOf(item) === q || id === q || id === 'eng_' + c || (c.length >= 3 && id.endsWith('_' + c)) || acronym === c) {
      return true;
    }
    return translationSearchFields(item).some((f) => {
      const fl = f.toLowerCase();
      const fc = compact(f);
      if (c.length <= 4) return fl === q || fc === c;
      return fl.includes(q) || fc.includes(c);
    });
  }

  // The form under which a spoken name and a stored name meet: no leading
  // "the", no parenthesised part, no trailing "version", "translation" or
  // "bible", letters and digits only ("The World English Bible" and "world
  // english" both give "worldenglish").
  function nameKey(value) {
    return compact(
      lower(value)
        .replace(/\([^)]*\)/g, ' ')
        .replace(/^\s*the\s+/, '')
        .replace(/\s*\b(?:version|translation|bible)\s*$/, '')
    );
  }

  function titleCase(text) {
    return text.replace(/\b[a-z]/g, (letter) => letter.toUpperCase());
  }

  // A translation the vocabulary knows by this name, installed or not:
  // {id, abbreviation, name} with its display name, or null.
  function knownTranslation(query) {
    const key = nameKey(query);
    if (!key) return null;
    for (const [id, aliases] of aliasEntries()) {
      if (!aliases.some((alias) => nameKey(alias) === key)) continue;
      const spoken = aliases.filter((alias) => /\s/.test(alias)).sort((a, b) => b.length - a.length)[0];
      const abbreviation = id.replace(/^eng_/, '');
      return { id, abbreviation, name: spoken ? titleCase(spoken.toLowerCase()) : abbreviation.toUpperCase() };
    }
    const abbreviation = (terms().translationAbbreviations || []).map(compact).find((a) => a === key);
    return abbreviation ? { id: 'eng_' + abbreviation, abbreviation, name: abbreviation.toUpperCase() } : null;
  }

  function knownTranslationName(query) {
    const known = knownTranslation(query);
    return known ? known.name : null;
  }

  // The installed translation a spoken name stands for, or null. The name
  // must be one: an alias or abbreviation of the vocabulary, or an installed
  // translation's name, short name, id or acronym, whole. A name the
  // vocabulary knows and that is not installed gives null, never a
  // translation whose name merely shares a word with it.
  function resolveTranslationFromList(query, translations) {
    const key = nameKey(query);
    if (!key) return null;
    const list = Array.isArray(translations) ? translations.filter((t) => t && typeof t === 'object') : [];
    const known = knownTranslation(query);
    if (known) {
      return list.find((t) => idOf(t) === known.id) ||
        list.find((t) => compact(shortOf(t)) === known.abbreviation ||
          translationSearchFields(t).some((f) => compact(f) === compact(known.id))) ||
        null;
    }
    const c = compact(query);
    return list.find((t) => [englishNameOf(t), field(t, 'name'), shortOf(t), idOf(t), idOf(t).replace(/^eng_/, '')]
      .some((f) => f && nameKey(f) === key)) ||
      list.find((t) => c.length >= 3 && translationAcronym(t) === c) ||
      null;
  }

  const LEADING_VERB = /^(?:please\s+)?(?:can you\s+)?(?:switch|change|use|go|set|load|select)\b\s*(?:to\b\s*)?(?:the\b\s*)?/;
  const LEADING_SHOW = /^(?:please\s+)?(?:show|display)\b\s*(?:the\b\s*)?/;
  const LEADING_VERSION = /^(?:(?:bible\s+)?(?:version|translation)|bible(?=\s+to\b))\b\s*(?:to\b\s*)?/;
  const LEADING_GO_TO = /^(?:go to\b\s*)?(?:the\b\s*)?/;
  const TRAILING_NAME = /\s*\b(?:version|translation|bible)$/;
  const TRAILING_POLITE = /\s*\b(?:please|thanks)$/;

  function namesATranslation(text) {
    const t = terms();
    const abbrev = t.translationAbbrevRe instanceof RegExp ? t.translationAbbrevRe : /(?!)/;
    const names = t.translationNameRe instanceof RegExp ? t.translationNameRe : /(?!)/;
    return abbrev.test(text) || names.test(text) || wantsClassicKingJames(text) || wantsNewKingJames(text);
  }

  function extractTranslationQueryFromSpeech(spoken) {
    const original = lower(spoken);
    let q = original;
    for (const re of [LEADING_VERB, LEADING_SHOW, LEADING_VERSION, LEADING_GO_TO, TRAILING_NAME, TRAILING_POLITE]) {
      q = q.replace(re, '').trim();
    }
    // Speech recognition often hears "version" as "verse".
    if (namesATranslation(q) && /\bverse$/.test(q)) q = q.replace(/\s*\bverse$/, '').trim();
    return q === '' ? original : q;
  }

  // The name a spoken request for a translation asks for ("switch to the
  // King James Version", "use NIV", "NKJV"): the text with its switch words
  // and courtesy taken off. Whether it is a name is the resolver's question.
  function translationRequestQuery(spoken) {
    return extractTranslationQueryFromSpeech(terms().commandBody(spoken));
  }

  // A request for a translation by name, installed or not: what remains of
  // the text without its switch words is exactly a name the vocabulary
  // knows. A name said inside a statement ("the King James translators
  // loved this word") is no request.
  function looksLikeTranslationSwitch(spoken) {
    return !!lower(spoken) && !!knownTranslation(translationRequestQuery(spoken));
  }

  function canResolveTranslation(spoken, translations) {
    return !!resolveTranslationFromList(translationRequestQuery(spoken), translations);
  }

  window.TranslationResolver = {
    looksLikeTranslationSwitch,
    extractTranslationQueryFromSpeech,
    resolveTranslationFromList,
    canResolveTranslation,
    translationRequestQuery,
    knownTranslationName,
    translationAbbreviationMatches,
    translationSearchFields,
    translationAcronym,
    wantsNewKingJames,
    wantsClassicKingJames,
  };
})();
