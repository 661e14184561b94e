// js/ai-system-layout (window.AiSystemLayout): arranges Settings → AI
// System once at load — two status tiles, the "Voice" and "AI assistant"
// sections, and a closed "Advanced" fold with the recognition strictness
// and the model panels — moving the page's own controls (they keep their
// ids and handlers). Engine details that never change here (providers,
// ports, spoken answers) go into one hidden holder. Then keeps the tiles
// current.
(function () {
  'use strict';

  const CONFIRM_MS = 8000;

  const STYLE = `
.ais-root { display: flex; flex-direction: column; gap: 18px; margin-bottom: 18px; }
.ais-tiles { display: grid; grid-template-columns: repeat(auto-fit, minmax(200px, 1fr)); gap: 10px; }
.ais-tile { border: 1px solid var(--ui-border); border-radius: 10px; padding: 12px 14px; min-height: 84px; display: flex; flex-direction: column; gap: 4px; }
.ais-tile-label, .ais-section-title { font-size: 0.72rem; font-weight: 700; text-transform: uppercase; letter-spacing: 0.05em; color: var(--ui-text-muted); }
.ais-tile-value { font-weight: 600; display: flex; align-items: center; gap: 8px; }
.ais-dot { width: 9px; height: 9px; border-radius: 50%; flex: none; background: var(--state-neutral); }
.ais-dot[data-state="ready"] { background: var(--bs-success); }
.ais-dot[data-state="missing"] { background: var(--bs-warning); }
.ais-tile-detail { font-size: 0.8rem; color: var(--ui-text-muted); }
.ais-tile .btn { align-self: flex-start; margin-top: 4px; }
.ais-section { display: flex; flex-direction: column; gap: 10px; }
.ais-section-title { margin: 0; padding-bottom: 6px; border-bottom: 1px solid var(--ui-border); }
.ais-hint { margin-top: 0; }
.ais-fold { border: 1px solid var(--ui-border); border-radius: 10px; padding: 10px 14px; }
.ais-fold > summary { cursor: pointer; font-weight: 600; }
.ais-fold[open] > summary { margin-bottom: 12px; }
.ais-fold-body { display: flex; flex-direction: column; gap: 12px; }
.ais-fold .ai-offline-models { display: flex; flex-direction: column; gap: 12px; }
`;

  const LABELS = [
    ['audio-read-scripture-enabled', 'Find spoken scripture', 'References you say are shown in Preview, ready to send live.'],
    ['audio-voice-search-enabled', 'Voice searches', 'Spoken keyword and topic searches open in the AI panel.'],
    ['ai-follow-reading', 'Follow reading'],
    ['ai-auto-projection', 'Send to Live automatically', 'When off, everything goes to Preview first. Press Enter to send it live.'],
    ['audio-show-recognition-panel', 'Show recognised speech on Home'],
    ['ai-conversational', 'Answer questions and give commentary'],
    ['ai-notes-panel-enabled', 'Show notes panel on Home', 'Save, summarise and revise notes from the session.'],
    ['ai-session-summary-enabled', 'Write notes from voice', 'Adds scriptures, searches and commentary to the open note as you go.'],
  ];
  const VOICE = ['audio-read-scripture-enabled', 'audio-voice-search-enabled', 'ai-follow-reading', 'ai-auto-projection', 'audio-show-recognition-panel'];

  let laidOut = false;
  let confirmTimer = null;
  let tileDownloading = false;
  let aiModel = null;

  function el(id) {
    return document.getElementById(id);
  }

  function make(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function gb(bytes) {
    const summary = window.AiModelsSummary;
    if (summary && typeof summary.formatGigabytes === 'function') return summary.formatGigabytes(bytes);
    return (Number(bytes || 0) / 1e9).toFixed(1) + ' GB';
  }

  // The row that carries a control: its switch or form row.
  function rowOf(id) {
    const control = el(id);
    if (!control) return null;
    return control.closest('.form-check, .settings-row') || control;
  }

  function tile(kind, label) {
    const t = make('div', 'ais-tile');
    t.appendChild(make('div', 'ais-tile-label', label));
    const value = make('div', 'ais-tile-value');
    const dot = make('span', 'ais-dot');
    dot.id = 'ais-' + kind + '-dot';
    dot.setAttribute('aria-hidden', 'true');
    const text = make('span', '', 'Checking…');
    text.id = 'ais-' + kind + '-value';
    value.appendChild(dot);
    value.appendChild(text);
    t.appendChild(value);
    const detail = make('div', 'ais-tile-detail');
    detail.id = 'ais-' + kind + '-detail';
    t.appendChild(detail);
    return t;
  }

  function section(title) {
    const s = make('div', 'ais-section');
    s.appendChild(make('h3', 'ais-section-title', title));
    return s;
  }

  function relabel() {
    for (const [id, label, hint] of LABELS) {
      const control = el(id);
      if (!control) continue;
      const row = rowOf(id);
      const text = row && row.querySelector('label[for="' + id + '"]');
      if (text) text.textContent = label;
      if (!hint || !row) continue;
      let line = row.querySelector('.ais-hint');
      if (!line) {
        line = make('div', 'form-text ais-hint');
        line.id = id + '-hint';
        row.appendChild(line);
        control.setAttribute('aria-describedby', line.id);
      }
      line.textContent = hint;
    }
  }

  function layout() {
    if (laidOut) return;
    const card = el('ai-system-card');
    const body = card && (card.querySelector('.card-body') || card);
    if (!body) return;
    laidOut = true;

    const style = make('style');
    style.id = 'ais-style';
    style.textContent = STYLE;
    document.head.appendChild(style);

    // In the document from the start, so the moved controls stay findable by id.
    const root = make('div', 'ais-root');
    root.id = 'ais-root';
    body.insertBefore(root, body.firstChild);
    const tiles = make('div', 'ais-tiles');
    tiles.appendChild(tile('speech', 'Speech recognition'));
    const aiTile = tile('ai', 'AI assistant');
    const get = make('button', 'btn btn-sm btn-primary d-none');
    get.type = 'button';
    get.id = 'ais-ai-get';
    aiTile.appendChild(get);
    tiles.appendChild(aiTile);
    root.appendChild(tiles);

    const voice = section('Voice');
    for (const id of VOICE) {
      const row = rowOf(id);
      if (row) voice.appendChild(row);
    }
    root.appendChild(voice);

    const assistant = section('AI assistant');
    const conversational = rowOf('ai-conversational');
    if (conversational) assistant.appendChild(conversational);
    const notes = el('ai-notes-block');
    if (notes) {
      const heading = notes.querySelector('.ai-notes-heading');
      if (heading) heading.remove();
      assistant.appendChild(notes);
    }
    root.appendChild(assistant);

    const fold = make('details', 'ais-fold');
    fold.id = 'ais-advanced';
    fold.appendChild(make('summary', '', 'Advanced: models and recognition'));
    const foldBody = make('div', 'ais-fold-body');
    const strictness = el('ai-strictness-row');
    if (strictness) foldBody.appendChild(strictness);
    const models = el('ai-offline-models-section');
    if (models) {
      for (const sel of ['.ai-offline-models-heading', '.ai-offline-models-intro', '.ai-offline-models-badges']) {
        const node = models.querySelector(sel);
        if (node) node.remove();
      }
      foldBody.appendChild(models);
    }
    fold.appendChild(foldBody);
    root.appendChild(fold);

    const sttPanel = el('ai-models-stt-panel');
    if (sttPanel) {
      const title = sttPanel.querySelector('.ai-model-panel-title');
      if (title) title.textContent = 'Speech model';
    }
    const sttIntro = el('stt-models-tab-intro');
    if (sttIntro) sttIntro.textContent = 'Small keeps up with live speech on most computers. Medium is more accurate but slower.';
    const llmPanel = el('ai-models-llm-panel');
    if (llmPanel) {
      const title = llmPanel.querySelector('.ai-model-panel-title');
      if (title) title.textContent = 'AI assistant model';
      const intro = llmPanel.querySelector('.ai-model-panel-intro');
      if (intro) intro.textContent = 'One model, 4.7 GB. Runs on this computer once downloaded.';
      const picker = llmPanel.querySelector('.ai-llm-picker-block');
      if (picker) picker.classList.add('d-none');
    }

    const holder = make('div', 'd-none ais-hidden-holder');
    holder.id = 'ais-hidden-holder';
    for (const node of [rowOf('ai-tts-enabled'), el('ai-system-engines-toggle'), el('local-stt-port-panel'), el('local-llm-port-panel'), el('ai-system-advanced')]) {
      if (node) holder.appendChild(node);
    }
    body.appendChild(holder);
    const statusRow = el('ai-system-status-row');
    if (statusRow) body.appendChild(statusRow);

    relabel();

    fold.addEventListener('toggle', () => {
      if (!fold.open) return;
      const stt = window.SttModels;
      if (stt && typeof stt.refresh === 'function') stt.refresh().catch((e) => console.error(e));
      const llm = window.LlmModelsUi;
      if (llm && typeof llm.refreshModels === 'function') llm.refreshModels().catch((e) => console.error(e));
    });
    get.addEventListener('click', onGetClick);
  }

  // ---------------------------------------------------------------- tiles

  function setTile(kind, state, value, detail) {
    const dot = el('ais-' + kind + '-dot');
    if (dot) dot.setAttribute('data-state', state);
    const v = el('ais-' + kind + '-value');
    if (v) v.textContent = value;
    const d = el('ais-' + kind + '-detail');
    if (d) d.textContent = detail;
  }

  function whisperName(model) {
    const text = String(model || '').replace('.en', '');
    return text ? text.charAt(0).toUpperCase() + text.slice(1) : '';
  }

  async function refreshSpeechTile() {
    const api = window.api;
    if (!api || typeof api.checkSttHealth !== 'function') return;
    let reply;
    try {
      reply = await api.checkSttHealth({});
    } catch (error) {
      return;
    }
    if (reply && reply.ok) setTile('speech', 'ready', 'Ready on this computer', 'Whisper ' + whisperName(reply.model) + '. Works without internet.');
    else setTile('speech', 'missing', 'Model not downloaded yet', 'It downloads automatically the first time you listen (about 0.5 GB).');
  }

  function paintGetButton() {
    const button = el('ais-ai-get');
    if (!button) return;
    const installed = aiModel && (aiModel.installed === true || Number(aiModel.sizeOnDisk) > 0);
    button.classList.toggle('d-none', !aiModel || (installed && !tileDownloading));
    if (tileDownloading) return;
    if (confirmTimer) return;
    button.disabled = false;
    button.textContent = 'Download (' + gb(aiModel ? aiModel.sizeBytes : 0) + ')';
  }

  async function refreshAiTile() {
    const api = window.api;
    if (!api || typeof api.listLlmModels !== 'function') return;
    let reply;
    try {
      reply = await api.listLlmModels();
    } catch (error) {
      return;
    }
    const models = reply && Array.isArray(reply.models) ? reply.models : [];
    aiModel = models[0] || null;
    const installed = aiModel && (aiModel.installed === true || Number(aiModel.sizeOnDisk) > 0);
    if (installed) setTile('ai', 'ready', 'Ready on this computer', 'Writes notes and answers questions without internet.');
    else setTile('ai', 'missing', 'Not downloaded', 'Optional. Writes notes and answers questions on this computer.');
    paintGetButton();
  }

  function refresh() {
    return Promise.all([refreshSpeechTile(), refreshAiTile()]);
  }

  function onGetClick(event) {
    const button = event.currentTarget;
    if (!event.isTrusted || button.disabled || tileDownloading) return;
    if (confirmTimer) {
      clearTimeout(confirmTimer);
      confirmTimer = null;
      const download = window.AiAssistantDownload;
      if (download && typeof download.start === 'function') download.start(event);
      return;
    }
    button.textContent = 'Start ' + gb(aiModel ? aiModel.sizeBytes : 0) + ' download? Click again';
    confirmTimer = setTimeout(() => {
      confirmTimer = null;
      refresh();
    }, CONFIRM_MS);
  }

  function onAiProgress(payload) {
    const st = String((payload && payload.status) || '').toLowerCase();
    const button = el('ais-ai-get');
    if (st === 'downloading') {
      tileDownloading = true;
      clearTimeout(confirmTimer);
      confirmTimer = null;
      if (button) {
        button.disabled = true;
        button.classList.remove('d-none');
        button.textContent = 'Downloading ' + Math.max(0, Math.round(Number(payload.percent) || 0)) + '%';
      }
      return;
    }
    if (st !== 'starting') tileDownloading = false;
    refresh();
  }

  function bind() {
    const tab = el('settings-ai-system-tab');
    if (tab) tab.addEventListener('shown.bs.tab', () => refresh());
    const api = window.api;
    if (api && typeof api.onLlmModelDownloadProgress === 'function') api.onLlmModelDownloadProgress(onAiProgress);
  }

  layout();
  bind();
  refresh();

  window.AiSystemLayout = { layout, refresh };
})();
