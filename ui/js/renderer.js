// Draws verses into output frames: the output windows (one frame filling the
// window) and the operator's preview and live frames (smaller, fonts scaled
// down with the frame). A frame holds a reference box and a scripture box
// over a background of colour and image, or a grid of two or three
// translations side by side.
//
// Each pane (a pair of reference and scripture boxes) has a generation
// number; every draw and clear increases it, so a clear whose outro is still
// running yields to whatever was drawn after it began.
(function () {
  'use strict';

  const OUTRO_TYPES = ['fade', 'slide-up', 'slide-down', 'slide-left', 'slide-right', 'zoom'];
  const TRANSITION_CLASSES = ['verse-animating'].concat(OUTRO_TYPES.map((t) => 'verse-anim-' + t + '-out'));
  const OUTRO_GRACE_MS = 80;
  const HIGHLIGHT_SWEEP_MS = 900;
  const HIGHLIGHT_STEP_MIN_MS = 18;
  const HIGHLIGHT_STEP_MAX_MS = 60;
  const LINE_TOLERANCE_PX = 2;

  const generations = new Map();
  let projectionStyles = null;
  let frameObserver = null;

  const colors = () => window.ColorUtils;
  const scripture = () => window.ScriptureText;

  function isMissing(value) {
    return value === undefined || value === null || value === '';
  }

  function num(value, fallback) {
    if (isMissing(value)) return fallback;
    const n = Number(value);
    return Number.isFinite(n) ? n : fallback;
  }

  function clamp(value, lo, hi) {
    return Math.max(lo, Math.min(hi, value));
  }

  function section(styles, name) {
    const s = styles && styles[name];
    return s && typeof s === 'object' ? s : {};
  }

  function currentAppStyles() {
    return (window.AppState && window.AppState.styles) || null;
  }

  function shellInterface() {
    return window.__LUMARION__ || null;
  }

  // ---- panes and frames ----

  function paneKey(refEl, textEl) {
    return ((refEl && refEl.id) || 'ref') + '-' + ((textEl && textEl.id) || 'text');
  }

  function bumpGeneration(refEl, textEl) {
    const key = paneKey(refEl, textEl);
    const next = (generations.get(key) || 0) + 1;
    generations.set(key, next);
    return next;
  }

  function generationOf(refEl, textEl) {
    return generations.get(paneKey(refEl, textEl)) || 0;
  }

  function frameOf(el) {
    return el && typeof el.closest === 'function' ? el.closest('.output-frame') : null;
  }

  function innerOf(frame) {
    if (!frame) return null;
    for (const child of frame.children) {
      if (child.classList.contains('output-inner')) return child;
    }
    return frame;
  }

  function getFontScaleForFrame(frame, styles) {
    if (!frame || !styles || !styles.output || typeof styles.output !== 'object') return 1;
    const W = num(styles.output.width, 0) || 1920;
    const H = num(styles.output.height, 0) || 1080;
    const w = frame.clientWidth;
    const h = frame.clientHeight;
    if (W > 0 && H > 0 && w > 0 && h > 0) return Math.min(w / W, h / H);
    return 1;
  }

  function scaleFor(refEl, styles, fontScale) {
    const n = Number(fontScale);
    if (fontScale !== undefined && fontScale !== null && Number.isFinite(n) && n > 0) return n;
    return getFontScaleForFrame(frameOf(refEl), styles);
  }

  // ---- background ----

  // An asset-protocol address for a local file. A file:// address is
  // URI-decoded; a plain path is taken as it is (a real file name may hold
  // "%"), and an address that does not decode keeps its raw text.
  function fileUrl(path) {
    if (isMissing(path)) return '';
    let local = String(path);
    if (local.startsWith('file://')) {
      local = local.slice('file://'.length);
      try {
        local = decodeURIComponent(local);
      } catch (e) {
        // keep the raw text: a stray "%" must not stop drawing
      }
    }
    const shell = shellInterface();
    if (shell && shell.core && typeof shell.core.convertFileSrc === 'function') {
      return shell.core.convertFileSrc(local);
    }
    return local;
  }

  function cssUrl(address) {
    return 'url("' + String(address).replace(/["\\\n\r\f]/g, (c) => '\\' + c.charCodeAt(0).toString(16) + ' ') + '")';
  }

  function ensureBackground(inner) {
    let bg = null;
    for (const child of inner.children) {
      if (child.classList.contains('output-bg')) bg = child;
    }
    if (!bg) {
      bg = document.createElement('div');
      bg.className = 'output-bg';
      const color = document.createElement('div');
      color.className = 'output-bg-color';
      const image = document.createElement('div');
      image.className = 'output-bg-image';
      bg.appendChild(color);
      bg.appendChild(image);
      inner.insertBefore(bg, inner.firstChild);
    }
    return { color: bg.querySelector('.output-bg-color'), image: bg.querySelector('.output-bg-image') };
  }

  function applyStylesToFrame(frame, styles) {
    if (!frame || !styles) return;
    const inner = innerOf(frame);
    const layers = ensureBackground(inner);
    const output = section(styles, 'output');
    const background = section(styles, 'background');
    const chroma = output.chroma === true;
    frame.classList.toggle('chroma', chroma);

    if (inner !== frame) {
      const s = inner.style;
      s.position = 'relative';
      s.width = '100%';
      s.height = '100%';
      s.padding = '0';
      s.display = 'block';
      s.background = 'transparent';
    }

    const colorAlpha = num(background.colorAlpha, 100);
    if (chroma) {
      layers.color.style.backgroundColor = '#00ff00';
      layers.color.style.opacity = '1';
    } else {
      layers.color.style.backgroundColor = isMissing(background.color) ? '#111111' : String(background.color);
      layers.color.style.opacity = String(clamp(colorAlpha, 0, 100) / 100);
    }

    const img = layers.image.style;
    const imagePath = isMissing(background.imagePath) ? '' : String(background.imagePath);
    if (imagePath) {
      const mode = background.imageMode === 'contain' ? 'contain' : 'cover';
      const scale = clamp(num(background.imageScale, 100), 50, 200);
      const opacity = clamp(num(background.imageOpacity, colorAlpha), 0, 100);
      const blur = clamp(num(background.imageBlur, 0), 0, 30);
      const hue = clamp(num(background.imageHue, 0), 0, 360);
      const brightness = clamp(num(background.imageBrightness, 100), 0, 200);
      const saturate = clamp(num(background.imageSaturate, 100), 0, 200);
      img.backgroundImage = cssUrl(fileUrl(imagePath));
      img.backgroundSize = mode;
      img.backgroundPosition = 'center';
      img.backgroundRepeat = 'no-repeat';
      img.opacity = String(opacity / 100);
      img.transform = 'scale(' + scale / 100 + ')';
      img.transformOrigin = 'center';
      img.filter =
        'blur(' + blur + 'px) hue-rotate(' + hue + 'deg) brightness(' + brightness / 100 + ') saturate(' + saturate / 100 + ')';
      img.display = '';
    } else {
      // Out of the tree: an invisible layer the size of the frame would
      // still be composed under every repaint of the text.
      img.display = 'none';
      img.backgroundImage = 'none';
      img.opacity = '0';
      img.transform = 'scale(1)';
      img.filter = 'none';
    }
  }

  // ---- scripture content ----

  function jesusWordsColour(scriptureStyle) {
    if (scriptureStyle.jesusWordsEnabled === true && !isMissing(scriptureStyle.jesusWordsColor)) {
      return colors().resolveColor(scriptureStyle.jesusWordsColor, num(scriptureStyle.jesusWordsColorAlpha, 100));
    }
    return null;
  }

  function applyJesusWordsColour(textEl, scriptureStyle) {
    const colour = jesusWordsColour(scriptureStyle);
    const root = document.documentElement.style;
    if (colour) {
      root.setProperty('--scripture-jesus-words-color', colour);
      textEl.style.setProperty('--output-jesus-words-color', colour);
    } else {
      root.removeProperty('--scripture-jesus-words-color');
      textEl.style.removeProperty('--output-jesus-words-color');
    }
  }

  function refreshScriptureDisplay(textEl, scriptureStyle) {
    if (textEl.dataset.scriptureHighlight === '1') return;
    const raw = textEl.dataset.scriptureRaw || '';
    if (raw === '') return;
    textEl.innerHTML = scripture().formatScriptureHtml(raw, scriptureStyle);
  }

  // Highlight HTML comes inside the payload; only its text and its <mark>
  // elements are kept, and the text goes through the escaping helper.
  function safeHighlightHtml(html) {
    const template = document.createElement('template');
    template.innerHTML = String(html);
    const escape = scripture().escapeHtml;
    const walk = (node) => {
      let out = '';
      for (const child of node.childNodes) {
        if (child.nodeType === Node.TEXT_NODE) out += escape(child.nodeValue);
        else if (child.nodeType === Node.ELEMENT_NODE) {
          const inner = walk(child);
          out += child.localName === 'mark' ? '<mark>' + inner + '</mark>' : inner;
        }
      }
      return out;
    };
    return walk(template.content);
  }

  function setVerseContent(refEl, textEl, payload, styles) {
    refEl.textContent = isMissing(payload.reference) ? '' : String(payload.reference);
    const scriptureStyle =
      styles && styles.scripture && typeof styles.scripture === 'object'
        ? styles.scripture
        : section(payload.styles, 'scripture');
    const raw = isMissing(payload.text) ? '' : String(payload.text);
    textEl.dataset.scriptureRaw = raw;
    if (!isMissing(payload.highlightHtml) && scriptureStyle.jesusWordsEnabled !== true) {
      textEl.dataset.scriptureHighlight = '1';
      textEl.innerHTML = safeHighlightHtml(scripture().stripJesusMarkerChars(payload.highlightHtml));
      return;
    }
    delete textEl.dataset.scriptureHighlight;
    // An empty verse text must not leave the previous verse under the new reference.
    if (raw === '') textEl.textContent = '';
    refreshScriptureDisplay(textEl, scriptureStyle);
  }

  function resetScriptureBox(textEl, placeholder) {
    delete textEl.dataset.scriptureRaw;
    delete textEl.dataset.scriptureHighlight;
    textEl.classList.remove('animate-highlighted-text');
    textEl.textContent = '';
    if (!isMissing(placeholder)) {
      const span = document.createElement('span');
      span.className = 'placeholder-text';
      span.textContent = String(placeholder);
      textEl.appendChild(span);
    }
  }

  // The six known outro classes, and any other "verse-anim-<type>-out" an
  // unknown type left behind.
  function removeTransitionClasses(boxes) {
    for (const box of boxes) {
      if (!box) continue;
      box.classList.remove(...TRANSITION_CLASSES);
      for (const name of Array.from(box.classList)) {
        if (/^verse-anim-.+-out$/.test(name)) box.classList.remove(name);
      }
    }
  }

  // ---- keyword marking ----

  function escapeRegExp(text) {
    return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  }

  // Marks the query in the escaped plain text. A match may not begin or end
  // inside an entity ("&amp;"), so marking never cuts one in two.
  function highlightText(text, query) {
    const escaped = scripture().escapeHtml(scripture().plainScriptureText(text));
    const q = isMissing(query) ? '' : String(query).trim();
    if (q === '') return escaped;
    const entities = [];
    const entity = /&(?:amp|quot|lt|gt);/g;
    for (let m = entity.exec(escaped); m; m = entity.exec(escaped)) entities.push([m.index, m.index + m[0].length]);
    const cuts = (pos) => entities.some(([start, end]) => pos > start && pos < end);
    const pattern = new RegExp(escapeRegExp(q), 'giu');
    let html = '';
    let last = 0;
    let m;
    while ((m = pattern.exec(escaped)) !== null) {
      const start = m.index;
      const end = start + m[0].length;
      if (cuts(start) || cuts(end)) {
        pattern.lastIndex = start + 1;
        continue;
      }
      html += escaped.slice(last, start) + '<mark>' + m[0] + '</mark>';
      last = end;
    }
    return html + escaped.slice(last);
  }

  // ---- highlight animation ----

  function stopMarkAnimation(mark) {
    if (mark.dataset.animated !== 'true') return;
    mark.textContent = mark.dataset.sourceText || '';
    delete mark.dataset.animated;
    delete mark.dataset.sourceText;
    delete mark.dataset.lineByLine;
    mark.style.removeProperty('--highlight-step-ms');
  }

  function animateMark(mark, lineByLine) {
    const source = mark.dataset.sourceText !== undefined ? mark.dataset.sourceText : mark.textContent;
    const flag = lineByLine ? 'true' : 'false';
    if (mark.dataset.animated === 'true' && mark.dataset.lineByLine === flag) return;
    const chars = Array.from(source);
    const step = clamp(Math.round(HIGHLIGHT_SWEEP_MS / Math.max(1, chars.length)), HIGHLIGHT_STEP_MIN_MS, HIGHLIGHT_STEP_MAX_MS);
    mark.dataset.sourceText = source;
    mark.dataset.animated = 'true';
    mark.dataset.lineByLine = flag;
    mark.style.setProperty('--highlight-step-ms', step + 'ms');

    mark.textContent = '';
    const spans = chars.map((ch, i) => {
      const span = document.createElement('span');
      span.className = 'highlight-char';
      span.textContent = ch;
      span.style.setProperty('--highlight-delay-ms', i * step + 'ms');
      mark.appendChild(span);
      return span;
    });

    const groups = [];
    let groupTop = null;
    spans.forEach((span, i) => {
      const top = Math.round(span.getBoundingClientRect().top);
      if (groupTop === null || Math.abs(top - groupTop) > LINE_TOLERANCE_PX) {
        groups.push({ first: i, spans: [] });
        groupTop = top;
      }
      groups[groups.length - 1].spans.push(span);
    });

    mark.textContent = '';
    groups.forEach((group, g) => {
      if (g > 0) mark.appendChild(document.createElement('br'));
      const line = document.createElement('span');
      line.className = 'highlight-line';
      line.style.setProperty('--highlight-line-delay-ms', group.first * step + 'ms');
      line.style.setProperty('--highlight-line-duration-ms', group.spans.length * step + 'ms');
      for (const span of group.spans) line.appendChild(span);
      mark.appendChild(line);
    });
  }

  function applyHighlightAnimation(textEl, animate, lineByLine) {
    const marks = textEl.querySelectorAll('mark');
    if (marks.length === 0) {
      textEl.classList.remove('animate-highlighted-text');
      return;
    }
    for (const mark of marks) {
      if (animate) animateMark(mark, lineByLine);
      else stopMarkAnimation(mark);
    }
  }

  // ---- box styles ----

  function applyStylesToText(refEl, textEl, styles, fontScale) {
    if (!refEl || !textEl || !styles) return;
    const scale = scaleFor(refEl, styles, fontScale);
    const scriptureStyle = section(styles, 'scripture');
    const ui = section(styles, 'ui');
    window.StyleTextBlock.applyTextBlockStyles(refEl, section(styles, 'reference'), scale);
    window.StyleTextBlock.applyTextBlockStyles(textEl, scriptureStyle, scale);
    applyJesusWordsColour(textEl, scriptureStyle);
    refreshScriptureDisplay(textEl, scriptureStyle);
    const ownColour = textEl.style.color || getComputedStyle(textEl).color;
    textEl.style.setProperty('--output-text-color', ownColour);
    const animate = ui.animateHighlightedText === true;
    applyHighlightAnimation(textEl, animate, ui.animateHighlightedTextLineByLine === true);
    textEl.classList.toggle('animate-highlighted-text', animate && textEl.querySelector('mark') !== null);
  }

  // ---- comparison grid ----

  function findGrid(inner) {
    for (const child of inner.children) {
      if (child.classList.contains('output-compare-grid')) return child;
    }
    return null;
  }

  function hideGrid(frame) {
    if (!frame) return;
    const grid = findGrid(innerOf(frame));
    if (!grid) return;
    grid.textContent = '';
    grid.style.display = 'none';
  }

  function showBoxes(refEl, textEl, visible) {
    refEl.style.display = visible ? '' : 'none';
    textEl.style.display = visible ? '' : 'none';
  }

  function compareReference(item, payload) {
    if (!isMissing(item.reference)) return String(item.reference);
    const book = isMissing(item.bookName) ? payload.bookName : item.bookName;
    const chapter = isMissing(item.chapter) ? payload.chapter : item.chapter;
    const verse = isMissing(item.verse) ? payload.verse : item.verse;
    if (isMissing(book) || isMissing(chapter) || isMissing(verse)) return '';
    let label = book + ' ' + chapter + ':' + verse;
    if (!isMissing(item.translationShortName)) label += ' (' + item.translationShortName + ')';
    return label;
  }

  function paneStyles(styles, factor) {
    const copy = JSON.parse(JSON.stringify(styles));
    const reference = section(copy, 'reference');
    const scriptureStyle = section(copy, 'scripture');
    copy.reference = Object.assign(reference, {
      topPercent: 5,
      leftPercent: 50,
      widthPercent: 92,
      heightPercent: 14,
      textAlign: isMissing(reference.textAlign) ? 'center' : reference.textAlign,
      fontSize: Math.max(12, Math.round((num(reference.fontSize, 0) || 32) * factor)),
    });
    copy.scripture = Object.assign(scriptureStyle, {
      topPercent: 20,
      leftPercent: 50,
      widthPercent: 92,
      heightPercent: 74,
      textAlign: isMissing(scriptureStyle.textAlign) ? 'center' : scriptureStyle.textAlign,
      fontSize: Math.max(18, Math.round((num(scriptureStyle.fontSize, 0) || 40) * factor)),
    });
    return copy;
  }

  function renderComparison(frame, payload, styles, scale) {
    const items = payload.comparisonItems;
    if (!frame || !Array.isArray(items) || items.length < 2) {
      hideGrid(frame);
      return false;
    }
    const inner = innerOf(frame);
    let grid = findGrid(inner);
    if (!grid) {
      grid = document.createElement('div');
      grid.className = 'output-compare-grid';
      inner.appendChild(grid);
    }
    const vertical = payload.comparisonLayout === 'vertical';
    grid.classList.toggle('compare-layout-vertical', vertical);
    grid.classList.toggle('compare-layout-horizontal', !vertical);
    grid.style.display = '';
    grid.textContent = '';

    const n = items.length;
    const factor = payload.comparisonAutoResizeFonts === false ? 1 : Math.max(0.48, Math.sqrt(1 / n));
    const pStyles = paneStyles(styles, factor);
    const colouring = section(styles, 'scripture').jesusWordsEnabled === true;

    items.forEach((raw, i) => {
      const item = raw && typeof raw === 'object' ? raw : {};
      const pane = document.createElement('div');
      pane.className = 'output-compare-pane';
      const ref = document.createElement('div');
      ref.className = 'output-ref output-compare-ref';
      ref.setAttribute('data-compare-ref', String(i));
      const text = document.createElement('div');
      text.className = 'output-text output-compare-text';
      text.setAttribute('data-compare-text', String(i));
      pane.appendChild(ref);
      pane.appendChild(text);
      grid.appendChild(pane);

      let highlightHtml = null;
      if (!isMissing(payload.highlightHtml) && item.translationId === payload.translationId) {
        highlightHtml = payload.highlightHtml;
      } else if (!isMissing(payload.highlightQuery) && !colouring) {
        highlightHtml = highlightText(item.text, payload.highlightQuery);
      }
      setVerseContent(ref, text, { reference: compareReference(item, payload), text: item.text, highlightHtml }, pStyles);
      applyStylesToText(ref, text, pStyles, scale);
    });
    return true;
  }

  // ---- draw and clear ----

  function renderVerseInstant(refEl, textEl, payload, styles, fontScale) {
    if (!refEl || !textEl || !payload || typeof payload !== 'object') return;
    const s = styles || payload.styles;
    if (!s || typeof s !== 'object') return;
    const frame = frameOf(refEl);
    applyStylesToFrame(frame, s);
    const scale = scaleFor(refEl, s, fontScale);
    if (renderComparison(frame, payload, s, scale)) {
      bumpGeneration(refEl, textEl);
      showBoxes(refEl, textEl, false);
      refEl.textContent = '';
      resetScriptureBox(textEl, null);
      removeTransitionClasses([refEl, textEl]);
      return;
    }
    showBoxes(refEl, textEl, true);
    applyStylesToText(refEl, textEl, s, scale);
    bumpGeneration(refEl, textEl);
    setVerseContent(refEl, textEl, payload, s);
    applyStylesToText(refEl, textEl, s, scale);
    removeTransitionClasses([refEl, textEl]);
  }

  // Shared first half of both clears; answers the new generation, or null
  // when there is nothing to clear with.
  function prepareClear(refEl, textEl, styles, fontScale) {
    if (!refEl || !textEl) return null;
    const s = styles || currentAppStyles();
    if (!s || typeof s !== 'object') return null;
    const frame = frameOf(refEl);
    applyStylesToFrame(frame, s);
    hideGrid(frame);
    showBoxes(refEl, textEl, true);
    const scale = scaleFor(refEl, s, fontScale);
    applyStylesToText(refEl, textEl, s, scale);
    return { styles: s, scale, generation: bumpGeneration(refEl, textEl) };
  }

  function finishClear(refEl, textEl, prepared, options) {
    refEl.textContent = '';
    resetScriptureBox(textEl, options && options.textPlaceholder);
    applyStylesToText(refEl, textEl, prepared.styles, prepared.scale);
    removeTransitionClasses([refEl, textEl]);
  }

  function clearVerseInstant(refEl, textEl, styles, fontScale, options) {
    const prepared = prepareClear(refEl, textEl, styles, fontScale);
    if (prepared) finishClear(refEl, textEl, prepared, options);
  }

  function paneHasContent(refEl, textEl) {
    if (textEl.querySelector('.placeholder-text')) return false;
    if ((refEl.textContent || '').trim() !== '') return true;
    return (textEl.textContent || '').trim() !== '' || textEl.querySelector('mark') !== null;
  }

  function playOutro(boxes, type, durationMs) {
    const animationClass = 'verse-anim-' + type + '-out';
    const usable = /^[a-z0-9-]+$/i.test(type);
    return Promise.all(
      boxes.map(
        (box) =>
          new Promise((resolve) => {
            removeTransitionClasses([box]);
            box.style.animationDuration = durationMs + 'ms';
            void box.offsetWidth; // restart the animation when the class comes back
            box.classList.add('verse-animating');
            if (usable) box.classList.add(animationClass);
            let timer = null;
            const done = () => {
              box.removeEventListener('animationend', onEnd);
              clearTimeout(timer);
              resolve();
            };
            const onEnd = (event) => {
              if (event.target === box) done();
            };
            box.addEventListener('animationend', onEnd);
            timer = setTimeout(done, durationMs + OUTRO_GRACE_MS);
          })
      )
    );
  }

  async function clearVerse(refEl, textEl, styles, fontScale, options) {
    const prepared = prepareClear(refEl, textEl, styles, fontScale);
    if (!prepared) return;
    const transitions = section(prepared.styles, 'transitions');
    const type = String(transitions.outro || transitions.type || 'fade');
    const duration = num(transitions.durationMs, 0) || 450;
    if (type !== 'none' && paneHasContent(refEl, textEl)) {
      await playOutro([refEl, textEl], type, duration);
      removeTransitionClasses([refEl, textEl]);
    }
    if (generationOf(refEl, textEl) !== prepared.generation) return;
    finishClear(refEl, textEl, prepared, options);
  }

  // ---- operator page ----

  const OPERATOR_PANES = [
    { frame: 'preview-frame', ref: 'preview-ref', text: 'preview-text' },
    { frame: 'live-frame', ref: 'live-ref', text: 'live-text' },
  ];

  function watchOperatorFrames() {
    if (frameObserver || typeof ResizeObserver !== 'function') return;
    frameObserver = new ResizeObserver(() => {
      if (projectionStyles) styleOperatorFrames(projectionStyles);
    });
    for (const pane of OPERATOR_PANES) {
      const el = document.getElementById(pane.frame);
      if (el) frameObserver.observe(el);
    }
  }

  function styleOperatorFrames(styles) {
    for (const pane of OPERATOR_PANES) {
      const frame = document.getElementById(pane.frame);
      if (!frame) continue;
      applyStylesToFrame(frame, styles);
      applyStylesToText(
        document.getElementById(pane.ref),
        document.getElementById(pane.text),
        styles,
        getFontScaleForFrame(frame, styles)
      );
    }
  }

  function applyProjectionStyles(styles) {
    if (!styles || typeof styles !== 'object') return;
    projectionStyles = styles;
    const output = section(styles, 'output');
    const W = num(output.width, 0) || 1920;
    const H = num(output.height, 0) || 1080;
    document.documentElement.style.setProperty('--output-aspect', W + ' / ' + H);
    applyUiTheme(styles.ui);
    const colour = jesusWordsColour(section(styles, 'scripture'));
    if (colour) document.documentElement.style.setProperty('--scripture-jesus-words-color', colour);
    else document.documentElement.style.removeProperty('--scripture-jesus-words-color');
    const preview = document.getElementById('preview-frame');
    if (preview) preview.classList.toggle('show-layout-guides', section(styles, 'ui').showLayoutGuides === true);
    watchOperatorFrames();
    styleOperatorFrames(styles);
  }

  function rerenderActiveVerses(styles) {
    const s = styles || currentAppStyles();
    const state = window.AppState || {};
    const draw = (pane, payload) => {
      if (!payload) return;
      renderVerseInstant(document.getElementById(pane.ref), document.getElementById(pane.text), payload, s);
    };
    draw(OPERATOR_PANES[0], state.previewPayload);
    draw(OPERATOR_PANES[1], state.livePayload);
  }

  // The operator page's text colours, one set per surface, readable on it:
  // the chosen colour where it reaches 4.5:1, else the least change that
  // does (a pair below 3:1 takes the theme's text colour, then dark ink or
  // white). A Custom theme with white text on a white card stays legible.
  const SURFACES = [
    // variable suffix, backgrounds the text sits on
    ['surface', (b) => [b.surface]],
    ['panel', (b) => [b.panel, b.panelSoft]],
    ['card', (b) => [b.card, b.hover, b.cardSoft]],
    ['input', (b) => [b.input]],
    ['preview', (b) => [b.preview]],
    ['taskbar', () => [TASKBAR_BG]],
  ];
  const TASKBAR_BG = '#1a1a2e'; // the task bar keeps its colour in every theme

  function readableUiColours(ui) {
    const c = colors();
    const u = ui || {};
    const colour = (key, fallback) => (isMissing(u[key]) ? fallback : c.normalizeHex(u[key]));
    const alpha = (key) => num(u[key], 100);
    const surface = c.blend(colour('surfaceBg', '#0f1419'), alpha('surfaceBgAlpha'), '#000000');
    const panel = c.blend(colour('panelBg', '#1a2332'), alpha('panelBgAlpha'), surface);
    const card = c.blend(colour('cardBg', '#2a3548'), alpha('cardBgAlpha'), panel);
    const accent = colour('accent', '#c9a227');
    const backgrounds = {
      surface,
      panel,
      card,
      hover: colour('cardHover', '#354560'),
      input: colour('inputBg', panel),
      preview: colour('previewBg', '#0a0a0a'),
      // accent-soft: active tabs, badges and chips carry accent text on it
      panelSoft: c.blend(accent, 15, panel),
      cardSoft: c.blend(accent, 15, card),
    };
    const text = colour('text', '#f1f5f9');
    const muted = colour('textMuted', '#94a3b8');
    const out = {};
    for (const [name, on] of SURFACES) {
      const bg = on(backgrounds);
      out['--ui-text-on-' + name] = c.readableOn(bg, text);
      out['--ui-text-muted-on-' + name] = c.readableOn(bg, muted, { fallback: text });
      // Accent-coloured text is lightened (or darkened) rather than replaced.
      out['--ui-accent-text-on-' + name] = c.readableOn(bg, accent, { floor: 0 });
    }
    const fill = c.blend(accent, alpha('accentAlpha'), card);
    out['--ui-on-accent'] = c.readableOn(fill, c.contrastRatio('#ffffff', fill) >= c.contrastRatio('#0f172a', fill) ? '#ffffff' : '#0f172a');
    const listBg = c.blend(colour('listHighlightBg', accent), alpha('listHighlightBgAlpha'), card);
    out['--ui-list-highlight-text'] = c.readableOn(listBg, colour('listHighlightText', '#ffffff'), { fallback: text });
    const markBg = c.blend(colour('searchHighlightBg', '#fde047'), alpha('searchHighlightBgAlpha'), card);
    out['--ui-search-highlight-text'] = c.readableOn(markBg, colour('searchHighlightText', '#1e293b'), { fallback: text });
    return out;
  }

  let appliedUi = null;

  function applyUiTheme(ui) {
    if (!ui || typeof ui !== 'object') return;
    const root = document.documentElement.style;
    const c = colors();
    const has = (key) => !isMissing(ui[key]);
    const alpha = (key) => num(ui[key], 100);
    const set = (name, value) => root.setProperty(name, value);

    if (has('surfaceBg')) set('--ui-surface', c.resolveColor(ui.surfaceBg, alpha('surfaceBgAlpha')));
    if (has('panelBg')) set('--ui-panel', c.resolveColor(ui.panelBg, alpha('panelBgAlpha')));
    if (has('cardBg')) set('--ui-card', c.resolveColor(ui.cardBg, alpha('cardBgAlpha')));
    if (has('accent')) {
      set('--ui-accent', c.resolveColor(ui.accent, alpha('accentAlpha')));
      set('--ui-accent-rgb', c.hexToRgbString(ui.accent));
      set('--ui-accent-soft', c.resolveColor(ui.accent, 15));
      const mid = has('accentGradientMid') ? String(ui.accentGradientMid) : c.normalizeHex(ui.accent);
      set('--ui-accent-gradient-mid', mid);
      set(
        '--ui-accent-gradient-end',
        has('accentGradientEnd') ? String(ui.accentGradientEnd) : has('accentGradientMid') ? String(ui.accentGradientMid) : String(ui.accent)
      );
      set('--ui-accent-muted', has('accentMuted') ? String(ui.accentMuted) : String(ui.accent));
    }
    const plain = [
      ['--ui-border', 'border'],
      ['--ui-card-hover', 'cardHover'],
      ['--ui-text', 'text'],
      ['--ui-text-muted', 'textMuted'],
      ['--ui-input-bg', 'inputBg'],
      ['--ui-preview-bg', 'previewBg'],
    ];
    for (const [name, key] of plain) if (has(key)) set(name, String(ui[key]));
    if (has('listHighlightBg')) {
      set('--ui-list-highlight', c.resolveColor(ui.listHighlightBg, alpha('listHighlightBgAlpha')));
      set('--ui-list-highlight-border', c.resolveColor(ui.listHighlightBg, Math.min(100, alpha('listHighlightBgAlpha') + 20)));
    }
    if (has('listHighlightText')) set('--ui-list-highlight-text', c.normalizeHex(ui.listHighlightText));
    if (has('searchHighlightBg')) {
      set('--ui-search-highlight', c.resolveColor(ui.searchHighlightBg, alpha('searchHighlightBgAlpha')));
    }
    if (has('searchHighlightText')) set('--ui-search-highlight-text', c.normalizeHex(ui.searchHighlightText));

    // Keys missing here keep what was applied before (at first the style
    // sheet's own Sanctuary values, readableUiColours' fallbacks), so the
    // text colours are worked out from the whole look on screen.
    appliedUi = Object.assign({}, appliedUi, ui);
    const readable = readableUiColours(appliedUi);
    for (const name of Object.keys(readable)) set(name, readable[name]);
  }

  window.Renderer = {
    renderVerseInstant,
    clearVerse,
    clearVerseInstant,
    applyStylesToFrame,
    applyStylesToText,
    applyLayoutEl: (box, block, fontScale) => window.StyleTextBlock.applyTextBlockStyles(box, block, fontScale),
    applyProjectionStyles,
    rerenderActiveVerses,
    applyUiTheme,
    readableUiColours,
    highlightText,
    getFontScaleForFrame,
    fileUrl,
  };
})();
