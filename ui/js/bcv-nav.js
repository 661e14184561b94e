// The navigator above the chapter list (window.BcvNav): three tabs, Books,
// Chapters and Verses, each opening a panel of buttons, so a verse is three
// clicks (or three Enter presses) away. It keeps no state of its own beyond
// the book list it last drew.
(function () {
  'use strict';

  const OLD_TESTAMENT_LAST_ORDER = 39;

  const state = () => window.AppState || {};
  const el = (id) => document.getElementById(id);
  const asText = (value) => (value === undefined || value === null ? '' : String(value));
  const present = (value) => value !== undefined && value !== null && value !== '';

  let lastBooksSignature = null;
  let bound = false;

  function home() {
    return window.Home || {};
  }

  function callOptional(object, member, ...args) {
    const target = typeof object === 'string' ? window[object] : object;
    if (target && typeof target[member] === 'function') return target[member](...args);
    return undefined;
  }

  function positive(value, fallback) {
    const n = Number(value);
    return Number.isFinite(n) && n > 0 ? Math.floor(n) : fallback;
  }

  function bookName(book) {
    return book ? asText(book.commonName || book.name || book.id) : '';
  }

  function currentBook() {
    const s = state();
    return (s.books || []).find((b) => b && b.id === s.lastBookId) || null;
  }

  function chip(kind, value, text, title) {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'bcv-chip' + (kind === 'book' ? ' bcv-book-chip' : '');
    if (kind === 'book') button.dataset.bookId = value;
    else button.dataset[kind] = value;
    button.textContent = text;
    if (title) button.title = title;
    return button;
  }

  function empty(grid, text) {
    const note = document.createElement('div');
    note.className = 'bcv-empty';
    note.textContent = text;
    grid.appendChild(note);
  }

  function buildBooks() {
    const books = (state().books || []).filter((b) => b && present(b.id));
    const signature = books.map((b) => asText(b.id)).join('|');
    if (signature === lastBooksSignature) return;
    lastBooksSignature = signature;
    const ot = el('bcv-ot-grid');
    const nt = el('bcv-nt-grid');
    if (!ot || !nt) return;
    ot.replaceChildren();
    nt.replaceChildren();
    books.forEach((book, i) => {
      const order = positive(book.order, i + 1);
      const name = bookName(book);
      (order <= OLD_TESTAMENT_LAST_ORDER ? ot : nt).appendChild(chip('book', asText(book.id), name, name));
    });
    if (!ot.children.length) empty(ot, 'No books');
    if (!nt.children.length) empty(nt, 'No books');
  }

  function buildChapters() {
    const grid = el('bcv-chapter-grid');
    if (!grid) return;
    grid.replaceChildren();
    const book = currentBook();
    const count = book ? positive(book.numberOfChapters, 0) : 0;
    if (!count) {
      empty(grid, 'Select a book first');
      return;
    }
    const fragment = document.createDocumentFragment();
    for (let c = 1; c <= count; c += 1) fragment.appendChild(chip('chapter', String(c), String(c)));
    grid.appendChild(fragment);
  }

  function buildVerses() {
    const grid = el('bcv-verse-grid');
    if (!grid) return;
    grid.replaceChildren();
    const rows = state().verseCache || [];
    if (!rows.length) {
      empty(grid, 'Select a chapter first');
      return;
    }
    const fragment = document.createDocumentFragment();
    for (const row of rows) fragment.appendChild(chip('verse', asText(row.verse), asText(row.verse)));
    grid.appendChild(fragment);
  }

  function setValue(id, text) {
    const node = el(id);
    if (node) node.textContent = present(text) ? text : '\u2014';
  }

  function updateActiveStates() {
    const s = state();
    const chapter = positive(s.lastChapter, 1);
    const verse = positive(s.lastVerse, 1);
    document.querySelectorAll('#bcv-nav .bcv-book-chip').forEach((c) => c.classList.toggle('active', c.dataset.bookId === asText(s.lastBookId)));
    document.querySelectorAll('#bcv-chapter-grid .bcv-chip').forEach((c) => c.classList.toggle('active', Number(c.dataset.chapter) === chapter));
    document.querySelectorAll('#bcv-verse-grid .bcv-chip').forEach((c) => c.classList.toggle('active', Number(c.dataset.verse) === verse));
    const book = currentBook();
    setValue('bcv-books-value', book ? bookName(book) : asText(s.lastBookName));
    setValue('bcv-chapters-value', book ? 'Ch ' + chapter : '');
    setValue('bcv-verses-value', (s.verseCache || []).length ? 'v' + verse : '');
  }

  function rebuild() {
    buildBooks();
    buildChapters();
    buildVerses();
    updateActiveStates();
  }

  function tabs() {
    return Array.from(document.querySelectorAll('#bcv-nav .bcv-tab'));
  }

  function panels() {
    return Array.from(document.querySelectorAll('#bcv-nav .bcv-panel'));
  }

  // A closed panel only folds to no height: inert keeps its chips out of the
  // Tab order too.
  function setOpen(panel, open) {
    panel.classList.toggle('open', open);
    panel.inert = !open;
  }

  function closeAllPanels() {
    panels().forEach((p) => setOpen(p, false));
    tabs().forEach((t) => {
      t.classList.remove('active');
      t.setAttribute('aria-expanded', 'false');
    });
  }

  function scrollActiveChips(panel) {
    const run = () => panel.querySelectorAll('.bcv-chip.active').forEach((c) => c.scrollIntoView({ block: 'nearest', inline: 'nearest' }));
    if (typeof window.requestAnimationFrame === 'function') window.requestAnimationFrame(run);
    else run();
  }

  function openPanel(name) {
    if (name === 'chapters') buildChapters();
    if (name === 'verses') buildVerses();
    if (name !== 'books') updateActiveStates();
    let opened = null;
    panels().forEach((p) => {
      const open = p.dataset.bcvPanel === name;
      setOpen(p, open);
      if (open) opened = p;
    });
    tabs().forEach((t) => {
      const on = t.dataset.bcv === name;
      t.classList.toggle('active', on);
      t.setAttribute('aria-expanded', on ? 'true' : 'false');
    });
    if (opened) scrollActiveChips(opened);
  }

  function onTab(tab) {
    const name = tab.dataset.bcv;
    const panel = panels().find((p) => p.dataset.bcvPanel === name);
    if (panel && panel.classList.contains('open')) closeAllPanels();
    else openPanel(name);
  }

  function setFields(chapter, verse) {
    const c = el('chapter-input');
    const v = el('verse-input');
    if (c && chapter !== undefined) c.value = String(chapter);
    if (v && verse !== undefined) v.value = String(verse);
  }

  async function onBook(id) {
    const s = state();
    const book = (s.books || []).find((b) => b && asText(b.id) === id);
    if (!book) return;
    s.lastBookId = book.id;
    s.lastBookName = bookName(book);
    s.lastChapter = 1;
    s.lastVerse = 1;
    s.verseCache = [];
    s.pendingBookMatch = book;
    if (s.bookSelect && typeof s.bookSelect.setValue === 'function') s.bookSelect.setValue(book.id, true);
    else if (el('book-select')) el('book-select').value = book.id;
    const quick = el('book-quick-input');
    if (quick) quick.value = bookName(book);
    callOptional(home(), 'updateBookMatchHint');
    s.pendingBookMatch = book;
    setFields(1, 1);
    rebuild();
    callOptional(window, 'updatePositionLabel');
    Promise.resolve(callOptional(window, 'saveAppState')).catch((err) => console.error('Saving the state failed:', err));
    openPanel('chapters');
    // The list shows the new book's first chapter, not the old book's text
    // under the new name. Nothing is sent.
    await home().loadChapterVerses(true);
  }

  async function onChapter(chapter) {
    const s = state();
    s.lastChapter = chapter;
    s.lastVerse = 1;
    setFields(chapter, 1);
    await home().loadChapterVerses(true);
    openPanel('verses');
  }

  function onVerse(verse) {
    const s = state();
    const rows = s.verseCache || [];
    const index = rows.findIndex((r) => Number(r.verse) === verse);
    if (index < 0) return;
    setFields(undefined, verse);
    const h = home();
    h.setActiveVerseItem('scripture', index, true);
    const row = rows[index];
    h.handleVerseAction(row, false, { payload: h.buildVerseActionPayload(null, row) });
    updateActiveStates();
    closeAllPanels();
    // The arrow keys of the chapter list carry on from here.
    if (document.activeElement && typeof document.activeElement.blur === 'function') document.activeElement.blur();
    const list = el('verse-list');
    if (list) list.focus({ preventScroll: true });
  }

  // Escape closes an open panel (and, having closed something, clears
  // nothing: the global keys see the panel open). A chip that had the focus
  // hands it to its tab.
  function onKey(event) {
    if (event.key !== 'Escape' || event.shiftKey) return;
    if (!panels().some((p) => p.classList.contains('open'))) return;
    const nav = el('bcv-nav');
    const tab = tabs().find((t) => t.classList.contains('active'));
    const hadFocus = nav && nav.contains(document.activeElement);
    closeAllPanels();
    if (hadFocus && tab) tab.focus();
  }

  function bind() {
    if (bound) return;
    const nav = el('bcv-nav');
    if (!nav) return;
    bound = true;
    closeAllPanels();
    document.addEventListener('keydown', onKey);
    nav.addEventListener('click', (event) => {
      const target = event.target.closest && event.target.closest('.bcv-tab, .bcv-chip');
      if (!target) return;
      if (target.classList.contains('bcv-tab')) onTab(target);
      else if (target.classList.contains('bcv-book-chip')) onBook(target.dataset.bookId).catch((err) => console.error('Loading the book failed:', err));
      else if (present(target.dataset.chapter)) onChapter(Number(target.dataset.chapter)).catch((err) => console.error('Loading the chapter failed:', err));
      else if (present(target.dataset.verse)) onVerse(Number(target.dataset.verse));
    });
  }

  function init() {
    bind();
    rebuild();
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', bind);
  else bind();

  window.BcvNav = { init, rebuild, updateActiveStates, closeAllPanels };
})();
