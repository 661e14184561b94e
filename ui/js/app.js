// Starts the operator page: loads the stored state and styles, initialises
// each region of the page in a fixed order, and subscribes to the output
// events that concern this page. Opened by the start-up window (address
// query bootstrap=1) it reports its progress there and ends with
// bootstrap-complete or bootstrap-failed; otherwise it shows the outcome on
// its status line. A region whose script is not on the page is skipped.
(function () {
  'use strict';

  const PREVIEW_PLACEHOLDER = 'Select a verse to preview';
  const LIVE_PLACEHOLDER = 'Nothing live yet';

  function isBootstrapMode() {
    try {
      return new URLSearchParams(window.location.search).get('bootstrap') === '1';
    } catch (e) {
      return false;
    }
  }

  function reportBootstrapProgress(percent, label) {
    if (!isBootstrapMode()) return;
    window.api.reportBootstrapProgress({ percent, label });
  }

  function member(objectName, fnName) {
    const obj = window[objectName];
    return obj && typeof obj[fnName] === 'function' ? obj : null;
  }

  // Calls Obj.fn(...args) when the page has it; a synchronous throw becomes
  // a rejected promise, so every stage fails the same way.
  function callRegion(objectName, fnName, ...args) {
    const obj = member(objectName, fnName);
    if (!obj) return Promise.resolve();
    try {
      return Promise.resolve(obj[fnName](...args));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  async function guarded(objectName, fnName, consoleLabel, ...args) {
    try {
      await callRegion(objectName, fnName, ...args);
    } catch (error) {
      console.error(consoleLabel, error);
    }
  }

  function el(id) {
    return document.getElementById(id);
  }

  function clearPreview(styles) {
    const renderer = window.Renderer;
    if (!renderer || typeof renderer.clearVerse !== 'function') return;
    return renderer.clearVerse(el('preview-ref'), el('preview-text'), styles, undefined, {
      textPlaceholder: PREVIEW_PLACEHOLDER,
    });
  }

  function clearLive(styles, instant) {
    const renderer = window.Renderer;
    const fn = instant ? 'clearVerseInstant' : 'clearVerse';
    if (!renderer || typeof renderer[fn] !== 'function') return;
    return renderer[fn](el('live-ref'), el('live-text'), styles, undefined, { textPlaceholder: LIVE_PLACEHOLDER });
  }

  function eventStyles(payload) {
    return (payload && payload.styles) || window.AppState.styles;
  }

  function logFailure(what) {
    return (error) => console.error(what, error);
  }

  function subscribeAndBind() {
    const api = window.api;
    const state = window.AppState;
    api.onUpdatePreview((payload) => {
      state.previewPayload = payload;
    });
    api.onUpdateLive((payload) => {
      state.livePayload = payload;
    });
    api.onStylesChanged((styles) => {
      state.styles = styles;
      callRegion('Renderer', 'applyProjectionStyles', styles).catch(logFailure('Applying styles failed:'));
      callRegion('Renderer', 'rerenderActiveVerses', styles).catch(logFailure('Redrawing verses failed:'));
      callRegion('Settings', 'populateStyleForm', styles).catch(logFailure('Style form update failed:'));
    });
    api.onClearOutput((payload) => {
      state.previewPayload = null;
      state.livePayload = null;
      const styles = eventStyles(payload);
      // Both frames start leaving together, the preview first.
      Promise.resolve(clearPreview(styles)).catch(logFailure('Clearing the preview failed:'));
      Promise.resolve(clearLive(styles, false)).catch(logFailure('Clearing live failed:'));
    });
    api.onClearPreviewOutput((payload) => {
      state.previewPayload = null;
      Promise.resolve(clearPreview(eventStyles(payload))).catch(logFailure('Clearing the preview failed:'));
    });
    api.onClearLiveOutput((payload) => {
      state.livePayload = null;
      Promise.resolve(clearLive(eventStyles(payload), true)).catch(logFailure('Clearing live failed:'));
    });

    const clearAll = el('clear-all-btn');
    if (clearAll) clearAll.addEventListener('click', () => callRegion('Shortcuts', 'performClearScreen').catch(logFailure('Clear failed:')));
    const clearLiveBtn = el('clear-live-btn');
    if (clearLiveBtn) {
      clearLiveBtn.addEventListener('click', () => callRegion('Shortcuts', 'performClearLive').catch(logFailure('Clear failed:')));
    }
  }

  async function runEngineStartupTasks() {
    reportBootstrapProgress(84, 'Checking speech engine…');
    await guarded('Settings', 'refreshSttHealthStatus', 'STT startup failed:');
    reportBootstrapProgress(90, 'Checking AI engine…');
    await guarded('Settings', 'refreshLlmHealthStatus', 'LLM startup failed:');
    await callRegion('AiModelsSummary', 'refresh');
    reportBootstrapProgress(95, 'Finishing audio…');
    await guarded('AudioInput', 'finishAudioStartup', 'Audio startup failed:');
  }

  async function initializeApp() {
    const bootstrap = isBootstrapMode();
    const api = window.api;
    if (!api) {
      if (!bootstrap) window.setStatus('Error: preload bridge missing');
      return;
    }
    const state = window.AppState;
    try {
      reportBootstrapProgress(8, 'Loading preferences…');
      const [appState, styles] = await Promise.all([api.getAppState(), api.getStyles()]);
      const stored = appState && typeof appState === 'object' ? appState : {};
      state.history = Array.isArray(stored.history) ? stored.history : [];
      state.bookmarks = Array.isArray(stored.bookmarks) ? stored.bookmarks : [];

      reportBootstrapProgress(18, 'Applying settings…');
      await callRegion('Settings', 'initSettings', stored, styles, { bootstrap });

      if (bootstrap) callRegion('Contact', 'initContact').catch(logFailure('Contact form failed:'));
      else await callRegion('Contact', 'initContact');

      reportBootstrapProgress(42, 'Loading profiles…');
      await callRegion('Profiles', 'initProfiles');

      reportBootstrapProgress(54, 'Preparing Bibles…');
      await callRegion('Bibles', 'initBibles');

      reportBootstrapProgress(68, 'Loading scripture data…');
      await callRegion('Home', 'initHome', stored, styles);

      reportBootstrapProgress(80, 'Starting audio…');
      await callRegion('AudioInput', 'initAudio', stored, { bootstrap });

      reportBootstrapProgress(82, 'Applying theme…');
      await callRegion('Renderer', 'applyUiTheme', (styles && styles.ui) || undefined);
      subscribeAndBind();
      await callRegion('Help', 'initHelp', stored);
      await callRegion('About', 'initAbout');
      await callRegion('Shortcuts', 'bindGlobalShortcuts');
      await callRegion('PanelResizer', 'initPanelResizer', stored);

      await runEngineStartupTasks();

      reportBootstrapProgress(100, 'Ready');
      if (bootstrap) {
        api.notifyBootstrapComplete();
        return;
      }
      window.setStatus('Ready');
      await callRegion('AiModelsSummary', 'refresh');
    } catch (error) {
      const message = error && error.message ? String(error.message) : '';
      if (bootstrap) {
        api.notifyBootstrapFailed(message || 'Startup failed');
        return;
      }
      window.setStatus('Error: ' + message);
      console.error(error);
    }
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', initializeApp);
  else initializeApp();
})();
