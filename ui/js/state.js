// The operator page's state (window.AppState) and the small helpers every
// part of the page shares. Stored fields survive a restart only through the
// native side (set-app-state); nothing is kept in browser storage.
(function () {
  'use strict';

  const AppState = {
    translationId: 'eng_kjv',
    translationName: '',
    translationShortName: '',
    translations: [],
    comparisonEnabled: false,
    comparisonLayout: 'horizontal',
    comparisonTranslationIds: ['eng_kjv'],
    comparisonAutoResizeFonts: true,
    comparisonVerseCache: {},
    comparisonChapterCache: {},
    audioInputEnabled: false,
    audioInputDeviceId: '',
    audioInputDeviceLabel: '',
    audioInputDeviceGroupId: '',
    audioInputSensitivity: 100,
    audioReadScriptureEnabled: false,
    audioVoiceSearchEnabled: false,
    audioReadSearchEnabled: false,
    audioShowRecognitionPanel: false,
    audioRecognitionHistory: [],
    sttProvider: 'stt-auto',
    sttModel: 'zipformer-en-20m-int8',
    localSttPort: 9090,
    llmProvider: 'llm-auto',
    llmModel: 'qwen2.5-0.5b-instruct',
    localLlmPort: 9091,
    aiTranscriptionStrictness: 50,
    aiFollowReading: false,
    aiConversational: false,
    aiSessionSummaryEnabled: false,
    aiNotesPanelEnabled: true,
    aiTtsEnabled: false,
    aiAutoProjection: true,
    lastBookId: 'GEN',
    lastBookName: '',
    lastChapter: 1,
    lastVerse: 1,
    goStraightToLive: false,
    showTranslationShortNameInReference: false,
    books: [],
    verseCache: [],
    searchQuery: '',
    searchCache: [],
    aiSearchHistory: [],
    activeAiSearchId: null,
    aiSearchCache: [],
    aiSearchColumnCollapsed: false,
    styles: null,
    previewPayload: null,
    livePayload: null,
    translationSelect: null,
    bookSelect: null,
    pendingBookMatch: null,
    selectedListSource: null,
    selectedListIndex: null,
    bookmarks: [],
    history: [],
    leftPanelWidthPercent: 58,
    scriptureListFontScale: 100,
  };

  // The fields saveAppState sends, always all of them.
  const STORED_FIELDS = [
    'translationId',
    'comparisonEnabled',
    'comparisonLayout',
    'comparisonTranslationIds',
    'comparisonAutoResizeFonts',
    'audioInputEnabled',
    'audioInputDeviceId',
    'audioInputDeviceLabel',
    'audioInputDeviceGroupId',
    'audioInputSensitivity',
    'audioReadScriptureEnabled',
    'audioVoiceSearchEnabled',
    'audioReadSearchEnabled',
    'audioShowRecognitionPanel',
    'sttProvider',
    'sttModel',
    'localSttPort',
    'llmProvider',
    'llmModel',
    'localLlmPort',
    'aiTranscriptionStrictness',
    'aiFollowReading',
    'aiConversational',
    'aiSessionSummaryEnabled',
    'aiNotesPanelEnabled',
    'aiTtsEnabled',
    'aiAutoProjection',
    'lastBookId',
    'lastChapter',
    'lastVerse',
    'goStraightToLive',
    'showTranslationShortNameInReference',
    'bookmarks',
    'history',
    'leftPanelWidthPercent',
    'scriptureListFontScale',
  ];

  function setStatus(msg) {
    const el = document.getElementById('status-bar');
    if (el) el.textContent = msg === undefined || msg === null ? '' : String(msg);
  }

  function saveAppState() {
    AppState.audioReadSearchEnabled = !!(AppState.audioReadScriptureEnabled || AppState.audioVoiceSearchEnabled);
    const partial = {};
    for (const key of STORED_FIELDS) partial[key] = AppState[key];
    if (!window.api || typeof window.api.setAppState !== 'function') {
      return Promise.reject(new Error('preload bridge missing'));
    }
    return window.api.setAppState(partial);
  }

  function setTranslationCatalog(translations) {
    AppState.translations = Array.isArray(translations) ? translations : [];
  }

  function present(value) {
    return value !== undefined && value !== null && value !== '';
  }

  function getTranslationMeta(translationId) {
    const id = present(translationId) ? String(translationId) : present(AppState.translationId) ? String(AppState.translationId) : '';
    const entry = (AppState.translations || []).find((t) => t && t.id === id) || null;
    const isCurrent = id !== '' && id === AppState.translationId;
    const name = (key, currentKey) => {
      if (entry && present(entry[key])) return String(entry[key]);
      if (isCurrent && present(AppState[currentKey])) return String(AppState[currentKey]);
      return id;
    };
    return { id, englishName: name('englishName', 'translationName'), shortName: name('shortName', 'translationShortName') };
  }

  function setCurrentTranslation(translationId, options) {
    const given = options && options.translation && typeof options.translation === 'object' ? options.translation : null;
    const meta = given
      ? { id: present(given.id) ? String(given.id) : '', englishName: given.englishName, shortName: given.shortName }
      : getTranslationMeta(translationId);
    const id = present(translationId) ? String(translationId) : meta.id;
    const englishName = present(meta.englishName) ? String(meta.englishName) : id;
    const shortName = present(meta.shortName) ? String(meta.shortName) : id;
    AppState.translationId = id;
    AppState.translationName = englishName;
    AppState.translationShortName = shortName;
    const badge = document.getElementById('selected-bible-badge');
    if (badge) badge.textContent = (id || '—') + ' — ' + englishName;
    return { id, englishName, shortName };
  }

  function formatBibleReference(bookName, chapter, verse, translationShortName, showTranslationShortName) {
    const short = present(translationShortName) ? String(translationShortName) : '';
    const show =
      showTranslationShortName === undefined ? AppState.showTranslationShortNameInReference === true : showTranslationShortName === true;
    let text = bookName + ' ' + chapter + ':' + verse;
    if (show && short) text += ' (' + short + ')';
    return text;
  }

  function updatePositionLabel() {
    const el = document.getElementById('position-label');
    if (!el) return;
    const book = present(AppState.lastBookName) ? AppState.lastBookName : present(AppState.lastBookId) ? AppState.lastBookId : '—';
    el.textContent = book + ' ' + AppState.lastChapter + ':' + AppState.lastVerse;
  }

  function switchScriptureTab(tabId) {
    const tabs = document.getElementById('scripture-tabs');
    if (!tabs || !present(tabId)) return;
    const target = String(tabId);
    const button = Array.from(tabs.querySelectorAll('[data-bs-target], [href]')).find(
      (el) => el.getAttribute('data-bs-target') === target || el.getAttribute('href') === target
    );
    if (!button) return;
    const Tab = window.bootstrap && window.bootstrap.Tab;
    if (Tab) Tab.getOrCreateInstance(button).show();
    else button.click();
  }

  window.AppState = AppState;
  window.setStatus = setStatus;
  window.saveAppState = saveAppState;
  window.setTranslationCatalog = setTranslationCatalog;
  window.getTranslationMeta = getTranslationMeta;
  window.setCurrentTranslation = setCurrentTranslation;
  window.formatBibleReference = formatBibleReference;
  window.updatePositionLabel = updatePositionLabel;
  window.switchScriptureTab = switchScriptureTab;
})();
