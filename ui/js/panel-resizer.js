// The divider between the left panel and the preview/live panel. The width
// is a share of the shell in the root variable --left-panel-width; it is
// stored (leftPanelWidthPercent) only when the operator finishes a drag, a
// key press or a double click, never while dragging or on a window resize.
(function () {
  'use strict';

  const DEFAULT_LEFT_PANEL_PERCENT = 58;
  const MIN_LEFT_PANEL_PERCENT = 28;
  const MAX_LEFT_PANEL_PERCENT = 85;
  const MIN_RIGHT_PANEL_PX = 320;
  const RESIZER_WIDTH_PX = 6;
  const KEY_STEP_PERCENT = 2;

  let bound = false;

  function clamp(value, min, max) {
    return Math.min(max, Math.max(min, value));
  }

  function getShell() {
    return document.querySelector('.app-shell');
  }

  function getDivider() {
    return document.getElementById('panel-resizer');
  }

  // The largest left share that still leaves the right panel its minimum.
  function getMaxLeftPercent(shellWidth) {
    const w = Number(shellWidth) || 0;
    if (w <= 0) return MAX_LEFT_PANEL_PERCENT;
    const share = ((w - MIN_RIGHT_PANEL_PX - RESIZER_WIDTH_PX) / w) * 100;
    return clamp(share, MIN_LEFT_PANEL_PERCENT, MAX_LEFT_PANEL_PERCENT);
  }

  function applyLeftPanelWidth(percent) {
    const shell = getShell();
    if (!shell) return percent;
    const requested = Number(percent);
    const max = getMaxLeftPercent(shell.clientWidth);
    const value = clamp(Number.isFinite(requested) ? requested : DEFAULT_LEFT_PANEL_PERCENT, MIN_LEFT_PANEL_PERCENT, max);
    document.documentElement.style.setProperty('--left-panel-width', value + '%');
    const divider = getDivider();
    if (divider) {
      divider.setAttribute('aria-valuenow', String(Math.round(value)));
      divider.setAttribute('aria-valuemin', String(MIN_LEFT_PANEL_PERCENT));
      divider.setAttribute('aria-valuemax', String(Math.round(max)));
    }
    return value;
  }

  // The share of the shell left of a pointer at clientX.
  function percentFromPointer(clientX) {
    const shell = getShell();
    if (!shell) return DEFAULT_LEFT_PANEL_PERCENT;
    const rect = shell.getBoundingClientRect();
    const usable = rect.width - RESIZER_WIDTH_PX;
    if (usable <= 0) return DEFAULT_LEFT_PANEL_PERCENT;
    return ((clientX - rect.left) / usable) * 100;
  }

  function currentPercent() {
    const value = parseFloat(document.documentElement.style.getPropertyValue('--left-panel-width'));
    return Number.isFinite(value) ? value : DEFAULT_LEFT_PANEL_PERCENT;
  }

  function persistWidth(percent) {
    const state = window.AppState;
    if (!state) return;
    state.leftPanelWidthPercent = percent;
    if (typeof window.saveAppState !== 'function') return;
    Promise.resolve()
      .then(() => window.saveAppState())
      .catch((error) => console.error('Saving the panel width failed:', error));
  }

  function applyAndPersist(percent) {
    persistWidth(applyLeftPanelWidth(percent));
  }

  function startDrag(divider, event) {
    if (event.button !== 0) return;
    event.preventDefault();
    divider.classList.add('is-dragging');
    document.body.classList.add('panel-resize-active');
    if (typeof divider.setPointerCapture === 'function' && event.pointerId !== undefined) {
      try {
        divider.setPointerCapture(event.pointerId);
      } catch (e) {
        // A synthetic press has no pointer to capture; document moves still arrive.
      }
    }
    // The divider keeps the point where it was grabbed under the pointer: a
    // press alone moves nothing, so the second press of a double click still
    // lands on the divider.
    const grab = currentPercent() - percentFromPointer(event.clientX);
    const onMove = (e) => applyLeftPanelWidth(percentFromPointer(e.clientX) + grab);
    const onUp = () => {
      document.removeEventListener('pointermove', onMove);
      document.removeEventListener('pointerup', onUp);
      divider.classList.remove('is-dragging');
      document.body.classList.remove('panel-resize-active');
      applyAndPersist(currentPercent());
    };
    document.addEventListener('pointermove', onMove);
    document.addEventListener('pointerup', onUp);
  }

  function onKey(event) {
    let target;
    switch (event.key) {
      case 'ArrowLeft':
        target = currentPercent() - KEY_STEP_PERCENT;
        break;
      case 'ArrowRight':
        target = currentPercent() + KEY_STEP_PERCENT;
        break;
      case 'Home':
        target = MIN_LEFT_PANEL_PERCENT;
        break;
      case 'End': {
        const shell = getShell();
        target = getMaxLeftPercent(shell ? shell.clientWidth : 0);
        break;
      }
      default:
        return;
    }
    event.preventDefault();
    applyAndPersist(target);
  }

  function initPanelResizer(appState) {
    const divider = getDivider();
    if (!divider || !getShell()) return;
    const stored = appState && appState.leftPanelWidthPercent;
    const applied = applyLeftPanelWidth(stored === null || stored === undefined ? DEFAULT_LEFT_PANEL_PERCENT : stored);
    if (window.AppState) window.AppState.leftPanelWidthPercent = applied;
    if (bound) return;
    bound = true;
    divider.addEventListener('pointerdown', (event) => startDrag(divider, event));
    divider.addEventListener('dblclick', () => applyAndPersist(DEFAULT_LEFT_PANEL_PERCENT));
    divider.addEventListener('keydown', onKey);
    window.addEventListener('resize', () => applyLeftPanelWidth(currentPercent()));
  }

  window.PanelResizer = {
    DEFAULT_LEFT_PANEL_PERCENT,
    MIN_LEFT_PANEL_PERCENT,
    MIN_RIGHT_PANEL_PX,
    RESIZER_WIDTH_PX,
    initPanelResizer,
    applyLeftPanelWidth,
  };
})();
