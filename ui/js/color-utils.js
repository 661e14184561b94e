// Colour texts of the styles ("#rrggbb", rgb()/rgba()) turned into drawing
// colours. Nothing here fails: an unreadable colour becomes black and an
// opacity outside 0..100 is clamped.
(function () {
  'use strict';

  const BLACK = '#000000';
  const RGB_FUNCTION = /^rgba?\s*\(\s*(\d+(?:\.\d+)?)\s*,\s*(\d+(?:\.\d+)?)\s*,\s*(\d+(?:\.\d+)?)/i;

  function byteHex(number) {
    const n = Math.max(0, Math.min(255, Math.round(Number(number))));
    return n.toString(16).padStart(2, '0');
  }

  // "#" and six hex digits. Short forms ("#abc") are black on purpose: the
  // style settings only ever write six digits.
  function normalizeHex(value) {
    if (value === undefined || value === null || value === '') return BLACK;
    const text = String(value).trim();
    if (text.startsWith('#')) {
      if (text.length < 7) return BLACK;
      const hex = text.slice(0, 7);
      return /^#[0-9a-f]{6}$/i.test(hex) ? hex : BLACK;
    }
    const m = RGB_FUNCTION.exec(text);
    if (m) return '#' + byteHex(m[1]) + byteHex(m[2]) + byteHex(m[3]);
    return BLACK;
  }

  function hexToRgb(value) {
    const hex = normalizeHex(value);
    return {
      r: parseInt(hex.slice(1, 3), 16),
      g: parseInt(hex.slice(3, 5), 16),
      b: parseInt(hex.slice(5, 7), 16),
    };
  }

  function hexToRgbString(value) {
    const { r, g, b } = hexToRgb(value);
    return r + ', ' + g + ', ' + b;
  }

  // Opacity in percent; missing (or not a number) means fully opaque.
  function alphaOf(opacity) {
    if (opacity === undefined || opacity === null || opacity === '') return 1;
    const n = Number(opacity);
    if (!Number.isFinite(n)) return 1;
    return Math.max(0, Math.min(100, n)) / 100;
  }

  function resolveColor(color, opacity) {
    const { r, g, b } = hexToRgb(color);
    return 'rgba(' + r + ', ' + g + ', ' + b + ', ' + alphaOf(opacity === undefined ? 100 : opacity) + ')';
  }

  // ---- contrast ----

  const WHITE = '#ffffff';
  const INK = '#0f172a';

  function channelLight(byte) {
    const c = byte / 255;
    return c <= 0.03928 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4);
  }

  function relativeLuminance(color) {
    const { r, g, b } = hexToRgb(color);
    return 0.2126 * channelLight(r) + 0.7152 * channelLight(g) + 0.0722 * channelLight(b);
  }

  // From 1 (the same) to 21 (black on white), either order.
  function contrastRatio(a, b) {
    const la = relativeLuminance(a);
    const lb = relativeLuminance(b);
    return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
  }

  function toHex({ r, g, b }) {
    return '#' + byteHex(r) + byteHex(g) + byteHex(b);
  }

  // `top` at `opacity` percent laid over the opaque `bottom`: the colour seen.
  function blend(top, opacity, bottom) {
    const a = alphaOf(opacity);
    const t = hexToRgb(top);
    const u = hexToRgb(bottom);
    return toHex({ r: t.r * a + u.r * (1 - a), g: t.g * a + u.g * (1 - a), b: t.b * a + u.b * (1 - a) });
  }

  // The worst contrast of `color` over one background or several (text that
  // sits on a card also sits on its hover rows).
  function leastContrast(color, backgrounds) {
    return Math.min(...backgrounds.map((bg) => contrastRatio(color, bg)));
  }

  // Dark ink or white, whichever stands out more on the backgrounds.
  function pole(backgrounds) {
    return leastContrast(INK, backgrounds) >= leastContrast(WHITE, backgrounds) ? INK : WHITE;
  }

  // A text colour readable on `background` (a colour or a list of them):
  // `color` itself when it reaches `min`; a pair below `floor` gives way to
  // `fallback` (the theme's text colour), then to dark ink or white; a colour
  // that is legible but under `min` is moved towards ink or white just far
  // enough, so an accent stays recognisably the accent.
  function readableOn(background, color, options) {
    const o = options || {};
    const backgrounds = (Array.isArray(background) ? background : [background]).map(normalizeHex);
    const min = o.min === undefined ? 4.5 : o.min;
    const floor = o.floor === undefined ? 3 : o.floor;
    const target = pole(backgrounds);
    let chosen = normalizeHex(color);
    if (leastContrast(chosen, backgrounds) < floor) {
      const fallback = o.fallback === undefined ? null : normalizeHex(o.fallback);
      chosen = fallback && leastContrast(fallback, backgrounds) >= floor ? fallback : target;
    }
    if (leastContrast(chosen, backgrounds) >= min) return chosen;
    for (let step = 1; step <= 20; step += 1) {
      const moved = blend(target, step * 5, chosen);
      if (leastContrast(moved, backgrounds) >= min) return moved;
    }
    return target;
  }

  window.ColorUtils = {
    normalizeHex,
    resolveColor,
    hexToRgb,
    hexToRgbString,
    relativeLuminance,
    contrastRatio,
    blend,
    readableOn,
  };
})();
