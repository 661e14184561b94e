// js/bridge: the one way every page reaches the native side. Publishes
// window.api and window.hub; each member sends one `ipc` request (a channel
// and its positional arguments) or listens to one event on this page's own
// window. Loaded first by every page.
(function () {
  'use strict';

  // The shell's global page interface. Without it this script fails here and
  // neither window.api nor window.hub exists; pages test for window.api.
  const shell = window.__LUMARION__;
  const invokeCommand = shell.core.invoke;
  const currentWindow = shell.window.getCurrent();

  const platformText = String(navigator.platform || '').toLowerCase();
  const platform = platformText.includes('mac') ? 'darwin' : platformText.includes('win') ? 'win32' : 'linux';

  // handler -> promise of the function that ends its subscription
  const listeners = new Map();

  function call(channel, args) {
    return invokeCommand('ipc', { channel, args }).catch((failure) => {
      let message;
      if (typeof failure === 'string') message = failure;
      else if (failure && failure.message) message = failure.message;
      else message = String(failure);
      throw new Error(message);
    });
  }

  const ipcRenderer = {
    invoke(channel, ...args) {
      return call(channel, args);
    },
    send(channel, ...args) {
      call(channel, args).catch((error) => console.error(channel, error));
    },
    on(channel, handler) {
      const pending = currentWindow.listen(channel, (event) => handler(event, event.payload));
      listeners.set(handler, pending);
    },
    removeListener(_channel, handler) {
      const pending = listeners.get(handler);
      if (!pending) return;
      listeners.delete(handler);
      pending.then((unlisten) => unlisten()).catch(() => {});
    },
  };

  const contextBridge = {
    exposeInMainWorld(name, value) {
      window[name] = value;
    },
  };

  // Member makers. A member passes at most the arguments it names; called
  // with fewer, it sends a shorter array (the native side reads a missing
  // position as null).
  const callWith = (channel, count) => (...args) => ipcRenderer.invoke(channel, ...args.slice(0, count));
  const sendWith = (channel, count) => (...args) => {
    ipcRenderer.send(channel, ...args.slice(0, count));
  };
  // State writes replace whole keys, and the native side may run two calls
  // at once: sent one after another, the last write made is the last one
  // stored (saveAppState carries the history too; the history's own write
  // that follows it must not be overtaken by it).
  let stateWrites = Promise.resolve();
  const inOrder = (channel, count) => (...args) => {
    const write = stateWrites.then(() => ipcRenderer.invoke(channel, ...args.slice(0, count)));
    stateWrites = write.catch(() => undefined);
    return write;
  };
  // A read of the state comes after the writes already made, so a page that
  // stores and then reads back sees what it stored.
  const afterWrites = (channel, count) => (...args) =>
    stateWrites.then(() => ipcRenderer.invoke(channel, ...args.slice(0, count)));
  const listen = (event) => (callback) => {
    ipcRenderer.on(event, (_event, payload) => callback(payload));
  };
  const listenWithStop = (event) => (callback) => {
    const handler = (_event, payload) => callback(payload);
    ipcRenderer.on(event, handler);
    return () => ipcRenderer.removeListener(event, handler);
  };

  contextBridge.exposeInMainWorld('api', {
    platform,

    // Application, settings and start-up
    getAppInfo: callWith('get-app-info', 0),
    writeClipboardText: callWith('write-clipboard-text', 1),
    runBootstrap: callWith('run-bootstrap', 0),
    cancelBootstrap: callWith('cancel-bootstrap', 0),
    onBootstrapProgress: listenWithStop('splash-bootstrap-progress'),
    reportBootstrapProgress: sendWith('bootstrap-progress', 1),
    notifyBootstrapComplete: sendWith('bootstrap-complete', 0),
    notifyBootstrapFailed: sendWith('bootstrap-failed', 1),
    notifySplashFinished: sendWith('splash-finished', 0),
    getAppState: afterWrites('get-app-state', 0),
    setAppState: inOrder('set-app-state', 1),
    getStyles: callWith('get-styles', 0),
    setStyles: callWith('set-styles', 1),
    getSystemFonts: callWith('get-system-fonts', 0),
    pickBackgroundImage: callWith('pick-background-image', 0),
    toggleChroma: sendWith('toggle-chroma', 1),

    // Bible library
    getTranslations: callWith('get-translations', 0),
    getBiblesOverview: callWith('get-bibles-overview', 0),
    getRemoteBibleCatalog: callWith('get-remote-bible-catalog', 0),
    openBiblesFolder: callWith('open-bibles-folder', 0),
    refreshBibles: callWith('refresh-bibles', 0),
    deleteInstalledBible: callWith('delete-installed-bible', 1),
    downloadBible: callWith('download-bible', 1),
    onBibleDownloadProgress: listenWithStop('bible-download-progress'),
    getBooks: callWith('get-books', 1),
    getChapter: callWith('get-chapter', 3),
    searchVerses: callWith('search-verses', 2),
    searchVersesAcrossTranslations: callWith('search-verses-across-translations', 1),

    // Topic search
    resolveAiSearch: callWith('resolve-ai-search', 1),

    // Presentation output and style profiles
    sendToPreview: sendWith('send-to-preview', 1),
    sendToLive: sendWith('send-to-live', 1),
    clearPreviewOutput: sendWith('clear-preview-output', 0),
    clearLiveOutput: sendWith('clear-live-output', 0),
    clearOutput: sendWith('clear-output', 0),
    toggleLiveWindow: callWith('toggle-live-window', 1),
    toggleNdi: callWith('toggle-ndi', 1),
    ndiPainted: sendWith('ndi-painted', 0),
    getNdiStatus: callWith('get-ndi-status', 0),
    getDisplays: callWith('get-displays', 0),
    setLiveDisplay: callWith('set-live-display', 1),
    resizeLiveOutput: callWith('resize-live-output', 2),
    getLiveOutputState: callWith('get-live-output-state', 0),
    listProfiles: callWith('list-profiles', 0),
    listProfileSummaries: callWith('list-profile-summaries', 0),
    saveProfile: callWith('save-profile', 1),
    loadProfile: callWith('load-profile', 1),
    deleteProfile: callWith('delete-profile', 1),
    exportProfile: callWith('export-profile', 1),
    importProfile: callWith('import-profile', 0),
    onUpdatePreview: listen('update-preview'),
    onUpdateLive: listen('update-live'),
    onStylesChanged: listen('styles-changed'),
    onDisplayVerse: listen('display-verse'),
    onClearPreviewOutput: listen('clear-preview-output'),
    onClearLiveOutput: listen('clear-live-output'),
    onClearOutput: listen('clear-output'),
    onToggleChroma: listen('toggle-chroma'),

    // Speech recognition and models
    speechStart: callWith('speech-start', 1),
    speechStop: callWith('speech-stop', 0),
    listAudioInputs: callWith('list-audio-inputs', 0),
    onSpeech: (name, callback) => {
      ipcRenderer.on(name, (_event, payload) => callback(payload));
    },
    getSttStatus: callWith('get-stt-status', 0),
    openMicrophonePrivacySettings: callWith('open-microphone-privacy-settings', 0),
    checkSttHealth: callWith('check-stt-health', 1),
    listSttModels: callWith('list-stt-models', 0),
    downloadSttModel: callWith('download-stt-model', 1),
    setSttModel: callWith('set-stt-model', 1),
    cancelSttModelDownload: callWith('cancel-stt-model-download', 0),
    onSttModelDownloadProgress: listenWithStop('stt-model-download-progress'),
    getLlmStatus: callWith('get-llm-status', 0),
    checkLlmHealth: callWith('check-llm-health', 1),
    listLlmModels: callWith('list-llm-models', 0),
    downloadLlmModel: callWith('download-llm-model', 1),
    setLlmModel: callWith('set-llm-model', 1),
    cancelLlmModelDownload: callWith('cancel-llm-model-download', 0),
    onLlmModelDownloadProgress: listenWithStop('llm-model-download-progress'),

    // AI notes
    summarizeSession: callWith('summarize-session', 1),
    transformCompiledNote: callWith('transform-compiled-note', 1),

    // Online hub
    getHubStatus: callWith('get-hub-status', 0),

    // Served by no branch of the native side: these reject with its
    // "not available in this build" message.
    suggestSearchAlternatives: callWith('suggest-search-alternatives', 1),
    runVoiceCommand: callWith('run-voice-command', 1),
  });

  contextBridge.exposeInMainWorld('hub', {
    getStatus: callWith('get-hub-status', 0),
    testAuth: callWith('hub-test-auth', 0),
    askAi: (question, history) => ipcRenderer.invoke('hub-ask-ai', { question, history }),
    getContactPurposes: callWith('hub-contact-purposes', 0),
    submitContact: callWith('hub-contact-submit', 1),
  });
})();
