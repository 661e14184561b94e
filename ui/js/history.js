// Scripture history (window.ScriptureHistory): every verse previewed or sent
// live, newest first, at most 250, in the History tab of the Scriptures card.
// The list is stored whole after every change; a verse opened again moves
// to the top instead of appearing twice in a row.
(function () {
  'use strict';

  const HISTORY_MAX = 250;
  const SINGLE_CLICK_DELAY_MS = 250;
  const SNIPPET_MAX = 90;

  const state = () => window.AppState || {};
  const el = (id) => document.getElementById(id);
  const asText = (value) => (value === undefined || value === null ? '' : String(value));
  const present = (value) => value !== undefined && value !== null && value !== '';
  const esc = (value) => window.ScriptureText.escapeHtml(value);

  function status(text) {
    if (typeof window.setStatus === 'function') window.setStatus(text);
  }

  function entries() {
    const s = state();
    if (!Array.isArray(s.history)) s.history = [];
    return s.history;
  }

  function store() {
    const api = window.api;
    if (!api || typeof api.setAppState !== 'function') return;
    Promise.resolve()
      .then(() => api.setAppState({ history: state().history }))
      .catch((err) => console.error('Storing the history failed:', err));
  }

  // Local time "9:05 AM"; another day than today adds "Dec 3, ".
  function formatTimestamp(ts) {
    const date = new Date(Number.isFinite(Number(ts)) && present(ts) ? Number(ts) : Date.now());
    const time = date.toLocaleTimeString([], { hour: 'numeric', minute: '2-digit' });
    const today = new Date();
    if (date.toDateString() === today.toDateString()) return time;
    return date.toLocaleDateString([], { month: 'short', day: 'numeric' }) + ', ' + time;
  }

  function snippet(text) {
    let t = asText(text);
    if (t.length > SNIPPET_MAX) t = t.slice(0, SNIPPET_MAX).trim() + '\u2026';
    // A cut may leave one marker of a pair behind: no marker is ever shown.
    return window.ScriptureText.stripJesusMarkerChars(t);
  }

  function sameVerse(a, b) {
    return (
      asText(a.translationId) === asText(b.translationId) &&
      asText(a.bookId) === asText(b.bookId) &&
      Number(a.chapter) === Number(b.chapter) &&
      Number(a.verse) === Number(b.verse)
    );
  }

  function record(payload, kind) {
    if (!payload || typeof payload !== 'object' || !present(payload.reference)) return;
    const live = kind === 'live';
    const list = entries();
    const newest = list[0];
    const entry = {
      translationId: payload.translationId,
      translationShortName: present(payload.translationShortName) ? payload.translationShortName : payload.translationId,
      bookId: payload.bookId,
      bookName: payload.bookName,
      chapter: payload.chapter,
      verse: payload.verse,
      reference: payload.reference,
      text: present(payload.text) ? payload.text : '',
      ts: Date.now(),
      kind: live ? 'live' : 'preview',
    };
    if (newest && typeof newest === 'object' && sameVerse(newest, entry)) {
      newest.ts = entry.ts;
      // A later preview of a verse that went live keeps it "Live".
      if (live) newest.kind = 'live';
    } else {
      list.unshift(entry);
      if (list.length > HISTORY_MAX) list.length = HISTORY_MAX;
    }
    store();
    render();
  }

  function render() {
    const list = el('history-list');
    const history = entries();
    const count = el('history-count');
    if (count) count.textContent = history.length === 1 ? '1 opened' : history.length + ' opened';
    if (!list) return;
    if (history.length === 0) {
      list.innerHTML = '<div class="list-group-item history-empty">No scriptures opened yet. Verses you preview or send live will appear here.</div>';
      return;
    }
    list.innerHTML = history
      .map((h, i) => {
        const e = h && typeof h === 'object' ? h : {};
        const live = e.kind === 'live';
        return (
          '<div class="list-group-item history-item" data-index="' + i + '" tabindex="0" role="button">' +
          '<div class="history-item-main"><div class="history-item-top">' +
          '<span class="history-item-ref">' + esc(e.reference) + '</span> ' +
          '<span class="history-kind ' + (live ? 'history-kind-live">Live' : 'history-kind-preview">Preview') + '</span>' +
          '<span class="history-item-time">' + esc(formatTimestamp(e.ts)) + '</span></div>' +
          '<div class="history-item-text">' + esc(snippet(e.text)) + '</div></div></div>'
        );
      })
      .join('');
  }

  // `which` is an index or the entry itself. A click opens the entry it was
  // made on: a preview or voice action during the click's wait puts a new
  // entry first and moves every index.
  function openEntry(which, isDoubleClick) {
    const entry = typeof which === 'object' ? which : entries()[which];
    if (!entry || !present(entry.bookId)) return Promise.resolve(null);
    const index = entries().indexOf(entry);
    const list = el('history-list');
    if (list) list.querySelectorAll('.history-item').forEach((item) => item.classList.toggle('active', item.dataset.index === String(index)));
    // The payload of a verse action without item: comparison included.
    return window.Bookmarks.openPlace(entry, isDoubleClick, (row) => window.Home.buildVerseActionPayload(null, row));
  }

  async function clearHistory() {
    if (entries().length === 0) {
      status('No history to clear');
      return false;
    }
    const ok = await window.appConfirm('Clear the scripture history? This cannot be undone.', { ok: 'Clear', danger: true });
    if (!ok) return false;
    state().history = [];
    store();
    render();
    status('Scripture history cleared');
    return true;
  }

  let bound = false;
  let clickTimer = null;

  function reportFailure(err) {
    console.error('Opening the history entry failed:', err);
  }

  function bind() {
    if (bound) return;
    bound = true;
    const list = el('history-list');
    if (list) {
      list.addEventListener('click', (event) => {
        const item = event.target.closest('.history-item');
        if (!item) return;
        const entry = entries()[Number(item.dataset.index)];
        clearTimeout(clickTimer);
        clickTimer = setTimeout(() => {
          clickTimer = null;
          openEntry(entry, false).catch(reportFailure);
        }, SINGLE_CLICK_DELAY_MS);
      });
      list.addEventListener('dblclick', (event) => {
        const item = event.target.closest('.history-item');
        if (!item) return;
        clearTimeout(clickTimer);
        clickTimer = null;
        openEntry(Number(item.dataset.index), true).catch(reportFailure);
      });
      // Keyboard: Enter opens as a click does, Shift+Enter as a double click.
      list.addEventListener('keydown', (event) => {
        const item = event.target.closest && event.target.closest('.history-item');
        if (!item || event.target !== item || (event.key !== 'Enter' && event.key !== ' ')) return;
        event.preventDefault();
        event.stopPropagation();
        openEntry(Number(item.dataset.index), event.shiftKey).catch(reportFailure);
      });
    }
    const clear = el('clear-history-btn');
    if (clear) clear.addEventListener('click', () => clearHistory().catch((err) => console.error('Clearing the history failed:', err)));
  }

  function init(stored) {
    state().history = Array.isArray(stored) ? stored.filter((e) => e && typeof e === 'object').slice(0, HISTORY_MAX) : [];
    render();
    bind();
  }

  window.ScriptureHistory = {
    HISTORY_MAX,
    init,
    record,
    render,
    clearHistory,
    openEntry,
    formatTimestamp,
  };
})();
