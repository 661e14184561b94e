// js/stt-models (window.SttModels): the speech model panel of Settings →
// AI System — the "Using now" picker, the model list with sizes, states and
// download progress, choosing a model, and the one automatic download of
// the default model that start-up arms.
(function () {
  'use strict';

  const DEFAULT_MODEL = 'small.en';
  const CATALOGUE = [
    {
      id: 'small.en',
      label: 'Whisper Small (English)',
      sizeBytes: 487614201,
      description: 'Best for live use: keeps up with speech on most computers.',
    },
    {
      id: 'medium.en-q5_0',
      label: 'Whisper Medium (English)',
      sizeBytes: 539225533,
      description: 'More accurate on clear recordings, but slower to respond live.',
    },
  ];
  const ACTIVE_STATUSES = ['downloading', 'starting', 'extracting'];

  let modelsCache = [];
  let activeDownloadId = null;
  let cancelRequested = false;
  let subscribed = false;
  let bound = false;
  // True while the automatic download may still run once.
  let autoDownloadArmed = false;
  let lastCatalogKey = '';

  function el(id) {
    return document.getElementById(id);
  }

  function summary() {
    return window.AiModelsSummary;
  }

  function call(objectName, fnName, ...args) {
    return summary().callMember(objectName, fnName, ...args);
  }

  function status(text) {
    if (typeof window.setStatus === 'function') window.setStatus(text);
  }

  function hint(text) {
    const node = el('stt-active-model-hint');
    if (node) node.textContent = text;
  }

  function chosenId() {
    return (window.AppState && window.AppState.sttModel) || DEFAULT_MODEL;
  }

  // The speech engine monitor checks the engine again; a page without it
  // asks the settings' own check.
  function recheckSpeech(options) {
    const monitor = window.SttLocalMonitor;
    if (monitor && typeof monitor.sync === 'function') return call('SttLocalMonitor', 'sync', options);
    return Promise.resolve(call('Settings', 'refreshSttHealthStatus')).catch((e) => console.error('Speech check failed:', e));
  }

  function installed(entry) {
    return summary().isInstalled(entry);
  }

  function catalogueKey() {
    return 'whisper:' + CATALOGUE.map((m) => m.id).join(',');
  }

  function catalogueEntries() {
    return summary().mergeModels(CATALOGUE, [], [], { chosenId: chosenId() });
  }

  function findEntry(id) {
    return modelsCache.find((m) => m.id === id) || null;
  }

  function labelOf(id) {
    const entry = findEntry(id) || CATALOGUE.find((m) => m.id === id);
    return (entry && entry.label) || id;
  }

  // ------------------------------------------------------------ painting

  function paintPicker() {
    const select = el('stt-active-model');
    if (!select) return;
    const chosen = chosenId();
    const onDisk = modelsCache.filter(installed);
    select.textContent = '';
    if (!onDisk.length) {
      const option = document.createElement('option');
      option.value = chosen;
      option.textContent = labelOf(chosen) + ' (not downloaded)';
      option.disabled = true;
      option.selected = true;
      select.appendChild(option);
      select.disabled = true;
      hint('Download Whisper Small or Medium below to enable local speech-to-text.');
      return;
    }
    select.disabled = false;
    const selected = onDisk.find((m) => m.id === chosen) || onDisk[0];
    for (const entry of onDisk) {
      const option = document.createElement('option');
      option.value = entry.id;
      option.textContent = (entry.label || entry.id) + (entry.active ? ' — active' : ' — downloaded');
      option.selected = entry === selected;
      select.appendChild(option);
    }
    hint((selected.label || selected.id) + ' is downloaded and ready for transcription.');
  }

  function paintList() {
    summary().renderModelList(el('stt-models-list'), modelsCache, {
      key: lastCatalogKey,
      ownDownloadId: activeDownloadId,
      speech: true,
      cancellable: true,
    });
  }

  function paint() {
    paintPicker();
    paintList();
    call('AiModelsSummary', 'refresh');
  }

  function renderImmediate() {
    lastCatalogKey = catalogueKey();
    if (!modelsCache.length) modelsCache = catalogueEntries();
    paint();
  }

  // ------------------------------------------------------------ progress

  function onProgress(payload) {
    if (!payload || typeof payload !== 'object') return;
    const id = payload.modelId || payload.model;
    const st = String(payload.status || '').toLowerCase();
    const percent = Math.max(0, Math.min(100, Math.round(Number(payload.percent) || 0)));
    const entry = findEntry(id);
    if (entry) {
      if (st === 'complete' || st === 'done') {
        Object.assign(entry, { installed: true, downloadPercent: 100, downloading: false });
        paintPicker();
      } else if (ACTIVE_STATUSES.includes(st)) {
        Object.assign(entry, { downloading: true, downloadPercent: percent });
      } else {
        Object.assign(entry, { downloading: false, downloadPercent: percent });
      }
    }
    paintList();
    call('AiModelsSummary', 'refresh');
    call('AiModelsSummary', 'setDownloadBanner', { kind: 'stt', modelId: id, status: st, percent });
    call('SttLocalMonitor', 'setDownloadProgress', payload);
    if (st === 'complete' || st === 'done' || st === 'error') call('AiSystemLayout', 'refresh');
  }

  function subscribe() {
    if (subscribed) return;
    const api = window.api;
    if (!api || typeof api.onSttModelDownloadProgress !== 'function') return;
    subscribed = true;
    api.onSttModelDownloadProgress(onProgress);
  }

  // ------------------------------------------------------------- actions

  async function refresh() {
    renderImmediate();
    subscribe();
    let reply;
    try {
      reply = await window.api.listSttModels();
    } catch (error) {
      reply = { ok: false, error: (error && error.message) || 'Could not load STT models.', models: CATALOGUE };
    }
    if (!reply || typeof reply !== 'object') reply = { ok: false, error: 'Could not load STT models.', models: CATALOGUE };
    if (typeof reply.activeModel === 'string' && reply.activeModel && window.AppState) window.AppState.sttModel = reply.activeModel;
    modelsCache = summary().mergeModels(CATALOGUE, reply.models, modelsCache, { downloadingId: activeDownloadId, chosenId: chosenId() });
    paint();
    if (reply.ok === false) {
      const message = reply.error || 'Could not load STT models.';
      hint(message);
      status(message);
    }
    runAutomaticDownload();
    return reply;
  }

  function runAutomaticDownload() {
    if (!autoDownloadArmed || activeDownloadId) return;
    if (chosenId() !== DEFAULT_MODEL) return;
    const entry = findEntry(DEFAULT_MODEL);
    if (!entry) return;
    autoDownloadArmed = false;
    if (installed(entry)) {
      if (!entry.active) activateModel(DEFAULT_MODEL, { skipRefresh: true });
      return;
    }
    startModelDownload(DEFAULT_MODEL, { automatic: true });
  }

  async function startModelDownload(id, options) {
    const automatic = !!(options && options.automatic);
    if (!id || activeDownloadId) return;
    activeDownloadId = id;
    const local = { modelId: id, model: id, status: 'starting', percent: 0 };
    const entry = findEntry(id);
    if (entry) Object.assign(entry, { downloading: true, downloadPercent: 0 });
    onProgress(local);
    try {
      await window.api.downloadSttModel({ modelId: id });
      activeDownloadId = null;
      await refresh();
      if (automatic || id === chosenId()) await activateModel(id, { skipRefresh: true });
      recheckSpeech({ force: true });
    } catch (error) {
      const failed = findEntry(id);
      if (failed) Object.assign(failed, { downloading: false, downloadPercent: 0 });
      activeDownloadId = null;
      paint();
      const message = (error && error.message) || 'Model download failed.';
      hint(message);
      status(message);
      // A download the operator asked for tells them why it failed in a
      // message of the page's own (never the browser's).
      if (!automatic && !cancelRequested && typeof window.appAlert === 'function') {
        window.appAlert(labelOf(id) + ' could not be downloaded. Check the internet connection and try again.\n\n' + message);
      }
    } finally {
      activeDownloadId = null;
      cancelRequested = false;
      call('AiModelsSummary', 'setDownloadBanner', null);
    }
  }

  // The running download ends with its "cancelled" result, which the
  // download call's rejection then reports; no dialog for a cancel asked for.
  function cancelModelDownload() {
    if (!activeDownloadId) return;
    cancelRequested = true;
    window.api.cancelSttModelDownload().catch((error) => console.error('Cancelling the download failed:', error));
  }

  async function activateModel(id, options) {
    const skipRefresh = !!(options && options.skipRefresh);
    const entry = findEntry(id);
    if (!installed(entry)) {
      const message = 'Download ' + labelOf(id) + ' before using it.';
      status(message);
      hint(message);
      paintPicker();
      return;
    }
    const state = window.AppState;
    if (state) state.sttModel = id;
    try {
      await window.api.setSttModel({ modelId: id });
      if (typeof window.saveAppState === 'function') {
        window.saveAppState().catch((error) => console.error('Saving the speech model failed:', error));
      }
    } catch (error) {
      const message = (error && error.message) || 'Could not switch local STT model.';
      status(message);
      hint(message);
      return;
    }
    if (skipRefresh) {
      for (const m of modelsCache) m.active = m.id === id && installed(m);
      paint();
    } else {
      await refresh();
    }
    const voicePending = !!(state && (state.audioReadScriptureEnabled || state.audioVoiceSearchEnabled));
    recheckSpeech({ force: true, voicePending });
  }

  // One line for the readiness panel once the engine is ready.
  function buildReadySummary(reply, models) {
    const list = Array.isArray(models) ? models : modelsCache;
    const onDisk = list.filter(installed);
    if (!onDisk.length) return (reply && reply.message) || 'Local Whisper is ready.';
    const wanted = (reply && reply.model) || chosenId() || DEFAULT_MODEL;
    const active = onDisk.find((m) => m.id === wanted) || onDisk.find((m) => m.active) || onDisk[0];
    const name = (m) => m.label || m.id;
    const others = onDisk.filter((m) => m !== active).map(name);
    if (!others.length) return name(active) + ' is downloaded and ready.';
    return name(active) + ' is active. Also downloaded: ' + others.join(', ') + '.';
  }

  function bind() {
    if (bound) return;
    bound = true;
    const select = el('stt-active-model');
    if (select) {
      select.addEventListener('change', () => {
        if (select.value && select.value !== chosenId()) activateModel(select.value);
      });
    }
    const list = el('stt-models-list');
    if (list) {
      list.addEventListener('click', (event) => {
        const button = event.target && event.target.closest ? event.target.closest('[data-model-action]') : null;
        if (!button || button.disabled) return;
        const id = button.getAttribute('data-model-id');
        const action = button.getAttribute('data-model-action');
        if (action === 'download') startModelDownload(id, { automatic: false });
        else if (action === 'cancel') cancelModelDownload();
        else activateModel(id);
      });
    }
  }

  function sync() {
    autoDownloadArmed = true;
    bind();
    return refresh();
  }

  function reset() {
    activeDownloadId = null;
    autoDownloadArmed = true;
    for (const m of modelsCache) if (!installed(m)) m.downloading = false;
    call('AiModelsSummary', 'syncSectionVisibility');
    paint();
  }

  function boot() {
    autoDownloadArmed = true;
    bind();
    renderImmediate();
    refresh().catch((error) => console.error('Speech models failed:', error));
  }

  bind();
  window.addEventListener('app-settings-ready', boot, { once: true });

  window.SttModels = {
    renderImmediate,
    refresh,
    sync,
    reset,
    activateModel,
    startModelDownload,
    buildReadySummary,
    getModels: () => modelsCache.map((m) => Object.assign({}, m)),
  };
})();
