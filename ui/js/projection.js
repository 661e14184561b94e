// The output windows (live, virtual, ndi): draw what the native side sends.
// The ndi window also reports each repaint so that its picture can be
// captured; reports within 40 ms of each other are folded into one, and a
// report waits until the background image has been decoded.
(function () {
  'use strict';

  const PAINT_SETTLE_MS = 40;

  function windowLabel() {
    try {
      return window.__LUMARION__.window.getCurrent().label;
    } catch (e) {
      return '';
    }
  }

  function decodeImage(address) {
    return new Promise((resolve) => {
      const img = new Image();
      img.onload = () => {
        if (typeof img.decode === 'function') img.decode().then(resolve, resolve);
        else resolve();
      };
      img.onerror = () => resolve();
      img.src = address;
    });
  }

  function start() {
    const api = window.api;
    const frame = document.getElementById('output-frame');
    const reference = document.getElementById('reference');
    const verseText = document.getElementById('verse-text');
    if (!api || !frame || !reference || !verseText) return;

    const isNdi = windowLabel() === 'ndi';
    let lastPayload = null;
    let styles = null;
    let draws = 0; // verses drawn so far: a clear yields to a verse drawn after it
    let paintTimer = null;

    function notePaint(paintedStyles) {
      if (!isNdi) return;
      clearTimeout(paintTimer);
      paintTimer = setTimeout(async () => {
        paintTimer = null;
        const background = paintedStyles && paintedStyles.background;
        const path = background && background.imagePath ? String(background.imagePath) : '';
        if (path) await decodeImage(window.Renderer.fileUrl(path));
        api.ndiPainted();
      }, PAINT_SETTLE_MS);
    }

    function applyStyleChange(next) {
      if (!next || typeof next !== 'object' || Object.keys(next).length === 0) return;
      styles = next;
      window.Renderer.applyStylesToFrame(frame, next);
      window.Renderer.applyStylesToText(reference, verseText, next, 1);
      if (lastPayload) window.Renderer.renderVerseInstant(reference, verseText, lastPayload, next, 1);
      notePaint(next);
    }

    function clearOutput() {
      lastPayload = null;
      const drawsAtClear = draws;
      const clear = (clearStyles) => {
        if (draws !== drawsAtClear) return;
        if (clearStyles && typeof clearStyles === 'object') {
          window.Renderer.clearVerseInstant(reference, verseText, clearStyles, 1);
        } else {
          reference.textContent = '';
          verseText.textContent = '';
        }
        notePaint(clearStyles);
      };
      api.getStyles().then(clear, (error) => {
        console.error('get-styles failed:', error);
        clear(styles);
      });
    }

    api.onDisplayVerse((payload) => {
      if (!payload || typeof payload !== 'object' || Object.keys(payload).length === 0) return;
      lastPayload = payload;
      draws += 1;
      const drawStyles = payload.styles && typeof payload.styles === 'object' ? payload.styles : styles;
      window.Renderer.renderVerseInstant(reference, verseText, payload, drawStyles, 1);
      notePaint(drawStyles);
    });
    api.onClearLiveOutput(clearOutput);
    api.onClearOutput(clearOutput);
    api.onStylesChanged(applyStyleChange);
    api.onToggleChroma((value) => frame.classList.toggle('chroma', value === true));

    api.getStyles().then(applyStyleChange, (error) => console.error('get-styles failed:', error));
    if (isNdi) api.ndiPainted();
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
