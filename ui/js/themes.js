// The built-in looks of the operator window. Each theme is a complete
// `styles.ui` object; detectThemeId tells which theme a stored `ui` shows,
// so the picker follows the colours rather than a remembered id.
(function () {
  'use strict';

  const DEFAULT_THEME_ID = 'sanctuary';

  // The colours that decide which theme a `ui` object is.
  const THEME_UI_KEYS = Object.freeze([
    'surfaceBg',
    'panelBg',
    'cardBg',
    'accent',
    'listHighlightBg',
    'border',
    'cardHover',
    'text',
    'textMuted',
    'inputBg',
    'previewBg',
    'accentGradientMid',
    'accentGradientEnd',
    'accentMuted',
  ]);

  const SHARED_UI = Object.freeze({
    panelBgAlpha: 100,
    cardBgAlpha: 100,
    surfaceBgAlpha: 100,
    accentAlpha: 100,
    listHighlightBgAlpha: 100,
    listHighlightText: '#ffffff',
    searchHighlightBg: '#fde047',
    searchHighlightBgAlpha: 100,
    searchHighlightText: '#1e293b',
    animateHighlightedText: false,
    animateHighlightedTextLineByLine: false,
    showLayoutGuides: false,
  });

  // [id, name, tagline, surfaceBg, panelBg, cardBg, accent, border, cardHover,
  //  text, textMuted, previewBg, accentGradientMid, accentGradientEnd, accentMuted]
  const THEME_ROWS = [
    ['sanctuary', 'Sanctuary', 'Warm gold on deep slate', '#0f1419', '#1a2332', '#2a3548', '#c9a227', '#3d4a5c', '#354560',
      '#f1f5f9', '#94a3b8', '#0a0a0a', '#e8c547', '#f0d875', '#e8d48a'],
    ['harbor', 'Harbor', 'Teal broadcast studio', '#0c1929', '#152238', '#1e3348', '#0d9488', '#2d4a63', '#264058',
      '#e8f4f8', '#8ba3b8', '#060d14', '#14b8a6', '#5eead4', '#7dd3c7'],
    ['ember', 'Ember', 'Coral and amber warmth', '#14100e', '#241c18', '#352a24', '#e07a4a', '#4a3d35', '#453830',
      '#faf0e8', '#b8a090', '#0a0806', '#f59e0b', '#fcd34d', '#f0b88a'],
    ['forest', 'Forest', 'Deep green and emerald', '#0a1410', '#142820', '#1e3830', '#059669', '#2d4a40', '#284840',
      '#e8f5ef', '#8faf9f', '#050a08', '#10b981', '#6ee7b7', '#86d9b8'],
    ['midnight', 'Midnight', 'Steel blue cinematic dark', '#080c14', '#121a28', '#1c2838', '#5b8cba', '#2e3d52', '#283448',
      '#e8eef5', '#8a9bb0', '#040608', '#7eb0dc', '#a8d4f5', '#9ec5e8'],
    ['copper', 'Copper', 'Bronze and brass classic', '#120e0a', '#221a14', '#322820', '#b87333', '#4a3c30', '#403428',
      '#f5ebe0', '#b0a090', '#080604', '#cd7f32', '#daa520', '#d4a574'],
  ];

  function themeFromRow(row) {
    const [id, name, tagline, surfaceBg, panelBg, cardBg, accent, border, cardHover, text, textMuted, previewBg, mid, end, muted] = row;
    const ui = Object.assign(
      {
        themeId: id,
        surfaceBg,
        panelBg,
        cardBg,
        accent,
        listHighlightBg: accent,
        border,
        cardHover,
        text,
        textMuted,
        inputBg: panelBg,
        previewBg,
        accentGradientMid: mid,
        accentGradientEnd: end,
        accentMuted: muted,
      },
      SHARED_UI
    );
    return Object.freeze({
      id,
      name,
      tagline,
      swatches: Object.freeze([surfaceBg, panelBg, accent]),
      ui: Object.freeze(ui),
    });
  }

  const THEMES = Object.freeze(THEME_ROWS.map(themeFromRow));

  function findTheme(themeId) {
    return THEMES.find((t) => t.id === themeId) || null;
  }

  function getThemeList() {
    return THEMES.slice();
  }

  function getTheme(themeId) {
    return findTheme(themeId) || findTheme(DEFAULT_THEME_ID);
  }

  function getDefaultThemeId() {
    return DEFAULT_THEME_ID;
  }

  function themeUiForApply(themeId) {
    return Object.assign({}, getTheme(themeId).ui);
  }

  function keyText(value) {
    return value === undefined || value === null ? '' : String(value).toLowerCase();
  }

  function matches(ui, theme) {
    return THEME_UI_KEYS.every((key) => keyText(ui[key]) === keyText(theme.ui[key]));
  }

  // The stored id wins only while the colours still agree with it; otherwise
  // the first theme whose colours match, else "custom".
  function detectThemeId(ui) {
    if (!ui || typeof ui !== 'object') return DEFAULT_THEME_ID;
    const named = typeof ui.themeId === 'string' ? findTheme(ui.themeId) : null;
    if (named && matches(ui, named)) return named.id;
    const found = THEMES.find((t) => matches(ui, t));
    return found ? found.id : 'custom';
  }

  window.AppThemes = {
    THEME_UI_KEYS,
    getThemeList,
    getTheme,
    getDefaultThemeId,
    themeUiForApply,
    detectThemeId,
  };
})();
