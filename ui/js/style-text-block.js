// Places and styles one text box (the reference or the scripture box) from a
// text block of the styles. Positions are percent of the frame: leftPercent
// is the box's horizontal centre, topPercent its top edge. Font sizes are
// output pixels times the frame's scale, never below 8 px.
(function () {
  'use strict';

  const MIN_FONT_PX = 8;

  function isMissing(value) {
    return value === undefined || value === null || value === '';
  }

  // A number from the styles, or the fallback when missing or not finite.
  function num(value, fallback) {
    if (isMissing(value)) return fallback;
    const n = Number(value);
    return Number.isFinite(n) ? n : fallback;
  }

  function text(value, fallback) {
    return isMissing(value) ? fallback : String(value);
  }

  function scaleOf(scale) {
    const n = Number(scale);
    return Number.isFinite(n) && n > 0 ? n : 1;
  }

  // fontSize 0 counts as missing.
  function baseFontSize(block) {
    return num(block.fontSize, 0) || 32;
  }

  function overflows(box) {
    return box.scrollHeight > box.clientHeight + 1 || box.scrollWidth > box.clientWidth + 1;
  }

  // The sizes tried are the configured size and whole pixels below it, down
  // to the first at or below 8 px; the box takes the largest that fits, or
  // that last one. Each measurement is a layout, so the steps are searched by
  // halving (the text needs less room as its size shrinks): a few layouts
  // instead of one per pixel.
  function fitTextToBox(box, block, scale) {
    if (!box || !block || block.fitToBox !== true) return;
    if ((box.textContent || '').trim() === '') return;
    if (!(box.clientWidth > 0 && box.clientHeight > 0)) return;
    const start = Math.max(MIN_FONT_PX, baseFontSize(block) * scaleOf(scale));
    const lastStep = Math.max(0, Math.ceil(start - MIN_FONT_PX));
    const setStep = (step) => {
      box.style.fontSize = start - step + 'px';
    };
    setStep(0);
    if (lastStep === 0 || !overflows(box)) return;
    let over = 0; // overflows
    let done = lastStep; // fits, or is the last step
    while (done - over > 1) {
      const mid = (over + done) >> 1;
      setStep(mid);
      if (overflows(box)) over = mid;
      else done = mid;
    }
    setStep(done);
  }

  function applyTextBlockStyles(box, block, scale) {
    if (!box) return;
    const b = block && typeof block === 'object' ? block : {};
    const s = box.style;
    const colors = window.ColorUtils;

    s.position = 'absolute';
    s.top = num(b.topPercent, 50) + '%';
    s.left = num(b.leftPercent, 50) + '%';
    const width = num(b.widthPercent, 80) + '%';
    const height = num(b.heightPercent, 100) + '%';
    s.width = width;
    s.maxWidth = width;
    s.height = height;
    s.maxHeight = height;
    s.overflow = 'hidden';
    s.transform = 'translate(-50%, 0)';
    s.margin = '0';
    s.padding = '0';
    s.fontFamily = text(b.fontFamily, 'Georgia, serif');
    s.fontSize = Math.max(MIN_FONT_PX, baseFontSize(b) * scaleOf(scale)) + 'px';
    s.fontWeight = String(num(b.fontWeight, 400));
    s.color = colors.resolveColor(b.color, num(b.colorAlpha, 100));
    s.textAlign = text(b.textAlign, 'center');
    if (b.lineHeight) s.lineHeight = String(b.lineHeight);

    if (b.shadowEnabled === true) {
      const shadowColor = colors.resolveColor(text(b.shadowColor, '#000000'), num(b.shadowColorAlpha, 80));
      s.textShadow =
        num(b.shadowOffsetX, 2) + 'px ' + num(b.shadowOffsetY, 2) + 'px ' + num(b.shadowBlur, 4) + 'px ' + shadowColor;
    } else {
      s.textShadow = 'none';
    }

    const outlineWidth = num(b.outlineWidth, 0);
    if (b.outlineEnabled === true && outlineWidth > 0) {
      const outlineColor = colors.resolveColor(text(b.outlineColor, '#000000'), num(b.outlineColorAlpha, 100));
      s.setProperty('-webkit-text-stroke', outlineWidth + 'px ' + outlineColor);
      s.setProperty('paint-order', 'stroke fill');
    } else {
      s.removeProperty('-webkit-text-stroke');
      s.removeProperty('paint-order');
    }

    fitTextToBox(box, b, scale);
  }

  window.StyleTextBlock = { applyTextBlockStyles, fitTextToBox };
})();
