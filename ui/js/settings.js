// js/settings (window.Settings): the Settings tab. Every control takes
// effect at once; there is no save button.
//
// Style panes (output target and size, canvas layout, interface theme,
// highlight, reference and scripture type, comparison, transitions,
// background image): style controls rebuild the whole styles object from
// the form and store it with set-styles; state switches save the page
// state; the output controls call the output channels. Style requests go
// out one at a time: while one is answered, the latest change waits as the
// one pending request (read from the form when it is sent), so a dragged
// range stores the value it was let go at and an older answer never wins
// over a newer one. While requests are under way, the styles-changed echo
// does not refill the form (the form is ahead of it), and a range being
// dragged is never refilled.
//
// Audio input and AI System panes: the listening and AI switches and
// ranges, saved at once, the engine health checks and the engine view (the
// AI chips in the taskbar).
//
// Font names and display labels are outside text: options are built with
// DOM text.
(function () {
  'use strict';

  function el(id) {
    return document.getElementById(id);
  }

  function state() {
    return window.AppState || {};
  }

  function isObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  function present(value) {
    return value !== undefined && value !== null && value !== '';
  }

  function section(styles, name) {
    return isObject(styles) && isObject(styles[name]) ? styles[name] : {};
  }

  function status(text) {
    if (typeof window.setStatus === 'function') window.setStatus(text);
  }

  function logFailure(what) {
    return (error) => console.error(what, error);
  }

  // Another region's member, when it is there; its failures reach the caller.
  function callOptional(objectName, fnName, ...args) {
    const obj = window[objectName];
    if (!obj || typeof obj[fnName] !== 'function') return undefined;
    return obj[fnName](...args);
  }

  // The same for the effects of a switch: one region failing does not stop
  // the others.
  function tryCall(objectName, fnName, ...args) {
    try {
      return callOptional(objectName, fnName, ...args);
    } catch (error) {
      console.error(objectName + '.' + fnName + ' failed:', error);
      return undefined;
    }
  }

  // Runs an operation that may answer a promise; failures go to the console.
  function background(what, value) {
    Promise.resolve(value).catch(logFailure(what));
  }

  // A failed save is not reported here (the state helper handles it).
  function save() {
    if (typeof window.saveAppState !== 'function') return Promise.resolve();
    return Promise.resolve(window.saveAppState()).catch(logFailure('Saving the settings failed:'));
  }

  function listen(id, type, handler) {
    const node = el(id);
    if (node) node.addEventListener(type, handler);
  }

  // ======================================================== style panes

  const DEFAULT_UI_COLOURS = { panelBg: '#1a2332', cardBg: '#2a3548', surfaceBg: '#0f1419', accent: '#c9a227' };
  const CUSTOM_DESCRIPTION = 'Custom colours — adjust the fields below';
  const NO_TARGET_TEXT = 'Select an output target first, or choose Virtual output window.';
  // The native side's answer to showing the output without a target.
  const NO_TARGET_REPLY = 'Select an output target first.';

  // The sixteen text-block keys, [key, id suffix, kind], in stored order.
  const TEXT_BLOCK = [
    ['fontFamily', 'font', 'text'],
    ['fontSize', 'size', 'number'],
    ['fontWeight', 'weight', 'number'],
    ['color', 'color', 'colour'],
    ['colorAlpha', 'color-alpha', 'number'],
    ['textAlign', 'align', 'text'],
    ['shadowEnabled', 'shadow-enabled', 'switch'],
    ['shadowColor', 'shadow-color', 'colour'],
    ['shadowColorAlpha', 'shadow-color-alpha', 'number'],
    ['shadowBlur', 'shadow-blur', 'number'],
    ['shadowOffsetX', 'shadow-offset-x', 'number'],
    ['shadowOffsetY', 'shadow-offset-y', 'number'],
    ['outlineEnabled', 'outline-enabled', 'switch'],
    ['outlineColor', 'outline-color', 'colour'],
    ['outlineColorAlpha', 'outline-color-alpha', 'number'],
    ['outlineWidth', 'outline-width', 'number'],
  ];
  const LAYOUT = [
    ['topPercent', 'top'],
    ['leftPercent', 'left'],
    ['widthPercent', 'width'],
    ['heightPercent', 'height'],
  ];
  const LAYOUT_DEFAULTS = { ref: [12, 50, 70, 18], scr: [28, 50, 85, 52] };

  const BACKGROUND = [
    ['color', 'bg-color', 'colour'],
    ['colorAlpha', 'bg-color-alpha', 'number'],
    ['imagePath', null, 'path'],
    ['imageMode', 'bg-image-mode', 'text'],
    ['imageScale', 'bg-image-scale', 'number'],
    ['imageOpacity', 'bg-image-opacity', 'number'],
    ['imageBlur', 'bg-image-blur', 'number'],
    ['imageHue', 'bg-image-hue', 'number'],
    ['imageBrightness', 'bg-image-brightness', 'number'],
    ['imageSaturate', 'bg-image-saturate', 'number'],
  ];
  // Background ranges: id, label suffix, default.
  const BACKGROUND_RANGES = [
    ['bg-image-scale', '%', 100],
    ['bg-image-opacity', '%', 100],
    ['bg-image-blur', 'px', 0],
    ['bg-image-hue', 'deg', 0],
    ['bg-image-brightness', '%', 100],
    ['bg-image-saturate', '%', 100],
  ];

  // The form part of styles.ui, [key, id, kind].
  const UI_FORM = [
    ['panelBg', 'ui-panel-bg', 'colour'],
    ['panelBgAlpha', 'ui-panel-bg-alpha', 'number'],
    ['cardBg', 'ui-card-bg', 'colour'],
    ['cardBgAlpha', 'ui-card-bg-alpha', 'number'],
    ['surfaceBg', 'ui-surface-bg', 'colour'],
    ['surfaceBgAlpha', 'ui-surface-bg-alpha', 'number'],
    ['accent', 'ui-accent', 'colour'],
    ['accentAlpha', 'ui-accent-alpha', 'number'],
    ['listHighlightBg', 'ui-list-highlight-bg', 'colour'],
    ['listHighlightBgAlpha', 'ui-list-highlight-bg-alpha', 'number'],
    ['listHighlightText', 'ui-list-highlight-text', 'colour'],
    ['searchHighlightBg', 'ui-search-highlight-bg', 'colour'],
    ['searchHighlightBgAlpha', 'ui-search-highlight-bg-alpha', 'number'],
    ['searchHighlightText', 'ui-search-highlight-text', 'colour'],
    ['animateHighlightedText', 'ui-animate-highlighted-text', 'switch'],
    ['animateHighlightedTextLineByLine', 'ui-animate-highlighted-text-line-by-line', 'switch'],
    ['showLayoutGuides', 'show-layout-guides', 'switch'],
  ];
  const THEME_COLOUR_IDS = ['ui-panel-bg', 'ui-card-bg', 'ui-surface-bg', 'ui-accent', 'ui-list-highlight-bg'];

  // Controls whose input and change events store the form.
  const STYLE_CONTROL_IDS = [].concat(
    ...['ref', 'scr'].map((p) => TEXT_BLOCK.map((k) => p + '-' + k[1]).concat(LAYOUT.map((k) => p + '-' + k[1]))),
    ['scr-line-height', 'scr-fit-to-box', 'scr-jesus-words-enabled', 'scr-jesus-words-color', 'scr-jesus-words-color-alpha'],
    BACKGROUND.filter((k) => k[1]).map((k) => k[1]),
    ['transition-intro-type', 'transition-outro-type', 'transition-duration'],
    UI_FORM.map((k) => k[1])
  );

  let liveVisible = false;
  let systemFonts = [];
  let suppressThemeCustomMark = false;
  // The range the pointer holds, never refilled from an echo.
  let draggedControl = null;

  function themes() {
    return window.AppThemes;
  }

  function normalizeHex(value) {
    return window.ColorUtils.normalizeHex(value);
  }

  // ---- reading the form ----

  function readControl(id, kind) {
    const node = el(id);
    if (!node) return kind === 'switch' ? false : kind === 'number' ? 0 : '';
    if (kind === 'switch') return node.checked === true;
    if (kind === 'number') return Number(node.value);
    if (kind === 'colour') return normalizeHex(node.value);
    return node.value;
  }

  function readBlock(prefix) {
    const block = {};
    for (const [key, suffix, kind] of TEXT_BLOCK) block[key] = readControl(prefix + '-' + suffix, kind);
    return block;
  }

  function readLayout(prefix, into) {
    for (const [key, suffix] of LAYOUT) into[key] = readControl(prefix + '-' + suffix, 'number');
    return into;
  }

  function displayIdFrom(value) {
    if (value === '' || value === undefined || value === null) return null;
    if (value === 'virtual') return 'virtual';
    return Number(value);
  }

  function uiFormPart() {
    const part = {};
    for (const [key, id, kind] of UI_FORM) part[key] = readControl(id, kind);
    return part;
  }

  function activeThemeId() {
    const picker = el('ui-theme-picker');
    const active = picker ? picker.querySelector('.ui-theme-option.is-active') : null;
    return active ? active.getAttribute('data-theme-id') : null;
  }

  // The ui section: the chosen theme's set, or for "Custom" the colours as
  // they stand (a theme again when they match one exactly), overlaid with
  // the form so its colours and switches always win.
  function uiFromForm() {
    const part = uiFormPart();
    const previous = section(state().styles, 'ui');
    const chosen = activeThemeId();
    let base;
    if (chosen && chosen !== 'custom') {
      base = themes().themeUiForApply(chosen);
    } else {
      const overlaid = Object.assign({}, previous, part);
      const detected = themes().detectThemeId(overlaid);
      if (detected !== 'custom') {
        base = themes().themeUiForApply(detected);
      } else {
        const accent = normalizeHex(part.accent || previous.accent || '#c9a227');
        base = Object.assign({}, overlaid, {
          themeId: 'custom',
          accent,
          accentGradientMid: present(previous.accentGradientMid) ? previous.accentGradientMid : accent,
          accentGradientEnd: present(previous.accentGradientEnd) ? previous.accentGradientEnd : accent,
          accentMuted: present(previous.accentMuted) ? previous.accentMuted : accent,
        });
      }
    }
    return Object.assign(base, part);
  }

  function stylesFromForm() {
    const reference = readLayout('ref', readBlock('ref'));
    const scripture = readBlock('scr');
    scripture.lineHeight = readControl('scr-line-height', 'number');
    readLayout('scr', scripture);
    scripture.fitToBox = readControl('scr-fit-to-box', 'switch');
    scripture.jesusWordsEnabled = readControl('scr-jesus-words-enabled', 'switch');
    scripture.jesusWordsColor = readControl('scr-jesus-words-color', 'colour');
    scripture.jesusWordsColorAlpha = readControl('scr-jesus-words-color-alpha', 'number');

    const background = {};
    const storedPath = section(state().styles, 'background').imagePath;
    for (const [key, id, kind] of BACKGROUND) {
      background[key] = kind === 'path' ? (present(storedPath) ? String(storedPath) : '') : readControl(id, kind);
    }
    const displaySelect = el('display-select');
    const output = {
      width: readControl('output-width', 'number'),
      height: readControl('output-height', 'number'),
      displayId: displayIdFrom(displaySelect ? displaySelect.value : ''),
      chroma: readControl('chroma-toggle', 'switch'),
      ndi: readControl('ndi-toggle', 'switch'),
    };
    const transitions = {
      intro: readControl('transition-intro-type', 'text'),
      outro: readControl('transition-outro-type', 'text'),
      durationMs: readControl('transition-duration', 'number'),
    };
    return { reference, scripture, background, output, transitions, ui: uiFromForm() };
  }

  // ---- value labels and dependent controls ----

  function numberText(value) {
    const n = Number(value);
    if (!Number.isFinite(n)) return String(value);
    return Number.isInteger(n) ? String(n) : n.toFixed(1);
  }

  function labelSuffix(id) {
    if (id === 'transition-duration') return 'ms';
    const bg = BACKGROUND_RANGES.find((r) => r[0] === id);
    if (bg) return bg[1];
    if (/-alpha$/.test(id) || /^(ref|scr)-(top|left|width|height)$/.test(id)) return '%';
    return null;
  }

  function updateValueLabel(id) {
    const node = el(id);
    const label = el(id + '-value');
    const suffix = labelSuffix(id);
    if (!node || !label || suffix === null) return;
    label.textContent = numberText(node.value) + suffix;
  }

  function updateAllValueLabels() {
    document.querySelectorAll('#tab-settings input[type="range"]').forEach((node) => updateValueLabel(node.id));
  }

  function setEnabled(ids, enabled) {
    for (const id of ids) {
      const node = el(id);
      if (!node) continue;
      node.disabled = !enabled;
      const row = node.closest('.settings-row');
      if (row) row.classList.toggle('is-muted', !enabled);
    }
  }

  function updateDependentControls() {
    setEnabled(['ui-animate-highlighted-text-line-by-line'], readControl('ui-animate-highlighted-text', 'switch'));
    setEnabled(['scr-jesus-words-color', 'scr-jesus-words-color-alpha'], readControl('scr-jesus-words-enabled', 'switch'));
  }

  // ---- filling the form ----

  function setControl(id, value) {
    const node = el(id);
    if (!node || node === draggedControl) return;
    if (node.type === 'checkbox') node.checked = value === true;
    else node.value = value === undefined || value === null ? '' : String(value);
  }

  function orDefault(value, fallback) {
    return value === undefined || value === null || value === '' ? fallback : value;
  }

  // "Georgia, 'Times New Roman', serif" -> Georgia
  function firstFamily(family) {
    if (!present(family)) return '';
    return String(family).split(',')[0].trim().replace(/^["']+|["']+$/g, '').trim();
  }

  // One option per installed family; a family that is not installed comes
  // first, so the select still shows what is stored.
  function fillFontSelect(select, family) {
    if (!select) return;
    const wanted = firstFamily(family);
    const names = systemFonts.slice();
    if (wanted && !names.includes(wanted)) names.unshift(wanted);
    select.textContent = '';
    for (const name of names) {
      const option = document.createElement('option');
      option.value = name;
      option.textContent = name;
      select.appendChild(option);
    }
    if (select !== draggedControl) select.value = wanted;
  }

  function fillBlock(prefix, block, defaults) {
    fillFontSelect(el(prefix + '-font'), block.fontFamily);
    setControl(prefix + '-size', orDefault(block.fontSize, defaults.size));
    setControl(prefix + '-weight', orDefault(block.fontWeight, 400));
    setControl(prefix + '-color', normalizeHex(orDefault(block.color, '#ffffff')));
    setControl(prefix + '-color-alpha', orDefault(block.colorAlpha, 100));
    setControl(prefix + '-align', orDefault(block.textAlign, 'center'));
    setControl(prefix + '-shadow-enabled', block.shadowEnabled === true);
    setControl(prefix + '-shadow-color', normalizeHex(orDefault(block.shadowColor, '#000000')));
    setControl(prefix + '-shadow-color-alpha', orDefault(block.shadowColorAlpha, 80));
    setControl(prefix + '-shadow-blur', orDefault(block.shadowBlur, 4));
    setControl(prefix + '-shadow-offset-x', orDefault(block.shadowOffsetX, 2));
    setControl(prefix + '-shadow-offset-y', orDefault(block.shadowOffsetY, 2));
    setControl(prefix + '-outline-enabled', block.outlineEnabled === true);
    setControl(prefix + '-outline-color', normalizeHex(orDefault(block.outlineColor, '#000000')));
    setControl(prefix + '-outline-color-alpha', orDefault(block.outlineColorAlpha, 100));
    setControl(prefix + '-outline-width', orDefault(block.outlineWidth, 1));
    LAYOUT.forEach(([key, suffix], i) => setControl(prefix + '-' + suffix, orDefault(block[key], LAYOUT_DEFAULTS[prefix][i])));
  }

  function fillUi(ui) {
    setControl('ui-panel-bg', normalizeHex(orDefault(ui.panelBg, DEFAULT_UI_COLOURS.panelBg)));
    setControl('ui-card-bg', normalizeHex(orDefault(ui.cardBg, DEFAULT_UI_COLOURS.cardBg)));
    setControl('ui-surface-bg', normalizeHex(orDefault(ui.surfaceBg, DEFAULT_UI_COLOURS.surfaceBg)));
    const accent = normalizeHex(orDefault(ui.accent, DEFAULT_UI_COLOURS.accent));
    setControl('ui-accent', accent);
    for (const id of ['ui-panel-bg-alpha', 'ui-card-bg-alpha', 'ui-surface-bg-alpha', 'ui-accent-alpha']) {
      const key = UI_FORM.find((k) => k[1] === id)[0];
      setControl(id, orDefault(ui[key], 100));
    }
    setControl('ui-list-highlight-bg', normalizeHex(orDefault(ui.listHighlightBg, accent)));
    setControl('ui-list-highlight-bg-alpha', orDefault(ui.listHighlightBgAlpha, 100));
  }

  function populateStyleForm(styles) {
    if (!isObject(styles)) return;
    // Requests still under way carry newer values than this echo.
    if (sender.inFlight || sender.pending) return;
    const reference = section(styles, 'reference');
    const scripture = section(styles, 'scripture');
    fillBlock('ref', reference, { size: 32 });
    fillBlock('scr', scripture, { size: 40 });
    setControl('scr-line-height', orDefault(scripture.lineHeight, 1.45));
    setControl('scr-fit-to-box', scripture.fitToBox === true);
    setControl('scr-jesus-words-enabled', scripture.jesusWordsEnabled === true);
    setControl('scr-jesus-words-color', normalizeHex(orDefault(scripture.jesusWordsColor, '#c0392b')));
    setControl('scr-jesus-words-color-alpha', orDefault(scripture.jesusWordsColorAlpha, 100));

    const bg = section(styles, 'background');
    setControl('bg-color', normalizeHex(orDefault(bg.color, '#111111')));
    setControl('bg-color-alpha', orDefault(bg.colorAlpha, 100));
    setControl('bg-image-mode', orDefault(bg.imageMode, 'cover'));
    setControl('bg-image-scale', orDefault(bg.imageScale, 100));
    setControl('bg-image-opacity', orDefault(bg.imageOpacity, orDefault(bg.colorAlpha, 100)));
    setControl('bg-image-blur', orDefault(bg.imageBlur, 0));
    setControl('bg-image-hue', orDefault(bg.imageHue, 0));
    setControl('bg-image-brightness', orDefault(bg.imageBrightness, 100));
    setControl('bg-image-saturate', orDefault(bg.imageSaturate, 100));

    const output = section(styles, 'output');
    if (present(output.width)) setControl('output-width', output.width);
    if (present(output.height)) setControl('output-height', output.height);
    setControl('chroma-toggle', output.chroma === true);
    setControl('ndi-toggle', output.ndi === true);

    if (isObject(styles.transitions)) {
      const t = styles.transitions;
      const legacy = orDefault(t.type, 'fade');
      setControl('transition-intro-type', orDefault(t.intro, legacy));
      setControl('transition-outro-type', orDefault(t.outro, legacy));
      setControl('transition-duration', orDefault(t.durationMs, 450));
    }

    if (isObject(styles.ui)) {
      const ui = styles.ui;
      fillUi(ui);
      setControl('ui-list-highlight-text', normalizeHex(orDefault(ui.listHighlightText, '#ffffff')));
      setControl('ui-search-highlight-bg', normalizeHex(orDefault(ui.searchHighlightBg, '#fde047')));
      setControl('ui-search-highlight-bg-alpha', orDefault(ui.searchHighlightBgAlpha, 100));
      setControl('ui-search-highlight-text', normalizeHex(orDefault(ui.searchHighlightText, '#1e293b')));
      setControl('ui-animate-highlighted-text', ui.animateHighlightedText === true);
      setControl('ui-animate-highlighted-text-line-by-line', ui.animateHighlightedTextLineByLine === true);
      setControl('show-layout-guides', ui.showLayoutGuides === true);
      selectTheme(themes().detectThemeId(ui));
    }
    updateDependentControls();
    updateAllValueLabels();
    updateImageLine(bg.imagePath);
  }

  // ---- theme picker ----

  function buildThemePicker() {
    const picker = el('ui-theme-picker');
    if (!picker || picker.childElementCount > 0) return;
    const option = (id, name, tooltip, swatches, extraClass) => {
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'ui-theme-option' + (extraClass ? ' ' + extraClass : '');
      button.setAttribute('data-theme-id', id);
      button.setAttribute('role', 'radio');
      button.setAttribute('aria-checked', 'false');
      button.title = tooltip;
      const row = document.createElement('span');
      row.className = 'ui-theme-swatches';
      for (const colour of swatches) {
        const swatch = document.createElement('span');
        swatch.className = 'ui-theme-swatch';
        if (colour) swatch.style.background = colour;
        row.appendChild(swatch);
      }
      const label = document.createElement('span');
      label.className = 'ui-theme-name';
      label.textContent = name;
      button.append(row, label);
      picker.appendChild(button);
    };
    for (const theme of themes().getThemeList()) option(theme.id, theme.name, theme.tagline, theme.swatches);
    // Custom shows the colours in use: the root variables follow every applied style.
    option('custom', 'Custom', 'Your own colour adjustments', ['var(--ui-surface)', 'var(--ui-card)', 'var(--ui-accent)'], 'ui-theme-option--custom');
  }

  function selectTheme(themeId) {
    const picker = el('ui-theme-picker');
    if (picker) {
      picker.querySelectorAll('.ui-theme-option').forEach((button) => {
        const on = button.getAttribute('data-theme-id') === themeId;
        button.classList.toggle('is-active', on);
        button.setAttribute('aria-checked', on ? 'true' : 'false');
        button.tabIndex = on ? 0 : -1;
      });
    }
    const description = el('ui-theme-description');
    if (description) description.textContent = themeId === 'custom' ? CUSTOM_DESCRIPTION : themes().getTheme(themeId).tagline;
  }

  function chooseTheme(themeId) {
    if (themeId === 'custom') {
      selectTheme('custom');
      return Promise.resolve();
    }
    suppressThemeCustomMark = true;
    try {
      const ui = themes().themeUiForApply(themeId);
      fillUi(ui);
      selectTheme(themeId);
      updateAllValueLabels();
    } finally {
      suppressThemeCustomMark = false;
    }
    return applyStylesFromForm();
  }

  function markCustomFor(id) {
    if (suppressThemeCustomMark) return;
    const node = el(id);
    const isOpacity = node && node.type === 'range' && /^ui-.*-alpha$/.test(id);
    if (THEME_COLOUR_IDS.includes(id) || isOpacity) selectTheme('custom');
  }

  // ---- storing the styles ----

  // One request in flight and at most one pending; `make` builds the
  // pending request's styles when it is sent.
  const sender = { inFlight: false, pending: null };

  function sendStyles(make) {
    return new Promise((resolve, reject) => {
      if (sender.pending) {
        sender.pending.make = make;
        sender.pending.waiters.push({ resolve, reject });
      } else {
        sender.pending = { make, waiters: [{ resolve, reject }] };
      }
      pumpStyles();
    });
  }

  async function pumpStyles() {
    if (sender.inFlight || !sender.pending) return;
    const job = sender.pending;
    sender.pending = null;
    sender.inFlight = true;
    let merged;
    let failure = null;
    try {
      merged = await window.api.setStyles(job.make());
    } catch (error) {
      failure = error || new Error('set-styles failed');
    }
    sender.inFlight = false;
    if (sender.pending) {
      // A newer request follows: its answer settles these waiters too.
      sender.pending.waiters.unshift(...job.waiters);
      pumpStyles();
      return;
    }
    if (failure) {
      job.waiters.forEach((w) => w.reject(failure));
      return;
    }
    showStoredStyles(merged);
    job.waiters.forEach((w) => w.resolve(merged));
  }

  function redrawLists() {
    const s = state();
    const home = window.Home;
    if (!home || typeof home.renderVerseList !== 'function') return;
    if (Array.isArray(s.verseCache) && s.verseCache.length > 0) home.renderVerseList(s.verseCache, s.lastBookId, false);
    if (Array.isArray(s.searchCache) && s.searchCache.length > 0) home.renderVerseList(s.searchCache, null, true);
  }

  function showStoredStyles(merged) {
    state().styles = merged;
    const steps = [
      () => callOptional('Renderer', 'applyProjectionStyles', merged),
      () => callOptional('Renderer', 'rerenderActiveVerses', merged),
      redrawLists,
      () => callOptional('Profiles', 'updateCurrentSessionSummary'),
    ];
    for (const step of steps) {
      try {
        step();
      } catch (error) {
        console.error('Showing the styles failed:', error);
      }
    }
  }

  function applyStylesFromForm() {
    return sendStyles(stylesFromForm);
  }

  // Stores a whole styles object (a profile's) in the same queue.
  function applyStyles(styles) {
    return sendStyles(() => styles);
  }

  // ---- output target, live button, size, chroma, NDI ----

  function addOption(select, value, text) {
    const option = document.createElement('option');
    option.value = value;
    option.textContent = text;
    select.appendChild(option);
  }

  async function loadDisplays(selectedId) {
    const select = el('display-select');
    if (!select) return;
    let displays = [];
    try {
      const answer = await window.api.getDisplays();
      displays = Array.isArray(answer) ? answer : [];
    } catch (error) {
      console.error('Listing displays failed:', error);
    }
    select.textContent = '';
    addOption(select, '', 'None');
    addOption(select, 'virtual', 'Virtual output window (movable/resizable)');
    for (const display of displays) {
      if (!isObject(display) || !present(display.id)) continue;
      addOption(select, String(display.id), present(display.label) ? String(display.label) : 'Display ' + display.id);
    }
    select.value = selectedId === null || selectedId === undefined ? '' : String(selectedId);
    displayCount = displays.filter((d) => isObject(d) && present(d.id)).length;
    updateOneScreenNote();
  }

  let displayCount = 0;

  // With a single screen the output covers the operator window; the keys
  // still reach it, so the button that showed the output hides it again.
  function updateOneScreenNote() {
    const note = el('display-one-screen-note');
    const select = el('display-select');
    if (!note || !select) return;
    const onDisplay = select.value !== '' && select.value !== 'virtual';
    note.classList.toggle('d-none', !(onDisplay && displayCount === 1));
  }

  function updateLiveOutputButton(liveState) {
    const s = isObject(liveState) ? liveState : {};
    liveVisible = s.projecting === true || s.previewing === true || s.visible === true;
    const button = el('toggle-live-btn');
    if (!button) return;
    let text = 'Show live output';
    if (s.projecting === true) text = 'Hide live output';
    else if (s.virtual === true) text = 'Hide virtual output';
    else if (s.previewing === true) text = 'Hide preview';
    button.textContent = text;
  }

  async function syncLiveOutputButton() {
    try {
      updateLiveOutputButton(await window.api.getLiveOutputState());
    } catch (error) {
      console.error('Reading the live output state failed:', error);
    }
  }

  async function toggleLiveOutput() {
    const select = el('display-select');
    if (!liveVisible && select && select.value === '') {
      status(NO_TARGET_TEXT);
      return;
    }
    liveVisible = !liveVisible;
    let answer;
    try {
      answer = await window.api.toggleLiveWindow(liveVisible);
    } catch (error) {
      // The flag was already turned; the real state puts button and flag right.
      console.error('Showing the live output failed:', error);
      status(error && error.message ? error.message : String(error));
      await syncLiveOutputButton();
      return;
    }
    if (isObject(answer) && answer.ok === false) {
      updateLiveOutputButton(answer);
      liveVisible = false;
      if (answer.error) status(answer.error);
      return;
    }
    updateLiveOutputButton(answer);
  }

  async function chooseDisplay() {
    const select = el('display-select');
    let answer;
    try {
      answer = await window.api.setLiveDisplay(displayIdFrom(select.value));
    } catch (error) {
      console.error('Choosing the output target failed:', error);
      await syncLiveOutputButton();
      return;
    }
    if (isObject(answer) && answer.ok === false && answer.error) status(answer.error);
    else if (select.value !== '' && staleTargetHint()) status('Ready');
    updateLiveOutputButton(answer);
    updateOneScreenNote();
    await applyStylesFromForm();
  }

  // The status line still asking for a target that has now been chosen.
  function staleTargetHint() {
    const line = el('status-bar');
    const text = line ? line.textContent : '';
    return text === NO_TARGET_TEXT || text === NO_TARGET_REPLY;
  }

  async function applyOutputSize() {
    const answer = await window.api.resizeLiveOutput(readControl('output-width', 'number'), readControl('output-height', 'number'));
    if (isObject(answer) && isObject(answer.styles)) state().styles = answer.styles;
    callOptional('Profiles', 'updateCurrentSessionSummary');
  }

  function changeChroma() {
    window.api.toggleChroma(readControl('chroma-toggle', 'switch'));
    return applyStylesFromForm();
  }

  async function updateNdiStatus() {
    const line = el('ndi-status');
    const toggle = el('ndi-toggle');
    let ndi;
    try {
      ndi = await window.api.getNdiStatus();
    } catch (error) {
      console.error('Reading the NDI status failed:', error);
      ndi = { available: false };
    }
    const n = isObject(ndi) ? ndi : {};
    let text;
    if (n.available === true) {
      if (n.active === true && present(n.sourceName)) text = 'NDI: Live Output → ' + n.sourceName;
      else if (n.active === true) text = 'NDI: streaming Live Output';
      else text = 'NDI: available (streams Live Output)';
    } else {
      // The load error is a sentence of its own ("The NDI runtime (…) is not
      // installed."), not a parenthesis.
      text = present(n.loadError) ? 'NDI: unavailable. ' + n.loadError : 'NDI: unavailable (use chroma key)';
    }
    if (line) line.textContent = text;
    if (toggle) toggle.disabled = n.available !== true;
  }

  async function changeNdi() {
    const toggle = el('ndi-toggle');
    const wanted = toggle ? toggle.checked : false;
    try {
      const answer = await window.api.toggleNdi(wanted);
      if (!isObject(answer) || answer.ok !== true) {
        throw new Error(isObject(answer) && answer.error ? answer.error : 'NDI failed');
      }
      if (present(answer.sourceName)) status('NDI streaming Live Output as ' + answer.sourceName);
    } catch (error) {
      if (toggle) toggle.checked = false;
      status(error && error.message ? error.message : 'NDI failed');
    }
    await updateNdiStatus();
  }

  // ---- background image ----

  function fileNameOf(path) {
    const text = String(path);
    return text.slice(Math.max(text.lastIndexOf('/'), text.lastIndexOf('\\')) + 1);
  }

  function updateImageLine(path) {
    const line = el('bg-image-path');
    const remove = el('clear-bg-image-btn');
    const has = present(path);
    if (line) {
      line.textContent = has ? fileNameOf(path) : 'No image';
      line.title = has ? String(path) : '';
    }
    if (remove) remove.disabled = !has;
  }

  function setImagePath(path) {
    const s = state();
    const styles = isObject(s.styles) ? s.styles : {};
    s.styles = Object.assign({}, styles, { background: Object.assign({}, section(styles, 'background'), { imagePath: path }) });
    updateImageLine(path);
    return applyStylesFromForm();
  }

  async function pickBackgroundImage() {
    const answer = await window.api.pickBackgroundImage();
    if (!isObject(answer) || answer.ok !== true) return;
    await setImagePath(present(answer.path) ? String(answer.path) : '');
  }

  // ---- state switches ----

  async function changeShortName() {
    state().showTranslationShortNameInReference = readControl('show-translation-short-name', 'switch');
    await save();
    callOptional('Home', 'refreshReferenceDisplay');
    callOptional('Profiles', 'updateCurrentSessionSummary');
  }

  async function changeComparison() {
    const on = readControl('comparison-enabled', 'switch');
    state().comparisonEnabled = on;
    await save();
    if (!on) await callOptional('Home', 'disableComparisonModeReset');
    await callOptional('Home', 'refreshComparisonUi');
    callOptional('Profiles', 'updateCurrentSessionSummary');
  }

  async function changeComparisonLayout(event) {
    if (!event.target.checked) return;
    state().comparisonLayout = event.target.value === 'vertical' ? 'vertical' : 'horizontal';
    await save();
    await callOptional('Home', 'refreshComparisonUi');
    callOptional('Profiles', 'updateCurrentSessionSummary');
  }

  function changeComparisonAutoResize() {
    state().comparisonAutoResizeFonts = readControl('comparison-auto-resize-fonts', 'switch');
    return save();
  }

  function setStateControls() {
    const s = state();
    setControl('show-translation-short-name', s.showTranslationShortNameInReference === true);
    setControl('comparison-enabled', s.comparisonEnabled === true);
    const vertical = s.comparisonLayout === 'vertical';
    setControl('comparison-layout-vertical', vertical);
    setControl('comparison-layout-horizontal', !vertical);
    setControl('comparison-auto-resize-fonts', s.comparisonAutoResizeFonts !== false);
  }

  // ---- events ----

  function run(fn, what) {
    return (event) => {
      Promise.resolve()
        .then(() => fn(event))
        .catch(logFailure(what));
    };
  }

  function onStyleControl(event) {
    const id = event.target.id;
    if (event.type === 'input') {
      updateValueLabel(id);
      markCustomFor(id);
    } else if (id === 'ui-animate-highlighted-text' || id === 'scr-jesus-words-enabled') {
      updateDependentControls();
    }
    applyStylesFromForm().catch(logFailure('Storing the styles failed:'));
  }

  function bindStyleEvents() {
    for (const id of STYLE_CONTROL_IDS) {
      listen(id, 'input', onStyleControl);
      listen(id, 'change', onStyleControl);
    }
    const tab = el('tab-settings');
    if (tab) {
      tab.addEventListener('pointerdown', (event) => {
        if (event.target && event.target.type === 'range') draggedControl = event.target;
      });
    }
    const release = () => {
      draggedControl = null;
    };
    window.addEventListener('pointerup', release);
    window.addEventListener('pointercancel', release);

    listen('ui-theme-picker', 'click', (event) => {
      const button = event.target.closest ? event.target.closest('.ui-theme-option') : null;
      if (button) chooseTheme(button.getAttribute('data-theme-id')).catch(logFailure('Applying the theme failed:'));
    });
    listen('ui-theme-picker', 'keydown', onThemePickerKey);
    listen('toggle-live-btn', 'click', run(toggleLiveOutput, 'Showing the live output failed:'));
    listen('display-select', 'change', run(chooseDisplay, 'Choosing the output target failed:'));
    listen('apply-output-size-btn', 'click', run(applyOutputSize, 'Resizing the output failed:'));
    listen('chroma-toggle', 'change', run(changeChroma, 'Chroma key failed:'));
    listen('ndi-toggle', 'change', run(changeNdi, 'NDI failed:'));
    listen('pick-bg-btn', 'click', run(pickBackgroundImage, 'Choosing the background image failed:'));
    listen('clear-bg-image-btn', 'click', run(() => setImagePath(''), 'Removing the background image failed:'));
    listen('show-translation-short-name', 'change', run(changeShortName, 'Saving the reference setting failed:'));
    listen('comparison-enabled', 'change', run(changeComparison, 'Saving the comparison setting failed:'));
    listen('comparison-layout-horizontal', 'change', run(changeComparisonLayout, 'Saving the comparison layout failed:'));
    listen('comparison-layout-vertical', 'change', run(changeComparisonLayout, 'Saving the comparison layout failed:'));
    listen('comparison-auto-resize-fonts', 'change', run(changeComparisonAutoResize, 'Saving the comparison setting failed:'));
  }

  // The picker is one radio group: the arrow keys move and choose, as in a
  // group of radio buttons; Tab enters it on the chosen theme.
  function onThemePickerKey(event) {
    const keys = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 };
    if (!(event.key in keys)) return;
    const buttons = Array.from(el('ui-theme-picker').querySelectorAll('.ui-theme-option'));
    const at = buttons.indexOf(document.activeElement);
    if (at < 0) return;
    event.preventDefault();
    const next = buttons[(at + keys[event.key] + buttons.length) % buttons.length];
    next.focus();
    next.click();
  }

  async function loadFonts() {
    try {
      const fonts = await window.api.getSystemFonts();
      systemFonts = Array.isArray(fonts) ? fonts.filter((f) => typeof f === 'string' && f !== '') : [];
    } catch (error) {
      console.error('Listing fonts failed:', error);
      systemFonts = [];
    }
  }

  // =========================================== audio input and AI System

  const PORT_MIN = 1024;
  const PORT_MAX = 65535;
  const SWITCHES = [
    // control id, state key, true unless stored exactly false
    ['audio-input-enabled', 'audioInputEnabled', false],
    ['audio-read-scripture-enabled', 'audioReadScriptureEnabled', false],
    ['audio-voice-search-enabled', 'audioVoiceSearchEnabled', false],
    ['ai-follow-reading', 'aiFollowReading', false],
    ['ai-auto-projection', 'aiAutoProjection', true],
    ['audio-show-recognition-panel', 'audioShowRecognitionPanel', false],
    ['ai-conversational', 'aiConversational', false],
    ['ai-notes-panel-enabled', 'aiNotesPanelEnabled', true],
    ['ai-session-summary-enabled', 'aiSessionSummaryEnabled', false],
    ['ai-tts-enabled', 'aiTtsEnabled', false],
  ];

  let engineViewOpen = false;

  function aiStatus(text) {
    const line = el('ai-system-status');
    if (line) line.textContent = text;
  }

  function port(value, fallback) {
    const n = Math.round(Number(value));
    if (value === null || value === undefined || value === '' || !Number.isFinite(n)) return fallback;
    return Math.max(PORT_MIN, Math.min(PORT_MAX, n));
  }

  function storedText(value) {
    return typeof value === 'string' ? value : '';
  }

  // Copies the audio and AI keys of the stored state into the page state.
  function loadAudioAiState(stored) {
    const s = state();
    const st = stored && typeof stored === 'object' ? stored : {};
    s.audioInputEnabled = st.audioInputEnabled === true;
    s.audioInputDeviceId = storedText(st.audioInputDeviceId);
    s.audioInputDeviceLabel = storedText(st.audioInputDeviceLabel);
    s.audioInputDeviceGroupId = storedText(st.audioInputDeviceGroupId);
    s.audioInputSensitivity = Number(st.audioInputSensitivity) || 100;
    const has = (key) => Object.prototype.hasOwnProperty.call(st, key) && st[key] !== undefined && st[key] !== null;
    if (!has('audioReadScriptureEnabled') && !has('audioVoiceSearchEnabled')) {
      // Older stores kept one switch for both voice features.
      s.audioReadScriptureEnabled = st.audioReadSearchEnabled === true;
      s.audioVoiceSearchEnabled = st.audioReadSearchEnabled === true;
    } else {
      s.audioReadScriptureEnabled = st.audioReadScriptureEnabled === true;
      s.audioVoiceSearchEnabled = st.audioVoiceSearchEnabled === true;
    }
    s.audioReadSearchEnabled = s.audioReadScriptureEnabled || s.audioVoiceSearchEnabled;
    s.audioShowRecognitionPanel = st.audioShowRecognitionPanel === true;
    for (const key of ['sttProvider', 'sttModel', 'llmProvider', 'llmModel']) {
      if (typeof st[key] === 'string' && st[key]) s[key] = st[key];
    }
    s.localSttPort = port(st.localSttPort, 9090);
    s.localLlmPort = port(st.localLlmPort, 9091);
    const strictness = Number(st.aiTranscriptionStrictness);
    s.aiTranscriptionStrictness = st.aiTranscriptionStrictness === undefined || st.aiTranscriptionStrictness === null || !Number.isFinite(strictness) ? 50 : strictness;
    s.aiFollowReading = st.aiFollowReading === true;
    s.aiConversational = st.aiConversational === true;
    s.aiSessionSummaryEnabled = st.aiSessionSummaryEnabled === true;
    s.aiTtsEnabled = st.aiTtsEnabled === true;
    s.aiNotesPanelEnabled = st.aiNotesPanelEnabled !== false;
    s.aiAutoProjection = st.aiAutoProjection !== false;
  }

  function setRange(id, value) {
    const range = el(id);
    if (range) range.value = String(value);
    const label = el(id + '-value');
    if (label) label.textContent = value + '%';
  }

  // Shows the page state in the controls of both panes.
  function syncAudioAiControls() {
    const s = state();
    for (const [id, key] of SWITCHES) {
      const input = el(id);
      if (input) input.checked = s[key] === true;
    }
    tryCall('AudioInput', 'syncAudioInputSelect');
    tryCall('AudioInput', 'syncAudioInputSelectsState');
    setRange('audio-input-sensitivity', s.audioInputSensitivity);
    tryCall('AudioInput', 'syncAiActivityButton', s.audioReadSearchEnabled);
    tryCall('AiModelsSummary', 'refresh');
    setRange('ai-transcription-strictness', s.aiTranscriptionStrictness);
    const sttPort = el('local-stt-port');
    if (sttPort) sttPort.value = String(s.localSttPort);
    const llmPort = el('local-llm-port');
    if (llmPort) llmPort.value = String(s.localLlmPort);
  }

  // The AI column and the notes tab follow the notes switches.
  function applyAiPanelVisibility() {
    tryCall('Home', 'syncCompiledNotesTabVisibility');
    tryCall('Home', 'updateAiSearchColumnVisibility');
  }

  function onVoiceSwitch(key, checked) {
    const s = state();
    s[key] = checked;
    s.audioReadSearchEnabled = !!(s.audioReadScriptureEnabled || s.audioVoiceSearchEnabled);
    save();
    tryCall('AudioInput', 'syncAiActivityButton', s.audioReadSearchEnabled);
    tryCall('AudioInput', 'applyVoiceSearch');
  }

  function onNotesPanelSwitch(checked) {
    state().aiNotesPanelEnabled = checked;
    save();
    tryCall('Home', 'syncCompiledNotesTabVisibility');
    tryCall('Home', 'updateAiSearchColumnVisibility');
    if (checked) {
      tryCall('Home', 'showAiSearchColumn');
      tryCall('Home', 'switchAiPanelTab', 'compiled-notes');
      tryCall('CompiledNotes', 'ensurePanelVisible');
    } else {
      tryCall('Home', 'switchAiPanelTab', 'topic-searches');
    }
  }

  function onSessionSummarySwitch(checked) {
    const s = state();
    s.aiSessionSummaryEnabled = checked;
    save();
    tryCall('Home', 'syncCompiledNotesTabVisibility');
    tryCall('CompiledNotes', 'renderNoteBody');
    tryCall('Home', 'refreshSessionSummary');
    tryCall('Home', 'updateAiSearchColumnVisibility');
    if (checked && s.aiNotesPanelEnabled !== false) {
      tryCall('Home', 'showAiSearchColumn');
      tryCall('Home', 'switchAiPanelTab', 'compiled-notes');
    }
  }

  async function refreshInputs() {
    const audio = window.AudioInput;
    if (!audio || typeof audio.refreshDevices !== 'function') return;
    try {
      await audio.refreshDevices({ requirePermission: true });
      tryCall('AudioInput', 'syncAudioInputSelect');
    } catch (error) {
      const described = typeof audio.formatAudioInputError === 'function' ? audio.formatAudioInputError(error) : null;
      if (typeof window.setStatus === 'function') {
        window.setStatus('Audio input error: ' + (described || (error && error.message) || 'Audio input failed.'));
      }
    }
  }

  function bindAudioAiEvents() {
    const s = state();
    listen('audio-input-enabled', 'change', (e) => {
      s.audioInputEnabled = e.target.checked;
      save();
      background('Audio input failed:', tryCall('AudioInput', 'applyAudioInput'));
    });
    listen('audio-input-refresh-btn', 'click', () => refreshInputs());
    listen('audio-input-sensitivity', 'input', (e) => {
      s.audioInputSensitivity = Number(e.target.value) || 100;
      setRange('audio-input-sensitivity', s.audioInputSensitivity);
      save();
    });
    listen('audio-read-scripture-enabled', 'change', (e) => onVoiceSwitch('audioReadScriptureEnabled', e.target.checked));
    listen('audio-voice-search-enabled', 'change', (e) => onVoiceSwitch('audioVoiceSearchEnabled', e.target.checked));
    for (const [id, key] of [['ai-follow-reading', 'aiFollowReading'], ['ai-auto-projection', 'aiAutoProjection'], ['ai-conversational', 'aiConversational'], ['ai-tts-enabled', 'aiTtsEnabled']]) {
      listen(id, 'change', (e) => {
        s[key] = e.target.checked;
        save();
      });
    }
    listen('audio-show-recognition-panel', 'change', (e) => {
      s.audioShowRecognitionPanel = e.target.checked;
      save();
      tryCall('Home', 'refreshAudioRecognitionPanelVisibility');
    });
    listen('ai-notes-panel-enabled', 'change', (e) => onNotesPanelSwitch(e.target.checked));
    listen('ai-session-summary-enabled', 'change', (e) => onSessionSummarySwitch(e.target.checked));
    listen('ai-transcription-strictness', 'input', (e) => {
      const value = Number(e.target.value);
      s.aiTranscriptionStrictness = Number.isFinite(value) ? value : 0;
      setRange('ai-transcription-strictness', s.aiTranscriptionStrictness);
      save();
    });
    listen('settings-ai-system-tab', 'shown.bs.tab', () => showAiSystemAdvanced());
    listen('ai-system-engines-toggle', 'click', () => toggleEngineView());
    document.addEventListener('keydown', onEngineViewKey);
  }

  // ------------------------------------------------------- engine status

  function llmModelName() {
    const s = state();
    const ui = window.LlmModelsUi;
    const models = ui && typeof ui.getModels === 'function' ? ui.getModels() : [];
    const entry = models.find((m) => m.id === s.llmModel);
    return (entry && entry.label) || s.llmModel || '';
  }

  async function refreshLlmHealthStatus() {
    const s = state();
    aiStatus('Checking local LLM…');
    const name = llmModelName();
    if (s.localLlmReady !== true) {
      s.localLlmReady = false;
      tryCall('AiModelsSummary', 'setEngineProgress', 'llm', { status: 'loading', label: name });
    }
    let reply;
    try {
      reply = await window.api.checkLlmHealth({});
    } catch (error) {
      reply = { ok: false, error: (error && error.message) || 'LLM check failed.' };
    }
    const r = reply && typeof reply === 'object' ? reply : { ok: false, error: 'LLM check failed.' };
    const ready = r.ok === true || r.status === 'ready';
    s.localLlmReady = ready;
    if (ready) tryCall('AiModelsSummary', 'setEngineProgress', 'llm', { status: 'ready', percent: 100, label: r.model || name });
    else tryCall('AiModelsSummary', 'setEngineProgress', 'llm', { status: 'error', label: r.model || name });
    aiStatus(r.message || r.error || (ready ? 'Local LLM ready.' : 'Local LLM not ready.'));
    const ui = window.LlmModelsUi;
    if (ui && typeof ui.refreshModels === 'function') await ui.refreshModels().catch((e) => console.error('AI models failed:', e));
    tryCall('AiModelsSummary', 'refreshTaskbar');
    return r;
  }

  // The speech engine monitor checks the engine and writes its findings;
  // a page without it gets one check here.
  async function refreshSttHealthStatus() {
    const monitor = window.SttLocalMonitor;
    if (monitor && typeof monitor.sync === 'function') return monitor.sync({ force: true });
    const s = state();
    let reply;
    try {
      reply = await window.api.checkSttHealth({});
    } catch (error) {
      reply = { ok: false, error: (error && error.message) || 'Speech check failed.' };
    }
    const r = reply && typeof reply === 'object' ? reply : { ok: false };
    const ready = r.ok === true || r.status === 'ready';
    s.localSttReady = ready;
    tryCall('AiModelsSummary', 'setEngineProgress', 'stt', ready ? { status: 'ready', percent: 100, label: r.model } : { status: 'missing', label: r.model });
    aiStatus(ready ? 'Local speech-to-text ready.' : r.error || 'Local speech-to-text not ready.');
    return r;
  }

  // ---------------------------------------------------------- engine view

  function setChipsVisible(visible) {
    const chips = el('app-taskbar-ai-status');
    if (chips) chips.classList.toggle('is-visible', visible);
  }

  async function refreshPanels() {
    tryCall('AiModelsSummary', 'refresh');
    const stt = window.SttModels;
    if (stt && typeof stt.refresh === 'function') await stt.refresh().catch((e) => console.error('Speech models failed:', e));
    const llm = window.LlmModelsUi;
    if (llm && typeof llm.refreshModels === 'function') await llm.refreshModels().catch((e) => console.error('AI models failed:', e));
    await Promise.resolve(refreshSttHealthStatus()).catch((e) => console.error('Speech check failed:', e));
    await refreshLlmHealthStatus().catch((e) => console.error('AI check failed:', e));
  }

  function showAiSystemAdvanced() {
    engineViewOpen = true;
    setChipsVisible(true);
    return refreshPanels();
  }

  function toggleEngineView() {
    if (engineViewOpen) {
      engineViewOpen = false;
      setChipsVisible(false);
      return Promise.resolve();
    }
    return showAiSystemAdvanced();
  }

  function aiPaneShown() {
    const pane = el('settings-ai-system');
    const tab = el('tab-settings');
    return !!pane && !!tab && pane.classList.contains('active') && pane.classList.contains('show') && tab.classList.contains('active');
  }

  function onEngineViewKey(event) {
    if (event.key !== 'Escape' || !event.shiftKey || event.altKey) return;
    const mac = window.api && window.api.platform === 'darwin';
    if (!(mac ? event.metaKey : event.ctrlKey)) return;
    if (!aiPaneShown()) return;
    event.preventDefault();
    event.stopPropagation();
    background('Engine view failed:', toggleEngineView());
  }

  // Start-up: the engine view starts closed.
  function applyEngineViewClosed() {
    engineViewOpen = false;
    setChipsVisible(false);
  }

  // ============================================================ start

  let bound = false;

  async function initSettings(stored, styles, options) {
    const s = state();
    const st = isObject(stored) ? stored : {};
    const look = isObject(styles) ? styles : {};
    s.showTranslationShortNameInReference = st.showTranslationShortNameInReference === true;
    s.comparisonEnabled = st.comparisonEnabled === true;
    s.comparisonLayout = st.comparisonLayout === 'vertical' ? 'vertical' : 'horizontal';
    s.comparisonAutoResizeFonts = st.comparisonAutoResizeFonts !== false;
    loadAudioAiState(st);
    if (isObject(styles)) s.styles = styles;

    await loadFonts();
    buildThemePicker();
    populateStyleForm(look);
    setStateControls();
    syncAudioAiControls();
    await callOptional('Renderer', 'applyUiTheme', section(look, 'ui'));
    const displayId = section(look, 'output').displayId;
    await loadDisplays(displayId === undefined ? null : displayId);
    await syncLiveOutputButton();
    await updateNdiStatus();
    if (!bound) {
      bound = true;
      bindStyleEvents();
      bindAudioAiEvents();
    }
    applyEngineViewClosed();
    applyAiPanelVisibility();
    window.dispatchEvent(new Event('app-settings-ready'));
  }

  window.Settings = {
    initSettings,
    populateStyleForm,
    stylesFromForm,
    applyStylesFromForm,
    applyStyles,
    loadDisplays,
    updateLiveOutputButton,
    syncLiveOutputButton,
    updateNdiStatus,
    refreshSttHealthStatus,
    refreshLlmHealthStatus,
    showAiSystemAdvanced,
    isEngineViewOpen: () => engineViewOpen,
  };
})();
