// js/ai-models-summary (window.AiModelsSummary): what the speech and AI
// model panels share, and what sums them up: size texts, the merge of a
// native model list with a page catalogue, the model rows, the download
// banner, the per-kind engine progress with its estimate timer, and the two
// engine chips of the taskbar.
(function () {
  'use strict';

  const KINDS = ['stt', 'llm'];
  const ESTIMATE_TICK_MS = 500;
  const ESTIMATE_CAP = 92;
  // How long loading a model into memory usually takes; the bar creeps
  // towards ESTIMATE_CAP over this time and jumps to 100 on "ready".
  const ESTIMATE_DURATION_MS = { stt: 90000, llm: 25000 };
  const CHIPS = {
    stt: {
      id: 'ai-taskbar-stt-chip',
      glyph: 'Mic',
      heading: 'Speech',
      abbr: 'STT',
      badge: 'Local Whisper',
      title: 'Speech-to-text (STT)',
      catalogueLabel: 'Whisper Small (English)',
    },
    llm: {
      id: 'ai-taskbar-llm-chip',
      glyph: 'AI',
      heading: 'Understanding',
      abbr: 'LLM',
      badge: 'Local',
      title: 'AI understanding (LLM)',
      catalogueLabel: 'Qwen 2.5 7B Instruct',
    },
  };

  function el(id) {
    return document.getElementById(id);
  }

  // Calls window[objectName][fnName](...args) when the page has it; a throw
  // is written to the console. What the model scripts use to reach the
  // other regions of the page.
  function callMember(objectName, fnName, ...args) {
    const obj = window[objectName];
    if (!obj || typeof obj[fnName] !== 'function') return undefined;
    try {
      return obj[fnName](...args);
    } catch (error) {
      console.error(objectName + '.' + fnName + ' failed:', error);
      return undefined;
    }
  }

  function member(objectName, fnName) {
    const obj = window[objectName];
    return obj && typeof obj[fnName] === 'function' ? obj[fnName].bind(obj) : null;
  }

  function number(value) {
    const n = Number(value);
    return Number.isFinite(n) ? n : 0;
  }

  function clampPercent(value) {
    return Math.max(0, Math.min(100, Math.round(number(value))));
  }

  // ~488 MB for a model row: decimal units, the same as the download
  // buttons' 4.7 GB, so one model never shows two sizes.
  function formatSize(bytes) {
    const n = Number(bytes);
    if (!Number.isFinite(n) || n <= 0) return '—';
    if (n < 1e6) return '~' + Math.round(n / 1e3) + ' KB';
    if (n < 1e9) return '~' + Math.round(n / 1e6) + ' MB';
    return '~' + (n / 1e9).toFixed(1) + ' GB';
  }

  // 4.7 GB on the download buttons (decimal gigabytes, as a download shows).
  function formatGigabytes(bytes) {
    return (number(bytes) / 1e9).toFixed(1) + ' GB';
  }

  function isInstalled(entry) {
    return !!entry && (entry.installed === true || number(entry.sizeOnDisk) > 0);
  }

  // One entry per catalogue row, in catalogue order; native entries of
  // other ids are dropped. `previous` is the panel's cache before this list.
  function mergeModels(catalogue, nativeList, previous, options) {
    const opts = options || {};
    const byId = (list) => {
      const map = new Map();
      for (const entry of Array.isArray(list) ? list : []) {
        if (entry && typeof entry === 'object' && typeof entry.id === 'string') map.set(entry.id, entry);
      }
      return map;
    };
    const natives = byId(nativeList);
    const previousById = byId(previous);
    return catalogue.map((row) => {
      const native = natives.get(row.id);
      const prev = previousById.get(row.id) || {};
      const entry = Object.assign({}, row, native || {});
      entry.id = row.id;
      entry.sizeOnDisk = Math.max(number(native && native.sizeOnDisk), number(prev.sizeOnDisk));
      entry.installed = !!(native && native.installed === true) || entry.sizeOnDisk > 0 || prev.installed === true;
      const own = opts.downloadingId === row.id;
      entry.downloading = own || !!(native && native.downloading === true) || (prev.downloading === true && !entry.installed);
      const nativePercent = native && Number.isFinite(Number(native.downloadPercent)) ? Number(native.downloadPercent) : null;
      const prevPercent = Number.isFinite(Number(prev.downloadPercent)) ? Number(prev.downloadPercent) : null;
      let percent;
      if (own) percent = Math.max(number(prevPercent), number(nativePercent));
      else if (nativePercent !== null) percent = nativePercent;
      else if (prevPercent !== null) percent = prevPercent;
      else percent = 0;
      entry.downloadPercent = clampPercent(percent);
      entry.sizeLabel = formatSize(row.sizeBytes);
      entry.sizeOnDiskLabel = entry.sizeOnDisk > 0 ? formatSize(entry.sizeOnDisk) : '';
      const nativeActive = native && typeof native.active === 'boolean' ? native.active : null;
      entry.active = entry.installed && (nativeActive !== null ? nativeActive : row.id === opts.chosenId);
      return entry;
    });
  }

  // ---------------------------------------------------------------- rows

  function rowState(entry, ownDownload) {
    if (ownDownload || entry.downloading) return 'downloading';
    if (entry.active) return 'active';
    if (isInstalled(entry)) return 'downloaded';
    return 'available';
  }

  // options: { ownDownloadId, speech, cancellable } — in the speech panel a
  // download this panel did not start has no figure to show; a cancellable
  // list offers "Cancel download" on its own running download.
  function rowTexts(entry, options) {
    const own = options.ownDownloadId === entry.id;
    const state = rowState(entry, own);
    const percent = clampPercent(entry.downloadPercent);
    const installed = isInstalled(entry);
    let pill;
    if (state === 'downloading') {
      pill = percent > 0 && !(options.speech && !own) ? 'Downloading ' + percent + '%' : 'Downloading…';
    } else pill = { active: 'Active', downloaded: 'Downloaded', available: 'Available' }[state];
    let action;
    if (state === 'downloading') action = options.cancellable && own ? 'cancel' : 'wait';
    else if (installed && entry.active) action = 'using';
    else if (installed) action = 'use';
    else action = 'download';
    const size = installed && entry.sizeOnDiskLabel ? entry.sizeOnDiskLabel + ' on disk' : entry.sizeLabel || formatSize(entry.sizeBytes);
    return { state, pill, action, size, percent };
  }

  function make(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function buildRow(entry) {
    const row = make('article', 'ai-model-item');
    row.setAttribute('data-model-id', entry.id);
    const head = make('div', 'ai-model-head');
    head.appendChild(make('span', 'ai-model-mark'));
    head.appendChild(make('h5', 'ai-model-title', entry.label || entry.id));
    head.appendChild(make('span', 'badge ai-model-size'));
    head.appendChild(make('span', 'badge ai-model-pill'));
    row.appendChild(head);
    row.appendChild(make('p', 'ai-model-desc', entry.description || ''));
    row.appendChild(make('div', 'ai-model-action'));
    const progress = make('div', 'ai-model-progress d-none');
    const track = make('div', 'progress');
    const bar = make('div', 'progress-bar progress-bar-striped progress-bar-animated');
    bar.setAttribute('role', 'progressbar');
    bar.setAttribute('aria-label', 'Download progress');
    track.appendChild(bar);
    progress.appendChild(track);
    const line = make('div', 'ai-model-progress-text');
    line.appendChild(make('span', 'ai-model-progress-label'));
    line.appendChild(make('span', 'ai-model-progress-percent'));
    progress.appendChild(line);
    row.appendChild(progress);
    return row;
  }

  function paintAction(holder, action, entry) {
    if (holder.getAttribute('data-action') === action) return;
    holder.setAttribute('data-action', action);
    holder.textContent = '';
    if (action === 'wait') {
      const b = make('button', 'btn btn-sm btn-outline-secondary', 'Please wait');
      b.type = 'button';
      b.disabled = true;
      holder.appendChild(b);
    } else if (action === 'cancel') {
      // The page's own download of this model: it can be stopped.
      const b = make('button', 'btn btn-sm btn-outline-danger', 'Cancel download');
      b.type = 'button';
      b.setAttribute('data-model-action', 'cancel');
      b.setAttribute('data-model-id', entry.id);
      holder.appendChild(b);
    } else if (action === 'using') {
      holder.appendChild(make('span', 'badge text-bg-success ai-model-using', 'Using'));
    } else {
      const b = make('button', action === 'use' ? 'btn btn-sm btn-outline-primary' : 'btn btn-sm btn-primary', action === 'use' ? 'Use' : 'Download');
      b.type = 'button';
      b.setAttribute('data-model-action', action);
      b.setAttribute('data-model-id', entry.id);
      b.setAttribute('aria-label', (action === 'use' ? 'Use ' : 'Download ') + (entry.label || entry.id));
      holder.appendChild(b);
    }
  }

  function paintRow(row, entry, options) {
    const t = rowTexts(entry, options);
    for (const s of ['downloading', 'active', 'downloaded', 'available']) row.classList.toggle('is-' + s, s === t.state);
    row.setAttribute('data-state', t.state);
    row.querySelector('.ai-model-title').textContent = entry.label || entry.id;
    row.querySelector('.ai-model-size').textContent = t.size;
    row.querySelector('.ai-model-pill').textContent = t.pill;
    paintAction(row.querySelector('.ai-model-action'), t.action, entry);
    const progress = row.querySelector('.ai-model-progress');
    progress.classList.toggle('d-none', t.state !== 'downloading');
    const bar = progress.querySelector('.progress-bar');
    bar.style.width = t.percent + '%';
    bar.setAttribute('aria-valuenow', String(t.percent));
    progress.querySelector('.ai-model-progress-label').textContent = t.percent > 0 ? 'Downloading…' : 'Starting download…';
    progress.querySelector('.ai-model-progress-percent').textContent = t.percent + '%';
  }

  // Rebuilds the list when its rows (or `options.key`) changed, else
  // updates each row in place so focus and hover survive progress events.
  function renderModelList(list, models, options) {
    if (!list) return;
    const opts = options || {};
    const key = (opts.key || '') + '|' + models.map((m) => m.id).join(',');
    if (list.getAttribute('data-list-key') !== key) {
      list.textContent = '';
      for (const entry of models) list.appendChild(buildRow(entry));
      list.setAttribute('data-list-key', key);
    }
    for (const entry of models) {
      const row = Array.from(list.children).find((r) => r.getAttribute('data-model-id') === entry.id);
      if (row) paintRow(row, entry, opts);
    }
  }

  // ---------------------------------------------------- engine progress

  const engine = {};
  for (const kind of KINDS) engine[kind] = { phase: 'idle', percent: 0, label: '', startedAt: 0 };
  let estimateTimer = null;

  function now() {
    return Date.now();
  }

  function estimateFor(kind) {
    const record = engine[kind];
    const elapsed = Math.max(0, now() - record.startedAt);
    return Math.round(Math.min(ESTIMATE_CAP, (elapsed / ESTIMATE_DURATION_MS[kind]) * ESTIMATE_CAP));
  }

  function syncEstimateTimer() {
    const loading = KINDS.some((k) => engine[k].phase === 'loading');
    if (loading && !estimateTimer) {
      estimateTimer = setInterval(() => {
        for (const k of KINDS) if (engine[k].phase === 'loading') engine[k].percent = estimateFor(k);
        refreshTaskbar();
        syncEstimateTimer();
      }, ESTIMATE_TICK_MS);
    } else if (!loading && estimateTimer) {
      clearInterval(estimateTimer);
      estimateTimer = null;
    }
  }

  function setEngineProgress(kind, payload) {
    const record = engine[kind];
    if (!record) return;
    const p = payload && typeof payload === 'object' ? payload : {};
    const status = String(p.status || p.phase || '').toLowerCase();
    const phaseGiven = String(p.phase || '').toLowerCase();
    const label = p.label || p.modelId || p.model;
    if (label) record.label = String(label);
    const hasPercent = p.percent !== undefined && p.percent !== null && Number.isFinite(Number(p.percent));
    if (status === 'ready' || status === 'complete' || status === 'done') {
      Object.assign(record, { phase: 'ready', percent: 100, startedAt: 0 });
    } else if (status === 'idle') {
      Object.assign(record, { phase: 'idle', percent: 0, startedAt: 0 });
    } else if (status === 'error' || status === 'missing' || status === 'offline') {
      Object.assign(record, { phase: 'error', percent: 0, startedAt: 0 });
    } else if (['downloading', 'starting', 'extracting'].includes(status) || phaseGiven === 'downloading') {
      Object.assign(record, { phase: 'downloading', percent: clampPercent(p.percent), startedAt: 0 });
    } else if (status === 'loading' || status === 'waiting_for_model' || phaseGiven === 'loading') {
      if (record.phase !== 'loading') record.startedAt = now();
      record.phase = 'loading';
      record.percent = hasPercent ? clampPercent(p.percent) : estimateFor(kind);
    } else if (hasPercent) {
      record.percent = clampPercent(p.percent);
    }
    if (window.AppState) window.AppState.aiEngineProgress = getAllProgress();
    syncEstimateTimer();
    refreshTaskbar();
  }

  function getEngineProgress(kind) {
    return engine[kind] ? Object.assign({}, engine[kind]) : null;
  }

  function getAllProgress() {
    return { stt: getEngineProgress('stt'), llm: getEngineProgress('llm') };
  }

  // -------------------------------------------------------------- banner

  function modelsOf(kind) {
    const get = member(kind === 'stt' ? 'SttModels' : 'LlmModelsUi', 'getModels');
    const list = get ? get() : [];
    return Array.isArray(list) ? list : [];
  }

  function setDownloadBanner(payload) {
    const banner = el('ai-models-download-banner');
    const bar = el('ai-models-download-bar');
    const status = payload ? String(payload.status || '').toLowerCase() : '';
    const hide = () => {
      if (banner) banner.classList.add('d-none');
      if (bar) {
        bar.style.width = '0%';
        bar.classList.remove('progress-bar-striped', 'progress-bar-animated');
      }
    };
    if (!payload || status === 'complete') {
      hide();
      if (payload) setEngineProgress(payload.kind, { status: 'loading', label: payload.modelId });
      return;
    }
    if (status === 'cancelled' || status === 'error') {
      hide();
      setEngineProgress(payload.kind, { status, percent: payload.percent });
      return;
    }
    const kindName = payload.kind === 'stt' ? 'Speech' : 'AI';
    const entry = modelsOf(payload.kind).find((m) => m.id === payload.modelId);
    const label = (entry && entry.label) || payload.modelId || 'model';
    const percent = clampPercent(payload.percent);
    if (banner) banner.classList.remove('d-none');
    const title = el('ai-models-download-title');
    if (title) title.textContent = status === 'starting' ? 'Downloading ' + kindName + ' model…' : 'Downloading ' + label + '…';
    const detail = el('ai-models-download-detail');
    if (detail) detail.textContent = percent > 0 ? label + ' — ' + percent + '% complete' : 'Preparing download for ' + label + '…';
    if (bar) {
      bar.style.width = percent > 0 ? percent + '%' : '100%';
      bar.classList.toggle('progress-bar-striped', percent === 0);
      bar.classList.toggle('progress-bar-animated', percent === 0);
      bar.setAttribute('aria-valuenow', String(percent));
    }
    setEngineProgress(payload.kind, payload);
  }

  // --------------------------------------------------------------- chips

  function chosenId(kind) {
    const state = window.AppState || {};
    return kind === 'stt' ? state.sttModel : state.llmModel;
  }

  function summaryEntry(kind) {
    const models = modelsOf(kind);
    const chosen = chosenId(kind);
    return models.find((m) => m.id === chosen) || models.find((m) => m.active) || models.find(isInstalled) || null;
  }

  // { state, text, label } of one kind's chosen model.
  function modelSummary(kind) {
    const entry = summaryEntry(kind);
    if (!entry) return { state: 'not-downloaded', text: 'Not downloaded', label: CHIPS[kind].catalogueLabel || chosenId(kind) || '—' };
    const label = entry.label || entry.id;
    if (entry.downloading) {
      const percent = clampPercent(entry.downloadPercent);
      return { state: 'downloading', text: percent > 0 ? 'Downloading ' + percent + '%' : 'Downloading…', label };
    }
    if (entry.active) return { state: 'active', text: 'Active', label };
    if (isInstalled(entry)) return { state: 'downloaded', text: 'Downloaded', label };
    return { state: 'not-downloaded', text: 'Not downloaded', label };
  }

  function dotState(kind, summary, progress) {
    const state = window.AppState || {};
    if (progress.phase === 'downloading' || summary.state === 'downloading') return 'downloading';
    const onDisk = summary.state === 'active' || summary.state === 'downloaded';
    if (progress.phase === 'loading') return 'loading';
    if (kind === 'stt') {
      if (onDisk && state.localSttReady !== true) return 'loading';
      if (onDisk || progress.phase === 'ready') return state.localSttReady === true ? 'ready' : 'loading';
      return 'missing';
    }
    if (onDisk || progress.phase === 'ready') return state.localLlmReady === false ? 'loading' : 'ready';
    return 'missing';
  }

  function chipDetail(summary, progress) {
    if (progress.phase === 'downloading') return progress.percent > 0 ? 'Downloading ' + progress.percent + '%' : 'Downloading…';
    if (progress.phase === 'loading') return progress.percent > 0 ? 'Loading ' + progress.percent + '%' : 'Loading…';
    if (progress.phase === 'error') return 'Unavailable';
    return summary.text;
  }

  function openAiSettings() {
    const showTab = (id) => {
      const button = el(id);
      if (!button) return;
      const Tab = window.bootstrap && window.bootstrap.Tab;
      if (Tab) Tab.getOrCreateInstance(button).show();
      else button.click();
    };
    showTab('tab-settings-btn');
    requestAnimationFrame(() => {
      showTab('settings-ai-system-tab');
      const show = member('Settings', 'showAiSystemAdvanced');
      if (show) Promise.resolve(show()).catch((e) => console.error('Opening the engine view failed:', e));
    });
  }

  function buildChip(kind) {
    const c = CHIPS[kind];
    const chip = make('button', 'ai-taskbar-chip');
    chip.type = 'button';
    chip.id = c.id;
    chip.setAttribute('data-mode', 'local');
    chip.setAttribute('data-kind', kind);
    chip.appendChild(make('span', 'ai-engine-dot'));
    chip.appendChild(make('span', 'ai-taskbar-chip-glyph', c.glyph));
    const text = make('span', 'ai-taskbar-chip-text');
    text.appendChild(make('span', 'ai-taskbar-chip-heading', c.heading));
    text.appendChild(make('abbr', 'ai-taskbar-chip-abbr', c.abbr));
    chip.appendChild(text);
    chip.appendChild(make('span', 'badge ai-taskbar-chip-badge', c.badge));
    const strip = make('span', 'ai-taskbar-chip-progress d-none');
    const track = make('span', 'ai-engine-progress');
    track.appendChild(make('span', 'ai-engine-progress-bar'));
    strip.appendChild(track);
    strip.appendChild(make('span', 'ai-taskbar-chip-percent'));
    chip.appendChild(strip);
    chip.addEventListener('click', openAiSettings);
    return chip;
  }

  function refreshTaskbar() {
    const holder = el('app-taskbar-ai-status');
    if (!holder) return;
    for (const kind of KINDS) {
      const c = CHIPS[kind];
      let chip = el(c.id);
      if (!chip) {
        chip = buildChip(kind);
        holder.appendChild(chip);
      }
      const summary = modelSummary(kind);
      const progress = engine[kind];
      const dot = dotState(kind, summary, progress);
      chip.setAttribute('data-model-state', dot);
      const strip = chip.querySelector('.ai-taskbar-chip-progress');
      const showStrip = dot === 'loading' || dot === 'downloading';
      strip.classList.toggle('d-none', !showStrip);
      const track = strip.querySelector('.ai-engine-progress');
      const bar = strip.querySelector('.ai-engine-progress-bar');
      track.classList.toggle('is-indeterminate', progress.percent === 0);
      bar.style.width = progress.percent > 0 ? progress.percent + '%' : '0%';
      strip.querySelector('.ai-taskbar-chip-percent').textContent = progress.percent > 0 ? progress.percent + '%' : '…';
      const tip = c.title + ': ' + c.badge + '. ' + summary.label + ' — ' + chipDetail(summary, progress) + '. Click for AI settings.';
      chip.title = tip;
      chip.setAttribute('aria-label', tip);
    }
  }

  // ------------------------------------------------------------- summary

  function syncSectionVisibility() {
    // Speech and the AI assistant always run here: both panels are shown.
    for (const id of ['ai-offline-models-section', 'ai-models-stt-panel', 'ai-models-llm-panel']) {
      const node = el(id);
      if (node) node.classList.remove('d-none');
    }
  }

  function refresh() {
    syncSectionVisibility();
    for (const [kind, id] of [['stt', 'ai-stt-using'], ['llm', 'ai-llm-using']]) {
      const line = el(id);
      if (!line) continue;
      const s = modelSummary(kind);
      line.textContent = 'Using ' + s.label + ' (' + s.text + ')';
    }
    refreshTaskbar();
  }

  window.AiModelsSummary = {
    callMember,
    formatSize,
    formatGigabytes,
    isInstalled,
    mergeModels,
    renderModelList,
    rowTexts,
    refresh,
    syncSectionVisibility,
    refreshTaskbar,
    setDownloadBanner,
    setEngineProgress,
    getEngineProgress,
    modelSummary,
  };
})();
