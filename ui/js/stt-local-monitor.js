// Settings -> AI System: the speech readiness panel. While the provider is a
// local engine it asks check-stt-health and, until the engine is ready,
// asks again every few seconds (one timer at a time).
(function () {
  'use strict';

  const POLL_MS = 3000;
  const READY_HIDE_MS = 4000;

  let pollTimer = null;
  let hideTimer = null;
  let progress = null;

  const state = () => window.AppState || {};
  const el = (id) => document.getElementById(id);
  const asText = (value) => (value === undefined || value === null ? '' : String(value));

  function callOptional(objectName, member, ...args) {
    const target = window[objectName];
    return target && typeof target[member] === 'function' ? target[member](...args) : undefined;
  }

  function isLocal() {
    return !!window.SttProvider && window.SttProvider.usesLocalSttEngine(state().sttProvider);
  }

  function setText(id, text) {
    const node = el(id);
    if (node) node.textContent = asText(text);
  }

  function aiStatus(text) {
    callOptional('AudioInput', 'updateAiStatus', text);
  }

  function summary(payload) {
    callOptional('AiModelsSummary', 'setEngineProgress', 'stt', payload);
    callOptional('AiModelsSummary', 'refreshTaskbar');
  }

  // percent: 0..100 fills the bar; null animates a full bar.
  function show(mode, title, detail, percent) {
    const panel = el('local-stt-preloader');
    if (panel) {
      panel.classList.remove('d-none');
      panel.dataset.mode = mode;
    }
    setText('local-stt-preloader-title', title);
    setText('local-stt-preloader-detail', detail);
    const spinner = el('local-stt-preloader-spinner');
    if (spinner) spinner.classList.toggle('d-none', mode !== 'loading');
    const bar = el('local-stt-preloader-bar');
    if (bar) {
      const animated = percent === null;
      const p = animated ? 100 : Math.max(0, Math.min(100, Number(percent) || 0));
      bar.style.width = `${p}%`;
      bar.setAttribute('aria-valuenow', String(Math.round(p)));
      bar.classList.toggle('progress-bar-striped', animated);
      bar.classList.toggle('progress-bar-animated', animated);
    }
  }

  function hide() {
    const panel = el('local-stt-preloader');
    if (panel) panel.classList.add('d-none');
    const bar = el('local-stt-preloader-bar');
    if (bar) bar.style.width = '0%';
  }

  function clearPoll() {
    clearTimeout(pollTimer);
    pollTimer = null;
  }

  function schedulePoll() {
    clearPoll();
    pollTimer = setTimeout(() => {
      pollTimer = null;
      sync();
    }, POLL_MS);
  }

  function percentOf(p) {
    const n = Number(p && p.percent);
    return Number.isFinite(n) ? Math.max(0, Math.min(100, Math.round(n))) : 0;
  }

  function downloading(answer) {
    return answer.status === 'downloading' || (progress && asText(progress.status).toLowerCase() === 'downloading');
  }

  async function showReady(answer) {
    const s = state();
    const detail = asText(answer.message) || 'Local Whisper is ready.';
    show('ready', 'Local Whisper ready', detail, 100);
    s.localSttReady = true;
    summary({ status: 'ready', label: asText(answer.model) || asText(s.sttModel), percent: 100 });
    if (typeof window.setStatus === 'function') window.setStatus('Local speech-to-text is ready.');
    aiStatus('Local speech-to-text ready.');
    clearPoll();
    clearTimeout(hideTimer);
    hideTimer = setTimeout(() => {
      hideTimer = null;
      if (isLocal() && state().localSttReady === true) hide();
    }, READY_HIDE_MS);
    try {
      const list = await callOptional('SttModels', 'refresh');
      if (!isLocal() || state().localSttReady !== true) return;
      const ready = list ? callOptional('SttModels', 'buildReadySummary', answer, list) : '';
      setText('local-stt-preloader-detail', asText(ready) || detail);
    } catch (err) {
      console.error('Refreshing the speech models failed:', err);
    }
  }

  function showLoading(answer) {
    const s = state();
    const isDownload = downloading(answer);
    // A model that is not on disk and not on its way is not loading: no
    // spinner that never ends, but what is missing (the poll goes on, so a
    // download started later shows here).
    if (!isDownload && answer.status === 'waiting_for_model') {
      const detail = asText(answer.error) || asText(answer.message) || 'Download a speech model below to use voice features.';
      show('missing', 'Speech model not downloaded', detail, 0);
      s.localSttReady = false;
      summary({ status: 'missing' });
      aiStatus(detail);
      schedulePoll();
      return;
    }
    const percent = answer.status === 'downloading' ? percentOf(answer) : percentOf(progress);
    let detail = asText(answer.error) || asText(answer.message);
    if (!detail && answer.status === 'downloading') {
      detail = percent > 0 ? `Downloading Whisper model (${percent}%)…` : 'Downloading Whisper model (in progress)…';
    }
    if (!detail) detail = 'Loading local Whisper model into memory…';
    show('loading', isDownload ? 'Downloading local Whisper model…' : 'Loading local Whisper model…', detail, percent > 0 ? percent : null);
    s.localSttReady = false;
    summary(isDownload ? { status: 'downloading', percent } : { status: 'loading' });
    aiStatus(detail);
    schedulePoll();
  }

  function showError(answer) {
    show('error', 'Local STT unavailable', asText(answer.error), 0);
    state().localSttReady = false;
    summary({ status: 'error' });
    schedulePoll();
  }

  function applyAnswer(reply) {
    const answer = reply && typeof reply === 'object' ? reply : {};
    const st = asText(answer.status) || (answer.ok ? 'ready' : 'error');
    if (answer.ok === true || st === 'ready') return showReady(answer);
    if (st === 'loading' || st === 'downloading' || st === 'waiting_for_model') return showLoading(Object.assign({}, answer, { status: st }));
    return showError(answer);
  }

  async function sync() {
    if (!isLocal()) {
      stop();
      return;
    }
    clearPoll();
    let answer;
    try {
      answer = await window.api.checkSttHealth({});
    } catch (err) {
      answer = { ok: false, status: 'error', error: (err && err.message) || 'STT check failed.' };
    }
    if (!isLocal()) {
      stop();
      return;
    }
    await applyAnswer(answer);
  }

  function setDownloadProgress(payload) {
    progress = payload && typeof payload === 'object' ? payload : null;
    if (!isLocal() || !progress) return;
    const ended = asText(progress.status).toLowerCase();
    // A download that failed or was cancelled is over: say so, and let the
    // next check tell what is on disk.
    if (ended === 'error' || ended === 'cancelled') {
      const detail = ended === 'cancelled' ? 'The download was cancelled.' : asText(progress.error) || 'The download did not finish.';
      show('error', 'Speech model not downloaded', detail, 0);
      summary({ status: ended, percent: 0 });
      schedulePoll();
      return;
    }
    const done = ended === 'complete';
    const percent = percentOf(progress);
    const name = asText(progress.modelId) || asText(progress.model) || 'model';
    const detail = done
      ? 'Download complete. Loading model into memory…'
      : percent > 0
        ? `Downloading ${name} (${percent}%)…`
        : `Downloading ${name} (in progress)…`;
    show('loading', 'Downloading local Whisper model…', detail, percent > 0 ? percent : null);
    summary({ status: done ? 'loading' : asText(progress.status).toLowerCase() || 'downloading', percent });
  }

  function stop() {
    clearPoll();
    clearTimeout(hideTimer);
    hideTimer = null;
    hide();
    progress = null;
    state().localSttReady = false;
    summary({ status: 'idle' });
  }

  window.SttLocalMonitor = { sync, stop, setDownloadProgress, POLL_MS };
})();
