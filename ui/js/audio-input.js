// The audio card (AI activation button, "Audio Input" switch, input selector,
// level meter, source and status labels) and listening itself. Input names
// come from the native speech session, which opens the device; they are
// shown as text only.
(function () {
  'use strict';

  const DEFAULT_INPUT = 'Default input';
  const NDI_SUFFIX = ' (NDI/Network)';
  const DEVICE_CHANGE_DELAY_MS = 250;
  const SHORT_LABEL_BELOW_PX = 168;
  const SELECT_IDS = ['home-audio-input-select', 'audio-input-select'];
  const SWITCH_IDS = ['home-audio-input-toggle', 'audio-input-enabled'];
  const ACTIVITY_CHECKBOXES = {
    'audio-read-scripture-enabled': 'audioReadScriptureEnabled',
    'audio-voice-search-enabled': 'audioVoiceSearchEnabled',
    'audio-show-recognition-panel': 'audioShowRecognitionPanel',
    'ai-follow-reading': 'aiFollowReading',
    'ai-conversational': 'aiConversational',
  };

  const state = () => window.AppState || {};
  const el = (id) => document.getElementById(id);
  const asText = (value) => (value === undefined || value === null ? '' : String(value));

  let applying = false;
  let applyAgain = false;
  let bound = false;
  let deviceChangeTimer = null;
  let heldPeak = 0;

  function callOptional(objectName, member, ...args) {
    const target = window[objectName];
    return target && typeof target[member] === 'function' ? target[member](...args) : undefined;
  }

  function status(text) {
    if (typeof window.setStatus === 'function') window.setStatus(text);
  }

  function save() {
    if (typeof window.saveAppState !== 'function') return Promise.resolve();
    return Promise.resolve(window.saveAppState()).catch((err) => console.error('Saving the state failed:', err));
  }

  function setText(id, text) {
    const node = el(id);
    if (node) node.textContent = text;
  }

  function selectors() {
    return SELECT_IDS.map(el).filter(Boolean);
  }

  function labelFromOption(option) {
    const text = asText(option && option.textContent).trim();
    return text.endsWith(NDI_SUFFIX) ? text.slice(0, -NDI_SUFFIX.length) : text;
  }

  function formatAudioInputError(error) {
    const message = error && error.message !== undefined ? asText(error.message) : asText(error);
    return message || 'Audio input failed.';
  }

  function updateAiStatus(text) {
    setText('ai-system-status', asText(text));
  }

  function setMeter(percent, statusText) {
    const p = Math.max(0, Math.min(100, Number(percent) || 0));
    const fill = el('home-audio-meter-fill');
    if (fill) fill.style.width = `${p}%`;
    const meter = document.querySelector('.home-audio-meter');
    if (meter) meter.classList.toggle('is-clipping', p >= 95);
    setText('home-audio-meter-value', `${Math.round(p)}%`);
    if (statusText !== undefined) setText('home-audio-status', asText(statusText));
    const peak = el('home-audio-meter-peak');
    if (peak) peak.style.left = `${heldPeak}%`;
  }

  function activitiesOn() {
    const s = state();
    return s.audioReadScriptureEnabled === true || s.audioVoiceSearchEnabled === true;
  }

  // ---- the input list ----

  function sameLabel(a, b) {
    const strip = (t) => {
      const s = asText(t).toLowerCase();
      return s.endsWith(NDI_SUFFIX.toLowerCase()) ? s.slice(0, -NDI_SUFFIX.length) : s;
    };
    return strip(a) === strip(b);
  }

  // The saved input among entries {deviceId, label, groupId}: by id, then by
  // group, then by name.
  function findSaved(entries) {
    const s = state();
    const id = asText(s.audioInputDeviceId);
    const group = asText(s.audioInputDeviceGroupId);
    const label = asText(s.audioInputDeviceLabel);
    return (
      (id && entries.find((e) => e.deviceId === id)) ||
      (group && entries.find((e) => e.groupId === group)) ||
      (label && entries.find((e) => sameLabel(e.label, label))) ||
      null
    );
  }

  function optionEntries(select) {
    return Array.from(select.options)
      .filter((o) => o.value !== '')
      .map((o) => ({ deviceId: o.value, label: labelFromOption(o), groupId: asText(o.dataset.groupId), option: o }));
  }

  function syncSelect(select) {
    const found = findSaved(optionEntries(select));
    const id = asText(state().audioInputDeviceId);
    if (found) select.value = found.deviceId;
    else if (id && Array.from(select.options).some((o) => o.value === id)) select.value = id;
    else select.value = '';
  }

  function syncAudioInputSelect() {
    for (const select of selectors()) syncSelect(select);
  }

  // The selectors work whenever the native side lists inputs; the page never
  // captures audio itself.
  function syncAudioInputSelectsState() {
    const usable = !!(window.api && typeof window.api.listAudioInputs === 'function');
    for (const select of selectors()) select.disabled = !usable;
  }

  function fillSelect(select, entries) {
    const options = [new Option(DEFAULT_INPUT, '')];
    for (const entry of entries) {
      const option = document.createElement('option');
      option.value = entry.deviceId;
      option.dataset.groupId = entry.groupId;
      option.textContent = entry.label + (entry.ndiLike ? NDI_SUFFIX : '');
      options.push(option);
    }
    select.replaceChildren(...options);
  }

  async function refreshDevices() {
    const lists = selectors();
    if (lists.length === 0) return [];
    const listed = await window.NativeSpeech.listInputs();
    const entries = listed.map((entry, i) => {
      if (entry.label !== '') return entry;
      const name = `Audio input ${i + 1}`;
      return Object.assign({}, entry, { deviceId: name, label: name });
    });
    entries.sort((a, b) => (a.ndiLike === b.ndiLike ? a.label.localeCompare(b.label) : a.ndiLike ? -1 : 1));

    const s = state();
    let notice = '';
    const found = findSaved(entries);
    if (found) {
      const changed =
        s.audioInputDeviceId !== found.deviceId || s.audioInputDeviceLabel !== found.label || s.audioInputDeviceGroupId !== found.groupId;
      s.audioInputDeviceId = found.deviceId;
      s.audioInputDeviceLabel = found.label;
      s.audioInputDeviceGroupId = found.groupId;
      if (changed) save();
    } else if (asText(s.audioInputDeviceId) !== '') {
      notice = `${asText(s.audioInputDeviceLabel) || 'Saved audio input'} is no longer available. Switched to default input.`;
      s.audioInputDeviceId = '';
      s.audioInputDeviceLabel = '';
      s.audioInputDeviceGroupId = '';
      save();
    }
    for (const select of lists) fillSelect(select, entries);
    syncAudioInputSelect();
    const ndiHint = entries.some((e) => e.ndiLike)
      ? 'NDI-ready input detected. Select it here for AI read/search audio.'
      : 'To use NDI audio, first route it to a system microphone device, then select it here.';
    // The operator keeps seeing that the saved input vanished.
    setText('audio-input-hint', notice ? `${notice} ${ndiHint}` : ndiHint);
    return entries;
  }

  function setSelectedAudioInputDevice(deviceId, label, groupId) {
    const s = state();
    s.audioInputDeviceId = asText(deviceId).trim();
    s.audioInputDeviceLabel = s.audioInputDeviceId ? asText(label) : '';
    s.audioInputDeviceGroupId = s.audioInputDeviceId ? asText(groupId) : '';
    const saved = save();
    syncAudioInputSelect();
    return saved;
  }

  async function onSelectChange(event) {
    const select = event.currentTarget;
    const option = select.options[select.selectedIndex];
    await setSelectedAudioInputDevice(select.value, labelFromOption(option), option ? option.dataset.groupId : '');
    if (state().audioInputEnabled === true) await applyAudioInput();
    else await refreshDevices();
  }

  function activeInputLabel() {
    for (const select of selectors()) {
      const option = select.options[select.selectedIndex];
      if (option && option.value !== '') return labelFromOption(option);
    }
    return asText(state().audioInputDeviceLabel) || DEFAULT_INPUT;
  }

  // ---- listening ----

  async function applyOnce() {
    const s = state();
    const on = s.audioInputEnabled === true;
    for (const id of SWITCH_IDS) {
      const node = el(id);
      if (node) node.checked = on;
    }
    syncAudioInputSelectsState();
    if (!on) {
      callOptional('NativeSpeech', 'stop');
      setText('home-audio-source', 'Disabled');
      setMeter(0, 'Enable in Settings -> Audio input');
      setText('audio-input-status', 'Disabled.');
      return;
    }
    try {
      await refreshDevices();
      const text = `Listening: ${activeInputLabel()}`;
      setText('home-audio-source', text);
      setText('audio-input-status', text);
      await window.NativeSpeech.start(asText(s.audioInputDeviceLabel));
    } catch (error) {
      callOptional('NativeSpeech', 'stop');
      const text = `Audio input error: ${formatAudioInputError(error)}`;
      // The source label must not go on claiming "Listening".
      setText('home-audio-source', 'Input unavailable');
      setText('audio-input-status', text);
      status(text);
      setMeter(0, 'Input unavailable');
    }
  }

  // One apply at a time. A change that arrives meanwhile is applied once
  // more at the end, so listening always ends in step with the switch.
  async function applyAudioInput() {
    if (applying) {
      applyAgain = true;
      return;
    }
    applying = true;
    try {
      do {
        applyAgain = false;
        await applyOnce();
      } while (applyAgain);
    } finally {
      applying = false;
    }
  }

  async function setAudioInputEnabled(flag) {
    state().audioInputEnabled = flag === true;
    save();
    await applyAudioInput();
  }

  // ---- the AI activation button ----

  function syncAiActivityButton(flag) {
    const on = flag === undefined ? activitiesOn() : flag === true;
    const button = el('home-ai-toggle');
    if (!button) return;
    button.classList.toggle('is-active', on);
    button.classList.toggle('is-inactive', !on);
    button.setAttribute('aria-pressed', on ? 'true' : 'false');
    button.title = on
      ? 'Deactivate AI voice features and turn off audio input'
      : 'Activate AI voice features (mic, speech-to-text, follow reading, Q&A)';
    button.setAttribute('aria-label', on ? 'AI activated — click to deactivate' : 'AI deactivated — click to activate');
    const width = button.getBoundingClientRect().width;
    const short = width > 0 && width < SHORT_LABEL_BELOW_PX;
    setText('home-ai-toggle-label', on ? (short ? 'AI ON' : 'AI ACTIVATED') : short ? 'AI OFF' : 'AI DE-ACTIVATED');
  }

  async function setAiActivitiesEnabled(flag) {
    const on = flag === true;
    const s = state();
    for (const key of ['audioInputEnabled', 'audioReadScriptureEnabled', 'audioVoiceSearchEnabled', 'audioReadSearchEnabled']) s[key] = on;
    for (const key of Object.values(ACTIVITY_CHECKBOXES)) s[key] = on;
    save();
    for (const [id, key] of Object.entries(ACTIVITY_CHECKBOXES)) {
      const box = el(id);
      if (box) box.checked = s[key] === true;
    }
    syncAiActivityButton(on);
    callOptional('Home', 'refreshAudioRecognitionPanelVisibility');
    if (!on) updateAiStatus('AI deactivated — audio input off.');
    await applyAudioInput();
  }

  function openAiSettings() {
    const Tab = window.bootstrap && window.bootstrap.Tab;
    for (const id of ['tab-settings-btn', 'settings-ai-system-tab']) {
      const button = el(id);
      if (!button) continue;
      if (Tab) Tab.getOrCreateInstance(button).show();
      else button.click();
    }
  }

  // ---- start-up ----

  function copyStoredState(stored) {
    const s = state();
    const has = (key) => Object.prototype.hasOwnProperty.call(stored, key);
    s.audioInputEnabled = stored.audioInputEnabled === true;
    s.audioInputDeviceId = asText(stored.audioInputDeviceId);
    s.audioInputDeviceLabel = asText(stored.audioInputDeviceLabel);
    s.audioInputDeviceGroupId = asText(stored.audioInputDeviceGroupId);
    const sensitivity = Number(stored.audioInputSensitivity);
    s.audioInputSensitivity = Number.isFinite(sensitivity) && sensitivity !== 0 ? sensitivity : 100;
    if (!has('audioReadScriptureEnabled') && !has('audioVoiceSearchEnabled')) {
      s.audioReadScriptureEnabled = stored.audioReadSearchEnabled === true;
      s.audioVoiceSearchEnabled = stored.audioReadSearchEnabled === true;
    } else {
      s.audioReadScriptureEnabled = stored.audioReadScriptureEnabled === true;
      s.audioVoiceSearchEnabled = stored.audioVoiceSearchEnabled === true;
    }
    s.audioReadSearchEnabled = s.audioReadScriptureEnabled || s.audioVoiceSearchEnabled;
    s.audioShowRecognitionPanel = stored.audioShowRecognitionPanel === true;
    s.aiFollowReading = stored.aiFollowReading === true;
    s.aiConversational = stored.aiConversational === true;
    s.sttProvider = window.SttProvider ? window.SttProvider.normalizeSttProvider(stored.sttProvider) : asText(stored.sttProvider);
    if (has('sttModel')) s.sttModel = stored.sttModel;
    if (has('localSttPort')) s.localSttPort = stored.localSttPort;
    s.aiTranscriptionStrictness = has('aiTranscriptionStrictness') ? stored.aiTranscriptionStrictness : 50;
  }

  function usesLocalEngine() {
    return !!window.SttProvider && window.SttProvider.usesLocalSttEngine(state().sttProvider);
  }

  // Awaited, so start-up's own last words ("Ready") come after the panel's.
  async function syncMonitor() {
    if (usesLocalEngine()) await callOptional('SttLocalMonitor', 'sync');
  }

  function bindOnce() {
    if (bound) return;
    bound = true;
    const toggle = el('home-audio-input-toggle');
    if (toggle) toggle.addEventListener('change', () => setAudioInputEnabled(toggle.checked));
    const ai = el('home-ai-toggle');
    if (ai) {
      ai.addEventListener('click', () => setAiActivitiesEnabled(!activitiesOn()));
      if (typeof ResizeObserver === 'function') {
        const watch = new ResizeObserver(() => syncAiActivityButton());
        watch.observe(ai);
        if (ai.parentElement) watch.observe(ai.parentElement);
      }
    }
    const settings = el('home-ai-settings-btn');
    if (settings) settings.addEventListener('click', openAiSettings);
    for (const select of selectors()) {
      select.addEventListener('change', (event) => onSelectChange(event).catch((err) => console.error('Choosing the input failed:', err)));
    }
    const media = navigator.mediaDevices;
    if (media && typeof media.addEventListener === 'function') {
      media.addEventListener('devicechange', () => {
        clearTimeout(deviceChangeTimer);
        deviceChangeTimer = setTimeout(onDevicesChanged, DEVICE_CHANGE_DELAY_MS);
      });
    }
  }

  async function onDevicesChanged() {
    try {
      await refreshDevices();
      syncAudioInputSelect();
      if (state().audioInputEnabled === true) await applyAudioInput();
    } catch (err) {
      console.error('Audio device enumeration failed:', err);
    }
  }

  async function initAudio(stored, options) {
    copyStoredState(stored && typeof stored === 'object' ? stored : {});
    bindOnce();
    syncAiActivityButton();
    try {
      await refreshDevices();
    } catch (err) {
      console.error('Audio device enumeration failed:', err);
    }
    if (options && options.bootstrap === true) return;
    await applyAudioInput();
    await syncMonitor();
  }

  async function finishAudioStartup() {
    await applyAudioInput();
    await syncMonitor();
  }

  window.AudioInput = {
    initAudio,
    finishAudioStartup,
    refreshDevices,
    applyAudioInput,
    setAudioInputEnabled,
    setAiActivitiesEnabled,
    setSelectedAudioInputDevice,
    syncAiActivityButton,
    syncAudioInputSelect,
    syncAudioInputSelectsState,
    labelFromOption,
    formatAudioInputError,
    updateAiStatus,
    setMeter,
    applyVoiceSearch() {},
  };
})();
