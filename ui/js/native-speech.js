// Listening through the native speech session: start, stop, the input list,
// and the four speech events. Final transcripts and spoken references are
// voice actions that run strictly one after another, in arrival order: the
// next starts only when the previous one and all its calls have finished.
(function () {
  'use strict';

  const NDI_LIKE = /\b(?:ndi|network device interface|audio direct)\b/i;

  let running = false;
  let chain = Promise.resolve();

  const asText = (value) => (value === undefined || value === null ? '' : String(value));
  const state = () => window.AppState || {};

  function callOptional(objectName, member, ...args) {
    const target = window[objectName];
    return target && typeof target[member] === 'function' ? target[member](...args) : undefined;
  }

  function status(text) {
    if (typeof window.setStatus === 'function') window.setStatus(text);
  }

  function isNdiLike(label) {
    return NDI_LIKE.test(asText(label));
  }

  function start(device) {
    running = true;
    return window.api.speechStart(asText(device));
  }

  function stop() {
    if (!running) return;
    running = false;
    Promise.resolve()
      .then(() => window.api.speechStop())
      .catch((err) => console.error('Stopping speech failed:', err));
  }

  async function listInputs() {
    const names = await window.api.listAudioInputs();
    return (Array.isArray(names) ? names : []).map((name) => {
      const label = asText(name);
      return { kind: 'audioinput', deviceId: label, label, groupId: '', ndiLike: isNdiLike(label) };
    });
  }

  function enqueueVoiceAction(action) {
    const next = chain.then(() => action()).catch((err) => console.error('Voice action failed:', err));
    chain = next;
    return next;
  }

  function positive(value) {
    const n = parseInt(value, 10);
    return Number.isFinite(n) && n > 0 ? n : 0;
  }

  // A spoken reference: shown only with reading by voice on and only for a
  // book of the current translation; live needs go-live mode and the
  // AI auto-projection both on (the browser's funnel decides the latter).
  async function showSpot(spot) {
    const s = state();
    if (!spot || s.audioReadScriptureEnabled !== true) return;
    const bookId = asText(spot.bookId);
    const book = (s.books || []).find((b) => b && b.id === bookId);
    if (!book) return;
    const Home = window.Home;
    if (!Home || typeof Home.navigateToReference !== 'function') return;
    const chapter = positive(spot.chapter) || 1;
    const verse = positive(spot.verse) || 1;
    await Home.navigateToReference(book, chapter, verse, { previewOnly: s.goStraightToLive !== true, agent: 'SA' });
  }

  function onHeard(payload) {
    const p = payload && typeof payload === 'object' ? payload : {};
    const text = asText(p.text);
    callOptional('AudioInput', 'updateAiStatus', `Heard: ${text}`);
    if (p.final !== true) return;
    enqueueVoiceAction(async () => {
      const Home = window.Home;
      if (Home && typeof Home.handleFinalTranscript === 'function') await Home.handleFinalTranscript(text, p.inBook);
    });
  }

  function onSpot(payload) {
    enqueueVoiceAction(() => showSpot(payload));
  }

  function onLevel(level) {
    const n = Number(level);
    const percent = Math.min(100, Math.round((Number.isFinite(n) ? n : 0) * 400));
    callOptional('AudioInput', 'setMeter', percent, 'Listening');
  }

  function onStatus(payload) {
    const p = payload && typeof payload === 'object' ? payload : {};
    const detail = asText(p.detail);
    callOptional('AudioInput', 'updateAiStatus', detail);
    if (p.status === 'error' || p.status === 'silent') status(`Speech: ${detail}`);
  }

  if (window.api && typeof window.api.onSpeech === 'function') {
    window.api.onSpeech('speech-heard', onHeard);
    window.api.onSpeech('speech-spot', onSpot);
    window.api.onSpeech('speech-level', onLevel);
    window.api.onSpeech('speech-status', onStatus);
  }

  window.NativeSpeech = {
    start,
    stop,
    listInputs,
    isNdiLike,
    isRunning: () => running,
    enqueueVoiceAction,
    showSpot,
    // Resolves once every voice action queued so far has finished.
    idle: () => chain,
  };
})();
