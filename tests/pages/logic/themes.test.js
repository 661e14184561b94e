'use strict';
// The six built-in themes, theme detection, and the text colours worked out
// for each surface of the operator page.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../harness/load-scripts');

const { AppThemes } = loadScripts(['themes.js']);
// Arrays and objects from the script's own context compare by shape here.
const plain = (v) => JSON.parse(JSON.stringify(v));

// id, name, tagline, surfaceBg, panelBg, cardBg, accent, border, cardHover,
// text, textMuted, previewBg, accentGradientMid, accentGradientEnd, accentMuted
const EXPECTED = [
  ['sanctuary', 'Sanctuary', 'Warm gold on deep slate', '#0f1419', '#1a2332', '#2a3548', '#c9a227', '#3d4a5c', '#354560', '#f1f5f9', '#94a3b8', '#0a0a0a', '#e8c547', '#f0d875', '#e8d48a'],
  ['harbor', 'Harbor', 'Teal broadcast studio', '#0c1929', '#152238', '#1e3348', '#0d9488', '#2d4a63', '#264058', '#e8f4f8', '#8ba3b8', '#060d14', '#14b8a6', '#5eead4', '#7dd3c7'],
  ['ember', 'Ember', 'Coral and amber warmth', '#14100e', '#241c18', '#352a24', '#e07a4a', '#4a3d35', '#453830', '#faf0e8', '#b8a090', '#0a0806', '#f59e0b', '#fcd34d', '#f0b88a'],
  ['forest', 'Forest', 'Deep green and emerald', '#0a1410', '#142820', '#1e3830', '#059669', '#2d4a40', '#284840', '#e8f5ef', '#8faf9f', '#050a08', '#10b981', '#6ee7b7', '#86d9b8'],
  ['midnight', 'Midnight', 'Steel blue cinematic dark', '#080c14', '#121a28', '#1c2838', '#5b8cba', '#2e3d52', '#283448', '#e8eef5', '#8a9bb0', '#040608', '#7eb0dc', '#a8d4f5', '#9ec5e8'],
  ['copper', 'Copper', 'Bronze and brass classic', '#120e0a', '#221a14', '#322820', '#b87333', '#4a3c30', '#403428', '#f5ebe0', '#b0a090', '#080604', '#cd7f32', '#daa520', '#d4a574'],
];

test('the six themes: order, names, colours, swatches and the shared values', () => {
  const list = plain(AppThemes.getThemeList());
  assert.deepEqual(list.map((t) => t.id), EXPECTED.map((e) => e[0]));
  for (const [i, e] of EXPECTED.entries()) {
    const [id, name, tagline, surfaceBg, panelBg, cardBg, accent, border, cardHover, text, textMuted, previewBg, mid, end, muted] = e;
    assert.deepEqual(list[i], {
      id,
      name,
      tagline,
      swatches: [surfaceBg, panelBg, accent],
      ui: {
        themeId: id, surfaceBg, panelBg, cardBg, accent, listHighlightBg: accent, border, cardHover, text, textMuted,
        inputBg: panelBg, previewBg, accentGradientMid: mid, accentGradientEnd: end, accentMuted: muted,
        panelBgAlpha: 100, cardBgAlpha: 100, surfaceBgAlpha: 100, accentAlpha: 100, listHighlightBgAlpha: 100,
        listHighlightText: '#ffffff', searchHighlightBg: '#fde047', searchHighlightBgAlpha: 100, searchHighlightText: '#1e293b',
        animateHighlightedText: false, animateHighlightedTextLineByLine: false, showLayoutGuides: false,
      },
    }, id);
  }
  assert.equal(AppThemes.THEME_UI_KEYS.length, 14);
  assert.equal(AppThemes.getDefaultThemeId(), 'sanctuary');
});

test('getTheme and themeUiForApply: unknown ids give Sanctuary; the copy is the caller\'s own', () => {
  for (const id of ['nope', undefined, null, '', 'custom']) {
    assert.equal(AppThemes.getTheme(id).id, 'sanctuary', String(id));
    assert.equal(AppThemes.themeUiForApply(id).themeId, 'sanctuary', String(id));
  }
  assert.equal(AppThemes.getTheme('ember').name, 'Ember');
  const ui = AppThemes.themeUiForApply('forest');
  ui.accent = '#000000';
  ui.themeId = 'custom';
  assert.equal(AppThemes.themeUiForApply('forest').accent, '#059669');
  assert.equal(AppThemes.getTheme('forest').ui.accent, '#059669');
  // Callers cannot change the built-in tables either.
  const list = AppThemes.getThemeList();
  list.length = 0;
  assert.equal(AppThemes.getThemeList().length, 6);
});

test('detectThemeId', () => {
  const ui = (id, patch = {}) => Object.assign(AppThemes.themeUiForApply(id), patch);
  const withoutKey = (id, key) => {
    const u = ui(id);
    delete u[key];
    return u;
  };
  const cases = [
    ['no object', undefined, 'sanctuary'],
    ['null', null, 'sanctuary'],
    ['a theme as it is', ui('midnight'), 'midnight'],
    ['each theme', null, null],
    ["Harbor's colours under Sanctuary's id", ui('harbor', { themeId: 'sanctuary' }), 'harbor'],
    ["Copper's colours under an unknown id", ui('copper', { themeId: 'gone' }), 'copper'],
    ["Ember's colours marked custom", ui('ember', { themeId: 'custom' }), 'ember'],
    ['colours in upper case', ui('forest', { accent: '#059669'.toUpperCase(), border: '#2D4A40' }), 'forest'],
    ['only an opacity changed', ui('harbor', { accentAlpha: 40, panelBgAlpha: 10 }), 'harbor'],
    ['a switch changed', ui('ember', { showLayoutGuides: true }), 'ember'],
    ['one matching colour changed', ui('harbor', { accent: '#ff0000' }), 'custom'],
    ['the muted accent changed', ui('copper', { accentMuted: '#123456' }), 'custom'],
    ['a matching key missing', withoutKey('midnight', 'previewBg'), 'custom'],
    ['an empty object', {}, 'custom'],
    ['the id alone', { themeId: 'harbor' }, 'custom'],
  ];
  for (const [what, input, expected] of cases) {
    if (expected === null) {
      for (const t of AppThemes.getThemeList()) assert.equal(AppThemes.detectThemeId(ui(t.id)), t.id, t.id);
      continue;
    }
    assert.equal(AppThemes.detectThemeId(input), expected, what);
  }
});

// Text colours on the operator page's surfaces (Renderer.readableUiColours
// over ColorUtils.readableOn).
const page = loadScripts(['color-utils.js', 'themes.js', 'scripture-text.js', 'style-text-block.js', 'renderer.js']);
const C = page.ColorUtils;

test('contrastRatio and readableOn', () => {
  for (const [a, b, ratio] of [['#000000', '#ffffff', 21], ['#ffffff', '#000000', 21], ['#777777', '#ffffff', 4.48], ['#c0392b', '#c0392b', 1], ['rgb(255,255,255)', '#0f172a', 17.85]]) {
    assert.equal(Math.round(C.contrastRatio(a, b) * 100) / 100, ratio, `${a} on ${b}`);
  }
  const cases = [
    // what, background(s), colour, options, expected (a colour, or a check)
    ['a readable colour stays', '#1e3830', '#e8f5ef', {}, '#e8f5ef'],
    ['white on white becomes dark ink', '#ffffff', '#ffffff', {}, '#0f172a'],
    ['dark on dark becomes white', '#101010', '#202020', {}, '#ffffff'],
    ['a pair below 3:1 takes the fallback', '#ffffff', '#f0f0f0', { fallback: '#111111' }, '#111111'],
    ['an unreadable fallback is skipped too', '#ffffff', '#f0f0f0', { fallback: '#eeeeee' }, '#0f172a'],
    ['legible but under 4.5:1: moved, not replaced', '#1e3830', '#059669', { floor: 0 }, (c) => c !== '#059669' && c !== '#ffffff'],
    ['the worst of several backgrounds counts', ['#2a3548', '#354560'], '#94a3b8', {}, (c) => c !== '#94a3b8'],
    ['a looser minimum', '#2a3548', '#94a3b8', { min: 3 }, '#94a3b8'],
    ['an unreadable colour text is black, then mended', '#000000', 'nonsense', {}, '#ffffff'],
  ];
  for (const [what, bg, colour, options, expected] of cases) {
    const got = C.readableOn(bg, colour, options);
    if (typeof expected === 'function') assert.ok(expected(got), `${what}: ${got}`);
    else assert.equal(got, expected, what);
    const floor = options.min === undefined ? 4.5 : options.min;
    for (const b of [].concat(bg)) assert.ok(C.contrastRatio(got, b) >= floor, `${what}: ${got} on ${b}`);
  }
});

test('every built-in theme: text, muted text, accent text, badges and fills reach 4.5:1', () => {
  for (const theme of AppThemes.getThemeList()) {
    const u = theme.ui;
    const out = page.Renderer.readableUiColours(u);
    const soft = (bg) => C.blend(u.accent, 15, bg);
    // variable, the backgrounds its text sits on
    const checks = [
      ['--ui-text-on-surface', [u.surfaceBg]],
      ['--ui-text-on-panel', [u.panelBg, soft(u.panelBg)]],
      ['--ui-text-on-card', [u.cardBg, u.cardHover]],
      ['--ui-text-muted-on-card', [u.cardBg, u.cardHover]],
      ['--ui-text-muted-on-panel', [u.panelBg]],
      ['--ui-text-muted-on-preview', [u.previewBg]],
      ['--ui-text-muted-on-taskbar', ['#1a1a2e']],
      // the translation badge and the count badges: accent text on accent-soft
      ['--ui-accent-text-on-card', [u.cardBg, soft(u.cardBg)]],
      // active tabs on the panel
      ['--ui-accent-text-on-panel', [u.panelBg, soft(u.panelBg)]],
      ['--ui-on-accent', [u.accent]],
      ['--ui-list-highlight-text', [u.listHighlightBg]],
      ['--ui-search-highlight-text', [u.searchHighlightBg]],
    ];
    for (const [name, backgrounds] of checks) {
      for (const bg of backgrounds) {
        const ratio = C.contrastRatio(out[name], bg);
        assert.ok(ratio >= 4.5, `${theme.id} ${name} ${out[name]} on ${bg}: ${ratio.toFixed(2)}`);
      }
    }
    // The themes' own text colours are kept where they already read well.
    assert.equal(out['--ui-text-on-card'], u.text, theme.id);
    assert.equal(out['--ui-text-muted-on-panel'], u.textMuted, theme.id);
    // A lighter accent is still the accent's hue: nearer to it than to white.
    const badge = out['--ui-accent-text-on-card'];
    assert.ok(C.contrastRatio(badge, u.accent) < C.contrastRatio(badge, '#ffffff'), `${theme.id} badge ${badge}`);
  }
});

test('a Custom pair below 3:1 takes the theme\'s text colour, then dark ink or white', () => {
  const custom = (patch) => Object.assign(AppThemes.themeUiForApply('sanctuary'), { themeId: 'custom' }, patch);
  const cases = [
    // what, ui, variable, expected
    ['white text on a white card', custom({ cardBg: '#ffffff', text: '#ffffff' }), '--ui-text-on-card', '#0f172a'],
    ['muted text on a white card, dark text readable', custom({ cardBg: '#ffffff', cardHover: '#f1f5f9', text: '#1e293b', textMuted: '#f8fafc' }),
      '--ui-text-muted-on-card', '#1e293b'],
    ['the panel keeps the chosen text where it reads', custom({ cardBg: '#ffffff', text: '#ffffff' }), '--ui-text-on-panel', '#ffffff'],
    ['an accent equal to the card', custom({ cardBg: '#c9a227', cardHover: '#d4b03a' }), '--ui-accent-text-on-card', (c) => C.contrastRatio(c, '#c9a227') >= 4.5],
    ['list highlight text the colour of its row', custom({ listHighlightBg: '#ffffff', listHighlightText: '#ffffff' }), '--ui-list-highlight-text', '#0f172a'],
    ['a see-through card over a white panel', custom({ panelBg: '#ffffff', cardBgAlpha: 0, text: '#ffffff' }), '--ui-text-on-card',
      (c) => C.contrastRatio(c, '#ffffff') >= 4.5],
  ];
  for (const [what, ui, name, expected] of cases) {
    const got = page.Renderer.readableUiColours(ui)[name];
    if (typeof expected === 'function') assert.ok(expected(got), `${what}: ${got}`);
    else assert.equal(got, expected, what);
  }
});
