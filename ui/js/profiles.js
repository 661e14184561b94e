// The Profiles tab (window.Profiles): the stored profiles as cards with a
// filter, the summary of the selected one and of the current session, and
// save, load, delete, export and import over the profile channels. A
// profile is a whole look: translation, position, go-live mode, reference
// setting, styles with their output, bookmarks and the help-icon switch.
// Profile names and everything in a summary are outside text: they reach
// the DOM only through ScriptureText.escapeHtml or as text.
(function () {
  'use strict';

  const DASH = '—';
  const NOTICE_MS = 6000;
  const EMPTY_LIST_TEXT = 'No profiles yet. Save your current setup to create one.';

  let summaries = [];
  let selectedName = null;
  let activeName = null;
  let noticeTimer = null;
  let bound = false;

  function el(id) {
    return document.getElementById(id);
  }

  function state() {
    return window.AppState || {};
  }

  function present(value) {
    return value !== undefined && value !== null && value !== '';
  }

  function isObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  function escapeHtml(value) {
    return window.ScriptureText.escapeHtml(value);
  }

  function status(text) {
    if (typeof window.setStatus === 'function') window.setStatus(text);
  }

  function errorText(error) {
    return error && error.message ? String(error.message) : String(error);
  }

  // Calls window[objectName][fnName](...args) when the page has it.
  function callOptional(objectName, fnName, ...args) {
    const obj = window[objectName];
    if (!obj || typeof obj[fnName] !== 'function') return undefined;
    return obj[fnName](...args);
  }

  // ---- texts ----

  const DATE_TIME_OPTIONS = {
    weekday: 'short',
    year: 'numeric',
    month: 'short',
    day: 'numeric',
    hour: 'numeric',
    minute: '2-digit',
  };

  // Local time zone and the system's locale.
  function formatProfileDateTime(text) {
    if (!present(text)) return DASH;
    const date = new Date(text);
    if (Number.isNaN(date.getTime())) return DASH;
    return new Intl.DateTimeFormat(undefined, DATE_TIME_OPTIONS).format(date);
  }

  function transitionText(transitions) {
    if (!isObject(transitions)) return DASH;
    const legacy = present(transitions.type) ? String(transitions.type) : 'fade';
    const intro = present(transitions.intro) ? String(transitions.intro) : legacy;
    const outro = present(transitions.outro) ? String(transitions.outro) : legacy;
    return intro === outro ? intro : outro + ' → ' + intro;
  }

  // The output values of a profile, a summary or the session: styles.output
  // first, then the older top-level output.
  function outputOf(data) {
    if (isObject(data.styles) && isObject(data.styles.output)) return data.styles.output;
    if (isObject(data.output)) return data.output;
    return {};
  }

  function firstDefined(...values) {
    return values.find((v) => v !== undefined && v !== null);
  }

  function onOff(value) {
    return value === true ? 'On' : 'Off';
  }

  function yesNo(value) {
    return value === true ? 'Yes' : 'No';
  }

  function targetDisplayText(data) {
    const id = firstDefined(data.displayId, outputOf(data).displayId);
    if (!present(id)) return 'None';
    return id === 'virtual' ? 'Virtual output window' : 'Display ' + id;
  }

  function outputSizeText(data) {
    if (present(data.outputWidth) && present(data.outputHeight)) return data.outputWidth + '×' + data.outputHeight;
    const output = outputOf(data);
    if (present(output.width)) return output.width + '×' + (present(output.height) ? output.height : DASH);
    return DASH;
  }

  function positionText(data) {
    const book = present(data.lastBookId) ? String(data.lastBookId) : DASH;
    if (present(data.lastChapter) && present(data.lastVerse)) return book + ' ' + data.lastChapter + ':' + data.lastVerse;
    return book;
  }

  function summaryTransition(data) {
    if (isObject(data.styles) && isObject(data.styles.transitions)) return transitionText(data.styles.transitions);
    if (present(data.transition)) return String(data.transition);
    return DASH;
  }

  function bookmarkCount(data) {
    if (Array.isArray(data.bookmarks)) return data.bookmarks.length;
    if (present(data.bookmarkCount)) return data.bookmarkCount;
    return 0;
  }

  // The twelve rows of a summary grid, [label, value], for a stored
  // profile's summary or the current session alike.
  function summaryRows(data) {
    const d = isObject(data) ? data : {};
    const output = outputOf(d);
    return [
      ['Translation', present(d.translationId) ? String(d.translationId) : DASH],
      ['Last position', positionText(d)],
      ['Output size', outputSizeText(d)],
      ['Target display', targetDisplayText(d)],
      ['NDI', onOff(firstDefined(d.ndiEnabled, output.ndi))],
      ['Chroma key', onOff(firstDefined(d.chromaEnabled, output.chroma))],
      ['Transition', summaryTransition(d)],
      ['Go straight to live', yesNo(d.goStraightToLive)],
      ['Show version in reference', yesNo(d.showTranslationShortNameInReference)],
      ['Bookmarks', String(bookmarkCount(d))],
      ['Saved', formatProfileDateTime(firstDefined(d.savedAt, d.createdAt))],
      ['Last updated', formatProfileDateTime(firstDefined(d.updatedAt, d.savedAt, d.createdAt))],
    ];
  }

  function summaryHtml(data) {
    return summaryRows(data)
      .map(
        ([label, value]) =>
          '<div class="profile-summary-item"><div class="profile-summary-label">' +
          escapeHtml(label) +
          '</div><div class="profile-summary-value">' +
          escapeHtml(value) +
          '</div></div>'
      )
      .join('');
  }

  // The session as a summary: the book name stands where a stored profile
  // has its book id.
  function sessionData() {
    const s = state();
    return {
      translationId: s.translationId,
      lastBookId: present(s.lastBookName) ? s.lastBookName : s.lastBookId,
      lastChapter: s.lastChapter,
      lastVerse: s.lastVerse,
      styles: isObject(s.styles) ? s.styles : {},
      goStraightToLive: s.goStraightToLive === true,
      showTranslationShortNameInReference: s.showTranslationShortNameInReference === true,
      bookmarks: Array.isArray(s.bookmarks) ? s.bookmarks : [],
    };
  }

  // ---- the list ----

  // The name the store keeps a profile under (its index entry), which every
  // load, delete and export sends; the card shows the profile's own `name`,
  // which can differ (an imported "Sunday " is stored as "Sunday").
  function storedName(p) {
    return typeof p.indexName === 'string' ? p.indexName : String(p.name);
  }

  function filterSummaries(list, query) {
    const q = String(query || '').trim().toLowerCase();
    return list.filter((p) => String(p.name).toLowerCase().includes(q));
  }

  function cardHtml(p) {
    const name = storedName(p);
    const classes = ['profile-card'];
    if (name === selectedName) classes.push('selected');
    if (name === activeName) classes.push('active-profile');
    const position = present(p.lastChapter)
      ? (present(p.lastBookId) ? p.lastBookId : DASH) + ' ' + p.lastChapter + ':' + (present(p.lastVerse) ? p.lastVerse : DASH)
      : present(p.lastBookId) ? String(p.lastBookId) : DASH;
    const size = present(p.outputWidth) && present(p.outputHeight) ? p.outputWidth + '×' + p.outputHeight : DASH;
    const meta = [present(p.translationId) ? String(p.translationId) : DASH, position, size];
    return (
      '<button type="button" class="' + classes.join(' ') + '" data-profile-name="' + escapeHtml(name) + '"' +
      ' aria-pressed="' + (name === selectedName ? 'true' : 'false') + '">' +
      '<span class="profile-card-top"><span class="profile-card-name">' + escapeHtml(String(p.name)) + '</span>' +
      (name === activeName ? '<span class="badge profile-active-badge">Active</span>' : '') +
      '</span>' +
      '<span class="profile-card-meta">' + meta.map(escapeHtml).join(' · ') + '</span>' +
      '<span class="profile-card-time">' + escapeHtml(formatProfileDateTime(firstDefined(p.updatedAt, p.savedAt))) + '</span>' +
      '</button>'
    );
  }

  function focusedCardName(list) {
    const focused = document.activeElement;
    if (!focused || !list.contains(focused)) return null;
    const card = focused.closest('.profile-card');
    return card ? card.getAttribute('data-profile-name') : null;
  }

  function renderList() {
    const list = el('profile-list');
    if (!list) return;
    const search = el('profile-search');
    const passing = filterSummaries(summaries, search ? search.value : '');
    // A redraw keeps the keyboard on the card it was on.
    const refocus = focusedCardName(list);
    if (passing.length === 0) {
      list.innerHTML = '<div class="profile-list-empty">' + escapeHtml(EMPTY_LIST_TEXT) + '</div>';
      return;
    }
    list.innerHTML = passing.map(cardHtml).join('');
    if (refocus !== null) {
      const card = Array.from(list.querySelectorAll('.profile-card')).find((c) => c.getAttribute('data-profile-name') === refocus);
      if (card) card.focus();
    }
  }

  function summaryOf(name) {
    return summaries.find((p) => storedName(p) === name) || null;
  }

  // The detail pane: always the editable content (the name field and the
  // grid), both empty while nothing is selected.
  function showDetail(name) {
    const empty = el('profile-detail-empty');
    const content = el('profile-detail-content');
    if (empty) empty.classList.add('d-none');
    if (content) content.classList.remove('d-none');
    const field = el('profile-name');
    const grid = el('profile-summary');
    const summary = name === null ? null : summaryOf(name);
    if (field) field.value = name === null ? '' : summary ? String(summary.name) : name;
    if (grid) grid.innerHTML = summary ? summaryHtml(summary) : '';
  }

  // Marks the selected card in place: a click must not rebuild the list,
  // or the second click of a double click lands on a new element.
  function markSelected() {
    const list = el('profile-list');
    if (!list) return;
    list.querySelectorAll('.profile-card').forEach((card) => {
      const on = card.getAttribute('data-profile-name') === selectedName;
      card.classList.toggle('selected', on);
      card.setAttribute('aria-pressed', on ? 'true' : 'false');
    });
  }

  function selectProfile(name) {
    selectedName = name;
    showDetail(name);
    markSelected();
  }

  function clearSelection() {
    selectedName = null;
    showDetail(null);
  }

  function updateCurrentSessionSummary() {
    const grid = el('current-session-summary');
    if (grid) grid.innerHTML = summaryHtml(sessionData());
  }

  async function refreshProfiles() {
    let list;
    try {
      list = await window.api.listProfileSummaries();
    } catch (error) {
      console.error('Listing profiles failed:', error);
      return;
    }
    summaries = Array.isArray(list) ? list.filter((p) => isObject(p) && present(p.name)) : [];
    if (selectedName !== null && !summaryOf(selectedName)) clearSelection();
    renderList();
  }

  function setActiveProfile(name) {
    activeName = present(name) ? String(name) : null;
    renderList();
  }

  // ---- notices ----

  function showNotice(text, kind) {
    const notice = el('profile-notice');
    if (!notice) return;
    notice.textContent = text;
    notice.className = 'profile-notice profile-notice-' + kind;
    if (noticeTimer !== null) clearTimeout(noticeTimer);
    noticeTimer = setTimeout(() => {
      noticeTimer = null;
      notice.classList.add('d-none');
    }, NOTICE_MS);
  }

  function reportFailure(what, error) {
    console.error(what, error);
    const text = errorText(error);
    showNotice(text, 'error');
    status(text);
  }

  // ---- saving ----

  async function storeFormStyles() {
    const settings = window.Settings;
    if (settings && typeof settings.applyStylesFromForm === 'function') return settings.applyStylesFromForm();
    const styles = await window.api.setStyles(state().styles);
    state().styles = styles;
    callOptional('Renderer', 'applyProjectionStyles', styles);
    callOptional('Renderer', 'applyUiTheme', isObject(styles) ? styles.ui : undefined);
    return styles;
  }

  async function gatherSessionProfile(name, existing) {
    const styles = await storeFormStyles();
    const helpSwitch = el('show-section-help-icons');
    const showSectionHelpIcons = helpSwitch ? helpSwitch.checked === true : false;
    try {
      await window.api.setAppState({ showSectionHelpIcons });
    } catch (error) {
      console.error('Storing the help-icon switch failed:', error);
    }
    const s = state();
    const now = new Date().toISOString();
    return {
      name: String(name).trim(),
      translationId: s.translationId,
      translationShortName: s.translationShortName,
      lastBookId: s.lastBookId,
      lastBookName: s.lastBookName,
      lastChapter: s.lastChapter,
      lastVerse: s.lastVerse,
      goStraightToLive: s.goStraightToLive === true,
      showTranslationShortNameInReference: s.showTranslationShortNameInReference === true,
      showSectionHelpIcons,
      styles,
      output: isObject(styles) ? styles.output : undefined,
      bookmarks: Array.isArray(s.bookmarks) ? s.bookmarks.slice() : [],
      createdAt: isObject(existing) && present(existing.createdAt) ? existing.createdAt : now,
      updatedAt: now,
      savedAt: now,
    };
  }

  function nameFieldText() {
    const field = el('profile-name');
    return field ? field.value.trim() : '';
  }

  async function existingProfile(name) {
    try {
      const found = await window.api.loadProfile(name);
      return isObject(found) ? found : null;
    } catch (error) {
      return null;
    }
  }

  async function saveProfile() {
    const name = nameFieldText() || (selectedName !== null ? selectedName : '');
    if (!name) {
      status('Enter a profile name');
      return;
    }
    let saved;
    try {
      const existing = await existingProfile(name);
      const profile = await gatherSessionProfile(name, existing);
      const reply = await window.api.saveProfile(profile);
      saved = reply && isObject(reply.profile) ? reply.profile : profile;
    } catch (error) {
      reportFailure('Saving the profile failed:', error);
      return;
    }
    activeName = name;
    selectedName = name;
    await refreshProfiles();
    showDetail(name);
    updateCurrentSessionSummary();
    const text = 'Profile saved: ' + name + ' · ' + formatProfileDateTime(firstDefined(saved.savedAt, saved.updatedAt));
    showNotice(text, 'saved');
    status(text);
  }

  // ---- loading ----

  function outputToApply(profile) {
    if (isObject(profile.styles) && isObject(profile.styles.output)) return profile.styles.output;
    if (isObject(profile.output)) return profile.output;
    return null;
  }

  async function applyOutput(profile) {
    const api = window.api;
    const output = outputToApply(profile);
    const displayId = output && present(output.displayId) ? output.displayId : null;
    try {
      const reply = await api.setLiveDisplay(displayId);
      if (reply && reply.ok === false && reply.error) status(reply.error);
      await callOptional('Settings', 'loadDisplays', displayId);
      callOptional('Settings', 'updateLiveOutputButton', reply);
    } catch (error) {
      console.error('Choosing the output target failed:', error);
    }
    const chroma = output ? output.chroma === true : false;
    const chromaToggle = el('chroma-toggle');
    if (chromaToggle) chromaToggle.checked = chroma;
    api.toggleChroma(chroma);
    const ndi = output ? output.ndi === true : false;
    const ndiToggle = el('ndi-toggle');
    if (ndiToggle) ndiToggle.checked = ndi;
    // A failed NDI start is shown, and the rest of the profile still loads.
    try {
      const reply = await api.toggleNdi(ndi);
      if (reply && reply.ok === false) throw new Error(reply.error || 'NDI failed');
    } catch (error) {
      if (ndiToggle) ndiToggle.checked = false;
      const text = errorText(error) || 'NDI failed';
      console.error('NDI output failed:', error);
      status(text);
      showNotice(text, 'error');
    }
    await callOptional('Settings', 'updateNdiStatus');
  }

  async function applyHelpIcons(profile) {
    if (typeof profile.showSectionHelpIcons !== 'boolean') return;
    const visible = profile.showSectionHelpIcons;
    const helpSwitch = el('show-section-help-icons');
    if (helpSwitch) helpSwitch.checked = visible;
    callOptional('Help', 'setSectionHelpIconsVisible', visible);
    try {
      await window.api.setAppState({ showSectionHelpIcons: visible });
    } catch (error) {
      console.error('Storing the help-icon switch failed:', error);
    }
  }

  function applyBrowserFields(profile) {
    const s = state();
    const picker = s.translationSelect;
    if (picker && typeof picker.setValue === 'function') picker.setValue(String(s.translationId), true);
    else if (el('translation-select')) el('translation-select').value = String(s.translationId);
    const chapter = el('chapter-input');
    if (chapter) chapter.value = String(s.lastChapter);
    const verse = el('verse-input');
    if (verse) verse.value = String(s.lastVerse);
    callOptional('Home', 'applyGoLiveUi', s.goStraightToLive === true);
    const refSwitch = el('show-translation-short-name');
    if (refSwitch) refSwitch.checked = s.showTranslationShortNameInReference === true;
  }

  // Loads a profile into the application, in a fixed order: state, styles,
  // output, help icons, the browser's fields, verses and bookmarks, notice.
  // `stored`: the name the store keeps it under; the store trims the name a
  // profile is saved with.
  async function applyProfile(profile, stored) {
    if (!isObject(profile)) return;
    const s = state();
    const name = present(profile.name) ? String(profile.name) : '';
    const key = typeof stored === 'string' ? stored : name.trim();

    if (present(profile.translationId) && typeof window.setCurrentTranslation === 'function') {
      window.setCurrentTranslation(String(profile.translationId));
    }
    if (present(profile.lastBookId)) {
      s.lastBookId = profile.lastBookId;
      s.lastBookName = present(profile.lastBookName) ? profile.lastBookName : profile.lastBookId;
    }
    if (present(profile.lastChapter)) s.lastChapter = profile.lastChapter;
    if (present(profile.lastVerse)) s.lastVerse = profile.lastVerse;
    if (typeof profile.goStraightToLive === 'boolean') s.goStraightToLive = profile.goStraightToLive;
    if (typeof profile.showTranslationShortNameInReference === 'boolean') {
      s.showTranslationShortNameInReference = profile.showTranslationShortNameInReference;
    }

    if (isObject(profile.styles)) {
      try {
        const settings = window.Settings;
        const styles =
          settings && typeof settings.applyStyles === 'function'
            ? await settings.applyStyles(profile.styles)
            : await window.api.setStyles(profile.styles);
        s.styles = styles;
        callOptional('Settings', 'populateStyleForm', styles);
        callOptional('Renderer', 'applyProjectionStyles', styles);
        callOptional('Renderer', 'applyUiTheme', isObject(styles) ? styles.ui : undefined);
      } catch (error) {
        console.error('Applying the profile styles failed:', error);
      }
    }

    await applyOutput(profile);
    await applyHelpIcons(profile);
    applyBrowserFields(profile);

    try {
      await callOptional('Home', 'loadChapterVerses');
    } catch (error) {
      console.error('Loading the chapter failed:', error);
    }
    callOptional('Bookmarks', 'setBookmarks', Array.isArray(profile.bookmarks) ? profile.bookmarks : []);
    callOptional('Home', 'refreshReferenceDisplay');
    if (typeof window.updatePositionLabel === 'function') window.updatePositionLabel();
    updateCurrentSessionSummary();
    activeName = key ? key : null;
    selectedName = activeName;
    showDetail(selectedName);
    renderList();

    const text = 'Profile loaded: ' + name + ' · last saved ' + formatProfileDateTime(firstDefined(profile.updatedAt, profile.savedAt));
    showNotice(text, 'loaded');
    status('Profile loaded: ' + name);
  }

  async function loadProfileByName(name) {
    const wanted = String(name || '').trim();
    if (!wanted) {
      status('Enter a profile name');
      return;
    }
    let profile;
    try {
      profile = await window.api.loadProfile(wanted);
    } catch (error) {
      await refreshProfiles();
      reportFailure('Loading the profile failed:', error);
      return;
    }
    await applyProfile(profile, wanted);
  }

  function loadSelected() {
    return loadProfileByName(selectedName !== null ? selectedName : nameFieldText());
  }

  // ---- delete, export, import ----

  async function deleteSelected() {
    if (selectedName === null) return;
    const name = selectedName;
    try {
      await window.api.deleteProfile(name);
    } catch (error) {
      // "Profile not found": the list shows what the store holds now.
      await refreshProfiles();
      reportFailure('Deleting the profile failed:', error);
      return;
    }
    if (activeName === name) activeName = null;
    clearSelection();
    await refreshProfiles();
    status('Profile deleted: ' + name);
  }

  async function exportSelected() {
    const name = selectedName !== null ? selectedName : nameFieldText();
    if (!name) return;
    try {
      await window.api.exportProfile(name);
    } catch (error) {
      reportFailure('Exporting the profile failed:', error);
    }
  }

  async function importProfile() {
    let reply;
    try {
      reply = await window.api.importProfile();
    } catch (error) {
      reportFailure('Importing the profile failed:', error);
      return;
    }
    if (!reply || reply.ok !== true || !isObject(reply.profile)) return;
    await refreshProfiles();
    await applyProfile(reply.profile);
    const text = 'Profile imported: ' + (present(reply.profile.name) ? reply.profile.name : '');
    showNotice(text, 'loaded');
    status(text);
  }

  // ---- events ----

  function run(promiseFn, what) {
    return () => {
      Promise.resolve()
        .then(promiseFn)
        .catch((error) => console.error(what, error));
    };
  }

  function cardNameFrom(event) {
    const card = event.target && event.target.closest ? event.target.closest('.profile-card') : null;
    return card ? card.getAttribute('data-profile-name') : null;
  }

  function bindEvents() {
    if (bound) return;
    bound = true;
    const on = (id, type, handler) => {
      const node = el(id);
      if (node) node.addEventListener(type, handler);
    };
    on('profile-search', 'input', () => renderList());
    on('profile-list', 'click', (event) => {
      const name = cardNameFrom(event);
      if (name !== null) selectProfile(name);
    });
    on('profile-list', 'dblclick', (event) => {
      const name = cardNameFrom(event);
      if (name !== null) run(() => loadProfileByName(name), 'Loading the profile failed:')();
    });
    on('load-profile-btn', 'click', run(loadSelected, 'Loading the profile failed:'));
    on('save-profile-btn', 'click', run(saveProfile, 'Saving the profile failed:'));
    on('save-current-profile-btn', 'click', run(saveProfile, 'Saving the profile failed:'));
    on('delete-profile-btn', 'click', run(deleteSelected, 'Deleting the profile failed:'));
    on('export-profile-btn', 'click', run(exportSelected, 'Exporting the profile failed:'));
    on('import-profile-btn', 'click', run(importProfile, 'Importing the profile failed:'));
    on('tab-profiles-btn', 'shown.bs.tab', () => {
      updateCurrentSessionSummary();
      run(refreshProfiles, 'Listing profiles failed:')();
    });
  }

  async function initProfiles() {
    bindEvents();
    clearSelection();
    updateCurrentSessionSummary();
    await refreshProfiles();
  }

  window.Profiles = {
    initProfiles,
    refreshProfiles,
    updateCurrentSessionSummary,
    setActiveProfile,
    applyProfile,
    gatherSessionProfile,
    formatProfileDateTime,
    getActiveProfileName: () => activeName,
    getSelectedProfileName: () => selectedName,
    summaryRows,
    transitionText,
    filterSummaries,
  };
  window.applyProfile = applyProfile;
})();
