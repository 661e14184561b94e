// js/ai-assistant-button (window.AiAssistantDownload): "Get AI assistant"
// at the right end of the window header. Two real clicks within 8 s start
// the one-time download of the AI model; the button then shows its
// progress and a cancel, and hides itself once the model is on disk.
(function () {
  'use strict';

  const CONFIRM_MS = 8000;
  const READY_HIDE_MS = 6000;
  const IDLE_TIP = 'Download the AI assistant once. It then runs on this computer, without internet.';

  const api = window.api;
  if (!api || typeof api.listLlmModels !== 'function') return;

  let model = null;
  let state = 'idle';
  // Counts state changes made by progress events, so a failed call does not
  // paint over what an event already showed.
  let eventChanges = 0;
  let confirmTimer = null;
  let hideTimer = null;
  let block = null;

  function gb(bytes) {
    const summary = window.AiModelsSummary;
    if (summary && typeof summary.formatGigabytes === 'function') return summary.formatGigabytes(bytes);
    return (Number(bytes || 0) / 1e9).toFixed(1) + ' GB';
  }

  function size() {
    return model && Number(model.sizeBytes) > 0 ? Number(model.sizeBytes) : 0;
  }

  function installed() {
    return !!model && (model.installed === true || Number(model.sizeOnDisk) > 0);
  }

  function busy() {
    return state === 'downloading';
  }

  function part(selector) {
    return block ? block.querySelector(selector) : null;
  }

  function build() {
    const header = document.querySelector('.app-header');
    if (!header || document.getElementById('ai-get-btn')) return;
    block = document.createElement('div');
    block.className = 'ai-get-block d-none';
    block.id = 'ai-get-block';
    const button = document.createElement('button');
    button.type = 'button';
    button.id = 'ai-get-btn';
    button.className = 'ai-get-btn';
    for (const cls of ['ai-get-fill', 'ai-get-label', 'ai-get-size']) {
      const span = document.createElement('span');
      span.className = cls;
      button.appendChild(span);
    }
    const cancel = document.createElement('button');
    cancel.type = 'button';
    cancel.id = 'ai-get-cancel';
    cancel.className = 'ai-get-cancel d-none';
    cancel.textContent = '×';
    cancel.title = 'Cancel download';
    cancel.setAttribute('aria-label', 'Cancel download');
    block.appendChild(button);
    block.appendChild(cancel);
    header.appendChild(block);
    button.addEventListener('click', onClick);
    cancel.addEventListener('click', () => {
      api.cancelLlmModelDownload().catch((error) => console.error('Cancelling the download failed:', error));
    });
  }

  function paint(next, { label, sizeText, tip, percent = 0 } = {}) {
    state = next;
    if (!block) return;
    const button = part('#ai-get-btn');
    button.setAttribute('data-state', next);
    part('.ai-get-label').textContent = label;
    part('.ai-get-size').textContent = sizeText || '';
    part('.ai-get-fill').style.width = (next === 'downloading' ? Math.max(0, Math.min(100, percent)) : 0) + '%';
    button.title = tip || '';
    button.setAttribute('aria-label', label + (sizeText ? ', ' + sizeText : ''));
    part('#ai-get-cancel').classList.toggle('d-none', next !== 'downloading');
  }

  function clearTimers() {
    clearTimeout(confirmTimer);
    confirmTimer = null;
  }

  function showIdle() {
    clearTimers();
    paint('idle', { label: 'Get AI assistant', sizeText: gb(size()), tip: IDLE_TIP });
  }

  function showStarting() {
    clearTimers();
    paint('downloading', { label: 'Starting download…', sizeText: gb(size()), tip: IDLE_TIP });
  }

  function showError(message) {
    clearTimers();
    paint('error', { label: 'Download failed. Try again', sizeText: gb(size()), tip: message || 'The download did not finish.' });
  }

  function syncVisibility() {
    if (!block) return;
    const hidden = !model || (installed() && state !== 'downloading' && state !== 'ready');
    block.classList.toggle('d-none', hidden);
  }

  async function readModel() {
    try {
      const reply = await api.listLlmModels();
      const models = reply && Array.isArray(reply.models) ? reply.models : [];
      model = models.find((m) => m && m.id === reply.defaultModel) || models[0] || null;
    } catch (error) {
      console.error('Reading the AI model failed:', error);
    }
    if (state === 'idle') showIdle();
    syncVisibility();
  }

  function onClick(event) {
    if (!event || !event.isTrusted) return;
    if (busy() || state === 'ready' || !model || installed()) return;
    if (state === 'confirm') {
      start(event);
      return;
    }
    clearTimers();
    paint('confirm', { label: 'Start ' + gb(size()) + ' download?', sizeText: 'Click again', tip: IDLE_TIP });
    confirmTimer = setTimeout(showIdle, CONFIRM_MS);
  }

  async function start(event) {
    if (!event || !event.isTrusted) return;
    if (busy() || !model || installed()) return;
    const changesBefore = eventChanges;
    showStarting();
    syncVisibility();
    try {
      await api.downloadLlmModel({ modelId: model.id });
    } catch (error) {
      const message = (error && error.message) || '';
      if (/already downloading/i.test(message)) return;
      if (eventChanges === changesBefore) showError(message);
      if (state === 'error') {
        if (block) part('#ai-get-btn').title = message || 'The download did not finish.';
        if (message && typeof window.setStatus === 'function') window.setStatus(message);
      }
    }
    await readModel();
  }

  function onProgress(payload) {
    if (!payload || typeof payload !== 'object') return;
    if (model && payload.modelId && payload.modelId !== model.id) return;
    const st = String(payload.status || '').toLowerCase();
    eventChanges += 1;
    if (st === 'starting' || st === 'downloading') {
      clearTimers();
      clearTimeout(hideTimer);
      const percent = Math.max(0, Math.min(100, Math.round(Number(payload.percent) || 0)));
      if (st === 'starting') showStarting();
      else {
        const total = Number(payload.total);
        const sizeText = total > 0 ? gb(payload.received) + ' of ' + gb(total) : gb(size());
        paint('downloading', { label: 'Downloading AI assistant ' + percent + '%', sizeText, tip: IDLE_TIP, percent });
      }
    } else if (st === 'complete') {
      clearTimers();
      if (model) model.installed = true;
      paint('ready', { label: 'AI assistant ready', sizeText: '', tip: '' });
      clearTimeout(hideTimer);
      hideTimer = setTimeout(() => {
        if (block && state === 'ready') {
          block.classList.add('d-none');
          state = 'idle';
        }
      }, READY_HIDE_MS);
      const ui = window.LlmModelsUi;
      if (ui && typeof ui.refreshModels === 'function') ui.refreshModels().catch((e) => console.error(e));
      const settings = window.Settings;
      if (settings && typeof settings.refreshLlmHealthStatus === 'function') {
        Promise.resolve(settings.refreshLlmHealthStatus()).catch((e) => console.error(e));
      }
    } else if (st === 'cancelled') {
      showIdle();
    } else if (st === 'error') {
      showError(payload.error);
    }
    syncVisibility();
  }

  build();
  showIdle();
  if (typeof api.onLlmModelDownloadProgress === 'function') api.onLlmModelDownloadProgress(onProgress);
  readModel();

  window.AiAssistantDownload = { start, size };
})();
