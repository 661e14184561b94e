// The output windows (live, virtual, ndi): draw what the native side sends.
// The frame is always the output's size (styles.output, 1920x1080 by
// default) and is scaled as a whole to fit the window, centred, with black
// bars (green under chroma key) where the shapes differ: a resized virtual
// window or a display of another size shows the same picture, never a
// cropped or re-flowed one.
// The ndi window also reports each repaint so that its picture can be
// captured; reports within 40 ms of each other are folded into one, and a
// report waits until the background image has been decoded.
(function () {
  'use strict';

  const PAINT_SETTLE_MS = 40;

  function outputSide(value, fallback) {
    const n = Number(value);
    return Number.isFinite(n) && n > 0 ? n : fallback;
  }

  // Places a frame of the output's size in a window of viewW x viewH:
  // { width, height, scale, x, y } (x, y: the top left corner in the window).
  function fitFrame(styles, viewW, viewH) {
    const output = styles && typeof styles.output === 'object' && styles.output ? styles.output : {};
    const width = outputSide(output.width, 1920);
    const height = outputSide(output.height, 1080);
    const scale = viewW > 0 && viewH > 0 ? Math.min(viewW / width, viewH / height) : 1;
    return { width, height, scale, x: (viewW - width * scale) / 2, y: (viewH - height * scale) / 2 };
  }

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
    let fittedFor = null;

    // The bars are the frame's outline, drawn in frame pixels: wide enough
    // to reach the window's edges at this scale.
    function placeFrame(fitStyles) {
      if (fitStyles && typeof fitStyles === 'object') fittedFor = fitStyles;
      const fit = fitFrame(fittedFor, window.innerWidth, window.innerHeight);
      const s = frame.style;
      s.width = fit.width + 'px';
      s.height = fit.height + 'px';
      s.transform = 'translate(' + fit.x + 'px, ' + fit.y + 'px) scale(' + fit.scale + ')';
      const barred = fit.x >= 0.5 || fit.y >= 0.5;
      s.outlineWidth = barred ? Math.ceil(Math.max(window.innerWidth, window.innerHeight) / fit.scale) + 'px' : '0px';
    }
    placeFrame(null);
    window.addEventListener('resize', () => placeFrame(null));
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
      placeFrame(next);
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
      placeFrame(drawStyles);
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
