// The document-wide keys and the clear operations the toolbar shares:
// Escape clears live output (twice quickly: everything), Shift+Escape jumps
// to Books & Chapters (twice quickly: the Bible chooser), and Enter outside
// the fields takes the preview live when projection is controlled.
(function () {
  'use strict';

  const SHIFT_ESCAPE_SEQUENCE_MS = 500;
  const DOUBLE_ESCAPE_MS = 450;

  let shiftEscapeCount = 0;
  let shiftEscapeTimer = null;
  let lastEscapeAt = -Infinity;
  let bound = false;
  // Escape presses that arrived while something they close was open.
  const dismissingKeys = new WeakSet();

  function el(id) {
    return document.getElementById(id);
  }

  function home() {
    return window.Home || {};
  }

  function state() {
    return window.AppState || {};
  }

  function status(message) {
    if (typeof window.setStatus === 'function') window.setStatus(message);
  }

  function callHome(name, ...args) {
    const fn = home()[name];
    if (typeof fn !== 'function') return undefined;
    return Promise.resolve(fn.apply(home(), args)).catch((error) => console.error(name + ' failed:', error));
  }

  function performClearLive() {
    window.api.clearLiveOutput();
    callHome('clearLiveScreen');
  }

  function performClearScreen() {
    window.api.clearOutput();
    callHome('clearScreen');
  }

  function performClearPreview() {
    window.api.clearPreviewOutput();
    callHome('clearPreviewScreen');
  }

  function performTakePreviewLive() {
    const payload = state().previewPayload;
    if (!payload) return false;
    if (typeof home().takePreviewLive === 'function') callHome('takePreviewLive');
    else window.api.sendToLive(payload);
    return true;
  }

  function showHomeTab() {
    const button = el('tab-home-btn');
    if (!button) return;
    const Tab = window.bootstrap && window.bootstrap.Tab;
    if (Tab) Tab.getOrCreateInstance(button).show();
    else button.click();
  }

  function focusBibleBox() {
    showHomeTab();
    const picker = state().translationSelect;
    if (picker && typeof picker.focus === 'function') picker.focus();
    else {
      const select = el('translation-select');
      if (select) select.focus();
    }
    status('Bible');
  }

  function focusBooksAndChapters() {
    showHomeTab();
    const input = el('book-quick-input');
    if (input) {
      input.focus();
      if (typeof input.select === 'function') input.select();
    }
    status('Books & Chapters');
  }

  // ----- what the focus and the page hold ----------------------------------

  // Text entry keeps Enter (typing, running a search, going to a verse).
  // A button or switch does not: after a click on a verse's preview button
  // the focus stays there, and Enter then takes that preview live instead of
  // pressing the button again. Space still presses a focused button.
  const INPUTS_WITHOUT_TEXT = new Set(['checkbox', 'radio', 'button', 'submit', 'reset', 'range', 'color', 'file', 'image', 'hidden']);

  function enterBelongsToFocus(target) {
    if (!target || target.nodeType !== 1) return false;
    if (target.isContentEditable) return true;
    const tag = target.tagName;
    if (tag === 'INPUT') return !INPUTS_WITHOUT_TEXT.has(String(target.type || '').toLowerCase());
    return tag === 'TEXTAREA' || tag === 'SELECT';
  }

  function modalOpen() {
    return !!document.querySelector('.modal.show, .app-dialog-backdrop');
  }

  // Something an Escape closes: a drop-down, a dialog, a pop-up, the tour
  // or the navigator's book, chapter or verse grid.
  function dismissibleOpen() {
    if (helpOpen() || modalOpen()) return true;
    return !!document.querySelector('.dropdown-menu.show, .ts-wrapper.dropdown-active, .popover.show, #bcv-nav .bcv-panel.open');
  }

  // ----- keys -------------------------------------------------------------

  function helpOpen() {
    const help = window.Help;
    return !!(help && typeof help.isHelpOpen === 'function' && help.isHelpOpen());
  }

  // Runs before every other key handler, so it sees what was open before
  // the handlers that close it have run. Shift+Escape is taken here too:
  // it jumps from anywhere, and an open list (the Bible chooser opens when
  // focused) would otherwise keep the key to close itself. A pop-up, the
  // tour or a dialog keeps it; the jump would leave them behind.
  function onCaptureKey(event) {
    if (event.key !== 'Escape') return;
    if (event.shiftKey && !event.ctrlKey && !event.metaKey && !event.altKey) {
      if (helpOpen() || modalOpen()) return;
      event.stopPropagation();
      onShiftEscape(event);
      return;
    }
    if (dismissibleOpen()) dismissingKeys.add(event);
  }

  function onEnter(event) {
    if (event.shiftKey || event.ctrlKey || event.metaKey || event.altKey) return;
    // An open drop-down, dialog, pop-up or the tour takes Enter for its own items.
    if (enterBelongsToFocus(event.target) || dismissibleOpen()) return;
    const s = state();
    if (s.aiAutoProjection !== false || !s.previewPayload) return;
    event.preventDefault();
    const payload = s.previewPayload;
    performTakePreviewLive();
    status('Live: ' + (payload && payload.reference ? String(payload.reference) : 'Preview'));
  }

  function onShiftEscape(event) {
    event.preventDefault();
    shiftEscapeCount += 1;
    clearTimeout(shiftEscapeTimer);
    shiftEscapeTimer = setTimeout(() => {
      shiftEscapeCount = 0;
    }, SHIFT_ESCAPE_SEQUENCE_MS);
    if (shiftEscapeCount >= 2) {
      shiftEscapeCount = 0;
      focusBibleBox();
    } else {
      focusBooksAndChapters();
    }
  }

  function onEscape(event) {
    shiftEscapeCount = 0;
    // An Escape that closed something was meant for that, not the projector.
    if (dismissingKeys.has(event)) return;
    event.preventDefault();
    const now = Date.now();
    const double = now - lastEscapeAt <= DOUBLE_ESCAPE_MS;
    lastEscapeAt = now;
    if (double) performClearScreen();
    else performClearLive();
  }

  function onKeyDown(event) {
    if (event.key === 'Enter') {
      onEnter(event);
      return;
    }
    // Shift+Escape was dealt with before the other handlers ran.
    if (event.key !== 'Escape' || event.shiftKey) return;
    if (helpOpen()) return;
    onEscape(event);
  }

  function bindGlobalShortcuts() {
    if (bound) return;
    bound = true;
    window.addEventListener('keydown', onCaptureKey, true);
    document.addEventListener('keydown', onKeyDown);
  }

  window.Shortcuts = {
    bindGlobalShortcuts,
    performClearPreview,
    performClearLive,
    performClearScreen,
    performTakePreviewLive,
    focusBibleBox,
    focusBooksAndChapters,
    showHomeTab,
  };
})();
