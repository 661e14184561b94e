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

  // A chapter past the book's end (an AI text naming "Romans 17:1") is not
  // loaded: the browser would empty its list and keep the chapter as the
  // position.
  function chapterExists(book, chapter) {
    const chapters = positiveInt(book.numberOfChapters);
    return chapter >= 1 && (chapters === 0 || chapter <= chapters);
  }

  // Resolves to what was done: "live", "preview", "not-found", or
  // "unchanged" for a request repeated within the window.
  async function navigateToReference(book, chapter, verse, options) {
    const opts = options || {};
    if (!book || !book.id) return 'not-found';
    const s = state();
    const key = referenceKey(s.translationId, book.id, chapter, verse);
    const active = s.livePayload || s.previewPayload;
    if (active && payloadKey(active) === key) return active === s.livePayload ? 'live' : 'preview';
    const now = Date.now();
    if (lastNavigation.key === key && now - lastNavigation.at < REPEAT_WINDOW_MS) return 'unchanged';
    if (!chapterExists(book, chapter)) {
      status('Verse not found');
      return 'not-found';
    }
    lastNavigation = { key, at: now };

    moveBrowserTo(book, chapter, verse);
    const previewOnly = opts.previewOnly === true;
    const sent = typeof Home.goToReference === 'function' ? await Home.goToReference({ previewOnly, aiInitiated: true }) : null;
    if (!sent) {
      status('Verse not found');
      return 'not-found';
    }
    const live = sent === state().livePayload;
    // The browser keeps a verse past the chapter's end to its last verse:
    // the log and the status name the verse shown, not the one asked for.
    const shown = positiveInt(sent.verse) || verse;
    const label = `${bookLabel(book)} ${chapter}:${shown}`;
    log('Scripture', label, { bookId: book.id, bookName: bookLabel(book), chapter, verse: shown, agent: opts.agent || 'NA' });
    if (previewOnly) status(`Preview: ${label} (stream)`);
    else status(`${live ? 'Live' : 'Preview'}: ${label}`);
    return live ? 'live' : 'preview';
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

  // The book a spoken name stands for: the whole name, after at most an
  // ordinal word ("first john" names John: number words are not read here).
  function bookNamedIn(text) {
    const books = (state().books || []).filter((b) => b && bookLabel(b));
    const sorted = books.slice().sort((a, b) => bookLabel(b).length - bookLabel(a).length);
    for (const book of sorted) {
      const pattern = window.BiblicalTerms.escapeRegExp(bookLabel(book).toLowerCase()).replace(/\s+/g, '\\s+');
      if (new RegExp('^(?:(?:first|second|third)\\s+)?' + pattern + '$', 'u').test(text)) return book;
    }
    return null;
  }

  async function tryLastPosition(text, options) {
    const asked = window.VoiceIntent.matchLastPosition(text);
    if (!asked) return false;
    const wantsChapter = asked.chapter;
    const wantsVerse = asked.verse;
    const named = asked.bookText ? bookNamedIn(asked.bookText) : null;
    if (asked.bookText && !named) return false;
    const context = scriptureContext();
    const book = named || (context && context.book) || currentBook();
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
      // A send: the bridge reports its own failures.
      window.api.clearOutput();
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

  async function switchTranslation(translation, options) {
    const s = state();
    const picker = s.translationSelect;
    if (picker && typeof picker.setValue === 'function') picker.setValue(translation.id, true);
    if (typeof window.setCurrentTranslation === 'function') window.setCurrentTranslation(translation.id, { translation });
    const ids = Array.isArray(s.comparisonTranslationIds) ? s.comparisonTranslationIds.slice() : [];
    if (s.comparisonEnabled === true) {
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
      await navigateToReference(book, positiveInt(s.lastChapter) || 1, positiveInt(s.lastVerse) || 1, options || {});
    }
    status(`Voice: switched to ${asText(translation.shortName || translation.englishName)}`);
    return true;
  }

  // A translation asked for by name ("switch to the King James Version",
  // "NKJV"). The verse on screen is put up again in it under the rule every
  // voice action keeps: live only with go-live mode (and AI auto-projection)
  // on. A name that is not installed switches nothing.
  async function tryResolveTranslation(text) {
    const R = window.TranslationResolver;
    const query = R.translationRequestQuery(text);
    const translation = R.resolveTranslationFromList(query, state().translations || []);
    if (translation) return switchTranslation(translation, { previewOnly: state().goStraightToLive !== true });
    const missing = R.knownTranslationName(query);
    if (!missing) return false;
    status(`${missing} is not installed`);
    return true;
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

// ---------------------------------------------------------------------------
// Scripture browser: the verse lists and their items, selection, mouse and
// keyboard rules, the verse payload, preview and live, the go-live mode and
// the clears of the operator's frames.
(function (Home) {
  'use strict';

  // A single click waits this long so that a double click can replace it.
  const SINGLE_CLICK_DELAY_MS = 250;
  // After a drag that selected text the item ignores clicks this long.
  const DRAG_IGNORE_MS = 300;
  const DRAG_THRESHOLD_PX = 4;
  const FONT_SCALE_MIN = 75;
  const FONT_SCALE_MAX = 150;

  const state = () => window.AppState || {};
  const el = (id) => document.getElementById(id);
  const asText = (value) => (value === undefined || value === null ? '' : String(value));
  const present = (value) => value !== undefined && value !== null && value !== '';
  const esc = (value) => window.ScriptureText.escapeHtml(value);
  const plain = (text) => window.ScriptureText.plainScriptureText(text);

  function status(text) {
    if (typeof window.setStatus === 'function') window.setStatus(text);
  }

  function save() {
    return typeof window.saveAppState === 'function' ? Promise.resolve(window.saveAppState()).catch(consoleError('Saving the state failed:')) : Promise.resolve();
  }

  function consoleError(prefix) {
    return (err) => console.error(prefix, err);
  }

  function callOptional(object, member, ...args) {
    const target = typeof object === 'string' ? window[object] : object;
    if (target && typeof target[member] === 'function') return target[member](...args);
    return undefined;
  }

  function positiveNumber(value) {
    const n = Number(value);
    return Number.isFinite(n) && n > 0 ? Math.floor(n) : 0;
  }

  function fieldNumber(id) {
    const input = el(id);
    return input ? positiveNumber(input.value) : 0;
  }

  function chapterFieldNumber() {
    return fieldNumber('chapter-input') || 1;
  }

  // ---- payload ----

  function shortNameFor(translationId) {
    const meta = typeof window.getTranslationMeta === 'function' ? window.getTranslationMeta(translationId) : null;
    if (meta && present(meta.shortName)) return String(meta.shortName);
    return asText(translationId);
  }

  function referenceOf(payload) {
    if (payload.kind === 'commentary') return present(payload.reference) ? payload.reference : 'Scripture commentary';
    const bookName = present(payload.bookName) ? payload.bookName : present(state().lastBookName) ? state().lastBookName : '';
    return window.formatBibleReference(bookName, payload.chapter, payload.verse, payload.translationShortName);
  }

  function normalizeVersePayload(payload) {
    if (!payload || typeof payload !== 'object') return null;
    const chapter = present(payload.chapterNumber) ? payload.chapterNumber : present(payload.chapter) ? payload.chapter : chapterFieldNumber();
    const out = {};
    // Rebuilt key by key so that every other key keeps its place.
    const keys = Object.keys(payload);
    for (const key of keys) out[key] = payload[key];
    out.chapter = chapter;
    out.translationShortName = present(payload.translationShortName) ? payload.translationShortName : shortNameFor(payload.translationId);
    out.reference = referenceOf(out);
    return out;
  }

  function versePayload(row, translationId) {
    const s = state();
    const id = present(translationId) ? translationId : s.translationId;
    const r = row || {};
    const chapter = present(r.chapterNumber) ? r.chapterNumber : present(r.chapter) ? r.chapter : chapterFieldNumber();
    return normalizeVersePayload({
      translationId: id,
      translationShortName: shortNameFor(id),
      bookId: present(r.bookId) ? r.bookId : s.lastBookId,
      bookName: present(r.bookName) ? r.bookName : present(s.lastBookName) ? s.lastBookName : '',
      chapter,
      verse: r.verse,
      text: r.text,
      reference: '',
    });
  }

  // Character offset of (node, offset) within root's text.
  function textOffset(root, node, offset) {
    const range = document.createRange();
    range.setStart(root, 0);
    range.setEnd(node, offset);
    return range.toString().length;
  }

  function selectionHighlight(item, row) {
    const body = item && item.querySelector('.verse-item-body');
    const selection = window.getSelection ? window.getSelection() : null;
    if (!body || !selection || selection.isCollapsed || selection.rangeCount < 1) return null;
    if (selection.toString().trim() === '') return null;
    const range = selection.getRangeAt(0);
    if (!body.contains(range.startContainer) || !body.contains(range.endContainer)) return null;
    const text = plain(row.text);
    const start = Math.min(Math.max(textOffset(body, range.startContainer, range.startOffset), 0), text.length);
    const end = Math.min(Math.max(textOffset(body, range.endContainer, range.endOffset), start), text.length);
    if (start === end) return null;
    return {
      highlightHtml: esc(text.slice(0, start)) + '<mark>' + esc(text.slice(start, end)) + '</mark>' + esc(text.slice(end)),
      highlightQuery: text.slice(start, end).trim(),
    };
  }

  function buildVerseActionPayload(item, row) {
    let payload = versePayload(row);
    if (!payload) return null;
    if (state().comparisonEnabled === true && typeof Home.addComparisonToPayload === 'function') {
      payload = Home.addComparisonToPayload(payload, row) || payload;
    }
    const highlight = item ? selectionHighlight(item, row) : null;
    if (highlight) Object.assign(payload, highlight);
    return payload;
  }

  function versePayloadForNote(row, translationId) {
    return versePayload(row, translationId);
  }

  // ---- sending ----

  function send(kind, payload) {
    const p = normalizeVersePayload(payload);
    if (!p) return null;
    const s = state();
    const live = kind === 'live';
    if (live) s.livePayload = p;
    else s.previewPayload = p;
    // Anything else going live takes the answer box's commentary off screen.
    if (live && p.kind !== 'commentary') callOptional(Home, 'clearAnswerOnScreen');
    const api = window.api || {};
    const fn = live ? api.sendToLive : api.sendToPreview;
    if (typeof fn === 'function') Promise.resolve().then(() => fn(p)).catch(consoleError(live ? 'send-to-live failed:' : 'send-to-preview failed:'));
    if (window.Renderer) {
      window.Renderer.renderVerseInstant(el(live ? 'live-ref' : 'preview-ref'), el(live ? 'live-text' : 'preview-text'), p, s.styles);
    }
    return p;
  }

  const sendPreview = (payload) => send('preview', payload);
  const sendLive = (payload) => send('live', payload);

  function syncSelectedVerseState(row, payload) {
    const s = state();
    const otherBook = row.bookId !== s.lastBookId;
    s.lastBookId = row.bookId;
    s.lastBookName = row.bookName;
    // A verse of another book (a search or topic result) moves the book
    // fields too: Go would otherwise take the old book from them.
    if (otherBook && present(row.bookId)) {
      callOptional(Home, 'selectBookSilently', row.bookId);
      callOptional(Home, 'syncBookQuickInput');
    }
    s.lastChapter = payload.chapter;
    s.lastVerse = payload.verse;
    const chapter = el('chapter-input');
    const verse = el('verse-input');
    if (chapter) chapter.value = asText(payload.chapter);
    if (verse) verse.value = asText(payload.verse);
    callOptional(window, 'updatePositionLabel');
    save();
    callOptional('BcvNav', 'updateActiveStates');
  }

  function previewVerse(row, options) {
    if (!row) return null;
    const opts = options || {};
    const payload = normalizeVersePayload(opts.payload) || versePayload(row);
    syncSelectedVerseState(row, payload);
    const sent = sendPreview(payload);
    callOptional('ScriptureHistory', 'record', sent, 'preview');
    status('Preview: ' + sent.reference);
    return sent;
  }

  function liveVerse(row, options) {
    if (!row) return null;
    const opts = options || {};
    const payload = normalizeVersePayload(opts.payload) || versePayload(row);
    syncSelectedVerseState(row, payload);
    if (opts.alsoPreview) sendPreview(payload);
    const sent = sendLive(payload);
    callOptional('ScriptureHistory', 'record', sent, 'live');
    status('Live: ' + sent.reference);
    return sent;
  }

  function shouldAiAutoProject() {
    return state().aiAutoProjection !== false;
  }

  function shouldProjectToLive(options) {
    if (options && options.aiInitiated === true) return shouldAiAutoProject();
    return state().goStraightToLive === true;
  }

  function handleVerseAction(row, isDoubleClick, options) {
    if (!row) return null;
    const opts = options || {};
    if (isDoubleClick || shouldProjectToLive(opts)) return liveVerse(row, { payload: opts.payload, alsoPreview: true });
    return previewVerse(row, { payload: opts.payload });
  }

  function applyGoLiveUi(on) {
    const live = on === true;
    const toggle = el('go-live-toggle');
    if (toggle) toggle.checked = live;
    const mode = el('app-taskbar-mode');
    if (mode) mode.classList.toggle('is-live', live);
    const liveLabel = el('go-live-label-live');
    const previewLabel = el('go-live-label-preview');
    if (liveLabel) liveLabel.classList.toggle('is-active', live);
    if (previewLabel) previewLabel.classList.toggle('is-active', !live);
    callOptional(Home, 'renderAnswerReferenceLinks');
  }

  function takePreviewLive() {
    const s = state();
    if (!s.previewPayload) return false;
    const sent = sendLive(s.previewPayload);
    callOptional('ScriptureHistory', 'record', sent, 'live');
    status('Live: ' + sent.reference);
    return true;
  }

  function refreshReferenceDisplay() {
    const s = state();
    let sent = false;
    if (s.previewPayload) sent = !!sendPreview(s.previewPayload) || sent;
    if (s.livePayload) sent = !!sendLive(s.livePayload) || sent;
    if (sent) save();
  }

  async function refreshOutputForTranslationChange() {
    const s = state();
    const hadPreview = !!s.previewPayload;
    const reference = s.previewPayload || s.livePayload;
    if (!reference || reference.kind === 'commentary') return;
    const bookId = present(reference.bookId) ? reference.bookId : s.lastBookId;
    const chapter = positiveNumber(present(reference.chapter) ? reference.chapter : s.lastChapter);
    const verse = positiveNumber(reference.verse);
    if (!bookId || !chapter || !verse) return;
    let row = (s.verseCache || []).find((r) => Number(r.verse) === verse && (!present(r.bookId) || r.bookId === bookId) && Number(r.chapterNumber || chapter) === chapter);
    if (!row) {
      try {
        const rows = await window.api.getChapter(s.translationId, bookId, chapter);
        row = (Array.isArray(rows) ? rows : []).find((r) => Number(r.verse) === verse);
      } catch (err) {
        console.error('Failed to refresh output for translation change:', err);
        return;
      }
    }
    if (!row) {
      status('Verse ' + verse + ' not found in ' + s.translationName);
      return;
    }
    const bookName = present(s.lastBookName) ? s.lastBookName : present(reference.bookName) ? reference.bookName : bookId;
    const payload = versePayload(Object.assign({}, row, { bookId, bookName, chapterNumber: chapter }));
    if (hadPreview) {
      sendPreview(payload);
      if (s.goStraightToLive === true) sendLive(payload);
      status('Preview updated — ' + s.translationName);
    } else if (s.livePayload && s.goStraightToLive === true) {
      sendLive(payload);
      status('Live updated — ' + s.translationName);
    }
  }

  // ---- clears ----

  function clearSelection() {
    document.querySelectorAll('.verse-item.active').forEach((item) => item.classList.remove('active'));
    const s = state();
    s.selectedListSource = null;
    s.selectedListIndex = null;
    syncButtonTabStops();
  }

  // Only the selected verse's buttons are Tab stops: the arrow keys move
  // through the verses, and Tab then reaches that verse's ⬤ (and the Live
  // switch after it) without passing every other row's four buttons.
  function syncButtonTabStops() {
    document.querySelectorAll('.verse-item .verse-action-btn').forEach((button) => {
      button.tabIndex = button.closest('.verse-item.active') ? 0 : -1;
    });
  }

  function clearPreviewScreen() {
    clearSelection();
    const s = state();
    s.previewPayload = null;
    if (window.Renderer) {
      Promise.resolve(window.Renderer.clearVerse(el('preview-ref'), el('preview-text'), s.styles, undefined, { textPlaceholder: 'Select a verse to preview' })).catch(consoleError('Clearing the preview failed:'));
    }
    status('Preview cleared');
  }

  function clearLiveScreen() {
    clearSelection();
    const s = state();
    s.livePayload = null;
    if (window.Renderer) window.Renderer.clearVerseInstant(el('live-ref'), el('live-text'), s.styles, undefined, { textPlaceholder: 'Nothing live yet' });
    callOptional(Home, 'clearAnswerOnScreen');
    status('Live cleared');
  }

  function clearScreen() {
    clearPreviewScreen();
    clearLiveScreen();
    status('Preview and live cleared');
  }

  // ---- lists ----

  const ACTION_BUTTONS =
    '<button type="button" class="verse-action-btn verse-notes-btn" title="Add to compiled notes" aria-label="Add to compiled notes">\u270E</button>' +
    '<button type="button" class="verse-action-btn verse-preview-btn" title="Preview verse" aria-label="Preview verse">\u25B9</button>' +
    '<button type="button" class="verse-action-btn verse-live-btn" title="Send verse live" aria-label="Send verse live">\u2B24</button>';

  function wrapItemContent(innerHtml, row) {
    if (window.Bookmarks && typeof window.Bookmarks.wrapVerseItemContent === 'function') {
      return window.Bookmarks.wrapVerseItemContent(innerHtml, row);
    }
    return '<div class="verse-item-row"><span class="verse-item-text">' + innerHtml + '</span><div class="verse-action-buttons">' + ACTION_BUTTONS + '</div></div>';
  }

  function itemInnerHtml(row, isSearch) {
    const s = state();
    if (isSearch) {
      const prefix = asText(row.bookName) + ' ' + asText(row.chapterNumber) + ':' + asText(row.verse) + ' \u2014 ';
      const body = window.Renderer ? window.Renderer.highlightText(plain(row.text), s.searchQuery || '') : esc(plain(row.text));
      return '<span class="verse-item-prefix">' + esc(prefix) + '</span><span class="verse-item-body">' + body + '</span>';
    }
    const scripture = s.styles && s.styles.scripture;
    const body = scripture && scripture.jesusWordsEnabled === true ? window.ScriptureText.formatScriptureHtml(row.text, scripture) : esc(plain(row.text));
    return '<span class="verse-item-prefix">' + esc(asText(row.verse) + '. ') + '</span><span class="verse-item-body">' + body + '</span>';
  }

  function verseItem(row, index, source, isSearch) {
    const li = document.createElement('li');
    li.className = 'list-group-item verse-item';
    li.dataset.index = String(index);
    li.dataset.source = source;
    li.innerHTML = wrapItemContent(itemInnerHtml(row, isSearch), row);
    return li;
  }

  function completeRow(row, bookId, isSearch) {
    const r = Object.assign({}, row);
    if (!present(r.bookId) && !isSearch && present(bookId)) r.bookId = bookId;
    if (!present(r.chapterNumber)) r.chapterNumber = chapterFieldNumber();
    return r;
  }

  function renderVerseList(rows, bookId, isSearch) {
    const list = el(isSearch ? 'results-list' : 'verse-list');
    const s = state();
    const completed = (Array.isArray(rows) ? rows : []).map((row) => completeRow(row, bookId, isSearch));
    if (isSearch) s.searchCache = completed;
    else {
      s.verseCache = completed;
      callOptional(Home, 'clearComparisonCaches');
    }
    if (!list) return completed;
    list.replaceChildren();
    const fragment = document.createDocumentFragment();
    completed.forEach((row, index) => fragment.appendChild(verseItem(row, index, isSearch ? 'search' : 'scripture', isSearch)));
    list.appendChild(fragment);
    syncButtonTabStops();
    return completed;
  }

  function activeAiEntry() {
    const s = state();
    return (s.aiSearchHistory || []).find((e) => e && e.id === s.activeAiSearchId) || null;
  }

  function rowsOf(source, aiSearchId) {
    const s = state();
    if (source === 'search') return s.searchCache || [];
    if (source === 'ai-search') {
      const id = aiSearchId === undefined ? s.activeAiSearchId : aiSearchId;
      const entry = (s.aiSearchHistory || []).find((e) => e && String(e.id) === String(id));
      return (entry && Array.isArray(entry.results) && entry.results) || [];
    }
    return s.verseCache || [];
  }

  function findItem(source, index) {
    if (source === 'search') {
      const list = el('results-list');
      return list ? list.querySelector('.verse-item[data-index="' + index + '"]') : null;
    }
    if (source === 'ai-search') {
      const id = state().activeAiSearchId;
      if (!present(id)) return null;
      return Array.from(document.querySelectorAll('.verse-item[data-source="ai-search"]')).find(
        (item) => item.dataset.aiSearchId === String(id) && item.dataset.index === String(index)
      ) || null;
    }
    const list = el('verse-list');
    return list ? list.querySelector('.verse-item[data-index="' + index + '"]') : null;
  }

  function scrollVerseItemIntoView(item, options) {
    if (!item) return;
    const smooth = options && options.behavior === 'smooth';
    const container = item.closest('.scripture-list, .ai-search-history-list, .verse-list, .results-list');
    if (!container) {
      item.scrollIntoView({ block: 'center', behavior: smooth ? 'smooth' : 'auto' });
      return;
    }
    const box = container.getBoundingClientRect();
    const itemBox = item.getBoundingClientRect();
    const target = container.scrollTop + (itemBox.top + itemBox.height / 2 - (box.top + container.clientHeight / 2));
    const top = Math.min(Math.max(target, 0), Math.max(0, container.scrollHeight - container.clientHeight));
    if (smooth && typeof container.scrollTo === 'function') container.scrollTo({ top, behavior: 'smooth' });
    else container.scrollTop = top;
  }

  function setActiveVerseItem(source, index, scroll, scrollOptions) {
    const s = state();
    s.selectedListSource = source;
    s.selectedListIndex = index;
    document.querySelectorAll('.verse-item.active').forEach((item) => item.classList.remove('active'));
    const item = findItem(source, index);
    if (item) item.classList.add('active');
    syncButtonTabStops();
    if (!item) return null;
    if (scroll !== false) scrollVerseItemIntoView(item, scrollOptions);
    return item;
  }

  function syncSelectionAfterLoad(source, verse) {
    const rows = rowsOf(source);
    if (rows.length === 0) {
      clearSelection();
      return;
    }
    let index = 0;
    if (source === 'scripture') {
      const found = rows.findIndex((r) => Number(r.verse) === Number(verse));
      if (found >= 0) index = found;
    }
    setActiveVerseItem(source, index, false);
  }

  function selectVerseFromList(source, index, options) {
    const rows = rowsOf(source);
    const row = rows[index];
    if (!row) return false;
    const opts = options || {};
    setActiveVerseItem(source, index, opts.scroll !== false, { behavior: opts.scrollBehavior });
    syncSelectedVerseState(row, versePayload(row));
    return true;
  }

  function verseFromListItem(item) {
    if (!item) return null;
    const rows = rowsOf(item.dataset.source, item.dataset.aiSearchId);
    return rows[Number(item.dataset.index)] || null;
  }

  function getSelectedVerse() {
    const s = state();
    if (s.selectedListSource !== null && s.selectedListSource !== undefined) {
      const row = rowsOf(s.selectedListSource)[s.selectedListIndex];
      if (row) return row;
    }
    const preview = s.previewPayload;
    if (preview) return (s.verseCache || []).find((r) => Number(r.verse) === Number(preview.verse)) || null;
    return null;
  }

  async function fetchVerseAtCurrentPosition() {
    const s = state();
    if (!s.lastBookId) return null;
    try {
      const chapter = positiveNumber(s.lastChapter) || 1;
      const verse = positiveNumber(s.lastVerse) || 1;
      const rows = await window.api.getChapter(s.translationId, s.lastBookId, chapter);
      const row = (Array.isArray(rows) ? rows : []).find((r) => Number(r.verse) === verse);
      if (!row) return null;
      return Object.assign({}, row, {
        bookId: s.lastBookId,
        bookName: present(row.bookName) ? row.bookName : present(s.lastBookName) ? s.lastBookName : s.lastBookId,
        chapterNumber: chapter,
      });
    } catch (_err) {
      return null;
    }
  }

  async function fetchVerseFromBookmark(entry) {
    if (!entry || !entry.bookId) return null;
    try {
      const translationId = present(entry.translationId) ? entry.translationId : state().translationId;
      const chapter = positiveNumber(entry.chapter !== undefined ? entry.chapter : entry.chapterNumber) || 1;
      const verse = positiveNumber(entry.verse) || 1;
      const rows = await window.api.getChapter(translationId, entry.bookId, chapter);
      const row = (Array.isArray(rows) ? rows : []).find((r) => Number(r.verse) === verse);
      if (!row) return null;
      return Object.assign({}, row, {
        bookId: entry.bookId,
        bookName: present(row.bookName) ? row.bookName : present(entry.bookName) ? entry.bookName : entry.bookId,
        chapterNumber: chapter,
        translationId,
      });
    } catch (_err) {
      return null;
    }
  }

  // ---- mouse ----

  let clickTimer = null;
  let drag = null;

  function activateAiEntryOf(item) {
    if (item.dataset.source === 'ai-search' && present(item.dataset.aiSearchId)) {
      callOptional(Home, 'setActiveAiSearch', item.dataset.aiSearchId, { scroll: false });
    }
  }

  function ignored(item) {
    const until = Number(item.dataset.ignoreVerseClicksUntil || 0);
    if (!until) return false;
    if (Date.now() < until) return true;
    delete item.dataset.ignoreVerseClicksUntil;
    return false;
  }

  function onMouseDown(event) {
    if (event.button !== 0) return;
    const item = event.target.closest && event.target.closest('.verse-item');
    if (!item || event.target.closest('.verse-action-btn')) return;
    // The second press of a double click would select the word under the
    // pointer, and a selection becomes a highlight on the screens.
    if (event.detail > 1) event.preventDefault();
    drag = { item, x: event.clientX, y: event.clientY, moved: false };
  }

  function onMouseMove(event) {
    if (!drag || drag.moved) return;
    if (Math.abs(event.clientX - drag.x) > DRAG_THRESHOLD_PX || Math.abs(event.clientY - drag.y) > DRAG_THRESHOLD_PX) drag.moved = true;
  }

  function onMouseUp() {
    const d = drag;
    drag = null;
    if (!d || !d.moved) return;
    const selection = window.getSelection();
    if (!selection || selection.toString().trim() === '') return;
    if (d.item.contains(selection.anchorNode) || d.item.contains(selection.focusNode)) {
      d.item.dataset.ignoreVerseClicksUntil = String(Date.now() + DRAG_IGNORE_MS);
    }
  }

  function actOnItem(item, isDoubleClick) {
    const row = verseFromListItem(item);
    if (!row) return;
    setActiveVerseItem(item.dataset.source, Number(item.dataset.index), false);
    // A double click selects what it lands on, which was not meant as a
    // highlight: it sends the verse plain and drops that selection.
    if (isDoubleClick) {
      const selection = window.getSelection ? window.getSelection() : null;
      if (selection && item.contains(selection.anchorNode)) selection.removeAllRanges();
    }
    handleVerseAction(row, isDoubleClick, { payload: buildVerseActionPayload(isDoubleClick ? null : item, row) });
  }

  function onClick(event) {
    const target = event.target;
    if (!target.closest) return;
    const button = target.closest('.verse-action-btn');
    const item = target.closest('.verse-item');
    if (!item) return;
    if (button) {
      if (button.classList.contains('verse-bookmark-btn')) return;
      event.preventDefault();
      event.stopPropagation();
      activateAiEntryOf(item);
      const row = verseFromListItem(item);
      if (!row) return;
      setActiveVerseItem(item.dataset.source, Number(item.dataset.index), false);
      if (button.classList.contains('verse-notes-btn')) callOptional('CompiledNotes', 'addVerseToNote', row);
      else if (button.classList.contains('verse-live-btn')) liveVerse(row, { payload: buildVerseActionPayload(item, row), alsoPreview: true });
      else if (button.classList.contains('verse-preview-btn')) handleVerseAction(row, false, { payload: buildVerseActionPayload(item, row) });
      return;
    }
    if (ignored(item)) return;
    activateAiEntryOf(item);
    if (!verseFromListItem(item)) return;
    clearTimeout(clickTimer);
    clickTimer = setTimeout(() => {
      clickTimer = null;
      actOnItem(item, false);
    }, SINGLE_CLICK_DELAY_MS);
  }

  function onDoubleClick(event) {
    const target = event.target;
    if (!target.closest || target.closest('.verse-action-btn')) return;
    const item = target.closest('.verse-item');
    if (!item || ignored(item)) return;
    activateAiEntryOf(item);
    clearTimeout(clickTimer);
    clickTimer = null;
    actOnItem(item, true);
  }

  // ---- keys ----

  // Fields keep the arrow keys (text entry, and the slider and radios that
  // move with them); a switch, checkbox or button that was just clicked
  // does not.
  const INPUTS_WITHOUT_ARROWS = new Set(['checkbox', 'button', 'submit', 'reset', 'color', 'file', 'image', 'hidden']);

  function typingTarget(node) {
    if (!node || !node.tagName) return false;
    const tag = node.tagName.toLowerCase();
    if (tag === 'input') return !INPUTS_WITHOUT_ARROWS.has(asText(node.type).toLowerCase());
    return tag === 'textarea' || tag === 'select' || node.isContentEditable === true;
  }

  function activeListSource() {
    const s = state();
    const aiCol = el('home-ai-search-col');
    if (s.selectedListSource === 'ai-search' && aiCol && !aiCol.classList.contains('d-none')) return 'ai-search';
    const searchPane = el('list-search');
    if (searchPane && searchPane.classList.contains('active')) return 'search';
    return 'scripture';
  }

  function onArrowKey(event) {
    if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
    if (event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey) return;
    if (typingTarget(event.target) || typingTarget(document.activeElement)) return;
    const home = el('tab-home');
    if (home && !home.classList.contains('active')) return;
    // Bootstrap's modals and the page's own confirmation and prompt.
    if (document.querySelector('.modal.show, .app-dialog-backdrop')) return;
    const source = activeListSource();
    const rows = rowsOf(source);
    if (rows.length === 0) return;
    event.preventDefault();
    const s = state();
    const selected = s.selectedListSource === source && s.selectedListIndex !== null && s.selectedListIndex !== undefined;
    let index;
    if (!selected) {
      if (event.key === 'ArrowUp') return;
      index = 0;
    } else {
      index = s.selectedListIndex + (event.key === 'ArrowDown' ? 1 : -1);
      if (index < 0 || index >= rows.length) return;
    }
    setActiveVerseItem(source, index, true);
    const row = rows[index];
    handleVerseAction(row, false, { payload: buildVerseActionPayload(null, row) });
  }

  // ---- text size ----

  function clampFontScale(value) {
    const n = Number(value);
    if (typeof value === 'boolean' || value === null || value === '' || !Number.isFinite(n)) return 100;
    return Math.min(FONT_SCALE_MAX, Math.max(FONT_SCALE_MIN, Math.round(n)));
  }

  function applyScriptureListFontScale(value) {
    const scale = clampFontScale(value);
    state().scriptureListFontScale = scale;
    const card = document.querySelector('.scripture-card, .home-scriptures-card');
    if (card) card.style.setProperty('--scripture-list-font-size', (0.875 * scale) / 100 + 'rem');
    const label = el('scripture-text-size-value');
    if (label) label.textContent = scale + '%';
    const range = el('scripture-text-size-range');
    if (range && Number(range.value) !== scale) range.value = String(scale);
    return scale;
  }

  function bindTextSizeControls() {
    const range = el('scripture-text-size-range');
    if (!range || range.dataset.bound === '1') return;
    range.dataset.bound = '1';
    range.addEventListener('input', () => applyScriptureListFontScale(range.value));
    range.addEventListener('change', () => {
      applyScriptureListFontScale(range.value);
      save();
    });
    const menu = range.closest('.dropdown-menu');
    if (menu) menu.addEventListener('click', (event) => event.stopPropagation());
  }

  function bindGoLiveSwitch() {
    const toggle = el('go-live-toggle');
    if (!toggle) return;
    toggle.addEventListener('change', () => {
      state().goStraightToLive = toggle.checked;
      applyGoLiveUi(toggle.checked);
      if (toggle.checked) takePreviewLive();
      save();
    });
  }

  function bindListEvents() {
    document.addEventListener('keydown', onArrowKey);
  }

  function bindMouseEvents() {
    document.addEventListener('mousedown', onMouseDown);
    document.addEventListener('mousemove', onMouseMove);
    document.addEventListener('mouseup', onMouseUp);
    document.addEventListener('click', onClick);
    document.addEventListener('dblclick', onDoubleClick);
  }

  Object.assign(Home, {
    versePayload,
    normalizeVersePayload,
    buildVerseActionPayload,
    versePayloadForNote,
    sendPreview,
    sendLive,
    previewVerse,
    liveVerse,
    handleVerseAction,
    shouldAiAutoProject,
    shouldProjectToLive,
    applyGoLiveUi,
    takePreviewLive,
    refreshReferenceDisplay,
    refreshOutputForTranslationChange,
    clearPreviewScreen,
    clearLiveScreen,
    clearScreen,
    renderVerseList,
    setActiveVerseItem,
    selectVerseFromList,
    syncSelectionAfterLoad,
    scrollVerseItemIntoView,
    verseFromListItem,
    getSelectedVerse,
    fetchVerseAtCurrentPosition,
    fetchVerseFromBookmark,
    clampFontScale,
    applyScriptureListFontScale,
    bindTextSizeControls,
    bindGoLiveSwitch,
    bindListKeys: bindListEvents,
    bindVerseMouse: bindMouseEvents,
    syncSelectedVerseState,
    syncButtonTabStops,
  });
})(window.Home);

// ---------------------------------------------------------------------------
// Comparison mode: the translations ticked under the translation picker,
// their chapters read into a cache, and the comparison items that every
// verse action adds to its payload so the outputs draw them side by side.
(function (Home) {
  'use strict';

  const MAX_COMPARED = 3;

  const state = () => window.AppState || {};
  const el = (id) => document.getElementById(id);
  const asText = (value) => (value === undefined || value === null ? '' : String(value));
  const present = (value) => value !== undefined && value !== null && value !== '';

  function status(text) {
    if (typeof window.setStatus === 'function') window.setStatus(text);
  }

  function save() {
    return typeof window.saveAppState === 'function' ? Promise.resolve(window.saveAppState()).catch((err) => console.error('Saving the state failed:', err)) : Promise.resolve();
  }

  function positiveNumber(value) {
    const n = Number(value);
    return Number.isFinite(n) && n > 0 ? Math.floor(n) : 0;
  }

  function translations() {
    return Array.isArray(state().translations) ? state().translations.filter((t) => t && present(t.id)) : [];
  }

  function entryOf(id) {
    return translations().find((t) => t.id === id) || null;
  }

  function enabled() {
    return state().comparisonEnabled === true;
  }

  // Known ids only, the current translation in front when missing, no
  // repeats, at most three.
  function normalizeComparisonTranslationIds() {
    const s = state();
    const known = translations().map((t) => t.id);
    const ids = (Array.isArray(s.comparisonTranslationIds) ? s.comparisonTranslationIds : []).filter((id) => known.includes(id));
    if (known.includes(s.translationId) && !ids.includes(s.translationId)) ids.unshift(s.translationId);
    s.comparisonTranslationIds = ids.filter((id, i) => ids.indexOf(id) === i).slice(0, MAX_COMPARED);
    return s.comparisonTranslationIds;
  }

  function comparedIds() {
    const ids = Array.isArray(state().comparisonTranslationIds) ? state().comparisonTranslationIds : [];
    return ids.slice(0, MAX_COMPARED);
  }

  function clearComparisonCaches() {
    const s = state();
    s.comparisonVerseCache = {};
    s.comparisonChapterCache = {};
  }

  // ---- checkboxes ----

  function versionItem(t, ticked) {
    const label = document.createElement('label');
    label.className = 'comparison-version-item';
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.className = 'form-check-input comparison-version-checkbox';
    box.value = asText(t.id);
    box.checked = ticked;
    const text = document.createElement('span');
    text.className = 'comparison-version-label';
    text.textContent = asText(t.englishName || t.id) + ' (' + asText(t.shortName || t.id) + ')';
    label.append(box, text);
    return label;
  }

  function renderComparisonVersionSelector() {
    const ids = normalizeComparisonTranslationIds();
    const list = el('comparison-version-list');
    if (!list) return;
    list.replaceChildren();
    if (!enabled()) {
      list.classList.add('d-none');
      return;
    }
    list.classList.remove('d-none');
    for (const t of translations()) list.appendChild(versionItem(t, ids.includes(t.id)));
  }

  async function onVersionToggled(box) {
    const s = state();
    const list = el('comparison-version-list');
    const ticked = Array.from(list.querySelectorAll('.comparison-version-checkbox'))
      .filter((b) => b.checked)
      .map((b) => b.value);
    if (ticked.length > MAX_COMPARED) {
      box.checked = false;
      status('You can compare up to 3 versions.');
      return;
    }
    if (ticked.length === 0) {
      box.checked = true;
      return;
    }
    s.comparisonTranslationIds = ticked;
    if (!ticked.includes(s.translationId)) {
      const id = ticked[0];
      window.setCurrentTranslation(id, { translation: entryOf(id) });
      if (s.translationSelect) s.translationSelect.setValue(id, true);
      else if (el('translation-select')) el('translation-select').value = id;
      await Home.loadBooksForTranslation();
    }
    await save();
    await loadComparisonVerseCache();
    const row = Home.getSelectedVerse();
    if (row) Home.handleVerseAction(row, false, { payload: Home.buildVerseActionPayload(null, row) });
  }

  function bindComparisonEvents() {
    const list = el('comparison-version-list');
    if (!list) return;
    list.addEventListener('change', (event) => {
      const box = event.target;
      if (!box.classList || !box.classList.contains('comparison-version-checkbox')) return;
      onVersionToggled(box).catch((err) => console.error('Changing the compared translations failed:', err));
    });
  }

  // ---- cache ----

  async function chapterRows(translationId, bookId, chapter) {
    const s = state();
    if (!s.comparisonChapterCache || typeof s.comparisonChapterCache !== 'object') s.comparisonChapterCache = {};
    const key = translationId + ':' + bookId + ':' + chapter;
    if (Array.isArray(s.comparisonChapterCache[key])) return s.comparisonChapterCache[key];
    const rows = await window.api.getChapter(translationId, bookId, chapter);
    const list = Array.isArray(rows) ? rows : [];
    s.comparisonChapterCache[key] = list;
    return list;
  }

  // A failed read of any compared translation fails the whole load and
  // leaves the previous cache in place.
  async function loadComparisonVerseCache() {
    const s = state();
    if (!enabled()) {
      s.comparisonVerseCache = {};
      return;
    }
    const ids = normalizeComparisonTranslationIds().slice(0, MAX_COMPARED);
    if (ids.length < 2) {
      s.comparisonVerseCache = {};
      return;
    }
    const input = el('chapter-input');
    const chapter = (input && positiveNumber(input.value)) || positiveNumber(s.lastChapter) || 1;
    const bookId = s.lastBookId;
    if (!present(bookId)) return;
    const all = await Promise.all(ids.map((id) => chapterRows(id, bookId, chapter)));
    const cache = {};
    ids.forEach((id, i) => {
      cache[id] = all[i].map((row) =>
        Object.assign({}, row, {
          bookId: present(row.bookId) ? row.bookId : bookId,
          chapterNumber: present(row.chapterNumber) ? row.chapterNumber : chapter,
        })
      );
    });
    s.comparisonVerseCache = cache;
  }

  // ---- payload ----

  function addComparisonToPayload(payload) {
    const s = state();
    if (!payload || !enabled()) return payload;
    const ids = comparedIds();
    if (ids.length < 2) return payload;
    const cache = s.comparisonVerseCache || {};
    // The cache holds one chapter; a verse from elsewhere (a search result,
    // an AI result, a position moved since the load) has no match in it and
    // goes out alone rather than beside another chapter's verse.
    const sameVerse = (r) =>
      r && asText(r.bookId) === asText(payload.bookId) && Number(r.chapterNumber) === Number(payload.chapter) && Number(r.verse) === Number(payload.verse);
    const items = [];
    for (const id of ids) {
      const row = (Array.isArray(cache[id]) ? cache[id] : []).find(sameVerse);
      if (!row) continue;
      const t = entryOf(id) || {};
      items.push({
        translationId: id,
        translationName: present(t.englishName) ? t.englishName : id,
        translationShortName: present(t.shortName) ? t.shortName : id,
        bookId: present(row.bookId) ? row.bookId : payload.bookId,
        bookName: present(row.bookName) ? row.bookName : payload.bookName,
        chapter: present(row.chapterNumber) ? row.chapterNumber : payload.chapter,
        verse: row.verse,
        text: row.text,
      });
    }
    if (items.length < 2) return payload;
    payload.comparisonLayout = s.comparisonLayout;
    payload.comparisonAutoResizeFonts = s.comparisonAutoResizeFonts !== false;
    payload.comparisonItems = items;
    return payload;
  }

  // ---- settings ----

  async function refreshComparisonUi() {
    renderComparisonVersionSelector();
    await loadComparisonVerseCache();
  }

  async function disableComparisonModeReset() {
    const s = state();
    s.comparisonTranslationIds = present(s.translationId) ? [s.translationId] : [];
    clearComparisonCaches();
    await save();
    renderComparisonVersionSelector();
    await loadComparisonVerseCache();
    status('Comparison mode turned off and reset.');
  }

  Object.assign(Home, {
    normalizeComparisonTranslationIds,
    renderComparisonVersionSelector,
    loadComparisonVerseCache,
    addComparisonToPayload,
    clearComparisonCaches,
    bindComparisonEvents,
    refreshComparisonUi,
    disableComparisonModeReset,
  });
})(window.Home);

// ---------------------------------------------------------------------------
// Translation, book and chapter selection: the two pickers, loading books
// and chapters, the quick find of a book, the books dialog, going to a typed
// reference, and the start of the whole Home tab.
(function (Home) {
  'use strict';

  // Both pickers list at most this many options at once.
  const PICKER_MAX_OPTIONS = 200;
  const QUICK_FIND_MIN = 3;

  const state = () => window.AppState || {};
  const el = (id) => document.getElementById(id);
  const asText = (value) => (value === undefined || value === null ? '' : String(value));
  const present = (value) => value !== undefined && value !== null && value !== '';

  function status(text) {
    if (typeof window.setStatus === 'function') window.setStatus(text);
  }

  function save() {
    return typeof window.saveAppState === 'function' ? Promise.resolve(window.saveAppState()).catch((err) => console.error('Saving the state failed:', err)) : Promise.resolve();
  }

  function callOptional(object, member, ...args) {
    const target = typeof object === 'string' ? window[object] : object;
    if (target && typeof target[member] === 'function') return target[member](...args);
    return undefined;
  }

  function positiveNumber(value) {
    const n = Number(value);
    return Number.isFinite(n) && n > 0 ? Math.floor(n) : 0;
  }

  function fieldNumber(id) {
    const input = el(id);
    return (input && positiveNumber(input.value)) || 1;
  }

  function setField(id, value) {
    const input = el(id);
    if (input) input.value = asText(value);
  }

  function bookById(id) {
    return (state().books || []).find((b) => b && b.id === id) || null;
  }

  function bookName(book) {
    return book ? asText(book.commonName || book.name || book.id) : '';
  }

  // ---- pickers ----

  function translationLabel(t) {
    return asText(t.englishName || t.id) + ' (' + asText(t.shortName || t.id) + ')';
  }

  function makePicker(select, options) {
    if (typeof window.TomSelect !== 'function' || !select) return null;
    return new window.TomSelect(select, Object.assign({ maxOptions: PICKER_MAX_OPTIONS, create: false, allowEmptyOption: false }, options));
  }

  // Sets a picker's value from code without running its change handler.
  function setPickerValue(picker, select, value) {
    if (picker) picker.setValue(asText(value), true);
    else if (select) select.value = asText(value);
  }

  function fillSelect(select, picker, entries) {
    if (picker) {
      picker.clear(true);
      picker.clearOptions();
      picker.addOptions(entries.map((e) => ({ value: e.value, text: e.text })));
      picker.refreshOptions(false);
      return;
    }
    if (!select) return;
    select.replaceChildren();
    for (const e of entries) {
      const option = document.createElement('option');
      option.value = e.value;
      option.textContent = e.text;
      select.appendChild(option);
    }
  }

  async function onTranslationChosen(id) {
    const s = state();
    if (!present(id) || id === s.translationId) return;
    const entry = (s.translations || []).find((t) => t && t.id === id) || null;
    window.setCurrentTranslation(id, { translation: entry });
    if (s.comparisonEnabled === true) {
      const ids = (Array.isArray(s.comparisonTranslationIds) ? s.comparisonTranslationIds : []).filter((x) => x !== id);
      s.comparisonTranslationIds = [id].concat(ids).slice(0, 3);
    } else {
      s.comparisonTranslationIds = [id];
    }
    callOptional(Home, 'renderComparisonVersionSelector');
    await save();
    await loadBooksForTranslation();
  }

  function onBookChosen(id) {
    const s = state();
    if (!present(id)) return;
    s.lastBookId = id;
    const book = bookById(id);
    s.lastBookName = book ? bookName(book) : id;
    s.verseCache = [];
    syncBookQuickInput();
    callOptional(window, 'updatePositionLabel');
    save();
  }

  function buildPickers() {
    const s = state();
    const translationSelect = el('translation-select');
    const bookSelect = el('book-select');
    fillSelect(translationSelect, null, (s.translations || []).map((t) => ({ value: asText(t.id), text: translationLabel(t) })));
    if (!s.translationSelect) {
      s.translationSelect = makePicker(translationSelect, {
        onChange: (value) => onTranslationChosen(value).catch((err) => console.error('Changing the translation failed:', err)),
      });
      if (!s.translationSelect && translationSelect) {
        translationSelect.addEventListener('change', () => onTranslationChosen(translationSelect.value).catch((err) => console.error('Changing the translation failed:', err)));
      }
    }
    if (!s.bookSelect) {
      s.bookSelect = makePicker(bookSelect, { onChange: (value) => onBookChosen(value) });
      if (s.bookSelect && s.bookSelect.wrapper) s.bookSelect.wrapper.classList.add('visually-hidden');
      if (!s.bookSelect && bookSelect) bookSelect.addEventListener('change', () => onBookChosen(bookSelect.value));
    }
  }

  function selectBookSilently(id) {
    setPickerValue(state().bookSelect, el('book-select'), id);
  }

  function makeCurrentBook(book) {
    const s = state();
    selectBookSilently(book.id);
    s.lastBookId = book.id;
    s.lastBookName = bookName(book);
    s.verseCache = [];
  }

  // ---- loading ----

  async function loadBooksForTranslation() {
    const s = state();
    const books = await window.api.getBooks(s.translationId);
    s.books = Array.isArray(books) ? books : [];
    fillSelect(el('book-select'), s.bookSelect, s.books.map((b) => ({ value: asText(b.id), text: bookName(b) })));
    const current = bookById(s.lastBookId);
    if (current) {
      selectBookSilently(current.id);
      s.lastBookName = bookName(current);
    } else if (s.books.length > 0) {
      selectBookSilently(s.books[0].id);
      s.lastBookId = s.books[0].id;
      s.lastBookName = bookName(s.books[0]);
    }
    await loadChapterVerses(false);
    syncBookQuickInput();
    callOptional(Home, 'renderAnswerReferenceLinks');
    await callOptional(Home, 'refreshOutputForTranslationChange');
  }

  let chapterLoads = 0;

  async function loadChapterVerses(resetVerse) {
    const s = state();
    const chapter = fieldNumber('chapter-input');
    const bookId = s.lastBookId;
    const load = ++chapterLoads;
    status('Loading…');
    const rows = await window.api.getChapter(s.translationId, bookId, chapter);
    // A later load (a chapter chosen while the book's first one was still
    // on its way) has the last word.
    if (load !== chapterLoads) return s.verseCache;
    s.lastChapter = chapter;
    Home.renderVerseList(Array.isArray(rows) ? rows : [], bookId, false);
    callOptional(window, 'switchScriptureTab', '#list-scriptures');
    const cache = s.verseCache || [];
    let verse = resetVerse === true ? 1 : fieldNumber('verse-input');
    const numbers = cache.map((r) => Number(r.verse)).filter((n) => Number.isFinite(n) && n > 0);
    const highest = numbers.length > 0 ? Math.max(...numbers) : cache.length;
    if (verse < 1 || verse > highest) verse = 1;
    setField('verse-input', verse);
    s.lastVerse = verse;
    callOptional(window, 'updatePositionLabel');
    save();
    if (s.comparisonEnabled === true) await callOptional(Home, 'loadComparisonVerseCache');
    status(cache.length + ' verses loaded');
    Home.syncSelectionAfterLoad('scripture', verse);
    callOptional('BcvNav', 'rebuild');
    return s.verseCache;
  }

  function chapterIsLoaded(bookId, chapter) {
    const s = state();
    const cache = s.verseCache || [];
    if (cache.length === 0) return false;
    const first = cache[0];
    const cachedChapter = Number(present(first.chapterNumber) ? first.chapterNumber : s.lastChapter);
    const cachedBook = present(first.bookId) ? first.bookId : s.lastBookId;
    return cachedChapter === chapter && cachedBook === bookId;
  }

  async function goToReference(options) {
    const opts = options || {};
    const s = state();
    const input = el('book-quick-input');
    const query = input ? input.value.trim() : '';
    if (query.length >= QUICK_FIND_MIN) {
      const matches = findBookMatches(query);
      const book = matches.length === 1 ? matches[0] : s.pendingBookMatch;
      if (book && book.id !== s.lastBookId) {
        makeCurrentBook(book);
        callOptional(window, 'updatePositionLabel');
        save();
      }
    }
    if (!s.lastBookId) {
      status('Select a book first');
      return null;
    }
    const chapter = fieldNumber('chapter-input');
    const verse = fieldNumber('verse-input');
    if (!chapterIsLoaded(s.lastBookId, chapter)) await loadChapterVerses(false);
    const rows = s.verseCache || [];
    let index = rows.findIndex((r) => Number(r.verse) === verse);
    if (index < 0) index = Math.max(0, Math.min(verse - 1, rows.length - 1));
    const row = rows[index];
    if (!row) {
      status('Verse not found');
      return null;
    }
    Home.setActiveVerseItem('scripture', index, true);
    const payload = Home.buildVerseActionPayload(null, row);
    if (opts.previewOnly) return Home.previewVerse(row, { payload });
    return Home.handleVerseAction(row, false, { payload, aiInitiated: opts.aiInitiated });
  }

  function goToVerseFromInput() {
    return goToReference();
  }

  // ---- quick find ----

  function findBookMatches(query) {
    const q = asText(query).trim().toLowerCase();
    if (q.length < QUICK_FIND_MIN) return [];
    const scored = [];
    for (const book of state().books || []) {
      const score = window.BookVoiceAliases.scoreBookNameMatch(q, bookName(book));
      if (score) scored.push({ book, score });
    }
    scored.sort(
      (a, b) =>
        a.score.tier - b.score.tier || b.score.nameLength - a.score.nameLength || (Number(a.book.order) || 0) - (Number(b.book.order) || 0)
    );
    return scored.map((x) => x.book);
  }

  function updateBookMatchHint() {
    const s = state();
    const input = el('book-quick-input');
    const hint = el('book-match-hint');
    const query = input ? input.value.trim() : '';
    const matches = findBookMatches(query);
    s.pendingBookMatch = matches[0] || null;
    if (!hint) return matches;
    if (query.length < QUICK_FIND_MIN) {
      hint.textContent = 'Type 3 letters to find a book';
      hint.classList.add('empty');
      return matches;
    }
    hint.classList.remove('empty');
    if (matches.length === 0) hint.textContent = 'No matching book — try another abbreviation';
    else if (matches.length === 1) hint.textContent = '→ ' + bookName(matches[0]) + ' (press Tab to select)';
    else hint.textContent = '→ ' + bookName(matches[0]) + ' (+' + (matches.length - 1) + ' more — Tab selects first)';
    return matches;
  }

  function syncBookQuickInput() {
    const input = el('book-quick-input');
    const book = bookById(state().lastBookId);
    if (input) input.value = book ? bookName(book) : asText(state().lastBookName);
    updateBookMatchHint();
  }

  function selectPendingBook() {
    const book = state().pendingBookMatch;
    if (!book) return false;
    makeCurrentBook(book);
    const input = el('book-quick-input');
    if (input) input.value = bookName(book);
    updateBookMatchHint();
    callOptional(window, 'updatePositionLabel');
    save();
    const chapter = el('chapter-input');
    if (chapter) {
      chapter.focus();
      chapter.select();
    }
    return true;
  }

  function bindQuickFind() {
    const input = el('book-quick-input');
    const chapter = el('chapter-input');
    const verse = el('verse-input');
    if (input) {
      input.addEventListener('input', () => updateBookMatchHint());
      input.addEventListener('keydown', (event) => {
        if (event.key === 'Tab' && !event.shiftKey) {
          event.preventDefault();
          selectPendingBook();
        } else if (event.key === 'Enter' && state().pendingBookMatch) {
          event.preventDefault();
          selectPendingBook();
        }
      });
    }
    if (chapter) {
      chapter.addEventListener('keydown', (event) => {
        if (event.key !== 'Enter') return;
        event.preventDefault();
        setField('verse-input', 1);
        loadChapterVerses(true)
          .then(() => {
            if (verse) {
              verse.focus();
              verse.select();
            }
          })
          .catch((err) => console.error('Loading the chapter failed:', err));
      });
    }
    if (verse) {
      verse.addEventListener('keydown', (event) => {
        if (event.key !== 'Enter') return;
        event.preventDefault();
        goToReference({ previewOnly: true })
          .then(() => verse.blur())
          .catch((err) => console.error('Going to the verse failed:', err));
      });
    }
  }

  // ---- books dialog ----

  function modalOf(node) {
    const Modal = window.bootstrap && window.bootstrap.Modal;
    return Modal && node ? Modal.getOrCreateInstance(node) : null;
  }

  function renderBooksModalList(filter) {
    const list = el('books-modal-list');
    if (!list) return;
    const f = asText(filter).trim().toLowerCase();
    list.replaceChildren();
    for (const book of state().books || []) {
      const name = bookName(book);
      if (f && !name.toLowerCase().includes(f)) continue;
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'list-group-item list-group-item-action books-modal-item';
      button.dataset.bookId = asText(book.id);
      button.textContent = name;
      list.appendChild(button);
    }
  }

  async function chooseBookFromModal(id) {
    const s = state();
    const book = bookById(id);
    if (!book) return;
    if (s.bookSelect) s.bookSelect.setValue(asText(book.id));
    else {
      const select = el('book-select');
      if (select) select.value = asText(book.id);
      onBookChosen(book.id);
    }
    s.lastBookId = book.id;
    s.lastBookName = bookName(book);
    setField('chapter-input', 1);
    setField('verse-input', 1);
    const modal = modalOf(el('books-modal'));
    if (modal) modal.hide();
    await loadChapterVerses(false);
  }

  function setupBooksModal() {
    const open = el('open-books-modal-btn');
    const search = el('books-modal-search');
    const list = el('books-modal-list');
    if (open) {
      open.addEventListener('click', () => {
        if (search) search.value = '';
        renderBooksModalList('');
        const modal = modalOf(el('books-modal'));
        if (modal) modal.show();
      });
    }
    if (search) search.addEventListener('input', () => renderBooksModalList(search.value));
    if (list) {
      list.addEventListener('click', (event) => {
        const item = event.target.closest && event.target.closest('.books-modal-item');
        if (!item) return;
        chooseBookFromModal(item.dataset.bookId).catch((err) => console.error('Loading the book failed:', err));
      });
    }
  }

  // ---- start ----

  function bindHomeEvents() {
    callOptional(Home, 'bindTextSizeControls');
    bindQuickFind();
    callOptional(Home, 'bindListKeys');
    const go = el('go-btn');
    if (go) go.addEventListener('click', () => goToReference().catch((err) => console.error('Going to the verse failed:', err)));
    callOptional(Home, 'bindSearchEvents');
    callOptional(Home, 'bindComparisonEvents');
    callOptional(Home, 'bindVerseMouse');
    callOptional(Home, 'bindGoLiveSwitch');
    callOptional(Home, 'bindAiColumnEvents');
  }

  function pickTranslationId(stored, translations) {
    const ids = translations.map((t) => t && t.id);
    if (present(stored) && ids.includes(stored)) return stored;
    if (ids.includes('eng_kjv')) return 'eng_kjv';
    return ids.length > 0 ? ids[0] : 'eng_kjv';
  }

  let started = false;

  // The settings keep the page's verse number and the native side's last
  // verse sent under the one key lastVerse, whichever was written last: a
  // verse object carries its number in `verse`.
  function storedVerseNumber(value) {
    return value && typeof value === 'object' && !Array.isArray(value) ? value.verse : value;
  }

  async function initHome(appState, styles) {
    const stored = appState && typeof appState === 'object' ? appState : {};
    const s = state();
    s.styles = styles || s.styles;
    s.showTranslationShortNameInReference = stored.showTranslationShortNameInReference === true;
    if (present(stored.lastBookId)) s.lastBookId = stored.lastBookId;
    s.lastChapter = positiveNumber(stored.lastChapter) || 1;
    s.lastVerse = positiveNumber(storedVerseNumber(stored.lastVerse)) || 1;
    s.goStraightToLive = stored.goStraightToLive === true;
    s.aiAutoProjection = stored.aiAutoProjection !== false;
    s.comparisonEnabled = stored.comparisonEnabled === true;
    s.comparisonLayout = stored.comparisonLayout === 'vertical' ? 'vertical' : 'horizontal';
    s.comparisonAutoResizeFonts = stored.comparisonAutoResizeFonts !== false;
    s.comparisonTranslationIds = Array.isArray(stored.comparisonTranslationIds) ? stored.comparisonTranslationIds.slice() : [stored.translationId];
    callOptional(Home, 'applyScriptureListFontScale', stored.scriptureListFontScale);
    s.audioShowRecognitionPanel = stored.audioShowRecognitionPanel === true;
    s.aiSessionSummaryEnabled = stored.aiSessionSummaryEnabled === true;
    s.aiNotesPanelEnabled = stored.aiNotesPanelEnabled !== false;
    s.savedCompiledNotes = Array.isArray(stored.savedCompiledNotes) ? stored.savedCompiledNotes : [];
    s.activeCompiledNoteId = present(stored.activeCompiledNoteId) ? stored.activeCompiledNoteId : null;
    Home.restoreAiSearchHistory(stored.aiSearchHistory);
    callOptional(Home, 'renderAiSearchHistory');

    setField('chapter-input', s.lastChapter);
    setField('verse-input', s.lastVerse);
    callOptional(Home, 'applyGoLiveUi', s.goStraightToLive);

    const translations = await window.api.getTranslations();
    window.setTranslationCatalog(Array.isArray(translations) ? translations : []);
    buildPickers();

    const id = pickTranslationId(stored.translationId, s.translations || []);
    const entry = (s.translations || []).find((t) => t && t.id === id) || null;
    setPickerValue(s.translationSelect, el('translation-select'), id);
    window.setCurrentTranslation(id, { translation: entry });
    if (id !== stored.translationId) save();

    callOptional(Home, 'renderComparisonVersionSelector');
    await loadBooksForTranslation();
    if (s.comparisonEnabled === true) await callOptional(Home, 'loadComparisonVerseCache');
    if (!started) {
      started = true;
      setupBooksModal();
      bindHomeEvents();
    }
    callOptional('Bookmarks', 'initBookmarks', stored.bookmarks);
    callOptional('ScriptureHistory', 'init', stored.history);
    if (window.Renderer) window.Renderer.applyProjectionStyles(s.styles);
    callOptional(window, 'updatePositionLabel');
    callOptional('BcvNav', 'init');
    callOptional(Home, 'startRecognitionLog');
    callOptional(Home, 'initNotesPanel', stored);
    callOptional(Home, 'updateAiSearchColumnVisibility');
  }

  Object.assign(Home, {
    initHome,
    loadBooksForTranslation,
    loadChapterVerses,
    goToReference,
    goToVerseFromInput,
    findBookMatches,
    updateBookMatchHint,
    selectPendingBook,
    selectBookSilently,
    syncBookQuickInput,
  });
})(window.Home);

// ---------------------------------------------------------------------------
// Verse search and topic search, and the AI panel's list of searches: the
// word search over the current translation, the topic search with its word
// search fallback, the suggestion card when nothing is found, and the AI
// search history (newest first, at most 40, stored whole after each change).
// Queries come from people and from speech: they are only ever shown as text
// or escaped, and marking takes them literally.
(function (Home) {
  'use strict';

  const AI_SEARCH_HISTORY_MAX = 40;
  const SAMPLE_MAX = 90;
  const COMMENTARY_PREVIEW_MAX = 220;
  const EMPTY_HISTORY_TEXT =
    'Voice and topic searches appear here. Use the search box above or enable Search Scriptures in AI settings. Home \u201CSearch by words\u201D stays for manual lookup.';
  const NOTHING_FOUND_TEXT = 'No matches found. Try fewer words, another spelling, or a different Bible version.';
  const FOUND_ELSEWHERE_TEXT = 'No matches in your current Bible, but the same phrase appears in another version you already have installed.';
  const SOURCE_LABELS = {
    voice: 'AI \u00B7 Voice',
    'voice-bible': 'AI \u00B7 Voice (Bible)',
    push: 'AI \u00B7 Push search',
    'push-bible': 'AI \u00B7 Push search (Bible)',
    ignored: 'AI \u00B7 Speech',
    'ignored-bible': 'AI \u00B7 Speech (Bible)',
    'ai-command': 'AI \u00B7 Command',
    'ai-suggestion': 'AI \u00B7 Suggestion',
    care: 'AI \u00B7 Crisis support',
    ai: 'AI',
    manual: 'Manual',
  };

  const state = () => window.AppState || {};
  const el = (id) => document.getElementById(id);
  const asText = (value) => (value === undefined || value === null ? '' : String(value));
  const present = (value) => value !== undefined && value !== null && value !== '';
  const esc = (value) => window.ScriptureText.escapeHtml(value);
  const plain = (text) => window.ScriptureText.plainScriptureText(text);

  function status(text) {
    if (typeof window.setStatus === 'function') window.setStatus(text);
  }

  function callOptional(object, member, ...args) {
    const target = typeof object === 'string' ? window[object] : object;
    if (target && typeof target[member] === 'function') return target[member](...args);
    return undefined;
  }

  function errorText(err, fallback) {
    const message = err && err.message !== undefined ? err.message : err;
    return present(message) ? String(message) : fallback;
  }

  function randomId(prefix) {
    let tail = Math.random().toString(36).slice(2, 8);
    while (tail.length < 6) tail += '0';
    return prefix + '-' + Date.now() + '-' + tail;
  }

  function formatSearchResultCount(count) {
    const n = Number(count);
    const value = Number.isFinite(n) ? n : 0;
    return value + ' result' + (value === 1 ? '' : 's');
  }

  function sourceLabel(source) {
    const key = asText(source).toLowerCase();
    if (key === '') return 'AI';
    if (Object.prototype.hasOwnProperty.call(SOURCE_LABELS, key)) return SOURCE_LABELS[key];
    if (key.startsWith('manual')) return 'Manual';
    return 'AI \u00B7 ' + key;
  }

  function formatAiSearchTimestamp(ts) {
    return window.ScriptureHistory.formatTimestamp(ts);
  }

  function currentTranslationName() {
    const s = state();
    const entry = (s.translations || []).find((t) => t && t.id === s.translationId);
    if (entry && present(entry.englishName)) return asText(entry.englishName);
    return present(s.translationShortName) ? asText(s.translationShortName) : asText(s.translationId);
  }

  function translationShortName(id) {
    const entry = (state().translations || []).find((t) => t && t.id === id);
    return entry && present(entry.shortName) ? asText(entry.shortName) : asText(id);
  }

  function chapterFieldNumber() {
    const input = el('chapter-input');
    const n = input ? Number(input.value) : NaN;
    return Number.isFinite(n) && n > 0 ? Math.floor(n) : 1;
  }

  function completeRows(rows) {
    return (Array.isArray(rows) ? rows : [])
      .filter((r) => r && typeof r === 'object')
      .map((r) => Object.assign({}, r, { bookId: r.bookId, chapterNumber: present(r.chapterNumber) ? r.chapterNumber : chapterFieldNumber() }));
  }

  // ---- search rules ----

  function isSearchToAiPanel(options) {
    const o = options || {};
    if (o.searchTarget === 'scriptures') return false;
    if (o.searchTarget === 'ai-panel') return true;
    return o.aiPanel === true || o.voiceFinding === true;
  }

  function shouldAutoProjectVoiceFinding(options) {
    const o = options || {};
    if (o.userInitiated === true) return o.projectFirstResult !== false;
    if (o.voiceFinding !== true) return o.projectFirstResult === true;
    return !state().previewPayload;
  }

  // ---- the AI search history ----

  function history() {
    const s = state();
    if (!Array.isArray(s.aiSearchHistory)) s.aiSearchHistory = [];
    return s.aiSearchHistory;
  }

  function storeHistory() {
    const api = window.api;
    if (!api || typeof api.setAppState !== 'function') return;
    Promise.resolve()
      .then(() => api.setAppState({ aiSearchHistory: state().aiSearchHistory }))
      .catch((err) => console.error('Storing the AI search history failed:', err));
  }

  function findEntry(id) {
    return history().find((e) => e && typeof e === 'object' && String(e.id) === String(id)) || null;
  }

  function isCommentaryEntry(entry) {
    return !!entry && (entry.entryType === 'commentary' || present(entry.commentary));
  }

  function getActiveAiSearchCache() {
    const s = state();
    const entry = findEntry(s.activeAiSearchId);
    if (entry && Array.isArray(entry.results)) return entry.results;
    return Array.isArray(s.aiSearchCache) ? s.aiSearchCache : [];
  }

  function afterChange() {
    state().aiSearchColumnCollapsed = false;
    storeHistory();
    renderAiSearchHistory();
    updateAiSearchColumnVisibility();
  }

  function makeActive(entry) {
    const s = state();
    s.activeAiSearchId = entry ? entry.id : null;
    s.aiSearchCache = entry && Array.isArray(entry.results) ? entry.results : [];
  }

  function appendAiSearchEntry(entry) {
    const list = history();
    list.unshift(entry);
    if (list.length > AI_SEARCH_HISTORY_MAX) list.length = AI_SEARCH_HISTORY_MAX;
    makeActive(entry);
    afterChange();
    return entry;
  }

  function switchToTopicSearches() {
    if (typeof Home.switchAiPanelTab === 'function') {
      Home.switchAiPanelTab('topic-searches');
      return;
    }
    const tab = el('ai-panel-topic-searches-tab');
    const Tab = window.bootstrap && window.bootstrap.Tab;
    if (tab && Tab) Tab.getOrCreateInstance(tab).show();
  }

  function aiStatus(text) {
    const line = el('ai-system-status');
    if (line) line.textContent = text;
    status(text);
  }

  function beginAiPanelSearchLoading(phrase, options) {
    const query = asText(phrase).trim();
    if (!query) return null;
    const o = options || {};
    const source = present(o.aiSource) ? asText(o.aiSource) : o.voiceFinding === true ? (o.ai ? 'voice' : 'voice-bible') : 'manual';
    const fromSpeech = source !== 'manual' && (o.voiceFinding === true || !source.startsWith('manual'));
    const entry = {
      id: randomId('pending'),
      query,
      source,
      loading: true,
      loadingFromSpeech: fromSpeech,
      translationId: state().translationId,
      ts: Date.now(),
      results: [],
      resultCount: 0,
    };
    appendAiSearchEntry(entry);
    switchToTopicSearches();
    aiStatus(fromSpeech ? 'Searching for that speech: \u201C' + query + '\u201D\u2026' : 'Searching: \u201C' + query + '\u201D\u2026');
    return entry.id;
  }

  function finalizeAiPanelSearchEntry(id, data) {
    const entry = present(id) ? findEntry(id) : null;
    if (!entry) {
      // Cleared or pushed out while the search ran: the result still lands.
      return appendAiSearchEntry(
        Object.assign({ id: randomId('ai'), ts: Date.now(), translationId: state().translationId, results: [], resultCount: 0 }, data || {})
      );
    }
    Object.assign(entry, data || {});
    delete entry.loading;
    delete entry.loadingFromSpeech;
    makeActive(entry);
    afterChange();
    return entry;
  }

  const SEARCH_FAILED_ITEM = '<li class="list-group-item text-muted">Search failed.</li>';

  // The stored history at start. A search still running when the app was
  // closed was stored while loading; it never finishes now, so it shows as
  // failed instead of "Searching…" for ever.
  function restoreAiSearchHistory(stored) {
    const s = state();
    s.aiSearchHistory = Array.isArray(stored) ? stored : [];
    for (const entry of s.aiSearchHistory) {
      if (!entry || typeof entry !== 'object' || !entry.loading) continue;
      delete entry.loading;
      delete entry.loadingFromSpeech;
      if (!Array.isArray(entry.results) || entry.results.length === 0) {
        entry.results = [];
        entry.resultCount = 0;
        entry.suggestionsHtml = SEARCH_FAILED_ITEM;
      }
    }
    s.activeAiSearchId = s.aiSearchHistory.length > 0 && s.aiSearchHistory[0] ? s.aiSearchHistory[0].id : null;
  }

  function clearAiSearchHistory() {
    const s = state();
    s.aiSearchHistory = [];
    makeActive(null);
    afterChange();
    status('AI search history cleared.');
  }

  // ---- drawing the AI search history ----

  // Stored card markup is redrawn from its text and the few attributes the
  // card uses, so a stored file cannot put other markup into the page.
  const CARD_TAGS = new Set(['LI', 'DIV', 'SPAN', 'BUTTON', 'STRONG', 'EM']);
  const CARD_ATTRIBUTES = ['class', 'type', 'data-search-switch-id', 'data-search-query', 'data-open-bibles-tab'];

  function safeCardHtml(html) {
    const doc = new DOMParser().parseFromString('<body>' + asText(html) + '</body>', 'text/html');
    const copy = (node) => {
      if (node.nodeType === 3) return document.createTextNode(node.nodeValue);
      if (node.nodeType !== 1) return null;
      if (!CARD_TAGS.has(node.tagName)) return document.createTextNode(node.textContent);
      const out = document.createElement(node.tagName.toLowerCase());
      for (const name of CARD_ATTRIBUTES) if (node.hasAttribute(name)) out.setAttribute(name, node.getAttribute(name));
      node.childNodes.forEach((child) => {
        const c = copy(child);
        if (c) out.appendChild(c);
      });
      return out;
    };
    const fragment = document.createDocumentFragment();
    doc.body.childNodes.forEach((child) => {
      const c = copy(child);
      if (c) fragment.appendChild(c);
    });
    return fragment;
  }

  function fromHtml(html) {
    const template = document.createElement('template');
    template.innerHTML = html;
    return template.content;
  }

  function groupItem(html, id, active) {
    const node = fromHtml(html).firstElementChild;
    node.dataset.aiSearchGroup = asText(id);
    if (active) node.classList.add('ai-search-history-block--active');
    return node;
  }

  function quoted(text) {
    return '<div class="ai-search-history-query">\u201C' + esc(text) + '\u201D</div>';
  }

  function headerHtml(entry) {
    const kicker = '<div class="ai-search-history-kicker">' + esc(sourceLabel(entry.source)) + '</div>';
    if (isCommentaryEntry(entry)) {
      const kind = asText(entry.kind).toLowerCase() || 'answer';
      let preview = asText(entry.commentary).trim();
      if (preview.length > COMMENTARY_PREVIEW_MAX) preview = preview.slice(0, COMMENTARY_PREVIEW_MAX).trim() + '\u2026';
      return (
        '<li class="list-group-item ai-search-history-header ai-search-history-commentary" tabindex="0" role="button">' +
        '<div class="ai-search-history-kicker">' + (kind === 'care' ? 'Care' : 'Commentary') + ' \u00B7 ' + esc(sourceLabel(entry.source)) + '</div>' +
        quoted(present(entry.query) ? entry.query : 'Commentary') +
        '<div class="ai-search-history-preview">' + esc(preview) + '</div>' +
        '<div class="ai-search-history-meta">' + esc(formatAiSearchTimestamp(entry.ts)) + '</div></li>'
      );
    }
    if (entry.loading) {
      return (
        '<li class="list-group-item ai-search-history-header ai-search-history-loading" tabindex="0" role="button">' + kicker + quoted(entry.query) +
        '<div class="ai-search-history-meta"><span class="ai-search-loading-spinner" aria-hidden="true"></span> ' +
        (entry.loadingFromSpeech ? 'Searching for that speech\u2026' : 'Searching\u2026') + '</div></li>'
      );
    }
    const summary = asText(entry.summary).trim();
    return (
      '<li class="list-group-item ai-search-history-header" tabindex="0" role="button">' + kicker + quoted(entry.query) +
      (summary ? '<div class="ai-search-history-summary">' + esc(summary) + '</div>' : '') +
      '<div class="ai-search-history-meta">' + esc(formatSearchResultCount(entry.resultCount)) + ' \u00B7 ' + esc(translationShortName(entry.translationId)) +
      ' \u00B7 ' + esc(formatAiSearchTimestamp(entry.ts)) + '</div></li>'
    );
  }

  function resultItem(entry, row, index, active) {
    const prefix = asText(row.bookName) + ' ' + asText(row.chapterNumber) + ':' + asText(row.verse) + ' \u2014 ';
    const inner =
      '<span class="verse-item-prefix">' + esc(prefix) + '</span><span class="verse-item-body">' + window.Renderer.highlightText(plain(row.text), entry.query) + '</span>';
    const li = document.createElement('li');
    li.className = 'list-group-item verse-item' + (active ? ' ai-search-history-block--active' : '');
    li.dataset.index = String(index);
    li.dataset.source = 'ai-search';
    li.dataset.aiSearchId = asText(entry.id);
    li.dataset.aiSearchGroup = asText(entry.id);
    li.innerHTML = window.Bookmarks.wrapVerseItemContent(inner, row);
    return li;
  }

  function updateCounts() {
    const list = history().filter((e) => e && typeof e === 'object');
    const commentaries = list.filter(isCommentaryEntry).length;
    const searches = list.length - commentaries;
    let line;
    if (list.length === 0) line = '0 topic searches';
    else if (searches && commentaries) {
      line = searches + (searches === 1 ? ' search' : ' searches') + ' \u00B7 ' + commentaries + (commentaries === 1 ? ' commentary' : ' commentaries');
    } else if (commentaries) line = commentaries === 1 ? '1 commentary' : commentaries + ' commentaries';
    else line = searches === 1 ? '1 topic search' : searches + ' topic searches';
    const count = el('ai-search-history-count');
    if (count) count.textContent = line;
    const tab = el('ai-search-tab-count');
    if (tab) tab.textContent = list.length ? '(' + list.length + ')' : '';
  }

  function renderAiSearchHistory() {
    const s = state();
    const list = el('ai-search-history-list');
    const entries = history().filter((e) => e && typeof e === 'object');
    if (!list) {
      updateCounts();
      return;
    }
    list.replaceChildren();
    if (entries.length === 0) {
      list.appendChild(fromHtml('<li class="list-group-item ai-search-history-empty">' + esc(EMPTY_HISTORY_TEXT) + '</li>'));
      updateCounts();
      return;
    }
    if (!findEntry(s.activeAiSearchId)) makeActive(entries[0]);
    const fragment = document.createDocumentFragment();
    for (const entry of entries) {
      const active = String(entry.id) === String(s.activeAiSearchId);
      const header = groupItem(headerHtml(entry), entry.id, active);
      header.dataset.aiSearchHeaderId = asText(entry.id);
      fragment.appendChild(header);
      if (isCommentaryEntry(entry) || entry.loading) continue;
      const results = Array.isArray(entry.results) ? entry.results : [];
      if (results.length) results.forEach((row, i) => fragment.appendChild(resultItem(entry, row || {}, i, active)));
      else if (present(entry.suggestionsHtml)) {
        const card = safeCardHtml(entry.suggestionsHtml);
        const first = card.firstElementChild;
        if (first) {
          first.dataset.aiSearchGroup = asText(entry.id);
          if (active) first.classList.add('ai-search-history-block--active');
        }
        fragment.appendChild(card);
      } else fragment.appendChild(groupItem('<li class="list-group-item text-muted">No results.</li>', entry.id, active));
    }
    list.appendChild(fragment);
    // A selected result of the active entry stays marked across redraws.
    if (s.selectedListSource === 'ai-search' && s.selectedListIndex !== null && s.selectedListIndex !== undefined) {
      const selected = list.querySelector('.verse-item[data-ai-search-id="' + CSS.escape(asText(s.activeAiSearchId)) + '"][data-index="' + Number(s.selectedListIndex) + '"]');
      if (selected) selected.classList.add('active');
    }
    callOptional(Home, 'syncButtonTabStops');
    updateCounts();
    updateAiSearchColumnVisibility();
  }

  function setActiveAiSearchEntry(id, scrollIntoView) {
    const entry = present(id) ? findEntry(id) : null;
    makeActive(entry);
    const list = el('ai-search-history-list');
    if (list) {
      list.querySelectorAll('[data-ai-search-group]').forEach((node) => {
        node.classList.toggle('ai-search-history-block--active', !!entry && node.dataset.aiSearchGroup === String(entry.id));
      });
    }
    if (!entry) return null;
    if (isCommentaryEntry(entry)) callOptional(Home, 'showAiAnswer', asText(entry.commentary), { expandable: entry.expandable !== false });
    if (scrollIntoView !== false && list) {
      const header = Array.from(list.querySelectorAll('[data-ai-search-header-id]')).find((h) => h.dataset.aiSearchHeaderId === String(entry.id));
      if (header) callOptional(Home, 'scrollVerseItemIntoView', header, { behavior: 'smooth' });
    }
    return entry;
  }

  // The scripture browser asks with an options object.
  function setActiveAiSearch(id, options) {
    const o = options || {};
    return setActiveAiSearchEntry(id, o.scroll !== false && o.scrollIntoView !== false);
  }

  // "Show AI panel" opens the column even before it has anything to show,
  // so that its search box can be used; "Hide" ends that.
  let openedByOperator = false;

  function hasColumnContent() {
    const s = state();
    if (openedByOperator || history().length > 0 || s.aiSessionSummaryEnabled === true) return true;
    const answer = el('ai-answer');
    if (answer && !answer.classList.contains('d-none')) return true;
    if (Array.isArray(s.savedCompiledNotes) && s.savedCompiledNotes.length > 0) return true;
    return callOptional('CompiledNotes', 'hasContent') === true;
  }

  function updateAiSearchColumnVisibility() {
    const column = el('home-ai-search-col');
    const shown = hasColumnContent() && state().aiSearchColumnCollapsed !== true;
    if (column) column.classList.toggle('d-none', !shown);
    const grid = document.querySelector('#tab-home .home-grid');
    if (grid) grid.classList.toggle('home-grid--ai-search-visible', shown);
    const show = el('show-ai-search-col-btn');
    if (show) show.classList.toggle('d-none', shown);
    return shown;
  }

  function isAiSearchColumnVisible() {
    const column = el('home-ai-search-col');
    return !!column && !column.classList.contains('d-none');
  }

  function showAiSearchColumn() {
    openedByOperator = true;
    state().aiSearchColumnCollapsed = false;
    updateAiSearchColumnVisibility();
  }

  // ---- suggestions when nothing is found ----

  function catalogueItems(reply) {
    if (Array.isArray(reply)) return reply;
    return reply && Array.isArray(reply.items) ? reply.items : [];
  }

  async function suggestionData(query) {
    const api = window.api;
    const s = state();
    let matches = [];
    try {
      const found = await api.searchVersesAcrossTranslations({ query, currentTranslationId: s.translationId });
      matches = Array.isArray(found) ? found.filter((m) => m && typeof m === 'object') : [];
    } catch (_err) {
      matches = [];
    }
    let message = null;
    if (matches.length === 0) {
      let items = [];
      try {
        items = catalogueItems(await api.getRemoteBibleCatalog());
      } catch (_err) {
        items = [];
      }
      const installed = new Set((s.translations || []).map((t) => t && t.id));
      const offers = items
        .filter((i) => i && typeof i === 'object' && i.installed !== true && !installed.has(i.id) && present(i.downloadUrl || i.url))
        .map((i) => ({ id: i.id, englishName: present(i.englishName) ? i.englishName : i.name, shortName: i.shortName, downloadUrl: i.downloadUrl || i.url, fileName: i.fileName }));
      if (offers.length) {
        try {
          await api.suggestSearchAlternatives({ query, currentTranslationId: s.translationId, currentTranslationName: currentTranslationName(), catalogItems: offers });
        } catch (err) {
          message = errorText(err, null);
        }
      }
    }
    return { query, currentName: currentTranslationName(), matches, message };
  }

  function suggestionCardHtml(data) {
    const matches = data.matches || [];
    const message = present(data.message) ? data.message : matches.length ? FOUND_ELSEWHERE_TEXT : NOTHING_FOUND_TEXT;
    let html =
      '<li class="list-group-item search-suggestion-card">' +
      '<div class="search-suggestion-kicker">AI search help</div>' +
      '<div class="search-suggestion-title">No results in ' + esc(data.currentName) + '</div>' +
      '<div class="search-suggestion-message">' + esc(message) + '</div>';
    for (const match of matches) {
      const label = present(match.shortName) ? asText(match.shortName) : present(match.englishName) ? asText(match.englishName) : asText(match.translationId);
      const fullName = present(match.englishName) ? asText(match.englishName) : label;
      let detail = formatSearchResultCount(match.count);
      const sample = match.sample && typeof match.sample === 'object' ? match.sample : null;
      if (sample) {
        const text = plain(sample.text);
        detail +=
          ' \u00B7 e.g. ' + asText(sample.bookName) + ' ' + asText(sample.chapterNumber) + ':' + asText(sample.verse) +
          ' \u2014 \u201C' + text.slice(0, SAMPLE_MAX) + (text.length > SAMPLE_MAX ? '\u2026' : '') + '\u201D';
      }
      html +=
        '<div class="search-suggestion-option">' +
        '<div class="search-suggestion-option-title">Found in ' + esc(fullName) + ' (' + esc(label) + ')</div>' +
        '<div class="search-suggestion-option-detail">' + esc(detail) + '</div>' +
        '<button type="button" class="btn btn-sm btn-outline-primary mt-2 search-suggestion-switch-btn search-suggestion-action" data-search-switch-id="' +
        esc(match.translationId) + '" data-search-query="' + esc(data.query) + '">Switch to ' + esc(label) + ' and search</button></div>';
    }
    html +=
      '<div class="search-suggestion-footer"><button type="button" class="btn btn-link btn-sm search-suggestion-action" data-open-bibles-tab="1">Browse all Lumarion Bible versions</button></div></li>';
    return html;
  }

  function showHomeChecking() {
    const list = el('results-list');
    state().searchCache = [];
    if (list) list.innerHTML = '<li class="list-group-item text-muted">Checking other Bible versions\u2026</li>';
  }

  function clearSelection() {
    document.querySelectorAll('.verse-item.active').forEach((item) => item.classList.remove('active'));
    const s = state();
    s.selectedListSource = null;
    s.selectedListIndex = null;
  }

  function showHomeSuggestions(html) {
    const list = el('results-list');
    if (list) list.innerHTML = html;
  }

  // ---- first result ----

  function projectFirst(source, aiInitiated) {
    const rows = source === 'ai-search' ? getActiveAiSearchCache() : state().searchCache || [];
    const row = rows[0];
    if (!row) return null;
    Home.setActiveVerseItem(source, 0, true);
    return Home.handleVerseAction(row, false, { payload: Home.buildVerseActionPayload(null, row), aiInitiated: aiInitiated === true });
  }

  function projectSearchFirstResult(aiInitiated) {
    return projectFirst('search', aiInitiated);
  }

  function projectAiSearchFirstResult(aiInitiated) {
    return projectFirst('ai-search', aiInitiated);
  }

  function queueVoiceSearchSelection(source) {
    const rows = source === 'ai-search' ? getActiveAiSearchCache() : state().searchCache || [];
    const row = rows[0];
    if (!row) return false;
    Home.setActiveVerseItem(source, 0, true);
    Home.syncSelectedVerseState(row, Home.versePayload(row));
    return true;
  }

  function logVoiceFinding(query, options, rows, projected) {
    const o = options || {};
    if (!query || o.voiceFinding !== true || typeof Home.addAudioRecognitionEntry !== 'function') return;
    const searchMode = o.ai ? 'ai' : 'normal';
    if (projected) {
      Home.addAudioRecognitionEntry('Search', query, { query, searchMode });
    } else if (rows.length) {
      const p = Home.versePayload(rows[0]);
      const text = p.reference + (rows.length > 1 ? ' (+' + (rows.length - 1) + ' more)' : '');
      Home.addAudioRecognitionEntry('Finding', text, {
        bookId: p.bookId, bookName: p.bookName, chapter: p.chapter, verse: p.verse, reference: p.reference, query, searchMode, resultCount: rows.length,
      });
    } else {
      Home.addAudioRecognitionEntry('Finding', 'No results: ' + query, { query, pendingSearch: true, searchMode });
    }
  }

  // ---- word search ----

  function phraseOf(options, toPanel, onlyState) {
    const o = options || {};
    const input = el('search-input');
    const query = asText(present(o.query) ? o.query : input ? input.value : '').trim();
    if (query && !toPanel) {
      state().searchQuery = query;
      if (!onlyState && input) input.value = query;
    }
    return query;
  }

  function fillHomeList(rows) {
    Home.renderVerseList(rows, null, true);
    callOptional(window, 'switchScriptureTab', '#list-search');
    Home.setActiveVerseItem('search', 0, false);
  }

  async function searchVerses(query) {
    return completeRows(await window.api.searchVerses(state().translationId, query));
  }

  function failSearch(err, toPanel, pendingId, data) {
    if (toPanel) {
      finalizeAiPanelSearchEntry(pendingId, Object.assign({}, data, { results: [], resultCount: 0, suggestionsHtml: SEARCH_FAILED_ITEM }));
    }
    status(errorText(err, 'Search failed'));
    return [];
  }

  async function runSearch(options) {
    const o = Object.assign({}, options || {});
    const toPanel = isSearchToAiPanel(o);
    const query = phraseOf(o, toPanel, false);
    if (!query) return [];
    const source = present(o.aiSource) ? asText(o.aiSource) : o.voiceFinding === true ? 'voice-bible' : 'manual';
    const pendingId = toPanel ? beginAiPanelSearchLoading(query, Object.assign({}, o, { aiSource: source })) : null;
    if (!toPanel) status('Searching\u2026');
    const base = { query, source, translationId: state().translationId };
    let rows;
    try {
      rows = await searchVerses(query);
    } catch (err) {
      return failSearch(err, toPanel, pendingId, base);
    }
    const project = shouldAutoProjectVoiceFinding(o);
    if (rows.length) {
      if (toPanel) {
        finalizeAiPanelSearchEntry(pendingId, Object.assign({}, base, { ts: Date.now(), results: rows, resultCount: rows.length, suggestionsHtml: null }));
        switchToTopicSearches();
        if (project) projectAiSearchFirstResult(o.voiceFinding === true);
        else if (o.voiceFinding === true) queueVoiceSearchSelection('ai-search');
      } else {
        fillHomeList(rows);
        if (project) projectSearchFirstResult(false);
        else if (o.voiceFinding === true) queueVoiceSearchSelection('search');
      }
      logVoiceFinding(query, o, rows, project);
      const count = formatSearchResultCount(rows.length);
      status(o.voiceFinding === true && !project ? count + ' in AI panel \u2014 preview unchanged' : count);
      return rows;
    }
    if (!toPanel && o.allowAiFallback !== false) {
      return runAiSearch(Object.assign({}, o, { query, ai: true, aiSource: present(o.aiSource) ? o.aiSource : 'manual' }));
    }
    if (!toPanel) showHomeChecking();
    const card = suggestionCardHtml(await suggestionData(query));
    if (toPanel) {
      finalizeAiPanelSearchEntry(pendingId, Object.assign({}, base, { ts: Date.now(), results: [], resultCount: 0, suggestionsHtml: card }));
      switchToTopicSearches();
    } else {
      showHomeSuggestions(card);
      callOptional(window, 'switchScriptureTab', '#list-search');
      clearSelection();
    }
    logVoiceFinding(query, o, [], false);
    status(toPanel ? 'No results \u2014 see AI panel' : 'No results \u2014 see suggestions');
    return [];
  }

  // ---- topic search ----

  async function runAiSearch(options) {
    const o = Object.assign({}, options || {});
    const toPanel = isSearchToAiPanel(o);
    const query = phraseOf(o, toPanel, true);
    if (!query) return [];
    const source = present(o.aiSource) ? asText(o.aiSource) : o.voiceFinding === true ? 'voice' : 'ai';
    const pendingId = toPanel ? beginAiPanelSearchLoading(query, Object.assign({}, o, { ai: true, aiSource: source })) : null;
    if (!toPanel) status('Finding passages\u2026');
    const s = state();
    const translationId = s.translationId;
    let rows = [];
    let summary = '';
    let hubUsed = false;
    try {
      const reply = await window.api.resolveAiSearch({ query, translationId });
      if (reply && reply.ok !== false && Array.isArray(reply.results)) {
        summary = asText(reply.summary).trim();
        rows = completeRows(reply.results);
        hubUsed = reply.hubUsed === true;
      }
    } catch (_err) {
      rows = [];
    }
    if (!rows.length) {
      try {
        rows = await searchVerses(query);
      } catch (err) {
        return failSearch(err, toPanel, pendingId, { query, source, translationId });
      }
    }
    let card = null;
    if (!rows.length) {
      if (!toPanel) showHomeChecking();
      card = suggestionCardHtml(await suggestionData(query));
    }
    const data = { query, summary, hubUsed, source, translationId, ts: Date.now(), results: rows, suggestionsHtml: card, resultCount: rows.length };
    const project = shouldAutoProjectVoiceFinding(o);
    if (!toPanel) {
      if (rows.length) {
        fillHomeList(rows);
        if (project) projectSearchFirstResult(false);
        else if (o.voiceFinding === true) queueVoiceSearchSelection('search');
      } else {
        showHomeSuggestions(card);
        callOptional(window, 'switchScriptureTab', '#list-search');
        clearSelection();
      }
      // A topic search always leaves an entry in the AI panel.
      appendAiSearchEntry(Object.assign({ id: randomId('ai') }, data));
    } else {
      finalizeAiPanelSearchEntry(pendingId, data);
      switchToTopicSearches();
      if (rows.length) {
        if (project) projectAiSearchFirstResult(o.voiceFinding === true);
        else if (o.voiceFinding === true) queueVoiceSearchSelection('ai-search');
      }
    }
    logVoiceFinding(query, Object.assign({}, o, { ai: true }), rows, rows.length > 0 && project);
    if (rows.length) {
      const passages = rows.length + (rows.length === 1 ? ' passage' : ' passages');
      if (o.voiceFinding === true && !project) status(passages + ' in AI panel \u2014 preview unchanged');
      else status(summary || 'Found ' + passages + (hubUsed ? '' : ' (keyword match)'));
    } else {
      status(toPanel ? 'No passages found \u2014 see AI panel' : 'No passages found \u2014 see suggestions');
    }
    return rows;
  }

  // ---- starting a search ----

  function clearPendingVoiceSearch() {
    callOptional(Home, 'clearPendingVoiceSearch');
  }

  function searchByQuery(phrase, options) {
    const query = asText(phrase).trim();
    if (!query) return Promise.resolve([]);
    const o = Object.assign({}, options || {}, { query });
    if (!isSearchToAiPanel(o)) {
      state().searchQuery = query;
      const input = el('search-input');
      if (input) input.value = query;
    }
    return o.ai ? runAiSearch(o) : runSearch(o);
  }

  function performAiPanelSearch(phrase, options) {
    const query = asText(phrase).trim();
    if (!query) return Promise.resolve([]);
    const o = options || {};
    const input = el('ai-panel-search-input');
    if (input) input.value = query;
    clearPendingVoiceSearch();
    const ai = o.ai === true;
    return searchByQuery(query, { ai, aiSource: present(o.aiSource) ? o.aiSource : 'manual', aiPanel: true, userInitiated: true, allowAiFallback: !ai });
  }

  function performUserSearch(phrase, overrides) {
    const query = asText(phrase).trim();
    if (!query) return Promise.resolve([]);
    const o = overrides || {};
    if (o.ai) return performAiPanelSearch(query, { ai: true, aiSource: present(o.aiSource) ? o.aiSource : 'manual' });
    const input = el('search-input');
    if (input) input.value = query;
    state().searchQuery = query;
    clearPendingVoiceSearch();
    return searchByQuery(query, Object.assign({ projectFirstResult: true, userInitiated: true, allowAiFallback: true }, o));
  }

  function performVoicePanelSearch(phrase, overrides) {
    const query = asText(phrase).trim();
    if (!query || state().audioVoiceSearchEnabled !== true) return Promise.resolve([]);
    const o = overrides || {};
    clearPendingVoiceSearch();
    return searchByQuery(query, Object.assign({ voiceFinding: true, userInitiated: false, aiPanel: true }, o, { allowAiFallback: o.allowAiFallback !== false }));
  }

  function runVoiceTopicSearch(phrase) {
    return searchByQuery(phrase, { ai: true, voiceFinding: true, aiPanel: true, aiSource: 'voice' });
  }

  // ---- events ----

  function reportFailure(what) {
    return (err) => console.error(what, err);
  }

  // The Bibles manager makes a translation current; without it the Home
  // tab's own picker does.
  async function selectTranslation(id) {
    if (window.Bibles && typeof window.Bibles.selectTranslation === 'function') return window.Bibles.selectTranslation(id);
    const s = state();
    if (!present(id) || id === s.translationId) return undefined;
    const entry = (s.translations || []).find((t) => t && t.id === id) || null;
    window.setCurrentTranslation(id, { translation: entry });
    if (s.translationSelect && typeof s.translationSelect.setValue === 'function') s.translationSelect.setValue(id, true);
    if (s.comparisonEnabled !== true) s.comparisonTranslationIds = [id];
    const tab = el('tab-home-btn');
    const Tab = window.bootstrap && window.bootstrap.Tab;
    if (tab && Tab) Tab.getOrCreateInstance(tab).show();
    return Home.loadBooksForTranslation();
  }

  async function onSuggestionAction(button) {
    if (button.hasAttribute('data-search-switch-id')) {
      const inPanel = !!button.closest('#ai-search-history-list');
      await selectTranslation(button.getAttribute('data-search-switch-id'));
      const query = asText(button.getAttribute('data-search-query') || state().searchQuery).trim();
      if (inPanel) return searchByQuery(query, { ai: true, aiSource: 'ai-suggestion', projectFirstResult: true });
      return searchByQuery(query);
    }
    callOptional('Bibles', 'openOnlineBiblesTab', '');
    status('Opened Bibles tab');
    return null;
  }

  function headerOf(target) {
    return target.closest && target.closest('#ai-search-history-list [data-ai-search-header-id]');
  }

  let bound = false;

  function bindSearchEvents() {
    if (bound) return;
    bound = true;
    const input = el('search-input');
    const button = el('search-btn');
    const run = () => performUserSearch(input ? input.value : '', { ai: false, aiSource: 'manual' }).catch(reportFailure('Search failed:'));
    if (button) button.addEventListener('click', run);
    if (input) {
      input.addEventListener('keydown', (event) => {
        if (event.key !== 'Enter') return;
        event.preventDefault();
        event.stopPropagation();
        run();
      });
    }
    const panelInput = el('ai-panel-search-input');
    const panel = (ai) => performAiPanelSearch(panelInput ? panelInput.value : '', { ai }).catch(reportFailure('Search failed:'));
    const words = el('ai-panel-keyword-search-btn');
    const topic = el('ai-panel-topic-search-btn');
    if (words) words.addEventListener('click', () => panel(false));
    if (topic) topic.addEventListener('click', () => panel(true));
    if (panelInput) {
      panelInput.addEventListener('keydown', (event) => {
        if (event.key !== 'Enter') return;
        event.preventDefault();
        event.stopPropagation();
        panel(false);
      });
    }
    document.addEventListener('click', (event) => {
      const action = event.target.closest && event.target.closest('.search-suggestion-action, [data-search-switch-id]');
      if (!action || !action.closest('#results-list, #ai-search-history-list')) return;
      event.preventDefault();
      event.stopPropagation();
      onSuggestionAction(action).catch(reportFailure('The suggestion failed:'));
    });
  }

  function bindAiColumnEvents() {
    const s = state();
    // At start the panel stays folded away unless it has something to show.
    const notesPanel = s.aiNotesPanelEnabled !== false;
    const savedNotes = Array.isArray(s.savedCompiledNotes) && s.savedCompiledNotes.length > 0;
    if (!(s.aiSessionSummaryEnabled === true || notesPanel || savedNotes || history().length > 0)) s.aiSearchColumnCollapsed = true;
    const list = el('ai-search-history-list');
    if (list) {
      list.addEventListener('click', (event) => {
        const header = headerOf(event.target);
        if (header) setActiveAiSearchEntry(header.dataset.aiSearchHeaderId, true);
      });
      list.addEventListener('keydown', (event) => {
        const header = headerOf(event.target);
        if (!header || event.target !== header || (event.key !== 'Enter' && event.key !== ' ')) return;
        event.preventDefault();
        event.stopPropagation();
        const entry = setActiveAiSearchEntry(header.dataset.aiSearchHeaderId, true);
        // From the keyboard the arrow keys then walk this entry's results.
        if (entry && !isCommentaryEntry(entry)) {
          state().selectedListSource = 'ai-search';
          state().selectedListIndex = null;
        }
      });
    }
    const clear = el('clear-ai-search-history-btn');
    if (clear) clear.addEventListener('click', clearAiSearchHistory);
    const hide = el('hide-ai-search-col-btn');
    if (hide) {
      hide.addEventListener('click', () => {
        openedByOperator = false;
        state().aiSearchColumnCollapsed = true;
        updateAiSearchColumnVisibility();
        status('AI searches panel hidden.');
      });
    }
    const show = el('show-ai-search-col-btn');
    if (show) {
      show.addEventListener('click', () => {
        showAiSearchColumn();
        status('AI panel shown.');
      });
    }
  }

  Object.assign(Home, {
    AI_SEARCH_HISTORY_MAX,
    formatSearchResultCount,
    formatAiSearchTimestamp,
    sourceLabel,
    isSearchToAiPanel,
    shouldAutoProjectVoiceFinding,
    suggestionCardHtml,
    searchByQuery,
    runSearch,
    runAiSearch,
    performUserSearch,
    performAiPanelSearch,
    performVoicePanelSearch,
    runVoiceTopicSearch,
    projectSearchFirstResult,
    projectAiSearchFirstResult,
    queueVoiceSearchSelection,
    beginAiPanelSearchLoading,
    finalizeAiPanelSearchEntry,
    appendAiSearchEntry,
    getActiveAiSearchCache,
    renderAiSearchHistory,
    setActiveAiSearchEntry,
    setActiveAiSearch,
    clearAiSearchHistory,
    restoreAiSearchHistory,
    updateAiSearchColumnVisibility,
    isAiSearchColumnVisible,
    showAiSearchColumn,
    bindSearchEvents,
    bindAiColumnEvents,
  });
})(window.Home);

// ---------------------------------------------------------------------------
// The recognition log (what was heard and what the voice features did),
// references in AI-written text turned into buttons, and the AI panel's
// answer box.
(function (Home) {
  'use strict';

  const RECOGNITION_HISTORY_MAX = 25;

  const state = () => window.AppState || {};
  const el = (id) => document.getElementById(id);
  const asText = (value) => (value === undefined || value === null ? '' : String(value));
  const esc = (value) => window.ScriptureText.escapeHtml(value);

  function status(text) {
    if (typeof window.setStatus === 'function') window.setStatus(text);
  }

  function callOptional(object, member, ...args) {
    const target = typeof object === 'string' ? window[object] : object;
    return target && typeof target[member] === 'function' ? target[member](...args) : undefined;
  }

  function atLeastOne(value) {
    const n = parseInt(value, 10);
    return Number.isFinite(n) && n >= 1 ? n : 1;
  }

  function bookLabel(book) {
    return book ? asText(book.commonName || book.name || book.id) : '';
  }

  // ---- the log ----

  function normalizeAgent(agent) {
    return ['SA', 'SCRIPTURE', 'STREAM'].includes(asText(agent).toUpperCase()) ? 'SA' : 'NA';
  }

  function normalizeLlm(meta) {
    const hint = asText(meta.llm || meta.llmProvider || meta.provider).toLowerCase();
    if (['lllm', 'local-llm', 'local'].includes(hint)) return 'LLLM';
    if (['ollm', 'hub-groq', 'online', 'cloud'].includes(hint)) return 'OLLM';
    const provider = asText(state().llmProvider);
    return provider === 'local-llm' || provider === 'llm-auto' ? 'LLLM' : 'OLLM';
  }

  function entries() {
    const s = state();
    if (!Array.isArray(s.audioRecognitionHistory)) s.audioRecognitionHistory = [];
    return s.audioRecognitionHistory;
  }

  function cardShown() {
    const card = el('home-audio-recognition-card');
    return !!card && !card.classList.contains('d-none');
  }

  function addAudioRecognitionEntry(kind, text, meta) {
    const t = asText(text);
    if (t === '') return null;
    const m = Object.assign({}, meta && typeof meta === 'object' ? meta : {});
    m.agent = normalizeAgent(m.agent);
    m.llm = normalizeLlm(m);
    const entry = { kind: asText(kind), text: t, meta: m, ts: Date.now() };
    const list = entries();
    list.unshift(entry);
    if (list.length > RECOGNITION_HISTORY_MAX) list.length = RECOGNITION_HISTORY_MAX;
    if (cardShown()) renderRecognitionLog();
    else updateAudioRecognitionCount();
    callOptional('CompiledNotes', 'scheduleRefresh');
    return entry;
  }

  function updateAudioRecognitionCount() {
    const count = el('home-audio-recognition-count');
    if (count) count.textContent = String(entries().filter((e) => e && e.kind === 'Heard').length);
  }

  function isClickable(entry) {
    const m = entry.meta || {};
    if (entry.kind === 'Scripture' || entry.kind === 'Finding') return !!(m.bookId || m.bookName);
    if (entry.kind === 'Search') return !!asText(m.query);
    if (entry.kind === 'Version') return !!asText(m.translationId);
    return false;
  }

  function canSearch(entry) {
    return entry.kind === 'Finding' && entry.meta && entry.meta.pendingSearch === true && entry.text !== '';
  }

  function entryItem(entry, index) {
    const m = entry.meta || {};
    const li = document.createElement('li');
    li.className = 'list-group-item home-audio-recognition-item';
    const kind = document.createElement('span');
    kind.className = 'home-audio-recognition-kind';
    kind.textContent = entry.kind || 'Text';
    const route = document.createElement('span');
    route.className = 'home-audio-recognition-route';
    route.textContent = `${m.agent}/${m.llm}`;
    route.title = `${m.agent === 'SA' ? 'Scripture stream agent' : 'Normal voice agent'} · ${m.llm === 'LLLM' ? 'Local LLM' : 'Online LLM'}`;
    const text = document.createElement('span');
    text.className = 'home-audio-recognition-text';
    text.textContent = entry.text;
    li.append(kind, ' ', route, ' ', text);
    if (isClickable(entry)) {
      li.classList.add('home-audio-recognition-item--clickable');
      li.setAttribute('role', 'button');
      li.tabIndex = 0;
      li.dataset.recognitionIndex = String(index);
    }
    if (canSearch(entry)) {
      li.classList.add('home-audio-recognition-item--pending-search');
      const buttons = document.createElement('span');
      buttons.className = 'home-audio-recognition-actions';
      const ai = m.searchMode === 'ai';
      const words = document.createElement('button');
      words.type = 'button';
      words.className = `btn btn-sm ${ai ? 'btn-outline-primary' : 'btn-primary'}`;
      words.dataset.recognitionBibleSearchIndex = String(index);
      words.textContent = 'Search';
      const topic = document.createElement('button');
      topic.type = 'button';
      topic.className = `btn btn-sm ${ai ? 'btn-primary' : 'btn-outline-primary'}`;
      topic.dataset.recognitionAiSearchIndex = String(index);
      topic.textContent = 'Topic';
      buttons.append(words, topic);
      li.append(' ', buttons);
    }
    return li;
  }

  function renderRecognitionLog() {
    updateAudioRecognitionCount();
    const list = el('home-audio-recognition-list');
    if (!list) return;
    const all = entries();
    if (all.length === 0) {
      const li = document.createElement('li');
      li.className = 'list-group-item home-audio-recognition-item text-muted';
      li.textContent = 'No recognized speech yet.';
      list.replaceChildren(li);
      return;
    }
    list.replaceChildren(...all.map(entryItem));
  }

  function setRecognitionLogExpanded(flag) {
    const on = flag === true;
    const col = el('home-col1');
    if (col) col.classList.toggle('home-col1--recognition-expanded', on);
    const card = el('home-audio-recognition-card');
    if (card) card.classList.toggle('home-audio-recognition-card--expanded', on);
    const widget = el('home-search-widget');
    const slot = el(on ? 'home-search-slot-expanded' : 'home-search-slot-normal');
    if (widget && slot && widget.parentElement !== slot) slot.appendChild(widget);
    const toolbar = el('home-audio-recognition-toolbar');
    if (toolbar) toolbar.classList.toggle('d-none', !on);
    const searchCard = el('home-search-card');
    if (searchCard) searchCard.classList.toggle('d-none', on);
    const button = el('home-audio-recognition-expand-btn');
    if (button) {
      button.setAttribute('aria-pressed', on ? 'true' : 'false');
      button.title = on ? 'Restore normal height' : 'Expand to full height';
      button.setAttribute('aria-label', on ? 'Collapse recognized speech log' : 'Expand recognized speech log to full height');
      button.textContent = on ? 'Collapse' : 'Expand';
    }
  }

  function isExpanded() {
    const card = el('home-audio-recognition-card');
    return !!card && card.classList.contains('home-audio-recognition-card--expanded');
  }

  function refreshAudioRecognitionPanelVisibility() {
    const shown = state().audioShowRecognitionPanel === true;
    const card = el('home-audio-recognition-card');
    if (card) card.classList.toggle('d-none', !shown);
    const title = el('home-audio-recognition-title');
    if (title) title.textContent = 'Recognized speech';
    if (!shown && isExpanded()) setRecognitionLogExpanded(false);
    if (shown) renderRecognitionLog();
    else updateAudioRecognitionCount();
  }

  function clearSessionActivityLog() {
    entries().length = 0;
    renderRecognitionLog();
    status('Session activity log cleared.');
  }

  // Voice findings wait for the operator's "Search"/"Topic" until a new
  // search starts.
  function clearPendingVoiceSearch() {
    let changed = false;
    for (const entry of entries()) {
      if (entry && entry.meta && entry.meta.pendingSearch === true) {
        entry.meta.pendingSearch = false;
        changed = true;
      }
    }
    if (changed && cardShown()) renderRecognitionLog();
  }

  async function activateRecognitionEntry(index) {
    const entry = entries()[index];
    if (!entry || !isClickable(entry)) return;
    const m = entry.meta || {};
    if (entry.kind === 'Scripture' || entry.kind === 'Finding') {
      const book = Home.resolveBook(m.bookId, m.bookName);
      if (!book) {
        status(`Book not found: ${asText(m.bookName)}`);
        return;
      }
      await Home.navigateToReference(book, atLeastOne(m.chapter), atLeastOne(m.verse));
    } else if (entry.kind === 'Search') {
      if (m.searchMode === 'ai') await callOptional(Home, 'performAiPanelSearch', m.query, { ai: true });
      else await callOptional(Home, 'performUserSearch', m.query, { ai: false });
    } else if (entry.kind === 'Version') {
      const translation = (state().translations || []).find((t) => t && t.id === m.translationId);
      if (translation) await callOptional(Home, 'switchTranslation', translation);
    }
  }

  async function searchFromFinding(index, mode) {
    const entry = entries()[index];
    if (!entry || !canSearch(entry)) return;
    entry.meta.pendingSearch = false;
    renderRecognitionLog();
    const query = asText(entry.meta.query);
    const ai = mode === 'ai';
    if (state().audioVoiceSearchEnabled === true) {
      await callOptional(Home, 'performVoicePanelSearch', query, { ai, allowAiFallback: false });
    }
    addAudioRecognitionEntry('Search', query, { query, searchMode: ai ? 'ai' : 'normal' });
  }

  function onLogClick(event) {
    const target = event.target;
    const words = target.closest('[data-recognition-bible-search-index]');
    const topic = target.closest('[data-recognition-ai-search-index]');
    const run = (p) => Promise.resolve(p).catch((err) => console.error('The log entry failed:', err));
    if (words) return run(searchFromFinding(Number(words.dataset.recognitionBibleSearchIndex), 'normal'));
    if (topic) return run(searchFromFinding(Number(topic.dataset.recognitionAiSearchIndex), 'ai'));
    const item = target.closest('[data-recognition-index]');
    if (item) return run(activateRecognitionEntry(Number(item.dataset.recognitionIndex)));
    return undefined;
  }

  function onLogKey(event) {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    const item = event.target.closest && event.target.closest('[data-recognition-index]');
    if (!item || event.target !== item) return;
    event.preventDefault();
    activateRecognitionEntry(Number(item.dataset.recognitionIndex)).catch((err) => console.error('The log entry failed:', err));
  }

  // ---- references in AI text ----

  const WORD = "\\p{L}[\\p{L}.'\\-]*";
  // Book names run to a few words; the bound also keeps a long run of words
  // from being tried again and again.
  const SHAPE =
    `((?:[123]\\s*)?${WORD}(?:\\s+${WORD}){0,5})\\s+(?:chapter\\s+)?(\\d{1,3})` +
    '(?:\\s*:\\s*(\\d{1,3})|\\s+verse\\s+(\\d{1,3})|\\s+(\\d{1,3}))?';
  const RANGE = '(?:\\s*[-\\u2013]\\s*\\d{1,3})?';
  const INLINE = new RegExp(`(^|[\\s(\\[{"'*])((${SHAPE})${RANGE})(?=$|[\\s).,;:!?\\]"'*])`, 'giu');
  const BOLD = /\*\*([^*\n]{1,200}?)\*\*/g;
  const LEADING_JUNK = /^[\s([{"'\u201c\u2018]+/;
  const TRAILING_JUNK = /[\s).,;:!?\]"'\u201d\u2019]+$/;

  function stripLabel(text) {
    return asText(text).replace(/^\*+|\*+$/g, '').replace(LEADING_JUNK, '').replace(TRAILING_JUNK, '');
  }

  function lookUpBook(candidate) {
    const normalized = asText(Home.normalizeSpokenReference(candidate)).replace(/\s+\d.*$/, '');
    return (normalized && Home.findBestBookByName(normalized)) || Home.findBestBookByName(candidate) || null;
  }

  // The book named by the words, trying "the whole part", then without its
  // first word, and so on; the words as written come back as the label.
  function resolveBookWords(words) {
    const parts = words.trim().split(/\s+/);
    for (let i = 0; i < parts.length; i++) {
      const candidate = parts.slice(i).join(' ');
      const book = lookUpBook(candidate);
      if (book) return { book, label: candidate };
    }
    return null;
  }

  function parseInlineReference(text) {
    const stripped = stripLabel(text);
    const normalized = asText(Home.normalizeSpokenReference(stripped)).replace(/\s+/g, ' ').trim();
    if (!normalized) return null;
    const m = normalized.match(/^((?:[123]\s+)?[\p{L}\p{N}]+(?:\s+[\p{L}\p{N}]+)*?)\s+(\d+)(?:\s+(\d+))?$/u);
    if (!m) return null;
    const found = resolveBookWords(m[1]);
    if (!found) return null;
    const chapter = atLeastOne(m[2]);
    const verse = atLeastOne(m[3]);
    return { book: found.book, chapter, verse, label: m[3] ? `${found.label} ${chapter}:${verse}` : `${found.label} ${chapter}` };
  }

  function findReferenceHits(text) {
    const source = asText(text);
    const hits = [];
    for (const m of source.matchAll(BOLD)) {
      const label = stripLabel(m[1]);
      if (parseInlineReference(label)) hits.push({ start: m.index, end: m.index + m[0].length, label });
    }
    INLINE.lastIndex = 0;
    let m;
    while ((m = INLINE.exec(source)) !== null) {
      const at = m.index + m[1].length;
      const found = resolveBookWords(m[4]);
      if (!found) {
        // The words may have swallowed a number that starts a book ("read 1 John 4:8").
        INLINE.lastIndex = at + 1;
        continue;
      }
      const verse = m[6] || m[7] || m[8];
      const label = verse ? `${found.label} ${m[5]}:${verse}` : `${found.label} ${m[5]}`;
      const withoutRange = m[3];
      const start = at + withoutRange.lastIndexOf(found.label);
      const end = at + withoutRange.length;
      if (!hits.some((h) => h.start <= start && end <= h.end)) hits.push({ start, end, label });
    }
    return hits.sort((a, b) => a.start - b.start || a.end - b.end);
  }

  function referenceButton(hit, parsed) {
    const live = state().goStraightToLive === true;
    const title = `${live ? 'Go live' : 'Preview'}: ${parsed.label}`;
    return (
      `<button type="button" class="ai-answer-ref" data-book-id="${esc(parsed.book.id)}" data-chapter="${parsed.chapter}"` +
      ` data-verse="${parsed.verse}" data-ref-mode="${live ? 'live' : 'preview'}" title="${esc(title)}">${esc(hit.label)}</button>`
    );
  }

  function linkifyAiAnswerReferences(text) {
    const source = asText(text);
    const hits = findReferenceHits(source);
    let html = '';
    let at = 0;
    for (const hit of hits) {
      if (hit.start < at) continue;
      html += esc(source.slice(at, hit.start));
      const parsed = parseInlineReference(hit.label);
      html += parsed ? referenceButton(hit, parsed) : esc(source.slice(hit.start, hit.end));
      at = hit.end;
    }
    return html + esc(source.slice(at));
  }

  async function handleAiAnswerReferenceClick(button) {
    if (!button) return;
    const text = asText(button.textContent);
    const books = state().books || [];
    const id = asText(button.dataset.bookId);
    const book = books.find((b) => b && b.id === id) || Home.resolveBook(id, text);
    if (!book) {
      status(`Book not found: ${text}`);
      return;
    }
    const live = state().goStraightToLive === true;
    const done = await Home.navigateToReference(book, atLeastOne(button.dataset.chapter), atLeastOne(button.dataset.verse), { previewOnly: !live });
    // Say what happened: with AI auto-projection off a click in go-live mode
    // only previews; a verse that is not there keeps "Verse not found".
    if (done === 'live' || done === 'preview') status(`${done === 'live' ? 'Live' : 'Preview'}: ${text}`);
  }

  // ---- the answer box ----

  const answer = { text: '', onScreen: false, restore: null };

  function syncAnswerButtons() {
    const show = el('ai-answer-show-screen');
    if (!show) return;
    const onScreen = commentaryIsLive();
    show.disabled = onScreen || answer.text === '';
    show.textContent = onScreen ? 'On screen' : 'Show on screen';
  }

  function renderAnswer() {
    const body = el('ai-answer-text');
    if (body) body.innerHTML = linkifyAiAnswerReferences(answer.text);
    syncAnswerButtons();
  }

  function showAiAnswer(text, options) {
    answer.text = asText(text).trim();
    answer.onScreen = false;
    answer.restore = null;
    const box = el('ai-answer');
    if (box) box.classList.remove('d-none');
    renderAnswer();
    const expand = el('ai-answer-expand');
    if (expand) expand.classList.toggle('d-none', !(options && options.expandable === true));
    if (typeof Home.showAiSearchColumn === 'function') Home.showAiSearchColumn();
    else {
      const column = el('home-ai-search-col');
      if (column) column.classList.remove('d-none');
    }
    callOptional(Home, 'switchAiPanelTab', 'topic-searches');
  }

  function commentaryPayload() {
    const s = state();
    const placed = s.lastBookName && s.lastChapter && s.lastVerse;
    const where = placed ? asText(window.formatBibleReference(s.lastBookName, s.lastChapter, s.lastVerse, '', false)).trim() : '';
    return {
      kind: 'commentary',
      reference: where ? `Commentary — ${where}` : 'Scripture commentary',
      text: answer.text,
      translationId: s.translationId,
      translationShortName: asText(s.translationShortName),
      bookName: asText(s.lastBookName),
      chapter: s.lastChapter,
      verse: s.lastVerse,
    };
  }

  // The commentary counts as on screen only while it is what is live: a
  // verse sent since, or a clear, ends it.
  function commentaryIsLive() {
    const live = state().livePayload;
    return answer.onScreen && !!live && live.kind === 'commentary';
  }

  function projectAiAnswerToScreen() {
    if (answer.text === '') return;
    const s = state();
    if (!commentaryIsLive()) answer.restore = s.livePayload && s.livePayload.kind !== 'commentary' ? s.livePayload : null;
    Home.sendLive(commentaryPayload());
    answer.onScreen = true;
    syncAnswerButtons();
    status('Commentary on live output');
  }

  function dismissAiAnswer() {
    const box = el('ai-answer');
    if (box) box.classList.add('d-none');
    const body = el('ai-answer-text');
    if (body) body.replaceChildren();
    const expand = el('ai-answer-expand');
    if (expand) expand.classList.add('d-none');
    if (commentaryIsLive()) {
      const s = state();
      if (answer.restore) Home.sendLive(answer.restore);
      else {
        s.livePayload = null;
        Promise.resolve()
          .then(() => window.api.clearOutput())
          .catch((err) => console.error('clear-output failed:', err));
      }
    }
    answer.text = '';
    answer.onScreen = false;
    answer.restore = null;
    syncAnswerButtons();
    callOptional(Home, 'updateAiSearchColumnVisibility');
  }

  // The live frame was cleared: the commentary is no longer on screen.
  function clearAnswerOnScreen() {
    answer.onScreen = false;
    answer.restore = null;
    syncAnswerButtons();
  }

  async function tellMeMore() {
    const dots = el('ai-reflecting');
    if (dots) dots.classList.remove('d-none');
    callOptional('AudioInput', 'updateAiStatus', 'Reflecting…');
    try {
      const reply = await window.api.runVoiceCommand({ text: answer.text, mode: 'expand' });
      if (reply && reply.ok === false) throw new Error(asText(reply.error));
      if (reply && asText(reply.text)) showAiAnswer(reply.text, { expandable: false });
    } catch (err) {
      status(`AI error: ${asText(err && err.message !== undefined ? err.message : err)}`);
    } finally {
      if (dots) dots.classList.add('d-none');
    }
  }

  function refreshAiAnswerReferenceLinks() {
    if (answer.text !== '') renderAnswer();
    if (cardShown()) renderRecognitionLog();
  }

  // ---- start ----

  let bound = false;

  function onReferenceButtonClick(event) {
    const button = event.target.closest && event.target.closest('.ai-answer-ref');
    if (!button) return;
    event.preventDefault();
    handleAiAnswerReferenceClick(button).catch((err) => console.error('Opening the reference failed:', err));
  }

  function bindOnce() {
    if (bound) return;
    bound = true;
    const list = el('home-audio-recognition-list');
    if (list) {
      list.addEventListener('click', onLogClick);
      list.addEventListener('keydown', onLogKey);
    }
    const expand = el('home-audio-recognition-expand-btn');
    if (expand) expand.addEventListener('click', () => setRecognitionLogExpanded(!isExpanded()));
    const on = (id, fn) => {
      const node = el(id);
      if (node) node.addEventListener('click', fn);
    };
    on('ai-answer-show-screen', projectAiAnswerToScreen);
    on('ai-answer-close', dismissAiAnswer);
    on('ai-answer-expand', () => tellMeMore());
    for (const id of ['ai-answer', 'ai-search-history-list', 'compiled-note-body']) {
      const node = el(id);
      if (node) node.addEventListener('click', onReferenceButtonClick);
    }
    const push = el('ai-push-search-bar');
    if (push) push.classList.add('d-none');
  }

  // The home view starts with an empty log.
  function startRecognitionLog() {
    entries().length = 0;
    bindOnce();
    refreshAudioRecognitionPanelVisibility();
    syncAnswerButtons();
  }

  Object.assign(Home, {
    RECOGNITION_HISTORY_MAX,
    addAudioRecognitionEntry,
    getAudioRecognitionEntries: () => entries().slice(),
    updateAudioRecognitionCount,
    renderRecognitionLog,
    refreshAudioRecognitionPanelVisibility,
    updateRecognitionPanelVisibility: refreshAudioRecognitionPanelVisibility,
    setRecognitionLogExpanded,
    clearSessionActivityLog,
    clearPendingVoiceSearch,
    activateRecognitionEntry,
    startRecognitionLog,
    findReferenceHits,
    parseInlineReference,
    linkifyAiAnswerReferences,
    linkifyNoteReferences: linkifyAiAnswerReferences,
    handleAiAnswerReferenceClick,
    handleNoteReferenceClick: handleAiAnswerReferenceClick,
    refreshAiAnswerReferenceLinks,
    renderAnswerReferenceLinks: refreshAiAnswerReferenceLinks,
    showAiAnswer,
    dismissAiAnswer,
    projectAiAnswerToScreen,
    clearAnswerOnScreen,
  });
})(window.Home);

// ---- Session notes: the AI panel's tabs, the session's activity as note
// entries and their plain summary (the notes themselves are js/compiled-notes).
(function (Home) {
  'use strict';

  const SECTION_TITLES = ['Scriptures referenced', 'Topics and searches', 'Commentary and key points', 'Other notes'];
  const LOG_KINDS = ['scripture', 'finding', 'search', 'version'];

  function state() {
    return window.AppState || {};
  }

  function asText(value) {
    return typeof value === 'string' ? value : value === undefined || value === null ? '' : String(value);
  }

  function el(id) {
    return document.getElementById(id);
  }

  function notes(fn, ...args) {
    const n = window.CompiledNotes;
    return n && typeof n[fn] === 'function' ? n[fn](...args) : undefined;
  }

  function orNull(value) {
    return value === undefined ? null : value;
  }

  // Commentary of the AI search history, then the recognition log's
  // scriptures, findings, searches and translation changes; newest first.
  function getSessionSummaryEntries() {
    const s = state();
    const entries = [];
    for (const e of Array.isArray(s.aiSearchHistory) ? s.aiSearchHistory : []) {
      if (!e || typeof e !== 'object') continue;
      if (e.entryType !== 'commentary' && !e.commentary) continue;
      const text = asText(e.commentary).trim();
      if (text === '') continue;
      const ts = Number(e.ts);
      entries.push({
        kind: (asText(e.kind) || 'answer').toLowerCase(),
        text,
        query: typeof e.query === 'string' ? e.query : null,
        ts: Number.isFinite(ts) ? ts : 0,
      });
    }
    const log = Array.isArray(s.audioRecognitionHistory) ? s.audioRecognitionHistory : [];
    log.forEach((e, position) => {
      if (!e || typeof e !== 'object') return;
      const kind = asText(e.kind).toLowerCase();
      const text = asText(e.text).trim();
      if (!LOG_KINDS.includes(kind) || text === '') return;
      const meta = e.meta && typeof e.meta === 'object' ? e.meta : {};
      entries.push({
        kind,
        text,
        query: orNull(meta.query),
        reference: orNull(meta.reference),
        bookName: orNull(meta.bookName),
        chapter: orNull(meta.chapter),
        verse: orNull(meta.verse),
        searchMode: orNull(meta.searchMode),
        ts: e.ts === undefined || e.ts === null ? position : e.ts,
      });
    });
    return entries.sort((a, b) => (Number(b.ts) || 0) - (Number(a.ts) || 0));
  }

  // The entries as note sections, written on the page without the AI.
  function formatLocalSessionSummary(entries) {
    const lists = [[], [], [], []];
    for (const e of Array.isArray(entries) ? entries : []) {
      if (!e || typeof e !== 'object') continue;
      const kind = asText(e.kind);
      const hasBook = asText(e.bookName) !== '';
      const query = asText(e.query);
      if (kind === 'scripture' || (kind === 'finding' && hasBook)) lists[0].push(e.text);
      else if (kind === 'search' || kind === 'finding') {
        lists[1].push((e.searchMode === 'ai' ? 'Topic search: ' : 'Bible search: ') + (query !== '' ? query : asText(e.text)));
      } else if (kind === 'answer' || kind === 'care') lists[2].push(e.text);
      else if (kind === 'version') lists[3].push('Translation changed to ' + asText(e.text));
    }
    const sections = [];
    lists.forEach((values, i) => {
      const seen = new Set();
      const lines = [];
      for (const value of values) {
        const text = asText(value).trim();
        const key = text.toLowerCase();
        if (text === '' || seen.has(key)) continue;
        seen.add(key);
        lines.push('- ' + text);
      }
      if (lines.length > 0) sections.push([SECTION_TITLES[i]].concat(lines).join('\n'));
    });
    return sections.join('\n\n');
  }

  function refreshSessionSummary() {
    return notes('refreshFromActivity');
  }

  function scheduleSessionSummaryRefresh() {
    notes('scheduleRefresh');
  }

  // Shows one of a pair of tab panes, through Bootstrap when it is there
  // (the notes panel's sub-tabs use it too).
  function showPaneOfPair(button, pane, otherButton, otherPane) {
    const Tab = window.bootstrap && window.bootstrap.Tab;
    if (Tab && button) {
      try {
        Tab.getOrCreateInstance(button).show();
      } catch (e) {
        // The classes below are enough.
      }
    }
    if (pane) pane.classList.add('show', 'active');
    if (otherPane) otherPane.classList.remove('show', 'active');
    if (button) {
      button.classList.add('active');
      button.setAttribute('aria-selected', 'true');
    }
    if (otherButton) {
      otherButton.classList.remove('active');
      otherButton.setAttribute('aria-selected', 'false');
    }
  }

  function tabButtonFor(paneId) {
    const tabs = el('home-ai-panel-tabs');
    if (!tabs) return null;
    return Array.from(tabs.querySelectorAll('[data-bs-target]')).find((b) => b.getAttribute('data-bs-target') === '#' + paneId) || null;
  }

  function switchAiPanelTab(name) {
    const notesPane = name === 'compiled-notes';
    const target = notesPane ? 'ai-panel-compiled-notes' : 'ai-panel-topic-searches';
    const other = notesPane ? 'ai-panel-topic-searches' : 'ai-panel-compiled-notes';
    showPaneOfPair(tabButtonFor(target), el(target), tabButtonFor(other), el(other));
  }

  function syncCompiledNotesTabVisibility() {
    const item = el('ai-panel-compiled-notes-tab-item');
    if (!item) return;
    const hidden = state().aiNotesPanelEnabled === false;
    item.classList.toggle('d-none', hidden);
    const pane = el('ai-panel-compiled-notes');
    if (hidden && pane && pane.classList.contains('active')) switchAiPanelTab('topic-searches');
  }

  // The Home start hands the stored state on to the notes panel.
  function initNotesPanel(appState) {
    return notes('init', appState);
  }

  Object.assign(Home, {
    getSessionSummaryEntries,
    formatLocalSessionSummary,
    refreshSessionSummary,
    scheduleSessionSummaryRefresh,
    switchAiPanelTab,
    syncCompiledNotesTabVisibility,
    initNotesPanel,
    showTabPane: showPaneOfPair,
  });
})(window.Home);
