// js/llm-models-ui (window.LlmModelsUi): the AI assistant model panel of
// Settings → AI System — the model row with its size, state and download
// progress, the download (real clicks only) and choosing the model.
(function () {
  'use strict';

  const CATALOGUE = [
    {
      id: 'qwen2.5-7b-instruct',
      label: 'Qwen 2.5 7B Instruct',
      sizeBytes: 4683073632,
      description: 'Optional. Writes session notes on this computer, checked against what was said (4.7 GB).',
    },
  ];
  const ACTIVE_STATUSES = ['downloading', 'starting'];

  let modelsCache = [];
  let activeDownloadId = null;
  let subscribed = false;
  let bound = false;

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

  function chosenId() {
    return (window.AppState && window.AppState.llmModel) || CATALOGUE[0].id;
  }

  function findEntry(id) {
    return modelsCache.find((m) => m.id === id) || null;
  }

  function paintPicker() {
    const select = el('llm-active-model');
    if (!select) return;
    select.textContent = '';
    for (const entry of modelsCache) {
      const option = document.createElement('option');
      option.value = entry.id;
      option.textContent = (entry.label || entry.id) + (summary().isInstalled(entry) ? '' : ' (not downloaded)');
      option.selected = entry.id === chosenId();
      select.appendChild(option);
    }
  }

  function paint() {
    paintPicker();
    summary().renderModelList(el('llm-models-list'), modelsCache, { key: 'llm', ownDownloadId: activeDownloadId });
    call('AiModelsSummary', 'refresh');
  }

  function onProgress(payload) {
    if (!payload || typeof payload !== 'object') return;
    const id = payload.modelId || payload.model;
    const st = String(payload.status || '').toLowerCase();
    const percent = Math.max(0, Math.min(100, Math.round(Number(payload.percent) || 0)));
    const entry = findEntry(id);
    if (entry) {
      if (st === 'complete') {
        Object.assign(entry, { installed: true, downloadPercent: 100, downloading: false });
        if (id === chosenId()) entry.active = true;
      } else if (ACTIVE_STATUSES.includes(st)) {
        Object.assign(entry, { downloading: true, downloadPercent: percent });
      } else {
        Object.assign(entry, { downloading: false, downloadPercent: percent });
      }
    }
    if (st === 'complete' && activeDownloadId === id) activeDownloadId = null;
    paint();
    call('AiModelsSummary', 'setDownloadBanner', { kind: 'llm', modelId: id, status: st, percent });
    if (st !== 'downloading') call('AiSystemLayout', 'refresh');
  }

  function subscribe() {
    if (subscribed) return;
    const api = window.api;
    if (!api || typeof api.onLlmModelDownloadProgress !== 'function') return;
    subscribed = true;
    api.onLlmModelDownloadProgress(onProgress);
  }

  async function refreshModels() {
    subscribe();
    if (!modelsCache.length) modelsCache = summary().mergeModels(CATALOGUE, [], [], { chosenId: chosenId() });
    let reply;
    try {
      reply = await window.api.listLlmModels();
    } catch (error) {
      modelsCache = summary().mergeModels(CATALOGUE, [], modelsCache, { downloadingId: activeDownloadId, chosenId: chosenId() });
      paint();
      const hint = el('llm-active-model-hint');
      if (hint) hint.textContent = (error && error.message) || 'Could not load AI models.';
      return { ok: false, error: error && error.message };
    }
    const r = reply && typeof reply === 'object' ? reply : {};
    if (typeof r.activeModel === 'string' && r.activeModel && window.AppState) window.AppState.llmModel = r.activeModel;
    modelsCache = summary().mergeModels(CATALOGUE, r.models, modelsCache, { downloadingId: activeDownloadId, chosenId: chosenId() });
    paint();
    return r;
  }

  function healthCheck() {
    return Promise.resolve(call('Settings', 'refreshLlmHealthStatus')).catch((error) => console.error('AI check failed:', error));
  }

  async function startDownload(id) {
    if (!id || activeDownloadId) return;
    activeDownloadId = id;
    onProgress({ modelId: id, model: id, status: 'starting', percent: 0 });
    try {
      await window.api.downloadLlmModel({ modelId: id });
      activeDownloadId = null;
      await refreshModels();
      await healthCheck();
    } catch (error) {
      const failed = findEntry(id);
      if (failed) Object.assign(failed, { downloading: false, downloadPercent: 0 });
      activeDownloadId = null;
      paint();
      status((error && error.message) || 'Model download failed.');
    } finally {
      activeDownloadId = null;
      call('AiModelsSummary', 'setDownloadBanner', null);
      call('AiModelsSummary', 'refresh');
    }
  }

  async function useModel(id) {
    if (!id) return;
    try {
      const reply = await window.api.setLlmModel({ modelId: id });
      if (window.AppState) window.AppState.llmModel = (reply && reply.llmModel) || id;
      if (typeof window.saveAppState === 'function') {
        window.saveAppState().catch((error) => console.error('Saving the AI model failed:', error));
      }
    } catch (error) {
      status((error && error.message) || 'Could not switch the AI model.');
      return;
    }
    await refreshModels();
    await healthCheck();
  }

  function bind() {
    if (bound) return;
    bound = true;
    const list = el('llm-models-list');
    if (list) {
      list.addEventListener('click', (event) => {
        const button = event.target && event.target.closest ? event.target.closest('[data-model-action]') : null;
        if (!button || button.disabled) return;
        const id = button.getAttribute('data-model-id');
        if (button.getAttribute('data-model-action') === 'download') {
          // A download of 4.7 GB starts only from the operator's own click.
          if (!event.isTrusted) return;
          startDownload(id);
        } else useModel(id);
      });
    }
    const select = el('llm-active-model');
    if (select) select.addEventListener('change', () => useModel(select.value));
  }

  function sync() {
    bind();
    return refreshModels();
  }

  bind();
  window.addEventListener('app-settings-ready', () => {
    sync().catch((error) => console.error('AI models failed:', error));
  }, { once: true });

  window.LlmModelsUi = {
    refreshModels,
    sync,
    getModels: () => modelsCache.map((m) => Object.assign({}, m)),
  };
})();
