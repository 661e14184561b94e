// The start-up window: plays the introduction, asks the native side to open
// the operator window, shows that window's start-up progress, then plays the
// exit and reports that it has finished (the native side then shows the
// operator window and closes this one). A failed start-up is shown for a
// moment and the sequence still ends: there is no retry here.
(function () {
  'use strict';

  const STAGGER_MS = 120;
  const SLIDE_MS = 520;
  const INTRO_HOLD_MS = 900;
  const READY_HOLD_MS = 380;
  const LOADER_SETTLE_MS = 30;
  const NO_BRIDGE_MS = 600;
  const FAILURE_HOLD_MS = 500;
  const APP_INFO_WAIT_MS = 2000;

  const api = () => window.api;

  function sleep(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
  }

  function getIntroItems() {
    return Array.from(document.querySelectorAll('.splash-item')).filter((el) => !el.classList.contains('d-none'));
  }

  function getLoader() {
    return document.getElementById('splash-loader');
  }

  async function animateIn(elements) {
    for (let i = 0; i < elements.length; i += 1) {
      if (i > 0) await sleep(STAGGER_MS);
      elements[i].classList.remove('is-out');
      elements[i].classList.add('is-in');
    }
    await sleep(SLIDE_MS);
  }

  async function animateOut(elements) {
    for (const el of elements) {
      el.classList.remove('is-in');
      el.classList.add('is-out');
    }
    await sleep(SLIDE_MS);
  }

  function setLoaderProgress(percent, label) {
    let p = Number(percent);
    if (!Number.isFinite(p)) p = 0;
    p = Math.max(0, Math.min(100, p));
    const bar = document.getElementById('splash-loader-bar');
    const track = document.getElementById('splash-loader-track');
    const text = document.getElementById('splash-loader-label');
    if (bar) bar.style.width = p + '%';
    if (track) track.setAttribute('aria-valuenow', String(Math.round(p)));
    if (text && label !== undefined && label !== null && String(label) !== '') text.textContent = String(label);
  }

  async function showLoader() {
    const loader = getLoader();
    if (!loader) return;
    loader.setAttribute('aria-hidden', 'false');
    loader.classList.remove('is-out');
    await sleep(LOADER_SETTLE_MS);
    loader.classList.add('is-in');
    setLoaderProgress(0, 'Preparing…');
    await sleep(SLIDE_MS);
  }

  async function runBootstrapPhase() {
    const bridge = api();
    if (!bridge || typeof bridge.runBootstrap !== 'function') {
      setLoaderProgress(100, 'Ready');
      await sleep(NO_BRIDGE_MS);
      return;
    }
    let stop = null;
    const unsubscribe = () => {
      if (typeof stop === 'function') stop();
      stop = null;
    };
    // The subscription ends as soon as the answer is in: each report is its
    // own request on the native side, and one that lands after the answer
    // must not overwrite "Ready" or the failure.
    try {
      stop = bridge.onBootstrapProgress((payload) => {
        const p = payload && typeof payload === 'object' ? payload : {};
        setLoaderProgress(p.percent, p.label);
      });
      await bridge.runBootstrap();
      unsubscribe();
      setLoaderProgress(100, 'Ready');
    } catch (error) {
      unsubscribe();
      console.error('Bootstrap failed:', error);
      const message = error && error.message ? String(error.message) : '';
      setLoaderProgress(100, message ? 'Starting (' + message + ')…' : 'Starting…');
      await sleep(FAILURE_HOLD_MS);
    } finally {
      unsubscribe();
    }
  }

  async function runOutro() {
    const elements = getIntroItems();
    const loader = getLoader();
    if (loader && loader.classList.contains('is-in')) elements.push(loader);
    await animateOut(elements);
  }

  async function runSplashSequence() {
    await animateIn(getIntroItems());
    await sleep(INTRO_HOLD_MS);
    const phase = runBootstrapPhase();
    await Promise.all([phase, showLoader()]);
    await sleep(READY_HOLD_MS);
    await runOutro();
    const bridge = api();
    if (bridge && typeof bridge.notifySplashFinished === 'function') bridge.notifySplashFinished();
  }

  async function loadAppInfo() {
    const bridge = api();
    if (!bridge || typeof bridge.getAppInfo !== 'function') return;
    try {
      const info = (await bridge.getAppInfo()) || {};
      const put = (id, value) => {
        const el = document.getElementById(id);
        if (el && value !== undefined && value !== null && value !== '') el.textContent = String(value);
      };
      put('splash-name', info.name);
      if (info.version !== undefined && info.version !== null && info.version !== '') put('splash-version', 'v' + info.version);
      put('splash-powered-name', info.poweredBy);
    } catch (error) {
      console.error('Splash init failed:', error);
    }
  }

  // The introduction starts once get-app-info has answered (or failed), so
  // the built-in texts never flash before the real ones; a bridge that does
  // not answer holds it for APP_INFO_WAIT_MS at most.
  async function start() {
    await Promise.race([loadAppInfo(), sleep(APP_INFO_WAIT_MS)]);
    await runSplashSequence();
  }

  const begin = () => start().catch((error) => console.error('Splash failed:', error));
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', begin);
  else begin();
})();
