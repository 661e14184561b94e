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

  // One match decides; several are ordered by the preferences given.
  function pick(matches, preferences) {
    if (matches.length === 0) return null;
    if (matches.length === 1) return matches[0];
    for (const prefer of preferences) {
      const hit = matches.find(prefer);
      if (hit) return hit;
    }
    return matches[0];
  }

  function findTranslationByAbbreviation(query, list) {
    const v = lower(query);
    const c = compact(v);
    if (c === 'kjv' || wantsClassicKingJames(query)) {
      const hit = list.find((t) => idOf(t) === 'eng_kjv' || compact(shortOf(t)) === 'kjv');
      if (hit) return hit;
    }
    if (c === 'nkjv' || wantsNewKingJames(query)) {
      const hit = list.find((t) => idOf(t) === 'eng_nkjv' || compact(shortOf(t)) === 'nkjv');
      if (hit) return hit;
    }
    const exact = list.filter((t) => {
      const id = idOf(t);
      return compact(shortOf(t)) === c || id === v || id === 'eng_' + c || id.endsWith('_' + c) || translationAcronym(t) === c;
    });
    const exactHit = pick(exact, [(t) => idOf(t) === 'eng_' + c, (t) => compact(shortOf(t)) === c]);
    if (exactHit) return exactHit;
    const loose = list.filter((t) => translationAbbreviationMatches(t, query));
    return pick(loose, [(t) => compact(shortOf(t)) === c, (t) => translationAcronym(t) === c]);
  }

  function resolveTranslationFromList(query, translations) {
    const v = lower(query);
    if (!v) return null;
    const c = compact(v);
    const list = Array.isArray(translations) ? translations.filter((t) => t && typeof t === 'object') : [];
    const byId = (id) => list.find((t) => idOf(t) === id) || null;

    for (const [aliasId, aliases] of aliasEntries()) {
      const set = new Set();
      for (const alias of aliases) {
        set.add(alias.toLowerCase());
        set.add(compact(alias));
      }
      if ((set.has(v) || set.has(c)) && byId(aliasId)) return byId(aliasId);
    }

    if (hasWord(v, 'king james') || c.includes('kingjames')) {
      if (wantsNewKingJames(query)) {
        if (byId('eng_nkjv')) return byId('eng_nkjv');
      } else if (wantsClassicKingJames(query)) {
        if (byId('eng_kjv')) return byId('eng_kjv');
      }
    }

    const abbreviated = findTranslationByAbbreviation(query, list);
    if (abbreviated) return abbreviated;

    const steps = [
      (t) => idOf(t) === v,
      (t) => shortOf(t) === v,
      (t) => compact(shortOf(t)) === c,
      (t) => englishNameOf(t).toLowerCase() === v,
      (t) => translationAcronym(t) === c,
      (t) => idOf(t) === 'eng_' + c || idOf(t).endsWith('_' + c),
    ];
    for (const step of steps) {
      const hit = list.find(step);
      if (hit) return hit;
    }

    const contained = list.find((t) => {
      const name = englishNameOf(t).toLowerCase();
      const base = name.replace(/\s*\([^)]*\)\s*$/, '').trim();
      if (name && name.includes(v)) return true;
      if (base && base.includes(v)) return true;
      return v.length >= 5 && base.length > 0 && v.includes(base);
    });
    if (contained) {
      if (wantsNewKingJames(query) && !englishNameOf(contained).toLowerCase().includes('new') && byId('eng_nkjv')) {
        return byId('eng_nkjv');
      }
      return contained;
    }

    if (wantsNewKingJames(query)) return byId('eng_nkjv');
    if (wantsClassicKingJames(query)) return byId('eng_kjv');
    return null;
  }

  const LEADING_VERB = /^(?:please\s+)?(?:can you\s+)?(?:switch|change|use|go|set|load|select)\b\s*(?:to\b\s*)?(?:the\b\s*)?/;
  const LEADING_SHOW = /^(?:please\s+)?(?:show|display)\b\s*(?:the\b\s*)?/;
  const LEADING_VERSION = /^(?:bible\s+)?(?:version|translation)\b\s*(?:to\b\s*)?/;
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

  function looksLikeTranslationSwitch(spoken) {
    const text = lower(spoken);
    if (!text) return false;
    const abbreviations = (terms().translationAbbreviations || []).map((a) => terms().escapeRegExp(a));
    const target = ['king james'].concat(abbreviations).join('|');
    if (new RegExp('\\b(?:switch|change|use|select|go)\\s+(?:to\\s+)?(?:the\\s+)?(?:new\\s+)?(?:' + target + ')\\b').test(text)) {
      return true;
    }
    const verb = /\b(?:switch|change|use|to|go|select)\b/;
    if (/\b(?:version|translation|bible)\b/.test(text) && verb.test(text)) return true;
    if (/\b(?:new king james|nkjv)\b/.test(text) && /\b(?:switch|change|use|to|go|select|version|translation)\b/.test(text)) {
      return true;
    }
    return namesATranslation(extractTranslationQueryFromSpeech(text));
  }

  function canResolveTranslation(spoken, translations) {
    return !!(resolveTranslationFromList(extractTranslationQueryFromSpeech(spoken), translations) ||
      resolveTranslationFromList(spoken, translations));
  }

  window.TranslationResolver = {
    looksLikeTranslationSwitch,
    extractTranslationQueryFromSpeech,
    resolveTranslationFromList,
    canResolveTranslation,
    translationAbbreviationMatches,
    translationSearchFields,
    translationAcronym,
    wantsNewKingJames,
    wantsClassicKingJames,
  };
})();
