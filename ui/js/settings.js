// js/settings (window.Settings): the Settings tab. Every control takes
// effect at once; there is no save button. The file is made of sections,
// each adding its members to window.Settings; `initSettings` at the end runs
// the start-up steps of the sections present, in order, and then announces
// "app-settings-ready". A section publishes a new object holding the
// members so far and its own, so an object put in its place stays as it is.

// ------------------------------------------------------------------------
// Audio input and AI System panes: the listening and AI switches, the
// engine health checks and the engine view (the AI chips in the taskbar).
// ------------------------------------------------------------------------
(function () {
  'use strict';

  const PORT_MIN = 1024;
  const PORT_MAX = 65535;
  const SWITCHES = [
    // control id, state key, true unless stored exactly false
    ['audio-input-enabled', 'audioInputEnabled', false],
    ['audio-read-scripture-enabled', 'audioReadScriptureEnabled', false],
    ['audio-voice-search-enabled', 'audioVoiceSearchEnabled', false],
    ['ai-follow-reading', 'aiFollowReading', false],
    ['ai-auto-projection', 'aiAutoProjection', true],
    ['audio-show-recognition-panel', 'audioShowRecognitionPanel', false],
    ['ai-conversational', 'aiConversational', false],
    ['ai-notes-panel-enabled', 'aiNotesPanelEnabled', true],
    ['ai-session-summary-enabled', 'aiSessionSummaryEnabled', false],
    ['ai-tts-enabled', 'aiTtsEnabled', false],
  ];

  let engineViewOpen = false;
  let bound = false;

  function el(id) {
    return document.getElementById(id);
  }

  function state() {
    return window.AppState;
  }

  function call(objectName, fnName, ...args) {
    const obj = window[objectName];
    if (!obj || typeof obj[fnName] !== 'function') return undefined;
    try {
      return obj[fnName](...args);
    } catch (error) {
      console.error(objectName + '.' + fnName + ' failed:', error);
      return undefined;
    }
  }

  // Runs an operation that may answer a promise; failures go to the console.
  function background(what, value) {
    Promise.resolve(value).catch((error) => console.error(what, error));
  }

  function save() {
    if (typeof window.saveAppState !== 'function') return;
    background('Saving the settings failed:', window.saveAppState());
  }

  function aiStatus(text) {
    const line = el('ai-system-status');
    if (line) line.textContent = text;
  }

  function port(value, fallback) {
    const n = Math.round(Number(value));
    if (value === null || value === undefined || value === '' || !Number.isFinite(n)) return fallback;
    return Math.max(PORT_MIN, Math.min(PORT_MAX, n));
  }

  function text(value) {
    return typeof value === 'string' ? value : '';
  }

  // Copies the audio and AI keys of the stored state into the page state.
  function loadAudioAiState(stored) {
    const s = state();
    const st = stored && typeof stored === 'object' ? stored : {};
    s.audioInputEnabled = st.audioInputEnabled === true;
    s.audioInputDeviceId = text(st.audioInputDeviceId);
    s.audioInputDeviceLabel = text(st.audioInputDeviceLabel);
    s.audioInputDeviceGroupId = text(st.audioInputDeviceGroupId);
    s.audioInputSensitivity = Number(st.audioInputSensitivity) || 100;
    const has = (key) => Object.prototype.hasOwnProperty.call(st, key) && st[key] !== undefined && st[key] !== null;
    if (!has('audioReadScriptureEnabled') && !has('audioVoiceSearchEnabled')) {
      // Older stores kept one switch for both voice features.
      s.audioReadScriptureEnabled = st.audioReadSearchEnabled === true;
      s.audioVoiceSearchEnabled = st.audioReadSearchEnabled === true;
    } else {
      s.audioReadScriptureEnabled = st.audioReadScriptureEnabled === true;
      s.audioVoiceSearchEnabled = st.audioVoiceSearchEnabled === true;
    }
    s.audioReadSearchEnabled = s.audioReadScriptureEnabled || s.audioVoiceSearchEnabled;
    s.audioShowRecognitionPanel = st.audioShowRecognitionPanel === true;
    for (const key of ['sttProvider', 'sttModel', 'llmProvider', 'llmModel']) {
      if (typeof st[key] === 'string' && st[key]) s[key] = st[key];
    }
    s.localSttPort = port(st.localSttPort, 9090);
    s.localLlmPort = port(st.localLlmPort, 9091);
    const strictness = Number(st.aiTranscriptionStrictness);
    s.aiTranscriptionStrictness = st.aiTranscriptionStrictness === undefined || st.aiTranscriptionStrictness === null || !Number.isFinite(strictness) ? 50 : strictness;
    s.aiFollowReading = st.aiFollowReading === true;
    s.aiConversational = st.aiConversational === true;
    s.aiSessionSummaryEnabled = st.aiSessionSummaryEnabled === true;
    s.aiTtsEnabled = st.aiTtsEnabled === true;
    s.aiNotesPanelEnabled = st.aiNotesPanelEnabled !== false;
    s.aiAutoProjection = st.aiAutoProjection !== false;
  }

  function setRange(id, value) {
    const range = el(id);
    if (range) range.value = String(value);
    const label = el(id + '-value');
    if (label) label.textContent = value + '%';
  }

  // Shows the page state in the controls of both panes.
  function syncAudioAiControls() {
    const s = state();
    for (const [id, key] of SWITCHES) {
      const input = el(id);
      if (input) input.checked = s[key] === true;
    }
    call('AudioInput', 'syncAudioInputSelect');
    call('AudioInput', 'syncAudioInputSelectsState');
    setRange('audio-input-sensitivity', s.audioInputSensitivity);
    call('AudioInput', 'syncAiActivityButton', s.audioReadSearchEnabled);
    call('AiModelsSummary', 'refresh');
    setRange('ai-transcription-strictness', s.aiTranscriptionStrictness);
    const sttPort = el('local-stt-port');
    if (sttPort) sttPort.value = String(s.localSttPort);
    const llmPort = el('local-llm-port');
    if (llmPort) llmPort.value = String(s.localLlmPort);
  }

  // The AI column and the notes tab follow the notes switches.
  function applyAiPanelVisibility() {
    call('Home', 'syncCompiledNotesTabVisibility');
    call('Home', 'updateAiSearchColumnVisibility');
  }

  function onVoiceSwitch(key, checked) {
    const s = state();
    s[key] = checked;
    s.audioReadSearchEnabled = !!(s.audioReadScriptureEnabled || s.audioVoiceSearchEnabled);
    save();
    call('AudioInput', 'syncAiActivityButton', s.audioReadSearchEnabled);
    call('AudioInput', 'applyVoiceSearch');
  }

  function onNotesPanelSwitch(checked) {
    state().aiNotesPanelEnabled = checked;
    save();
    call('Home', 'syncCompiledNotesTabVisibility');
    call('Home', 'updateAiSearchColumnVisibility');
    if (checked) {
      call('Home', 'showAiSearchColumn');
      call('Home', 'switchAiPanelTab', 'compiled-notes');
      call('Home', 'ensurePanelVisible');
    } else {
      call('Home', 'switchAiPanelTab', 'topic-searches');
    }
  }

  function onSessionSummarySwitch(checked) {
    const s = state();
    s.aiSessionSummaryEnabled = checked;
    save();
    call('Home', 'syncCompiledNotesTabVisibility');
    call('Home', 'renderNoteBody');
    call('Home', 'refreshSessionSummary');
    call('Home', 'updateAiSearchColumnVisibility');
    if (checked && s.aiNotesPanelEnabled !== false) {
      call('Home', 'showAiSearchColumn');
      call('Home', 'switchAiPanelTab', 'compiled-notes');
    }
  }

  async function refreshInputs() {
    const audio = window.AudioInput;
    if (!audio || typeof audio.refreshDevices !== 'function') return;
    try {
      await audio.refreshDevices({ requirePermission: true });
      call('AudioInput', 'syncAudioInputSelect');
    } catch (error) {
      const described = typeof audio.formatAudioInputError === 'function' ? audio.formatAudioInputError(error) : null;
      if (typeof window.setStatus === 'function') {
        window.setStatus('Audio input error: ' + (described || (error && error.message) || 'Audio input failed.'));
      }
    }
  }

  function bindAudioAiEvents() {
    if (bound) return;
    bound = true;
    const s = state();
    const on = (id, event, handler) => {
      const node = el(id);
      if (node) node.addEventListener(event, handler);
    };
    on('audio-input-enabled', 'change', (e) => {
      s.audioInputEnabled = e.target.checked;
      save();
      background('Audio input failed:', call('AudioInput', 'applyAudioInput'));
    });
    on('audio-input-refresh-btn', 'click', () => refreshInputs());
    on('audio-input-sensitivity', 'input', (e) => {
      s.audioInputSensitivity = Number(e.target.value) || 100;
      setRange('audio-input-sensitivity', s.audioInputSensitivity);
      save();
    });
    on('audio-read-scripture-enabled', 'change', (e) => onVoiceSwitch('audioReadScriptureEnabled', e.target.checked));
    on('audio-voice-search-enabled', 'change', (e) => onVoiceSwitch('audioVoiceSearchEnabled', e.target.checked));
    for (const [id, key] of [['ai-follow-reading', 'aiFollowReading'], ['ai-auto-projection', 'aiAutoProjection'], ['ai-conversational', 'aiConversational'], ['ai-tts-enabled', 'aiTtsEnabled']]) {
      on(id, 'change', (e) => {
        s[key] = e.target.checked;
        save();
      });
    }
    on('audio-show-recognition-panel', 'change', (e) => {
      s.audioShowRecognitionPanel = e.target.checked;
      save();
      call('Home', 'refreshAudioRecognitionPanelVisibility');
    });
    on('ai-notes-panel-enabled', 'change', (e) => onNotesPanelSwitch(e.target.checked));
    on('ai-session-summary-enabled', 'change', (e) => onSessionSummarySwitch(e.target.checked));
    on('ai-transcription-strictness', 'input', (e) => {
      const value = Number(e.target.value);
      s.aiTranscriptionStrictness = Number.isFinite(value) ? value : 0;
      setRange('ai-transcription-strictness', s.aiTranscriptionStrictness);
      save();
    });
    on('settings-ai-system-tab', 'shown.bs.tab', () => showAiSystemAdvanced());
    on('ai-system-engines-toggle', 'click', () => toggleEngineView());
    document.addEventListener('keydown', onEngineViewKey);
  }

  // ------------------------------------------------------- engine status

  function llmModelName() {
    const s = state();
    const ui = window.LlmModelsUi;
    const models = ui && typeof ui.getModels === 'function' ? ui.getModels() : [];
    const entry = models.find((m) => m.id === s.llmModel);
    return (entry && entry.label) || s.llmModel || '';
  }

  async function refreshLlmHealthStatus() {
    const s = state();
    aiStatus('Checking local LLM…');
    const name = llmModelName();
    if (s.localLlmReady !== true) {
      s.localLlmReady = false;
      call('AiModelsSummary', 'setEngineProgress', 'llm', { status: 'loading', label: name });
    }
    let reply;
    try {
      reply = await window.api.checkLlmHealth({});
    } catch (error) {
      reply = { ok: false, error: (error && error.message) || 'LLM check failed.' };
    }
    const r = reply && typeof reply === 'object' ? reply : { ok: false, error: 'LLM check failed.' };
    const ready = r.ok === true || r.status === 'ready';
    s.localLlmReady = ready;
    if (ready) call('AiModelsSummary', 'setEngineProgress', 'llm', { status: 'ready', percent: 100, label: r.model || name });
    else call('AiModelsSummary', 'setEngineProgress', 'llm', { status: 'error', label: r.model || name });
    aiStatus(r.message || r.error || (ready ? 'Local LLM ready.' : 'Local LLM not ready.'));
    const ui = window.LlmModelsUi;
    if (ui && typeof ui.refreshModels === 'function') await ui.refreshModels().catch((e) => console.error('AI models failed:', e));
    call('AiModelsSummary', 'refreshTaskbar');
    return r;
  }

  // The speech engine monitor checks the engine and writes its findings;
  // a page without it gets one check here.
  async function refreshSttHealthStatus() {
    const monitor = window.SttLocalMonitor;
    if (monitor && typeof monitor.sync === 'function') return monitor.sync({ force: true });
    const s = state();
    let reply;
    try {
      reply = await window.api.checkSttHealth({});
    } catch (error) {
      reply = { ok: false, error: (error && error.message) || 'Speech check failed.' };
    }
    const r = reply && typeof reply === 'object' ? reply : { ok: false };
    const ready = r.ok === true || r.status === 'ready';
    s.localSttReady = ready;
    call('AiModelsSummary', 'setEngineProgress', 'stt', ready ? { status: 'ready', percent: 100, label: r.model } : { status: 'missing', label: r.model });
    aiStatus(ready ? 'Local speech-to-text ready.' : r.error || 'Local speech-to-text not ready.');
    return r;
  }

  // ---------------------------------------------------------- engine view

  function setChipsVisible(visible) {
    const chips = el('app-taskbar-ai-status');
    if (chips) chips.classList.toggle('is-visible', visible);
  }

  async function refreshPanels() {
    call('AiModelsSummary', 'refresh');
    const stt = window.SttModels;
    if (stt && typeof stt.refresh === 'function') await stt.refresh().catch((e) => console.error('Speech models failed:', e));
    const llm = window.LlmModelsUi;
    if (llm && typeof llm.refreshModels === 'function') await llm.refreshModels().catch((e) => console.error('AI models failed:', e));
    await Promise.resolve(refreshSttHealthStatus()).catch((e) => console.error('Speech check failed:', e));
    await refreshLlmHealthStatus().catch((e) => console.error('AI check failed:', e));
  }

  function showAiSystemAdvanced() {
    engineViewOpen = true;
    setChipsVisible(true);
    return refreshPanels();
  }

  function toggleEngineView() {
    if (engineViewOpen) {
      engineViewOpen = false;
      setChipsVisible(false);
      return Promise.resolve();
    }
    return showAiSystemAdvanced();
  }

  function aiPaneShown() {
    const pane = el('settings-ai-system');
    const tab = el('tab-settings');
    return !!pane && !!tab && pane.classList.contains('active') && pane.classList.contains('show') && tab.classList.contains('active');
  }

  function onEngineViewKey(event) {
    if (event.key !== 'Escape' || !event.shiftKey || event.altKey) return;
    const mac = window.api && window.api.platform === 'darwin';
    if (!(mac ? event.metaKey : event.ctrlKey)) return;
    if (!aiPaneShown()) return;
    event.preventDefault();
    event.stopPropagation();
    background('Engine view failed:', toggleEngineView());
  }

  // Start-up: the engine view starts closed.
  function applyEngineViewClosed() {
    engineViewOpen = false;
    setChipsVisible(false);
  }

  window.Settings = Object.assign({}, window.Settings, {
    loadAudioAiState,
    syncAudioAiControls,
    bindAudioAiEvents,
    applyAiPanelVisibility,
    applyEngineViewClosed,
    refreshSttHealthStatus,
    refreshLlmHealthStatus,
    showAiSystemAdvanced,
    isEngineViewOpen: () => engineViewOpen,
  });
})();

// ------------------------------------------------------------------------
// Start-up: each step runs the members of the sections that are present.
// ------------------------------------------------------------------------
(function () {
  'use strict';

  async function step(name, ...args) {
    const settings = window.Settings;
    if (settings && typeof settings[name] === 'function') await settings[name](...args);
  }

  async function initSettings(stored, styles, options) {
    const opts = options && typeof options === 'object' ? options : {};
    await step('loadStyleState', stored, opts);
    await step('loadAudioAiState', stored);
    await step('loadFontList');
    await step('buildThemePicker');
    await step('populateStyleForm', styles);
    await step('syncStyleSwitches');
    await step('syncAudioAiControls');
    const renderer = window.Renderer;
    if (renderer && typeof renderer.applyUiTheme === 'function') await renderer.applyUiTheme((styles && styles.ui) || undefined);
    await step('populateDisplaySelect', styles);
    await step('refreshLiveOutputButton');
    await step('refreshNdiLine');
    await step('bindStyleEvents');
    await step('bindAudioAiEvents');
    await step('applyEngineViewClosed');
    await step('applyAiPanelVisibility');
    window.dispatchEvent(new Event('app-settings-ready'));
  }

  if (!window.Settings || typeof window.Settings.initSettings !== 'function') {
    window.Settings = Object.assign({}, window.Settings, { initSettings });
  }
})();
