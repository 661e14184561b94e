// Bookmarks (window.Bookmarks): verses the operator starred, in the order
// added, shown in the Bookmarks card and kept in the stored state (and in
// style profiles). This script also draws the button group of every verse
// list item, so that each item's star shows whether its verse is saved.
(function () {
  'use strict';

  const SINGLE_CLICK_DELAY_MS = 250;
  const SNIPPET_MAX = 72;
  const STAR_SAVED = '\u2605';
  const STAR_EMPTY = '\u2606';

  const state = () => window.AppState || {};
  const el = (id) => document.getElementById(id);
  const asText = (value) => (value === undefined || value === null ? '' : String(value));
  const present = (value) => value !== undefined && value !== null && value !== '';
  const esc = (value) => window.ScriptureText.escapeHtml(value);

  function status(text) {
    if (typeof window.setStatus === 'function') window.setStatus(text);
  }

  function callOptional(object, member, ...args) {
    const target = typeof object === 'string' ? window[object] : object;
    if (target && typeof target[member] === 'function') return target[member](...args);
    return undefined;
  }

  // The whole list after every change; a failed store keeps the page's list.
  function store() {
    const api = window.api;
    if (!api || typeof api.setAppState !== 'function') return;
    Promise.resolve()
      .then(() => api.setAppState({ bookmarks: state().bookmarks }))
      .catch((err) => console.error('Storing the bookmarks failed:', err));
  }

  function snippet(text, max) {
    let t = asText(text);
    if (t.length > max) t = t.slice(0, max).trim() + '\u2026';
    // A cut may leave one marker of a pair behind: no marker is ever shown.
    return window.ScriptureText.stripJesusMarkerChars(t);
  }

  // ---- entries ----

  function bookmarkKey(entry) {
    const e = entry || {};
    const chapter = present(e.chapter) ? e.chapter : e.chapterNumber;
    return [asText(e.translationId), asText(e.bookId), Number(chapter) || 0, Number(e.verse) || 0].join('|');
  }

  function entryFromRow(row) {
    const r = row || {};
    const bookName = present(r.bookName) ? asText(r.bookName) : asText(r.bookId);
    const chapter = Number(present(r.chapterNumber) ? r.chapterNumber : r.chapter);
    const verse = Number(r.verse);
    return {
      translationId: asText(state().translationId),
      bookId: asText(r.bookId),
      bookName,
      chapter,
      verse,
      reference: (bookName + ' ' + chapter + ':' + verse).trim(),
      text: asText(r.text),
    };
  }

  function indexOfKey(key) {
    return (state().bookmarks || []).findIndex((b) => bookmarkKey(b) === key);
  }

  function isBookmarked(entry) {
    return indexOfKey(bookmarkKey(entry)) >= 0;
  }

  // Stored entries come from older files and profiles with other key names.
  function normalizeBookmarks(list) {
    const out = [];
    for (const raw of Array.isArray(list) ? list : []) {
      if (!raw || typeof raw !== 'object' || Array.isArray(raw)) continue;
      const bookId = present(raw.bookId) ? asText(raw.bookId) : present(raw.book_id) ? asText(raw.book_id) : '';
      const chapter = Number(raw.chapter);
      const verse = Number(raw.verse);
      if (!bookId || !Number.isFinite(chapter) || !Number.isFinite(verse) || chapter === 0 || verse === 0) continue;
      const bookName = present(raw.bookName) ? asText(raw.bookName) : present(raw.book_name) ? asText(raw.book_name) : bookId;
      const translationId = present(raw.translationId)
        ? asText(raw.translationId)
        : present(raw.translation_id)
          ? asText(raw.translation_id)
          : asText(state().translationId);
      out.push({
        translationId,
        bookId,
        bookName,
        chapter,
        verse,
        reference: present(raw.reference) ? asText(raw.reference) : bookName + ' ' + chapter + ':' + verse,
        text: asText(raw.text),
      });
    }
    return out;
  }

  // ---- verse item buttons ----

  function starButton(saved) {
    return (
      '<button type="button" class="verse-action-btn verse-bookmark-btn' + (saved ? ' saved' : '') + '" aria-pressed="' + (saved ? 'true' : 'false') +
      '" title="' + (saved ? 'Remove bookmark' : 'Add to bookmarks') + '" aria-label="' + (saved ? 'Remove bookmark' : 'Add to bookmarks') + '">' +
      (saved ? STAR_SAVED : STAR_EMPTY) + '</button>'
    );
  }

  const OTHER_BUTTONS =
    '<button type="button" class="verse-action-btn verse-notes-btn" title="Add to compiled notes" aria-label="Add to compiled notes">\u270E</button>' +
    '<button type="button" class="verse-action-btn verse-preview-btn" title="Preview verse" aria-label="Preview verse">\u25B9</button>' +
    '<button type="button" class="verse-action-btn verse-live-btn" title="Send verse live" aria-label="Send verse live">\u2B24</button>';

  function wrapVerseItemContent(innerHtml, row) {
    const saved = !!row && isBookmarked(entryFromRow(row));
    return (
      '<div class="verse-item-row"><span class="verse-item-text">' + asText(innerHtml) + '</span><div class="verse-action-buttons">' +
      starButton(saved) + OTHER_BUTTONS + '</div></div>'
    );
  }

  function rowOfItem(item) {
    const home = window.Home;
    return home && typeof home.verseFromListItem === 'function' ? home.verseFromListItem(item) : null;
  }

  function refreshVerseListBookmarkIcons() {
    const keys = new Set((state().bookmarks || []).map(bookmarkKey));
    document.querySelectorAll('.verse-item').forEach((item) => {
      const button = item.querySelector('.verse-bookmark-btn');
      if (!button) return;
      const row = rowOfItem(item);
      const saved = !!row && keys.has(bookmarkKey(entryFromRow(row)));
      button.classList.toggle('saved', saved);
      button.textContent = saved ? STAR_SAVED : STAR_EMPTY;
      button.setAttribute('aria-pressed', saved ? 'true' : 'false');
      const title = saved ? 'Remove bookmark' : 'Add to bookmarks';
      button.title = title;
      button.setAttribute('aria-label', title);
    });
  }

  // ---- list ----

  function renderBookmarks() {
    const list = el('bookmark-list');
    const bookmarks = state().bookmarks || [];
    const count = el('bookmark-count');
    if (count) count.textContent = bookmarks.length === 1 ? '1 saved' : bookmarks.length + ' saved';
    if (!list) return;
    if (bookmarks.length === 0) {
      list.innerHTML = '<li class="list-group-item bookmark-list-empty">No bookmarks yet. Use the bookmark icon on a verse to save it here.</li>';
      return;
    }
    list.innerHTML = bookmarks
      .map(
        (b, i) =>
          '<li class="list-group-item bookmark-item" data-index="' + i + '" tabindex="0" role="button">' +
          '<div class="bookmark-item-main"><div class="bookmark-item-ref">' + esc(b.reference) + '</div>' +
          '<div class="bookmark-item-text">' + esc(snippet(b.text, SNIPPET_MAX)) + '</div></div>' +
          '<button type="button" class="bookmark-remove-btn" data-index="' + i + '" title="Remove bookmark" aria-label="Remove bookmark">\u00D7</button></li>'
      )
      .join('');
  }

  function changed() {
    store();
    renderBookmarks();
    refreshVerseListBookmarkIcons();
  }

  function removeAt(index) {
    const bookmarks = state().bookmarks || [];
    const [removed] = bookmarks.splice(index, 1);
    if (!removed) return;
    changed();
    status('Removed bookmark: ' + removed.reference);
  }

  function toggleRow(row) {
    if (!row || !present(row.bookId)) return;
    const entry = entryFromRow(row);
    const index = indexOfKey(bookmarkKey(entry));
    if (index >= 0) {
      removeAt(index);
      return;
    }
    const s = state();
    if (!Array.isArray(s.bookmarks)) s.bookmarks = [];
    s.bookmarks.push(entry);
    changed();
    status('Bookmarked: ' + entry.reference);
  }

  // Shared with the history list: load the entry's translation or chapter,
  // then select its verse and run the verse action on it.
  async function openPlace(entry, isDoubleClick, payloadOf) {
    const s = state();
    const home = window.Home || {};
    s.lastBookId = entry.bookId;
    s.lastBookName = entry.bookName;
    const chapterInput = el('chapter-input');
    const verseInput = el('verse-input');
    if (chapterInput) chapterInput.value = asText(entry.chapter);
    if (verseInput) verseInput.value = asText(entry.verse);
    if (present(entry.translationId) && entry.translationId !== s.translationId) {
      const meta = (s.translations || []).find((t) => t && t.id === entry.translationId) || null;
      window.setCurrentTranslation(entry.translationId, { translation: meta });
      if (s.translationSelect && typeof s.translationSelect.setValue === 'function') s.translationSelect.setValue(entry.translationId, true);
      else if (el('translation-select')) el('translation-select').value = entry.translationId;
      await home.loadBooksForTranslation();
    } else {
      if (s.bookSelect && typeof s.bookSelect.setValue === 'function') s.bookSelect.setValue(entry.bookId, true);
      else if (el('book-select')) el('book-select').value = entry.bookId;
      await home.loadChapterVerses(false);
    }
    const rows = s.verseCache || [];
    const index = rows.findIndex((r) => Number(r.verse) === Number(entry.verse));
    if (index < 0) return null;
    callOptional(window, 'switchScriptureTab', '#list-scriptures');
    home.setActiveVerseItem('scripture', index, true);
    const row = rows[index];
    return home.handleVerseAction(row, isDoubleClick === true, { payload: payloadOf(row) });
  }

  // `which` is an index or the bookmark itself (a click opens the bookmark
  // it was made on, wherever the list has moved it meanwhile).
  function openBookmark(which, isDoubleClick) {
    const bookmarks = state().bookmarks || [];
    const entry = typeof which === 'object' ? which : bookmarks[which];
    if (!entry) return Promise.resolve(null);
    const index = bookmarks.indexOf(entry);
    const list = el('bookmark-list');
    if (list) {
      list.querySelectorAll('.bookmark-item').forEach((item) => item.classList.toggle('active', item.dataset.index === String(index)));
    }
    // Without comparison and without highlight.
    return openPlace(entry, isDoubleClick, (row) => window.Home.versePayload(row));
  }

  async function clearBookmarks() {
    const s = state();
    if (!(s.bookmarks || []).length) {
      status('No bookmarks to clear');
      return false;
    }
    const ok = await window.appConfirm('Are you sure you want to delete all bookmarks? This cannot be undone.', { ok: 'Delete all', danger: true });
    if (!ok) return false;
    s.bookmarks = [];
    changed();
    status('All bookmarks cleared');
    return true;
  }

  function profileName(member) {
    const name = callOptional('Profiles', member);
    return present(name) ? asText(name).trim() : '';
  }

  function localDateTime(value) {
    const date = present(value) ? new Date(value) : new Date();
    return (Number.isNaN(date.getTime()) ? new Date() : date).toLocaleString();
  }

  async function saveBookmarksToProfile() {
    const api = window.api;
    let name = profileName('getActiveProfileName') || profileName('getSelectedProfileName');
    if (!name) {
      const answer = await window.appPrompt('Enter profile name to save bookmarks to:', '', { ok: 'Save' });
      name = asText(answer).trim();
    }
    if (!name) {
      status('Enter a profile name to save bookmarks');
      return null;
    }
    let existing = null;
    try {
      const reply = await api.loadProfile(name);
      if (reply && typeof reply === 'object' && reply.ok !== false) existing = reply.profile && typeof reply.profile === 'object' ? reply.profile : reply;
    } catch (_err) {
      existing = null;
    }
    const bookmarks = (state().bookmarks || []).map((b) => Object.assign({}, b));
    const gathered = await callOptional('Profiles', 'gatherSessionProfile', name, existing);
    const profile = Object.assign({}, gathered || existing || {}, { name, bookmarks });
    const reply = await api.saveProfile(profile);
    const saved = reply && typeof reply === 'object' && reply.profile && typeof reply.profile === 'object' ? reply.profile : profile;
    await callOptional('Profiles', 'refreshProfiles');
    callOptional('Profiles', 'setActiveProfile', name);
    const formatted = present(saved.savedAt) ? callOptional('Profiles', 'formatProfileDateTime', saved.savedAt) : undefined;
    status('Bookmarks saved to profile: ' + name + ' \u00B7 ' + (present(formatted) ? formatted : localDateTime(saved.savedAt)));
    return saved;
  }

  // ---- events ----

  let bound = false;
  let clickTimer = null;

  function cancelPendingClick() {
    clearTimeout(clickTimer);
    clickTimer = null;
  }

  function reportFailure(what) {
    return (err) => console.error(what, err);
  }

  function bindEvents() {
    if (bound) return;
    bound = true;
    // Stars of every verse list, present and future.
    document.addEventListener('click', (event) => {
      const button = event.target.closest && event.target.closest('.verse-bookmark-btn');
      if (!button) return;
      const item = button.closest('.verse-item');
      if (!item) return;
      event.preventDefault();
      event.stopPropagation();
      toggleRow(rowOfItem(item));
    });
    const list = el('bookmark-list');
    if (list) {
      list.addEventListener('click', (event) => {
        const remove = event.target.closest('.bookmark-remove-btn');
        if (remove) {
          event.preventDefault();
          event.stopPropagation();
          cancelPendingClick();
          removeAt(Number(remove.dataset.index));
          return;
        }
        const item = event.target.closest('.bookmark-item');
        if (!item) return;
        const bookmark = (state().bookmarks || [])[Number(item.dataset.index)];
        cancelPendingClick();
        clickTimer = setTimeout(() => {
          clickTimer = null;
          openBookmark(bookmark, false).catch(reportFailure('Opening the bookmark failed:'));
        }, SINGLE_CLICK_DELAY_MS);
      });
      list.addEventListener('dblclick', (event) => {
        if (event.target.closest('.bookmark-remove-btn')) return;
        const item = event.target.closest('.bookmark-item');
        if (!item) return;
        cancelPendingClick();
        openBookmark(Number(item.dataset.index), true).catch(reportFailure('Opening the bookmark failed:'));
      });
      // Keyboard: Enter opens as a click does, Shift+Enter as a double click; Delete removes.
      list.addEventListener('keydown', (event) => {
        const item = event.target.closest && event.target.closest('.bookmark-item');
        if (!item || event.target !== item) return;
        if (event.key === 'Enter' || event.key === ' ') {
          event.preventDefault();
          event.stopPropagation();
          openBookmark(Number(item.dataset.index), event.shiftKey).catch(reportFailure('Opening the bookmark failed:'));
        } else if (event.key === 'Delete') {
          event.preventDefault();
          removeAt(Number(item.dataset.index));
        }
      });
    }
    const clear = el('clear-bookmarks-btn');
    if (clear) clear.addEventListener('click', () => clearBookmarks().catch(reportFailure('Clearing the bookmarks failed:')));
    const save = el('save-bookmarks-profile-btn');
    if (save) save.addEventListener('click', () => saveBookmarksToProfile().catch(reportFailure('Saving the bookmarks failed:')));
  }

  function initBookmarks(stored) {
    state().bookmarks = normalizeBookmarks(stored);
    renderBookmarks();
    refreshVerseListBookmarkIcons();
    bindEvents();
  }

  function setBookmarks(list) {
    state().bookmarks = normalizeBookmarks(list);
    changed();
  }

  window.Bookmarks = {
    initBookmarks,
    setBookmarks,
    normalizeBookmarks,
    renderBookmarks,
    wrapVerseItemContent,
    refreshVerseListBookmarkIcons,
    bookmarkKey,
    isBookmarked,
    toggleBookmarkForRow: toggleRow,
    openBookmark,
    clearBookmarks,
    saveBookmarksToProfile,
    openPlace,
  };
})();
