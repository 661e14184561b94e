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

  window.ColorUtils = { normalizeHex, resolveColor, hexToRgb, hexToRgbString };
})();
