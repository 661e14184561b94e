// The Home tab: the scripture browser and everything that drives it. Each part
// below adds its operations to the one page-global object window.Home.
window.Home = window.Home || {};

// ---------------------------------------------------------------------------
// Spoken references and voice commands: every final transcript, spoken
// reference and voice command ends in the one navigation funnel
// (navigateToReference), which moves the browser and puts the verse up.
(function (Home) {
  'use strict';

  const NUMBER_WORDS = {
    zero: 0, one: 1, two: 2, three: 3, four: 4, five: 5, six: 6, seven: 7, eight: 8, nine: 9, ten: 10,
    eleven: 11, twelve: 12, thirteen: 13, fourteen: 14, fifteen: 15, sixteen: 16, seventeen: 17,
    eighteen: 18, nineteen: 19, twenty: 20, thirty: 30, forty: 40, fifty: 50, sixty: 60, seventy: 70,
    eighty: 80, ninety: 90, hundred: 100,
    first: 1, second: 2, third: 3, fourth: 4, fifth: 5, sixth: 6, seventh: 7, eighth: 8, ninth: 9,
    tenth: 10, eleventh: 11, twelfth: 12, thirteenth: 13, fourteenth: 14, fifteenth: 15, sixteenth: 16,
    seventeenth: 17, eighteenth: 18, nineteenth: 19, twentieth: 20,
  };
  // A spoken reference and the same one heard again this soon is one request.
  const REPEAT_WINDOW_MS = 1500;
  const SEARCH_LEAD_WORDS = /^(?:(?:for|me|the|some|a|verse|verses|scripture|scriptures|passage|passages|bible|about|on|concerning|regarding)\b\s*)+/i;

  function state() {
    return window.AppState || {};
  }

  function asText(value) {
    return value === undefined || value === null ? '' : String(value);
  }

  function status(text) {
    if (typeof window.setStatus === 'function') window.setStatus(text);
  }

  function log(kind, text, meta) {
    if (typeof Home.addAudioRecognitionEntry === 'function') Home.addAudioRecognitionEntry(kind, text, meta || {});
  }

  function save() {
    return typeof window.saveAppState === 'function' ? window.saveAppState() : undefined;
  }

  function el(id) {
    return typeof document !== 'undefined' && document.getElementById ? document.getElementById(id) : null;
  }

  function positiveInt(value) {
    const n = parseInt(value, 10);
    return Number.isFinite(n) && n > 0 ? n : 0;
  }

  function wordsToNumbers(text) {
    const out = [];
    let running = null;
    const flush = () => {
      if (running !== null) out.push(String(running));
      running = null;
    };
    for (const token of asText(text).split(/\s+/).filter((t) => t.length > 0)) {
      const key = token.toLowerCase().replace(/[^a-z]/g, '');
      if (!Object.prototype.hasOwnProperty.call(NUMBER_WORDS, key)) {
        flush();
        out.push(token);
        continue;
      }
      const value = NUMBER_WORDS[key];
      if (value === 100) {
        running = (running === null || running === 0 ? 1 : running) * 100;
      } else if (running !== null && running % 100 === 0 && value < 100) {
        running += value;
      } else if (running !== null && running >= 20 && running <= 90 && running % 10 === 0 && value < 10) {
        running += value;
      } else {
        flush();
        running = value;
      }
    }
    flush();
    return out.join(' ');
  }

  function normalizeSpokenReference(text) {
    return window.BookVoiceAliases.normalizeScriptureReferenceText(text, wordsToNumbers);
  }

  function findBestBookByName(name) {
    return window.BookVoiceAliases.findBestBookBySpokenName(name, state().books || []);
  }

  function resolveBook(bookId, name) {
    const books = state().books || [];
    const byId = bookId ? books.find((b) => b && b.id === bookId) : null;
    return byId || (name ? findBestBookByName(name) : null) || null;
  }

  function bookLabel(book) {
    return book ? asText(book.commonName || book.name || book.id) : '';
  }

  function currentBook() {
    const s = state();
    return s.lastBookId ? (s.books || []).find((b) => b && b.id === s.lastBookId) || null : null;
  }

  // The translation belongs in the key: after a translation switch the same
  // verse in the new translation must still be put up.
  function referenceKey(translationId, bookId, chapter, verse) {
    return [asText(translationId), asText(bookId), Number(chapter) || 0, Number(verse) || 0].join(':');
  }

  function payloadKey(payload) {
    if (!payload || typeof payload !== 'object') return null;
    const chapter = payload.chapter !== undefined && payload.chapter !== null ? payload.chapter : payload.chapterNumber;
    return referenceKey(payload.translationId, payload.bookId, chapter, payload.verse);
  }

  let lastNavigation = { key: null, at: 0 };

  function setBookPicker(bookId) {
    const picker = state().bookSelect;
    if (picker && typeof picker.setValue === 'function') {
      picker.setValue(bookId, true);
      return;
    }
    const select = el('book-select');
    if (select) select.value = bookId;
  }

  // Moves the browser's book, quick find, chapter and verse fields to a place
  // without loading anything.
  function moveBrowserTo(book, chapter, verse) {
    const s = state();
    setBookPicker(book.id);
    s.lastBookId = book.id;
    s.lastBookName = bookLabel(book);
    const quick = el('book-quick-input');
    if (quick) quick.value = bookLabel(book);
    s.pendingBookMatch = book;
    if (typeof Home.updateBookMatchHint === 'function') Home.updateBookMatchHint();
    const chapterInput = el('chapter-input');
    if (chapterInput) chapterInput.value = String(chapter);
    const verseInput = el('verse-input');
    if (verseInput) verseInput.value = String(verse);
  }

  async function navigateToReference(book, chapter, verse, options) {
    const opts = options || {};
    if (!book || !book.id) return;
    const s = state();
    const key = referenceKey(s.translationId, book.id, chapter, verse);
    const active = s.livePayload || s.previewPayload;
    if (active && payloadKey(active) === key) return;
    const now = Date.now();
    if (lastNavigation.key === key && now - lastNavigation.at < REPEAT_WINDOW_MS) return;
    lastNavigation = { key, at: now };

    moveBrowserTo(book, chapter, verse);
    const previewOnly = opts.previewOnly === true;
    if (typeof Home.goToReference === 'function') {
      await Home.goToReference({ previewOnly, aiInitiated: true });
    }
    const label = `${bookLabel(book)} ${chapter}:${verse}`;
    log('Scripture', label, { bookId: book.id, bookName: bookLabel(book), chapter, verse, agent: opts.agent || 'NA' });
    const autoProject = s.aiAutoProjection !== false;
    if (previewOnly) status(`Preview: ${label} (stream)`);
    else status(`${autoProject ? 'Live' : 'Preview'}: ${label}`);
  }

  function isCommentary(payload) {
    return !!payload && payload.kind === 'commentary';
  }

  // The passage that commands without a book refer to.
  function scriptureContext() {
    const s = state();
    for (const payload of [s.livePayload, s.previewPayload]) {
      if (!payload || typeof payload !== 'object' || isCommentary(payload)) continue;
      const book = resolveBook(payload.bookId, payload.bookName);
      const chapter = positiveInt(payload.chapter !== undefined && payload.chapter !== null ? payload.chapter : payload.chapterNumber);
      if (book && chapter >= 1) return { book, chapter, verse: positiveInt(payload.verse) || 1 };
    }
    const book = currentBook();
    if (book) {
      const chapter = positiveInt(s.lastChapter) || positiveInt((el('chapter-input') || {}).value);
      if (chapter > 0) {
        return { book, chapter, verse: positiveInt(s.lastVerse) || positiveInt((el('verse-input') || {}).value) || 1 };
      }
    }
    const entries = typeof Home.getAudioRecognitionEntries === 'function' ? Home.getAudioRecognitionEntries() : [];
    for (const entry of entries || []) {
      if (!entry || entry.kind !== 'Scripture') continue;
      const meta = entry.meta || entry;
      const hit = resolveBook(meta.bookId, meta.bookName);
      if (hit) return { book: hit, chapter: positiveInt(meta.chapter) || 1, verse: positiveInt(meta.verse) || 1 };
    }
    return null;
  }

  async function lastVerseOf(book, chapter) {
    try {
      const rows = await window.api.getChapter(state().translationId, book.id, chapter);
      if (!Array.isArray(rows) || rows.length === 0) return 1;
      const last = rows[rows.length - 1];
      return positiveInt(last && last.verse) || rows.length;
    } catch (err) {
      console.error('Could not read the chapter for its last verse:', err);
      return 1;
    }
  }

  function bookNamedIn(text) {
    const books = (state().books || []).filter((b) => b && bookLabel(b));
    const sorted = books.slice().sort((a, b) => bookLabel(b).length - bookLabel(a).length);
    for (const book of sorted) {
      const pattern = window.BiblicalTerms.escapeRegExp(bookLabel(book).toLowerCase()).replace(/\s+/g, '\\s+');
      if (new RegExp('(?:^|[^\\p{L}\\p{N}])' + pattern + '(?=$|[^\\p{L}\\p{N}])', 'u').test(text)) return book;
    }
    return null;
  }

  async function tryLastPosition(text, options) {
    const t = asText(text).toLowerCase();
    const wantsChapter = /\blast\s+chapter\b/.test(t);
    const wantsVerse = /\blast\s+verse\b/.test(t);
    if (!wantsChapter && !wantsVerse) return false;
    const context = scriptureContext();
    const book = bookNamedIn(t) || (context && context.book) || currentBook();
    if (!book) return false;
    let chapter = context && context.book && context.book.id === book.id ? context.chapter : 1;
    if (wantsChapter) chapter = Math.max(1, positiveInt(book.numberOfChapters));
    const verse = wantsVerse ? await lastVerseOf(book, chapter) : 1;
    await navigateToReference(book, chapter, verse, options);
    return true;
  }

  async function ensureSteppablePosition(unit) {
    let book = currentBook();
    if (!book) {
      const context = scriptureContext();
      if (!context) {
        status(unit === 'chapter'
          ? 'Say a scripture reference first, then try \u201cnext chapter\u201d.'
          : 'Say a scripture reference first, then try \u201cnext verse\u201d.');
        return null;
      }
      book = context.book;
      moveBrowserTo(book, context.chapter, context.verse);
      state().lastChapter = context.chapter;
      state().lastVerse = context.verse;
    }
    const s = state();
    const chapter = positiveInt(s.lastChapter) || 1;
    const verse = positiveInt(s.lastVerse) || 1;
    if (!Array.isArray(s.verseCache) || s.verseCache.length === 0) {
      if (typeof Home.loadChapterVerses === 'function') await Home.loadChapterVerses();
    }
    return { book, chapter, verse };
  }

  async function stepScripture(intent, options) {
    const position = await ensureSteppablePosition(intent.unit);
    if (!position) return;
    const { book, chapter, verse } = position;
    const chapters = Math.max(1, positiveInt(book.numberOfChapters));
    if (intent.unit === 'chapter') {
      const target = Math.min(chapters, Math.max(1, chapter + intent.direction));
      await navigateToReference(book, target, 1, options);
      return;
    }
    const rows = Array.isArray(state().verseCache) ? state().verseCache : [];
    let index = rows.findIndex((row) => row && Number(row.verse) === verse);
    if (index < 0) index = 0;
    const next = index + intent.direction;
    if (next >= 0 && next < rows.length) {
      await navigateToReference(book, chapter, Number(rows[next].verse), options);
    } else if (next >= rows.length) {
      if (chapter < chapters) await navigateToReference(book, chapter + 1, 1, options);
    } else if (chapter > 1) {
      const previous = chapter - 1;
      moveBrowserTo(book, previous, 1);
      const loaded = typeof Home.loadChapterVerses === 'function' ? await Home.loadChapterVerses() : [];
      const list = Array.isArray(loaded) ? loaded : state().verseCache || [];
      const last = list.length ? positiveInt(list[list.length - 1].verse) || list.length : 1;
      await navigateToReference(book, previous, last, options);
    }
  }

  async function tryContextualReference(cleaned, options) {
    const command = window.BookVoiceAliases.parseContextualScriptureCommand(cleaned, {
      books: state().books || [],
      findBookByName: findBestBookByName,
      wordsToNumbers,
    });
    if (!command) return false;
    const target = window.BookVoiceAliases.resolveContextualScripture(command, scriptureContext());
    if (!target) {
      status('Open a passage first, or include the book (e.g. \u201cJohn chapter 3 verse 16\u201d).');
      return false;
    }
    await navigateToReference(target.book, target.chapter, target.verse, options);
    return true;
  }

  async function tryScriptureStreamCommand(text, options) {
    const opts = Object.assign({ partial: false, commandsOnly: true }, options || {});
    if (state().audioReadScriptureEnabled !== true) return false;
    const original = asText(text);
    const trimmed = original.trim();
    const repaired = window.BookVoiceAliases.repairClippedScriptureCue(trimmed);
    const spoken = repaired !== trimmed.toLowerCase() ? repaired : trimmed;
    const cleaned = window.VoiceIntent.cleanTranscriptText(spoken) || spoken;
    if (!cleaned) return false;
    const navOptions = { previewOnly: opts.previewOnly === true, agent: opts.agent };
    const agent = opts.agent || 'NA';

    if (await tryLastPosition(original, navOptions)) return true;
    const intent = window.VoiceIntent.matchNavigationIntent(cleaned.toLowerCase());
    if (intent) {
      await stepScripture(intent, navOptions);
      return true;
    }
    if (window.VoiceIntent.looksLikeClearCommand(cleaned)) {
      if (typeof Home.clearScreen === 'function') Home.clearScreen();
      window.api.clearOutput().catch((err) => console.error('clear-output failed:', err));
      log('AI', 'Clear output', { agent });
      status('Voice: cleared output');
      return true;
    }
    if (window.VoiceIntent.looksLikeOutputLiveCommand(cleaned)) {
      const sent = state().previewPayload && typeof Home.takePreviewLive === 'function' ? Home.takePreviewLive() : false;
      if (sent) log('AI', 'Sent preview to live', { agent });
      else status('Nothing in preview to send live.');
      return true;
    }
    if (window.VoiceIntent.looksLikeOutputPreviewCommand(cleaned)) {
      state().goStraightToLive = false;
      if (typeof Home.applyGoLiveUi === 'function') Home.applyGoLiveUi(false);
      save();
      log('AI', 'Preview mode', { agent });
      status('Voice: preview mode \u2014 press Enter to go live.');
      return true;
    }
    return tryContextualReference(cleaned, navOptions);
  }

  async function switchTranslation(translation) {
    const s = state();
    const picker = s.translationSelect;
    if (picker && typeof picker.setValue === 'function') picker.setValue(translation.id, true);
    if (typeof window.setCurrentTranslation === 'function') window.setCurrentTranslation(translation.id, { translation });
    const ids = Array.isArray(s.comparisonTranslationIds) ? s.comparisonTranslationIds.slice() : [];
    if (s.comparisonMode === true) {
      if (!ids.includes(translation.id)) ids.unshift(translation.id);
      s.comparisonTranslationIds = ids.slice(0, 3);
    } else {
      s.comparisonTranslationIds = [translation.id];
    }
    if (typeof Home.renderComparisonVersionSelector === 'function') Home.renderComparisonVersionSelector();
    await save();
    if (typeof Home.loadBooksForTranslation === 'function') await Home.loadBooksForTranslation();
    log('Version', `${asText(translation.englishName)} (${asText(translation.shortName || translation.id)})`, {
      translationId: translation.id,
    });
    const book = currentBook();
    if (book) {
      await navigateToReference(book, positiveInt(s.lastChapter) || 1, positiveInt(s.lastVerse) || 1, {});
    }
    status(`Voice: switched to ${asText(translation.shortName || translation.englishName)}`);
    return true;
  }

  // A bare "new" ("a new commandment") is no request for a translation: the
  // text must still look like a switch with that word taken out.
  function withoutBareNew(text) {
    return asText(text).replace(/\bnew\b(?!\s+king\b)/gi, ' ').replace(/\s+/g, ' ').trim();
  }

  function isTranslationCandidate(text, translations) {
    const R = window.TranslationResolver;
    return R.looksLikeTranslationSwitch(text) || R.canResolveTranslation(text, translations);
  }

  async function tryResolveTranslation(text) {
    const R = window.TranslationResolver;
    const translations = state().translations || [];
    if (!isTranslationCandidate(text, translations)) return false;
    const bare = withoutBareNew(text);
    if (!bare || !isTranslationCandidate(bare, translations)) return false;
    const query = R.extractTranslationQueryFromSpeech(text);
    const translation = R.resolveTranslationFromList(query, translations) || R.resolveTranslationFromList(text, translations);
    if (!translation) return false;
    return switchTranslation(translation);
  }

  function extractSearchRequest(text) {
    const t = asText(text);
    const cue = window.BiblicalTerms.patterns.searchCue;
    const m = cue instanceof RegExp ? cue.exec(t) : null;
    if (!m) return '';
    return t
      .slice(m.index + m[0].length)
      .replace(/[.?!,]+\s*$/, '')
      .trim()
      .replace(SEARCH_LEAD_WORDS, '')
      .trim();
  }

  async function runVoiceTopicSearch(query) {
    if (typeof Home.runVoiceTopicSearch === 'function') return Home.runVoiceTopicSearch(query);
    return undefined;
  }

  async function tryInBookCue(cue) {
    if (!cue || typeof cue !== 'object') return false;
    const book = currentBook();
    if (!book) return false;
    const s = state();
    const chapter = positiveInt(cue.chapter) || positiveInt(s.lastChapter) || 1;
    const verse = positiveInt(cue.verse) || 1;
    await navigateToReference(book, chapter, verse, { previewOnly: s.goStraightToLive !== true, agent: 'SA' });
    return true;
  }

  // One final transcript, in the order heard (the live speech panel chains
  // the calls so one finishes before the next starts).
  async function handleFinalTranscript(text, cue) {
    log('Heard', text, { agent: 'NA' });
    const s = state();
    if (s.audioReadScriptureEnabled === true) {
      if (cue && (await tryInBookCue(cue))) return true;
      if (await tryResolveTranslation(text)) return true;
      const handled = await tryScriptureStreamCommand(text, {
        partial: false,
        commandsOnly: true,
        previewOnly: s.goStraightToLive !== true,
        agent: 'SA',
      });
      if (handled) return true;
    }
    const request = extractSearchRequest(text);
    if (request && s.audioVoiceSearchEnabled === true) {
      await runVoiceTopicSearch(request);
      return true;
    }
    return false;
  }

  Object.assign(Home, {
    wordsToNumbers,
    normalizeSpokenReference,
    findBestBookByName,
    resolveBook,
    navigateToReference,
    tryScriptureStreamCommand,
    tryVoiceTranslation: tryResolveTranslation,
    tryResolveTranslation,
    switchTranslation,
    extractSearchRequest,
    getScriptureContext: scriptureContext,
    handleFinalTranscript,
    resetNavigationMemory: () => {
      lastNavigation = { key: null, at: 0 };
    },
  });
})(window.Home);
