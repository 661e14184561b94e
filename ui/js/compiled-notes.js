// The session notes panel (window.CompiledNotes): the open note with its
// title and plain-text body, scriptures added by hand, summarise and revise
// by the local AI with the original kept underneath, the saved notes (at most
// 50, stored through set-app-state), and the automatic update that merges the
// session's activity into the open note while "Write notes from voice" is on.
//
// Saved titles, note bodies and bookmark labels are user text: they reach the
// DOM as text, or through the page's reference linker, which escapes them.
(function () {
  'use strict';

  const COMPILED_NOTES_MAX = 50;
  const TITLE_MAX = 120;
  const ORIGINAL_NOTES_HEADING = 'Original notes';
  const SUMMARY_HEADING = 'Summary';
  const REVISED_HEADING = 'Revised notes';
  const ORIGINAL_MARKER = '\n\n' + ORIGINAL_NOTES_HEADING + '\n';
  const SCRIPTURES_TITLE = 'Scriptures referenced';

  const NOTE_UPDATE_QUIET_MS = 4000;
  const NOTE_UPDATE_MAX_WAIT_MS = 20000;
  const NOTE_AI_MIN_GAP_MS = 30000;
  const NOTE_SECTIONS = ['Scriptures referenced', 'Topics and searches', 'Commentary and key points', 'Other notes'];
  const SMALL_WORDS = ['of', 'the', 'and'];

  const DEFAULT_REVISION = 'Improve clarity and flow while keeping every scripture reference.';
  const TOOL_IDS = [
    'compiled-note-start-new',
    'compiled-note-save',
    'compiled-note-add-scripture',
    'compiled-note-summarize',
    'compiled-note-revise',
    'compiled-note-tools-toggle',
    'ai-session-summary-copy',
    'ai-session-summary-clear',
  ];

  // The open note.
  let noteBody = '';
  let noteTitle = '';
  let activeNoteId = null;
  let compileRevision = 0;
  let noteAiBusy = false;
  let busyText = '';
  // The automatic update.
  let mergedEntryKeys = new Set();
  let noteUpdateRunning = false;
  let noteUpdateAgain = false;
  let notePendingSince = 0;
  let noteLastAiAt = 0;
  let compileTimer = null;
  let eventsBound = false;

  // ---- helpers ----

  function el(id) {
    return document.getElementById(id);
  }

  function state() {
    return window.AppState || {};
  }

  function home() {
    return window.Home || {};
  }

  function homeCall(name, ...args) {
    const h = home();
    return typeof h[name] === 'function' ? h[name](...args) : undefined;
  }

  function asText(value) {
    return typeof value === 'string' ? value : value === undefined || value === null ? '' : String(value);
  }

  function status(text) {
    if (typeof window.setStatus === 'function') window.setStatus(text);
  }

  function escapeHtml(text) {
    const st = window.ScriptureText;
    if (st && typeof st.escapeHtml === 'function') return st.escapeHtml(text);
    return asText(text).replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');
  }

  function savedNotes() {
    const s = state();
    if (!Array.isArray(s.savedCompiledNotes)) s.savedCompiledNotes = [];
    return s.savedCompiledNotes;
  }

  function findSaved(id) {
    return savedNotes().find((n) => n && n.id === id) || null;
  }

  function updateColumnVisibility() {
    homeCall('updateAiSearchColumnVisibility');
  }

  function updateTabVisibility() {
    homeCall('syncCompiledNotesTabVisibility');
  }

  // ---- note text ----

  // A line's section title when it is one (trimmed, one trailing colon
  // dropped, letter case ignored), else null.
  function sectionTitleOf(line) {
    let t = asText(line).trim();
    if (t.endsWith(':')) t = t.slice(0, -1);
    t = t.toLowerCase();
    return NOTE_SECTIONS.find((title) => title.toLowerCase() === t) || null;
  }

  function normalLine(line) {
    return asText(line)
      .trim()
      .replace(/^[-•*]\s*/u, '')
      .toLowerCase();
  }

  function titleCase(text) {
    return asText(text)
      .split(/\s+/u)
      .filter((w) => w !== '')
      .map((w, i) => (i > 0 && SMALL_WORDS.includes(w.toLowerCase()) ? w.toLowerCase() : w.charAt(0).toUpperCase() + w.slice(1)))
      .join(' ');
  }

  function plainReference(entry) {
    let text = asText(entry.reference);
    if (text === '') {
      text = asText(entry.text);
      const dash = text.indexOf('\u2014');
      if (dash >= 0) text = text.slice(0, dash);
    }
    return text
      .replace(/\s*\([^()]*\)\s*$/u, '')
      .trim()
      .toLowerCase();
  }

  // The entry as the note writes it.
  function rewriteEntry(entry) {
    const e = Object.assign({}, entry);
    if (e.kind === 'scripture' && asText(e.bookName) !== '' && asText(e.chapter) !== '') {
      e.text = titleCase(e.bookName) + ' ' + e.chapter + (asText(e.verse) !== '' ? ':' + e.verse : '');
    } else if (e.kind === 'scripture' && asText(e.reference) !== '') {
      e.text = asText(e.reference);
    } else if (e.kind === 'finding' && asText(e.query) !== '') {
      e.kind = 'search';
      e.searchMode = 'ai';
      e.bookName = null;
      e.query = asText(e.query) + ' (top result ' + titleCase(e.text) + ')';
    }
    return e;
  }

  // Lines cut into sections: [{title | null, lines}].
  function splitSections(text) {
    const sections = [{ title: null, lines: [] }];
    for (const line of asText(text).split('\n')) {
      const title = sectionTitleOf(line);
      if (title) sections.push({ title, lines: [] });
      else sections[sections.length - 1].lines.push(line);
    }
    return sections;
  }

  function trimBlankEdges(lines) {
    let start = 0;
    let end = lines.length;
    while (start < end && lines[start].trim() === '') start += 1;
    while (end > start && lines[end - 1].trim() === '') end -= 1;
    return lines.slice(start, end);
  }

  function writeSections(sections) {
    const parts = [];
    for (const section of sections) {
      const lines = trimBlankEdges(section.lines);
      const written = (section.title ? [section.title].concat(lines) : lines).join('\n');
      if (written.trim() !== '') parts.push(written);
    }
    return parts.join('\n\n');
  }

  // The note with the entries merged in as plain lines, section by section,
  // without repeating a line or a reference already in it.
  function mergeEntriesIntoNote(note, entries) {
    const current = asText(note).trim();
    const lower = current.toLowerCase();
    const remaining = (Array.isArray(entries) ? entries : [])
      .filter((e) => e && typeof e === 'object')
      .map(rewriteEntry)
      .filter((e) => {
        const isReference = e.kind === 'scripture' || (e.kind === 'finding' && asText(e.bookName) !== '');
        if (!isReference) return true;
        const ref = plainReference(e);
        return ref === '' || !lower.includes(ref);
      });
    const format = home().formatLocalSessionSummary;
    const addition = typeof format === 'function' ? asText(format(remaining)) : '';
    if (addition === '') return current;
    if (current === '') return addition;

    const target = splitSections(current);
    const collected = new Set();
    for (const section of target) {
      for (const line of section.lines) {
        const n = normalLine(line);
        if (n !== '') collected.add(n);
      }
    }
    for (const section of splitSections(addition)) {
      if (!section.title) continue;
      const kept = section.lines.filter((line) => {
        const n = normalLine(line);
        return n !== '' && !collected.has(n);
      });
      if (kept.length === 0) continue;
      let into = target.find((s) => s.title === section.title);
      if (!into) {
        into = { title: section.title, lines: [] };
        target.push(into);
      }
      while (into.lines.length > 0 && into.lines[into.lines.length - 1].trim() === '') into.lines.pop();
      into.lines.push(...kept);
      for (const line of kept) collected.add(normalLine(line));
    }
    return writeSections(target);
  }

  // The part of the note that summarise and revise work on: the text below
  // the last "Original notes" heading when the note has one.
  function originalPart(body) {
    const text = asText(body).trim();
    const at = text.lastIndexOf(ORIGINAL_MARKER);
    return at >= 0 ? text.slice(at + ORIGINAL_MARKER.length).trim() : text;
  }

  function lineReference(line) {
    if (!line.startsWith('- ')) return line;
    const rest = line.slice(2);
    const dash = rest.indexOf('\u2014');
    return (dash >= 0 ? rest.slice(0, dash) : rest).trim();
  }

  // `lines` added to the scriptures section of `text`, which is made when
  // there is none.
  function addScriptureLinesToText(text, lines) {
    if (text.trim() === '') return SCRIPTURES_TITLE + '\n' + lines.join('\n');
    const rows = text.split('\n');
    const start = rows.findIndex((r) => r.trimStart().toLowerCase().startsWith('scriptures referenced'));
    if (start < 0) return text.trimEnd() + '\n\n' + SCRIPTURES_TITLE + '\n' + lines.join('\n');
    let end = start + 1;
    while (end < rows.length && !sectionTitleOf(rows[end])) end += 1;
    let last = start;
    for (let i = start + 1; i < end; i += 1) if (rows[i].trim() !== '') last = i;
    rows.splice(last + 1, 0, ...lines);
    return rows.join('\n');
  }

  // {body, added}: the scripture lines whose reference is not yet in the
  // body, added below the original-notes heading when the note has one.
  function appendLinesToBody(body, lines) {
    const clean = (Array.isArray(lines) ? lines : []).map((l) => asText(l).trim()).filter((l) => l !== '');
    const added = clean.filter((line) => !body.includes(lineReference(line)));
    if (added.length === 0) return { body, added };
    const at = body.lastIndexOf(ORIGINAL_MARKER);
    if (at >= 0) {
      const head = body.slice(0, at + ORIGINAL_MARKER.length);
      return { body: head + addScriptureLinesToText(body.slice(at + ORIGINAL_MARKER.length), added), added };
    }
    return { body: addScriptureLinesToText(body, added), added };
  }

  // ---- session entries ----

  function entryKey(entry) {
    const ts = Number(entry.ts);
    if (ts > 1e12) return entry.kind + '|' + entry.ts + '|' + entry.text;
    return entry.kind + '|' + asText(entry.reference) + '|' + entry.text;
  }

  function sessionEntries() {
    const list = homeCall('getSessionSummaryEntries');
    return Array.isArray(list) ? list : [];
  }

  function pendingEntries() {
    return sessionEntries()
      .slice()
      .reverse()
      .sort((a, b) => (Number(a.ts) || 0) - (Number(b.ts) || 0))
      .filter((e) => !mergedEntryKeys.has(entryKey(e)));
  }

  function markAllEntriesMerged() {
    for (const e of sessionEntries()) mergedEntryKeys.add(entryKey(e));
  }

  function forgetMergedEntries() {
    mergedEntryKeys = new Set();
  }

  function notesFromVoiceEnabled() {
    const s = state();
    return s.aiSessionSummaryEnabled === true && (s.audioReadScriptureEnabled === true || s.audioVoiceSearchEnabled === true);
  }

  // ---- drawing ----

  function hint(html) {
    const p = document.createElement('p');
    p.className = 'small text-muted compiled-note-hint';
    p.innerHTML = html;
    return p;
  }

  function noteContent(text) {
    const div = document.createElement('div');
    div.className = 'ai-session-summary-text compiled-note-content';
    const linked = homeCall('linkifyNoteReferences', text);
    div.innerHTML = typeof linked === 'string' ? linked : escapeHtml(text);
    return div;
  }

  function setToolsDisabled(disabled) {
    for (const id of TOOL_IDS) {
      const b = el(id);
      if (!b) continue;
      b.disabled = disabled;
      if (disabled) b.setAttribute('aria-disabled', 'true');
      else b.removeAttribute('aria-disabled');
    }
  }

  // Draws the note body; while a summarise or revise runs, its busy banner
  // stays above a preview of the note, whoever draws.
  function renderNoteBody(options) {
    const opts = options && typeof options === 'object' ? options : {};
    updateTabVisibility();
    const body = el('ai-session-summary-body');
    if (opts.busy) {
      noteAiBusy = true;
      busyText = asText(opts.busyText) || 'Working…';
    }
    if (body) {
      body.textContent = '';
      const text = noteBody.trim();
      if (noteAiBusy) {
        const banner = document.createElement('div');
        banner.className = 'compiled-note-busy';
        banner.setAttribute('role', 'status');
        banner.setAttribute('aria-live', 'polite');
        const spinner = document.createElement('span');
        spinner.className = 'spinner-border spinner-border-sm';
        spinner.setAttribute('aria-hidden', 'true');
        const label = document.createElement('span');
        label.className = 'compiled-note-busy-text';
        label.textContent = busyText;
        banner.append(spinner, label);
        body.appendChild(banner);
        if (text !== '') body.appendChild(noteContent(text));
      } else if (text === '') {
        const s = state();
        body.appendChild(hint('Add scriptures with <strong>+ Scripture</strong> below or the ✎ button on a verse.'));
        let second =
          s.aiSessionSummaryEnabled === true
            ? 'With “Write notes from voice” on, scriptures and searches from the service are added here as they happen.'
            : 'Turn on “Write notes from voice” below to fill this note from the service as it happens.';
        if (s.aiNotesPanelEnabled === false) {
          second += ' Enable “Show AI notes panel on Home” in Settings → AI System to use compiled notes.';
        }
        body.appendChild(hint(escapeHtml(second)));
      } else {
        body.appendChild(noteContent(text));
      }
    }
    setToolsDisabled(noteAiBusy);
    updateColumnVisibility();
  }

  function showUpdatingLine() {
    const body = el('ai-session-summary-body');
    if (!body) return;
    removeUpdatingLine();
    const line = document.createElement('div');
    line.className = 'compiled-note-updating small text-muted';
    line.setAttribute('role', 'status');
    line.textContent = 'Updating notes…';
    body.insertBefore(line, body.firstChild);
  }

  function removeUpdatingLine() {
    const body = el('ai-session-summary-body');
    if (!body) return;
    for (const line of Array.from(body.querySelectorAll('.compiled-note-updating'))) line.remove();
  }

  function formatSavedTime(ms) {
    const d = new Date(Number(ms) || 0);
    const now = new Date();
    const today = d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth() && d.getDate() === now.getDate();
    return today
      ? d.toLocaleTimeString([], { hour: 'numeric', minute: '2-digit' })
      : d.toLocaleDateString([], { month: 'short', day: 'numeric', year: 'numeric' });
  }

  function renderSavedList() {
    const list = el('compiled-notes-saved-list');
    const notes = savedNotes();
    const count = el('compiled-notes-saved-count');
    if (count) count.textContent = notes.length > 0 ? '(' + notes.length + ')' : '';
    if (!list) return;
    list.textContent = '';
    if (notes.length === 0) {
      const li = document.createElement('li');
      li.className = 'list-group-item compiled-notes-saved-empty small text-muted';
      li.innerHTML = 'No saved notes yet. Use <strong>Save</strong> to keep a note here.';
      list.appendChild(li);
      return;
    }
    const sorted = notes
      .filter((n) => n && typeof n === 'object')
      .slice()
      .sort((a, b) => (Number(b.updatedAt) || 0) - (Number(a.updatedAt) || 0));
    for (const note of sorted) {
      const li = document.createElement('li');
      li.className = 'list-group-item compiled-notes-saved-item';
      if (note.id === activeNoteId) li.classList.add('compiled-notes-saved-item--active');
      li.dataset.noteId = asText(note.id);
      const main = document.createElement('button');
      main.type = 'button';
      main.className = 'compiled-notes-saved-main';
      main.title = 'Continue this note';
      const title = document.createElement('span');
      title.className = 'compiled-notes-saved-title';
      title.textContent = asText(note.title).trim() || 'Untitled note';
      const time = document.createElement('span');
      time.className = 'compiled-notes-saved-time small text-muted';
      time.textContent = formatSavedTime(note.updatedAt);
      main.append(title, time);
      const del = document.createElement('button');
      del.type = 'button';
      del.className = 'compiled-notes-saved-delete btn btn-sm btn-link';
      del.title = 'Delete saved note';
      del.setAttribute('aria-label', 'Delete saved note');
      del.textContent = '×';
      li.append(main, del);
      list.appendChild(li);
    }
  }

  function setTitleInput() {
    const input = el('compiled-note-title');
    if (input) input.value = noteTitle;
  }

  function ensurePanelVisible() {
    setTitleInput();
    renderSavedList();
    renderNoteBody();
  }

  function switchCompiledNotesSubtab(name) {
    const saved = name === 'saved';
    homeCall(
      'showTabPane',
      el(saved ? 'compiled-notes-saved-tab' : 'compiled-notes-note-tab'),
      el(saved ? 'compiled-notes-pane-saved' : 'compiled-notes-pane-note'),
      el(saved ? 'compiled-notes-note-tab' : 'compiled-notes-saved-tab'),
      el(saved ? 'compiled-notes-pane-note' : 'compiled-notes-pane-saved')
    );
  }

  function showCompiledNotesPanel() {
    homeCall('showAiSearchColumn');
    homeCall('switchAiPanelTab', 'compiled-notes');
    ensurePanelVisible();
  }

  // ---- the open note ----

  function hasContent() {
    return noteBody.trim() !== '' || noteTitle.trim() !== '';
  }

  function currentTitle() {
    const input = el('compiled-note-title');
    const typed = input ? asText(input.value).trim() : '';
    return typed || noteTitle.trim();
  }

  function noteIsDirty() {
    const title = currentTitle();
    const body = noteBody.trim();
    if (title === '' && body === '') return false;
    const saved = activeNoteId ? findSaved(activeNoteId) : null;
    if (!saved) return true;
    return title !== asText(saved.title) || body !== asText(saved.body);
  }

  function persistNotesState() {
    const s = state();
    s.activeCompiledNoteId = activeNoteId;
    if (!window.api || typeof window.api.setAppState !== 'function') return;
    Promise.resolve()
      .then(() => window.api.setAppState({ savedCompiledNotes: savedNotes(), activeCompiledNoteId: activeNoteId }))
      .catch((error) => console.warn('Storing the notes failed:', error));
  }

  function setActiveNote(note, options) {
    compileRevision += 1;
    markAllEntriesMerged();
    activeNoteId = note && note.id ? note.id : null;
    noteTitle = note ? asText(note.title).trim() : '';
    noteBody = note ? asText(note.body).trim() : '';
    state().activeCompiledNoteId = activeNoteId;
    setTitleInput();
    if (!(options && options.draw === false)) {
      renderSavedList();
      renderNoteBody();
    }
  }

  function appendScriptureLines(lines) {
    const clean = (Array.isArray(lines) ? lines : []).map((l) => asText(l).trim()).filter((l) => l !== '');
    if (clean.length === 0) return;
    const result = appendLinesToBody(noteBody, clean);
    if (result.added.length === 0) {
      status('Scripture already in this note.');
      return;
    }
    noteBody = result.body;
    renderNoteBody();
    showCompiledNotesPanel();
    switchCompiledNotesSubtab('note');
    const n = result.added.length;
    status(n === 1 ? 'Scripture added to note.' : n + ' scriptures added to note.');
  }

  function addVerseToNote(verse, translationId) {
    if (!verse || typeof verse !== 'object') {
      status('No verse to add.');
      return;
    }
    const id = asText(translationId) || asText(verse.translationId) || asText(state().translationId);
    // A verse that names itself keeps its reference; a list row is made
    // into a payload the way the send buttons make one.
    const made = asText(verse.reference).trim() === '' ? homeCall('versePayloadForNote', verse, id) : null;
    const payload = made && typeof made === 'object' ? made : verse;
    let reference = asText(payload.reference).trim();
    if (reference === '' && asText(payload.bookName) !== '' && typeof window.formatBibleReference === 'function') {
      reference = asText(
        window.formatBibleReference(payload.bookName, payload.chapter, payload.verse, payload.translationShortName)
      ).trim();
    }
    let text = asText(payload.text) || asText(verse.text);
    const st = window.ScriptureText;
    if (st && typeof st.plainScriptureText === 'function') text = st.plainScriptureText(text);
    text = asText(text).trim();
    let line;
    if (reference && text) line = '- ' + reference + ' \u2014 ' + text;
    else if (reference) line = '- ' + reference;
    else if (text) line = '- ' + text;
    else {
      status('Could not format verse for notes.');
      return;
    }
    appendScriptureLines([line]);
  }

  async function addScriptureToNote(mode) {
    const m = mode || 'auto';
    showCompiledNotesPanel();
    let verse = null;
    if (m === 'selected' || m === 'auto') verse = homeCall('getSelectedVerse') || null;
    if (!verse && (m === 'position' || m === 'auto')) {
      try {
        verse = (await homeCall('fetchVerseAtCurrentPosition')) || null;
      } catch (error) {
        console.warn('Reading the current verse failed:', error);
      }
    }
    if (!verse) {
      status('Select a verse in the list, or navigate to a passage, then try again.');
      return;
    }
    addVerseToNote(verse);
  }

  async function addBookmarkToNote(index) {
    const bookmark = (Array.isArray(state().bookmarks) ? state().bookmarks : [])[index];
    showCompiledNotesPanel();
    let verse = null;
    if (bookmark) {
      try {
        verse = (await homeCall('fetchVerseFromBookmark', bookmark)) || null;
      } catch (error) {
        console.warn('Reading the bookmarked verse failed:', error);
      }
    }
    if (!verse) {
      status('Could not load bookmarked verse.');
      return;
    }
    addVerseToNote(verse, bookmark.translationId);
  }

  function bookmarkLabel(b) {
    const reference = asText(b.reference).trim();
    if (reference) return reference;
    return (asText(b.bookName) + ' ' + asText(b.chapter) + ':' + asText(b.verse)).trim();
  }

  function renderBookmarkItems() {
    const holder = el('compiled-note-bookmark-items');
    if (!holder) return;
    holder.textContent = '';
    const bookmarks = (Array.isArray(state().bookmarks) ? state().bookmarks : []).filter((b) => b && typeof b === 'object');
    if (bookmarks.length === 0) {
      const none = document.createElement('span');
      none.className = 'dropdown-item-text small text-muted';
      none.textContent = 'No bookmarks yet';
      holder.appendChild(none);
      return;
    }
    state().bookmarks.forEach((b, index) => {
      if (!b || typeof b !== 'object') return;
      const item = document.createElement('button');
      item.type = 'button';
      item.className = 'dropdown-item compiled-note-bookmark-item';
      item.dataset.bookmarkIndex = String(index);
      item.textContent = bookmarkLabel(b);
      holder.appendChild(item);
    });
  }

  async function startNewNote(options) {
    const force = !!(options && options.force);
    if (!force && noteIsDirty()) {
      const ok = await window.appConfirm('Discard unsaved changes and start a new note?', { ok: 'Discard', danger: true });
      if (!ok) return;
    }
    activeNoteId = null;
    noteTitle = '';
    noteBody = '';
    compileRevision += 1;
    forgetMergedEntries();
    setTitleInput();
    showCompiledNotesPanel();
    switchCompiledNotesSubtab('note');
    persistNotesState();
    status('New note started — add a title and scriptures.');
  }

  function newNoteId(now) {
    let random = '';
    while (random.length < 6) random += Math.random().toString(36).slice(2);
    return 'note-' + now + '-' + random.slice(0, 6);
  }

  async function saveCurrentNote() {
    if (noteBody.trim() === '') {
      status('Nothing to save yet.');
      return;
    }
    let title = currentTitle();
    if (title === '') {
      const answer = await window.appPrompt('Name this note:', 'Session notes', { ok: 'Save' });
      title = asText(answer).trim();
      if (answer === null || title === '') {
        status('Save cancelled — enter a note title.');
        return;
      }
    }
    // Read after the prompt: an update from voice may have added lines
    // while it was open, and their entries already count as merged.
    const body = noteBody.trim();
    title = title.slice(0, TITLE_MAX);
    const now = Date.now();
    const notes = savedNotes();
    const id = activeNoteId || newNoteId(now);
    const at = notes.findIndex((n) => n && n.id === id);
    const record = { id, title, body, createdAt: at >= 0 && Number(notes[at].createdAt) ? notes[at].createdAt : now, updatedAt: now };
    if (at >= 0) notes[at] = record;
    else notes.unshift(record);
    if (notes.length > COMPILED_NOTES_MAX) notes.splice(COMPILED_NOTES_MAX);
    activeNoteId = id;
    noteTitle = title;
    noteBody = body;
    persistNotesState();
    renderSavedList();
    setTitleInput();
    switchCompiledNotesSubtab('saved');
    updateTabVisibility();
    updateColumnVisibility();
    status('Note saved.');
  }

  async function continueSavedNote(id) {
    const note = findSaved(id);
    if (!note) return;
    if (id !== activeNoteId && noteIsDirty()) {
      const ok = await window.appConfirm('Replace the current note with the selected saved note? Unsaved changes will be lost.', {
        ok: 'Replace',
        danger: true,
      });
      if (!ok) return;
    }
    setActiveNote(note);
    persistNotesState();
    switchCompiledNotesSubtab('note');
    homeCall('switchAiPanelTab', 'compiled-notes');
    homeCall('showAiSearchColumn');
    status('Continuing: ' + (asText(note.title).trim() || 'Untitled note'));
    if (notesFromVoiceEnabled()) scheduleRefresh();
  }

  async function deleteSavedNote(id) {
    const note = findSaved(id);
    if (!note) return;
    const title = asText(note.title).trim() || 'Untitled note';
    const ok = await window.appConfirm('Delete saved note "' + title + '"?', { ok: 'Delete', danger: true });
    if (!ok) return;
    const notes = savedNotes();
    const at = notes.indexOf(note);
    if (at >= 0) notes.splice(at, 1);
    if (activeNoteId === id) {
      activeNoteId = null;
      noteTitle = '';
      noteBody = '';
      setTitleInput();
      renderNoteBody();
    }
    persistNotesState();
    renderSavedList();
    updateTabVisibility();
    updateColumnVisibility();
    status('Saved note deleted.');
  }

  async function writeClipboard(text) {
    const api = window.api;
    if (api && typeof api.writeClipboardText === 'function') {
      try {
        await api.writeClipboardText(text);
        return true;
      } catch (e) {
        // Try the browser's clipboard next.
      }
    }
    if (navigator.clipboard && typeof navigator.clipboard.writeText === 'function') {
      try {
        await navigator.clipboard.writeText(text);
        return true;
      } catch (e) {
        // Try the copy command next.
      }
    }
    const area = document.createElement('textarea');
    area.value = text;
    area.setAttribute('readonly', '');
    area.style.position = 'fixed';
    area.style.opacity = '0';
    document.body.appendChild(area);
    area.select();
    let copied = false;
    try {
      copied = document.execCommand('copy');
    } catch (e) {
      copied = false;
    }
    area.remove();
    return copied;
  }

  async function copyCurrentNote() {
    const title = currentTitle();
    const shown = document.querySelector('#ai-session-summary-body .compiled-note-content');
    const shownText = shown ? asText(shown.textContent) : '';
    const body = (shownText.length > noteBody.length ? shownText : noteBody).trim();
    const text = [title, body].filter((t) => t !== '').join('\n\n');
    if (text === '') {
      status('Nothing to copy yet.');
      return;
    }
    status((await writeClipboard(text)) ? 'Notes copied to clipboard.' : 'Could not copy notes.');
  }

  function cancelScheduledRefresh() {
    if (compileTimer !== null) clearTimeout(compileTimer);
    compileTimer = null;
  }

  function clearSessionActivityLog() {
    cancelScheduledRefresh();
    compileRevision += 1;
    forgetMergedEntries();
    homeCall('clearSessionActivityLog');
    if (notesFromVoiceEnabled()) scheduleRefresh();
    else status('Session activity log cleared.');
  }

  // An update asked for while a summarise or revise ran waits for it: the
  // answer replaces the body with text built from the original taken at its
  // start, so lines merged meanwhile would be lost.
  function retryDeferredUpdate() {
    if (!noteUpdateAgain || noteUpdateRunning || noteAiBusy) return;
    noteUpdateAgain = false;
    scheduleRefresh();
  }

  async function transformCurrentNote(mode) {
    const revise = mode === 'revise';
    let original = originalPart(noteBody);
    if (original === '') {
      status('Nothing to summarize or revise yet.');
      return;
    }
    if (noteAiBusy) return;
    let instructions = '';
    if (revise) {
      const answer = await window.appPrompt('Revision instructions (optional):', DEFAULT_REVISION);
      if (answer === null || answer === undefined) return;
      instructions = asText(answer).trim();
      if (noteAiBusy) return;
      // Lines merged from voice while the prompt was open belong to it.
      original = originalPart(noteBody);
    }
    switchCompiledNotesSubtab('note');
    showCompiledNotesPanel();
    compileRevision += 1;
    const revision = compileRevision;
    const text = revise ? 'Revising note with AI…' : 'Summarizing note with AI…';
    renderNoteBody({ busy: true, busyText: text });
    status(text);
    const request = { text: original, mode: revise ? 'revise' : 'summarize' };
    if (instructions !== '') request.instructions = instructions;
    let message = null;
    try {
      const reply = await window.api.transformCompiledNote(request);
      if (revision === compileRevision) {
        const answer = reply && reply.ok === true ? asText(reply.text).trim() : '';
        if (answer !== '') {
          noteBody = (revise ? REVISED_HEADING : SUMMARY_HEADING) + '\n' + answer + ORIGINAL_MARKER + original;
          message = revise ? 'Note revised — original kept below.' : 'Note summarized — original kept below.';
        } else {
          message = (reply && asText(reply.error)) || 'Note update failed.';
        }
      }
    } catch (error) {
      if (revision === compileRevision) message = (error && asText(error.message)) || 'Note update failed.';
    } finally {
      noteAiBusy = false;
      busyText = '';
      renderNoteBody();
      if (message !== null) status(message);
      retryDeferredUpdate();
    }
  }

  // ---- the automatic update ----

  function scheduleRefresh() {
    if (!notesFromVoiceEnabled()) return;
    const now = Date.now();
    if (notePendingSince === 0) notePendingSince = now;
    cancelScheduledRefresh();
    const delay = Math.max(0, Math.min(NOTE_UPDATE_QUIET_MS, notePendingSince + NOTE_UPDATE_MAX_WAIT_MS - now));
    compileTimer = setTimeout(() => {
      compileTimer = null;
      refreshFromActivity().catch((error) => console.warn('Notes update failed:', error));
    }, delay);
  }

  async function refreshFromActivity() {
    if (state().aiSessionSummaryEnabled !== true) return;
    if (noteUpdateRunning || noteAiBusy) {
      noteUpdateAgain = true;
      return;
    }
    notePendingSince = 0;
    const pending = pendingEntries();
    if (pending.length === 0) return;
    noteUpdateRunning = true;
    const revision = compileRevision;
    const startBody = noteBody.trim();
    showUpdatingLine();
    let newBody = null;
    try {
      const now = Date.now();
      if (noteLastAiAt === 0 || now - noteLastAiAt >= NOTE_AI_MIN_GAP_MS) {
        noteLastAiAt = now;
        const request = { entries: pending };
        if (startBody !== '') request.existingNote = startBody;
        try {
          const reply = await window.api.summarizeSession(request);
          const summary = reply && reply.ok === true ? asText(reply.summary).trim() : '';
          if (summary !== '' && revision === compileRevision && noteBody.trim() === startBody) {
            const missing = (Array.isArray(reply.missingEntries) ? reply.missingEntries : [])
              .filter((i) => Number.isInteger(i) && i >= 0 && i < pending.length)
              .map((i) => pending[i]);
            newBody = mergeEntriesIntoNote(summary, missing);
          }
        } catch (error) {
          // The plain lines below stand in for the AI's notes.
        }
      }
    } finally {
      noteUpdateRunning = false;
      if (revision === compileRevision) {
        noteBody = newBody !== null ? newBody : mergeEntriesIntoNote(noteBody.trim(), pending);
        for (const e of pending) mergedEntryKeys.add(entryKey(e));
        renderNoteBody();
      } else if (noteAiBusy) {
        // A summarise or revise took the note over: try again after it.
        noteUpdateAgain = true;
      }
      removeUpdatingLine();
      if (noteUpdateAgain && !noteAiBusy) {
        noteUpdateAgain = false;
        scheduleRefresh();
      }
    }
  }

  function isUpdating() {
    return noteUpdateRunning;
  }

  // ---- start ----

  function bindEvents() {
    if (eventsBound) return;
    eventsBound = true;
    const on = (id, event, fn) => {
      const node = el(id);
      if (node) node.addEventListener(event, fn);
    };
    const addButton = el('compiled-note-add-scripture');
    if (addButton) {
      addButton.addEventListener('show.bs.dropdown', renderBookmarkItems);
      addButton.addEventListener('click', renderBookmarkItems);
    }
    on('compiled-note-add-menu', 'click', (event) => {
      const item = event.target.closest('[data-bookmark-index], [data-add-scripture]');
      if (!item) return;
      if (item.dataset.bookmarkIndex !== undefined) addBookmarkToNote(Number(item.dataset.bookmarkIndex));
      else addScriptureToNote(item.dataset.addScripture || 'auto');
    });
    on('ai-panel-compiled-notes-tab', 'click', () => homeCall('showAiSearchColumn'));
    on('ai-panel-compiled-notes-tab', 'shown.bs.tab', ensurePanelVisible);
    on('compiled-note-start-new', 'click', () => startNewNote());
    on('compiled-note-save', 'click', () => saveCurrentNote());
    on('compiled-note-summarize', 'click', () => transformCurrentNote('summarize'));
    on('compiled-note-revise', 'click', () => transformCurrentNote('revise'));
    on('ai-session-summary-copy', 'click', () => copyCurrentNote());
    on('ai-session-summary-clear', 'click', () => clearSessionActivityLog());
    on('compiled-note-title', 'input', (event) => {
      noteTitle = asText(event.target.value).trim();
    });
    on('compiled-notes-saved-list', 'click', (event) => {
      const item = event.target.closest('.compiled-notes-saved-item');
      if (!item) return;
      if (event.target.closest('.compiled-notes-saved-delete')) deleteSavedNote(item.dataset.noteId);
      else continueSavedNote(item.dataset.noteId);
    });
    on('ai-session-summary-body', 'click', (event) => {
      const button = event.target.closest('.ai-answer-ref');
      if (button) homeCall('handleNoteReferenceClick', button);
    });
  }

  function init(appState) {
    const stored = appState && typeof appState === 'object' ? appState : {};
    const s = state();
    s.savedCompiledNotes = Array.isArray(stored.savedCompiledNotes) ? stored.savedCompiledNotes : [];
    const id = asText(stored.activeCompiledNoteId).trim();
    const note = id ? findSaved(id) : null;
    if (note) setActiveNote(note, { draw: false });
    else {
      activeNoteId = null;
      noteTitle = '';
      noteBody = '';
      s.activeCompiledNoteId = null;
    }
    markAllEntriesMerged();
    bindEvents();
    ensurePanelVisible();
    updateTabVisibility();
    updateColumnVisibility();
  }

  window.CompiledNotes = {
    init,
    renderNoteBody,
    startNewNote,
    saveCurrentNote,
    continueSavedNote,
    deleteSavedNote,
    clearSessionActivityLog,
    hasContent,
    addVerseToNote,
    addScriptureToNote,
    showCompiledNotesPanel,
    ensurePanelVisible,
    switchCompiledNotesSubtab,
    transformCurrentNote,
    copyCurrentNote,
    scheduleRefresh,
    refreshFromActivity,
    isUpdating,
    markAllEntriesMerged,
    forgetMergedEntries,
    // Pure note-text operations, for the page's own tests.
    mergeEntriesIntoNote,
    appendLinesToBody,
    originalPart,
    entryKey,
    titleCase,
  };
})();
