'use strict';
// The output page renderer in Chromium: what each styles key does to the DOM
// and the computed styles, fit to box, the comparison grid, outside text kept
// as text, and the highlight animation. The output page (projection.html) is
// drawn through its display-verse event, as the native side sends it.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('path');
const { openPage } = require('../harness/browser');
const { pageSuite } = require('../harness/suite');
const { NativeSide } = require('../harness/native');
const { styles } = require('../fixtures/styles');
const paths = require('../harness/paths');

const VIEW = { width: 960, height: 540 };
const J = (s) => '\u001E' + s + '\u001F';
const suite = pageSuite({ images: { 'dawn.png': path.join(paths.uiDir, 'assets', 'icon', 'icon.png') } });

async function outputPage(label = 'live', initialStyles = styles()) {
  const native = new NativeSide({ useIpc: false, answers: { 'get-styles': () => initialStyles, 'ndi-painted': null } });
  const win = await openPage(suite.browser, { server: suite.server, native, label, page: 'projection.html', viewport: VIEW });
  await win.page.waitForFunction(() => document.querySelector('#output-frame .output-bg'));
  return Object.assign(win, { native });
}

function verse(patch = {}) {
  return Object.assign(
    { translationId: 'eng_kjv', translationShortName: 'KJV', bookId: 'JHN', bookName: 'John', chapter: 3, verse: 16,
      text: 'For God so loved the world', reference: 'John 3:16', styles: styles() },
    patch
  );
}

async function draw(win, payload) {
  await win.native.emit('live', 'display-verse', payload);
}

function computed(page, selector, props) {
  return page.evaluate(
    ([sel, names]) => {
      const el = document.querySelector(sel);
      if (!el) return null;
      const cs = getComputedStyle(el);
      return Object.fromEntries(names.map((n) => [n, cs.getPropertyValue(n)]));
    },
    [selector, props]
  );
}

test('every styles key the drawing reads reaches the computed styles', async () => {
  const win = await outputPage();
  const image = path.join(suite.imageRoot, 'dawn.png');
  const imageUrl = `url("${suite.server.origin}/__asset__/${encodeURIComponent(image)}")`;
  // Boxes are laid out in the output's own pixels (a 1920x1080 frame, scaled
  // as a whole into the 960x540 window).
  const cases = [
    // styles patch, element, expected computed values
    [{ reference: { topPercent: 10, leftPercent: 30, widthPercent: 50, heightPercent: 20 } }, '#reference',
      { top: '108px', left: '576px', width: '960px', height: '216px', 'max-width': '50%', 'max-height': '20%', overflow: 'hidden',
        transform: 'matrix(1, 0, 0, 1, -480, 0)' }],
    [{ reference: { topPercent: '', leftPercent: null, widthPercent: 'x', heightPercent: undefined } }, '#reference',
      { top: '540px', left: '960px', width: '1536px', height: '1080px' }],
    [{ scripture: { topPercent: 0 } }, '#verse-text', { top: '0px' }],
    [{ scripture: { fontFamily: 'Courier New', fontSize: 50, fontWeight: 700 } }, '#verse-text',
      { 'font-family': '"Courier New"', 'font-size': '50px', 'font-weight': '700' }],
    [{ scripture: { fontFamily: '', fontSize: 0, fontWeight: null } }, '#verse-text',
      { 'font-family': 'Georgia, serif', 'font-size': '32px', 'font-weight': '400' }],
    [{ scripture: { fontSize: 4 } }, '#verse-text', { 'font-size': '8px' }],
    [{ scripture: { color: '#ff0000', colorAlpha: 50 } }, '#verse-text', { color: 'rgba(255, 0, 0, 0.5)' }],
    [{ scripture: { color: '#abc', colorAlpha: 150 } }, '#verse-text', { color: 'rgb(0, 0, 0)' }],
    [{ scripture: { color: 'rgb(255, 0, 0)' } }, '#verse-text', { color: 'rgb(255, 0, 0)' }],
    [{ scripture: { textAlign: 'left', lineHeight: 2, fontSize: 40 } }, '#verse-text', { 'text-align': 'left', 'line-height': '80px' }],
    [{ scripture: { textAlign: undefined } }, '#verse-text', { 'text-align': 'center' }],
    [{ reference: { shadowEnabled: true } }, '#reference', { 'text-shadow': 'rgba(0, 0, 0, 0.8) 2px 2px 4px' }],
    [{ reference: { shadowEnabled: true, shadowColor: '#ff0000', shadowColorAlpha: 50, shadowBlur: 7, shadowOffsetX: 3, shadowOffsetY: -5 } },
      '#reference', { 'text-shadow': 'rgba(255, 0, 0, 0.5) 3px -5px 7px' }],
    [{ reference: { shadowEnabled: false } }, '#reference', { 'text-shadow': 'none' }],
    [{ scripture: { outlineEnabled: true, outlineWidth: 3, outlineColor: '#00ff00', outlineColorAlpha: 100 } }, '#verse-text',
      { '-webkit-text-stroke-width': '3px', '-webkit-text-stroke-color': 'rgb(0, 255, 0)', 'paint-order': 'stroke' }],
    [{ scripture: { outlineEnabled: true, outlineWidth: 0 } }, '#verse-text', { '-webkit-text-stroke-width': '0px', 'paint-order': 'normal' }],
    [{ background: { color: '#224466', colorAlpha: 50 } }, '.output-bg-color', { 'background-color': 'rgb(34, 68, 102)', opacity: '0.5' }],
    [{ background: { color: '', colorAlpha: 400 } }, '.output-bg-color', { 'background-color': 'rgb(17, 17, 17)', opacity: '1' }],
    [{ background: { imagePath: '' } }, '.output-bg-image', { 'background-image': 'none', opacity: '0', filter: 'none', display: 'none' }],
    [{ background: { imagePath: image, imageMode: 'contain', imageScale: 30, imageOpacity: 70, imageBlur: 5, imageHue: 90,
      imageBrightness: 150, imageSaturate: 50 } }, '.output-bg-image',
      { 'background-image': imageUrl, 'background-size': 'contain', 'background-repeat': 'no-repeat', opacity: '0.7',
        transform: 'matrix(0.5, 0, 0, 0.5, 0, 0)', filter: 'blur(5px) hue-rotate(90deg) brightness(1.5) saturate(0.5)' }],
    [{ background: { imagePath: image, imageMode: 'stretch', imageScale: 'abc', imageOpacity: undefined, colorAlpha: 40,
      imageBlur: 99, imageHue: -10, imageBrightness: 500, imageSaturate: 'x' } }, '.output-bg-image',
      { 'background-size': 'cover', transform: 'matrix(1, 0, 0, 1, 0, 0)', opacity: '0.4',
        filter: 'blur(30px) hue-rotate(0deg) brightness(2) saturate(1)' }],
    [{ output: { chroma: true }, background: { imagePath: image } }, '.output-bg-color', { 'background-color': 'rgb(0, 255, 0)', opacity: '1' }],
    [{ output: { chroma: true }, background: { imagePath: image } }, '.output-bg-image', { 'background-image': imageUrl, opacity: '1', display: 'block' }],
    [{ output: { chroma: true } }, '#output-frame', { 'background-color': 'rgb(0, 255, 0)' }],
  ];
  for (const [patch, selector, expected] of cases) {
    await draw(win, verse({ styles: styles(patch) }));
    const got = await computed(win.page, selector, Object.keys(expected));
    assert.deepEqual(got, expected, `${JSON.stringify(patch)} on ${selector}`);
  }
  // The chosen background image is served and decodes through the asset address.
  const loaded = await win.page.evaluate((p) => {
    const img = new Image();
    img.src = window.Renderer.fileUrl(p);
    return img.decode().then(() => img.naturalWidth, () => 0);
  }, image);
  assert.equal(loaded, 256);
  // A box keeps an earlier line height when a later block has none.
  await draw(win, verse({ styles: styles({ scripture: { lineHeight: 2, fontSize: 40 } }) }));
  await draw(win, verse({ styles: styles({ scripture: { lineHeight: 0, fontSize: 40 } }) }));
  assert.equal((await computed(win.page, '#verse-text', ['line-height']))['line-height'], '80px');
  assert.deepEqual(win.log.errors, []);
  await win.close();
});

test('words of Jesus: coloured span with colouring on, plain text with it off, marks dropped when on', async () => {
  const win = await outputPage();
  const text = 'Then ' + J('Follow me') + ' said';
  await draw(win, verse({ text, styles: styles({ scripture: { jesusWordsEnabled: true, jesusWordsColor: '#c0392b', jesusWordsColorAlpha: 50 } }) }));
  const on = await win.page.evaluate(() => {
    const box = document.getElementById('verse-text');
    const span = box.querySelector('.jesus-words');
    const cs = span && getComputedStyle(span);
    return {
      html: box.innerHTML,
      color: cs && cs.color,
      fill: cs && cs.getPropertyValue('-webkit-text-fill-color'),
      root: document.documentElement.style.getPropertyValue('--scripture-jesus-words-color'),
    };
  });
  assert.equal(on.html, 'Then <span class="jesus-words">Follow me</span> said');
  assert.equal(on.color, 'rgba(192, 57, 43, 0.5)');
  assert.equal(on.fill, 'rgba(192, 57, 43, 0.5)');
  assert.equal(on.root, 'rgba(192, 57, 43, 0.5)');

  await draw(win, verse({ text, styles: styles() }));
  const off = await win.page.evaluate(() => ({
    html: document.getElementById('verse-text').innerHTML,
    text: document.getElementById('verse-text').textContent,
    root: document.documentElement.style.getPropertyValue('--scripture-jesus-words-color'),
  }));
  assert.equal(off.html, 'Then Follow me said');
  assert.equal(off.root, '');

  // highlight HTML is shown with colouring off, replaced by the coloured text with it on
  const highlightHtml = 'Then ' + J('Follow <mark>me</mark>') + ' said';
  await draw(win, verse({ text, highlightHtml }));
  assert.equal(await win.page.evaluate(() => document.getElementById('verse-text').innerHTML), 'Then Follow <mark>me</mark> said');
  await draw(win, verse({ text, highlightHtml, styles: styles({ scripture: { jesusWordsEnabled: true } }) }));
  assert.equal(await win.page.evaluate(() => document.getElementById('verse-text').querySelector('mark')), null);
  await win.close();
});

test('outside text reaches the page as text, never as markup', async () => {
  const win = await outputPage();
  const evil = '<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>';
  await draw(win, verse({ reference: 'Book ' + evil, text: 'Verse ' + evil + ' & more' }));
  let dom = await win.page.evaluate(() => ({
    ref: document.getElementById('reference').textContent,
    text: document.getElementById('verse-text').textContent,
    elements: document.querySelectorAll('#output-frame img, #output-frame script').length,
  }));
  assert.equal(dom.ref, 'Book <img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>');
  assert.equal(dom.text, 'Verse <img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script> & more');
  assert.equal(dom.elements, 0);

  // Highlight HTML keeps its marks and nothing else.
  await draw(win, verse({ highlightHtml: 'For <mark>God</mark> so <b onmouseover="x()">loved</b> ' + evil }));
  dom = await win.page.evaluate(() => ({
    html: document.getElementById('verse-text').innerHTML,
    elements: document.querySelectorAll('#output-frame img, #output-frame script, #output-frame b').length,
  }));
  assert.equal(dom.elements, 0);
  assert.match(dom.html, /^For <mark>God<\/mark> so loved (&lt;img|window)/);

  // Comparison panes build their references from item fields: text too.
  await draw(win, verse({ comparisonItems: [
    { translationId: 'a', translationShortName: '<i>A</i>', bookName: 'Jo<b>hn</b>', chapter: 3, verse: 16, text: evil },
    { translationId: 'b', translationShortName: 'B', text: 'x' },
  ] }));
  dom = await win.page.evaluate(() => ({
    ref: document.querySelector('[data-compare-ref="0"]').textContent,
    elements: document.querySelectorAll('#output-frame img, #output-frame script, #output-frame i, #output-frame b').length,
  }));
  assert.equal(dom.ref, 'Jo<b>hn</b> 3:16 (<i>A</i>)');
  assert.equal(dom.elements, 0);
  await new Promise((r) => setTimeout(r, 100));
  assert.equal(await win.page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(win.log.errors, []);
  await win.close();
});

test('a background file name with "%" in it does not stop drawing', async () => {
  const win = await outputPage();
  for (const imagePath of ['file:///home/u/50%off.png', '/home/u/100%.png', 'file:///home/u/%E0%A4%A.png']) {
    await draw(win, verse({ text: 'Drawn with ' + imagePath, styles: styles({ background: { imagePath } }) }));
    const got = await win.page.evaluate(() => ({
      text: document.getElementById('verse-text').textContent,
      image: getComputedStyle(document.querySelector('.output-bg-image')).backgroundImage,
    }));
    assert.equal(got.text, 'Drawn with ' + imagePath);
    assert.match(got.image, /__asset__\/%2Fhome%2Fu%2F/);
  }
  assert.deepEqual(win.log.errors, []);
  await win.close();
});

test('fit to box: the final size fits and one pixel more overflows', async () => {
  const win = await outputPage();
  const long = Array.from({ length: 60 }, (_, i) => 'word' + i).join(' ');
  const huge = Array.from({ length: 2500 }, (_, i) => 'w' + i).join(' ');
  const cases = [
    // scripture patch, text
    [{ fitToBox: true, fontSize: 80, heightPercent: 20, widthPercent: 60 }, long],
    [{ fitToBox: true, fontSize: 61, heightPercent: 30, widthPercent: 40, lineHeight: 1.2 }, long],
    [{ fitToBox: true, fontSize: 40, heightPercent: 52 }, 'Jesus wept.'],
    [{ fitToBox: true, fontSize: 40, heightPercent: 10 }, huge],
  ];
  for (const [patch, text] of cases) {
    await draw(win, verse({ text, styles: styles({ scripture: patch }) }));
    const r = await win.page.evaluate(() => {
      const box = document.getElementById('verse-text');
      const over = () => box.scrollHeight > box.clientHeight + 1 || box.scrollWidth > box.clientWidth + 1;
      const size = parseFloat(box.style.fontSize);
      const fits = !over();
      box.style.fontSize = size + 1 + 'px';
      const biggerOverflows = over();
      box.style.fontSize = size + 'px';
      return { size, fits, biggerOverflows };
    });
    const label = JSON.stringify(patch);
    assert.ok(Number.isInteger(patch.fontSize - r.size), `${label}: whole-pixel steps from the configured size (${r.size})`);
    if (r.size === patch.fontSize) {
      assert.ok(r.fits, `${label}: fits at the configured size`);
    } else if (r.size > 8) {
      assert.ok(r.fits, `${label}: ${r.size}px fits`);
      assert.ok(r.biggerOverflows, `${label}: ${r.size + 1}px overflows`);
    } else {
      assert.ok(r.size <= 8 && r.size > 7, `${label}: stops at the first size at or below 8 (${r.size})`);
    }
  }
  // Off: the configured size stays even when the text overflows.
  await draw(win, verse({ text: long, styles: styles({ scripture: { fitToBox: false, fontSize: 80, heightPercent: 20 } }) }));
  assert.equal((await computed(win.page, '#verse-text', ['font-size']))['font-size'], '80px');
  // A style change refits the verse already shown.
  await draw(win, verse({ text: long, styles: styles({ scripture: { fitToBox: true, fontSize: 80, heightPercent: 20 } }) }));
  const before = parseFloat((await computed(win.page, '#verse-text', ['font-size']))['font-size']);
  await win.native.emit('live', 'styles-changed', styles({ scripture: { fitToBox: true, fontSize: 80, heightPercent: 40 } }));
  const after = parseFloat((await computed(win.page, '#verse-text', ['font-size']))['font-size']);
  assert.ok(after > before, `more room, larger text (${before} -> ${after})`);
  await win.close();
});

test('font scale of a smaller frame: positions and sizes shrink together', async () => {
  const win = await outputPage();
  const r = await win.page.evaluate((s) => {
    const frame = document.createElement('div');
    frame.className = 'output-frame';
    frame.style.cssText = 'position:absolute;left:0;top:0;width:640px;height:360px';
    frame.innerHTML = '<div class="output-inner"><div id="p-ref" class="output-ref"></div><div id="p-text" class="output-text"></div></div>';
    document.body.appendChild(frame);
    const ref = document.getElementById('p-ref');
    const text = document.getElementById('p-text');
    const out = { scale: window.Renderer.getFontScaleForFrame(frame, s) };
    window.Renderer.renderVerseInstant(ref, text, { reference: 'John 3:16', text: 'For God so loved' }, s);
    out.refSize = getComputedStyle(ref).fontSize;
    out.textSize = getComputedStyle(text).fontSize;
    out.textTop = getComputedStyle(text).top;
    out.wide = window.Renderer.getFontScaleForFrame(frame, Object.assign({}, s, { output: { width: 0, height: 360 } }));
    out.none = window.Renderer.getFontScaleForFrame(frame, Object.assign({}, s, { output: undefined }));
    out.noFrame = window.Renderer.getFontScaleForFrame(null, s);
    const fitted = JSON.parse(JSON.stringify(s));
    fitted.scripture = Object.assign(fitted.scripture, { fitToBox: true, heightPercent: 2 });
    window.Renderer.renderVerseInstant(ref, text, { text: 'many words that cannot fit in so small a box at all' }, fitted);
    out.fittedSize = parseFloat(text.style.fontSize);
    return out;
  }, styles({ reference: { fontSize: 18 } }));
  assert.equal(r.scale, 1 / 3);
  assert.equal(r.refSize, '8px'); // 18 / 3 = 6, never below 8
  assert.ok(Math.abs(parseFloat(r.textSize) - 40 / 3) < 0.01, r.textSize);
  assert.ok(Math.abs(parseFloat(r.textTop) - 100.8) < 0.01, r.textTop); // 28 % of 360
  assert.equal(r.wide, 1 / 3); // width 0 counts as missing (1920)
  assert.equal(r.none, 1);
  assert.equal(r.noFrame, 1);
  assert.ok(r.fittedSize > 7 && r.fittedSize <= 8, `fit keeps the fraction of the scaled size (${r.fittedSize})`);
  await win.close();
});

test('comparison grid: panes, references, font factor, layouts, highlights', async () => {
  const win = await outputPage();
  const items = [
    { translationId: 'eng_kjv', translationShortName: 'KJV', bookName: 'Matthew', chapter: 7, verse: 7, text: 'Ask, and it shall be given you' },
    { translationId: 'eng_web', translationShortName: 'WEB', text: 'Ask, and it will be given you' },
    { translationId: 'eng_x', reference: 'Own label', text: 'Ask and receive' },
  ];
  const base = { bookName: 'Matthew', chapter: 7, verse: 7, reference: 'Matthew 7:7', styles: styles() };
  const grid = () =>
    win.page.evaluate(() => {
      const g = document.querySelector('.output-compare-grid');
      const panes = g ? Array.from(g.querySelectorAll('.output-compare-pane')) : [];
      return {
        shown: !!g && getComputedStyle(g).display !== 'none',
        className: g ? g.className : '',
        refs: panes.map((p) => p.querySelector('.output-compare-ref').textContent),
        texts: panes.map((p) => p.querySelector('.output-compare-text').innerHTML),
        refSizes: panes.map((p) => getComputedStyle(p.querySelector('.output-compare-ref')).fontSize),
        textSizes: panes.map((p) => getComputedStyle(p.querySelector('.output-compare-text')).fontSize),
        paneWidths: panes.map((p) => Math.round(p.getBoundingClientRect().width)),
        paneHeights: panes.map((p) => Math.round(p.getBoundingClientRect().height)),
        singleShown: getComputedStyle(document.getElementById('verse-text')).display !== 'none',
        single: document.getElementById('verse-text').textContent + '|' + document.getElementById('reference').textContent,
      };
    });

  await draw(win, verse(Object.assign({}, base, { comparisonItems: items })));
  let g = await grid();
  assert.ok(g.shown);
  assert.match(g.className, /compare-layout-horizontal/);
  assert.deepEqual(g.refs, ['Matthew 7:7 (KJV)', 'Matthew 7:7 (WEB)', 'Own label']);
  assert.deepEqual(g.textSizes, ['23px', '23px', '23px']); // 40 x 0.5774
  assert.deepEqual(g.refSizes, ['18px', '18px', '18px']); // 32 x 0.5774
  assert.equal(new Set(g.paneWidths).size, 1);
  assert.equal(g.singleShown, false);
  assert.equal(g.single, '|');

  await draw(win, verse(Object.assign({}, base, { comparisonItems: items.slice(0, 2), comparisonLayout: 'vertical', comparisonAutoResizeFonts: false })));
  g = await grid();
  assert.match(g.className, /compare-layout-vertical/);
  assert.deepEqual(g.textSizes, ['40px', '40px']);
  assert.equal(new Set(g.paneHeights).size, 1);

  // Small sizes are held at their floors: 12 for the reference, 18 for the text.
  await draw(win, verse(Object.assign({}, base, {
    comparisonItems: items.concat(items, items).slice(0, 6),
    styles: styles({ reference: { fontSize: 10 }, scripture: { fontSize: 20 } }),
  })));
  g = await grid();
  assert.deepEqual(new Set(g.refSizes), new Set(['12px']));
  assert.deepEqual(new Set(g.textSizes), new Set(['18px']));

  // Highlight HTML goes to the pane of the payload's translation; a query marks the others.
  await draw(win, verse(Object.assign({}, base, {
    translationId: 'eng_web', highlightHtml: 'Ask, and it will be <mark>given</mark> you', highlightQuery: 'ask',
    comparisonItems: items.slice(0, 2),
  })));
  g = await grid();
  assert.deepEqual(g.texts, ['<mark>Ask</mark>, and it shall be given you', 'Ask, and it will be <mark>given</mark> you']);

  // One item draws as a single verse and hides the grid.
  await draw(win, verse({ text: 'Single verse', comparisonItems: [items[0]] }));
  g = await grid();
  assert.equal(g.shown, false);
  assert.equal(g.single, 'Single verse|John 3:16');
  await win.close();
});

test('highlight animation: per-character steps and line groups', async () => {
  const win = await outputPage();
  const animated = styles({ ui: { animateHighlightedText: true }, scripture: { widthPercent: 30 } });
  const long = 'x'.repeat(100);
  const cases = [
    // mark text, step, more than one line
    [long, '18ms', true],
    ['hello', '60ms', false],
    ['a'.repeat(30), '27ms', true],
  ];
  for (const [markText, step, wraps] of cases) {
    await draw(win, verse({ text: markText, highlightHtml: `<mark>${markText.replace(/(.{10})/g, '$1 ')}</mark>`, styles: animated }));
    const r = await win.page.evaluate(() => {
      const box = document.getElementById('verse-text');
      const mark = box.querySelector('mark');
      const lines = Array.from(mark.querySelectorAll('.highlight-line'));
      return {
        boxAnimated: box.classList.contains('animate-highlighted-text'),
        step: mark.style.getPropertyValue('--highlight-step-ms'),
        animated: mark.dataset.animated,
        chars: mark.querySelectorAll('.highlight-char').length,
        lines: lines.length,
        breaks: mark.querySelectorAll('br').length,
        lastDelay: Array.from(mark.querySelectorAll('.highlight-char')).pop().style.getPropertyValue('--highlight-delay-ms'),
        secondLineDelay: lines[1] ? lines[1].style.getPropertyValue('--highlight-line-delay-ms') : null,
        firstLineChars: lines[0].querySelectorAll('.highlight-char').length,
        firstLineDuration: lines[0].style.getPropertyValue('--highlight-line-duration-ms'),
        text: mark.textContent,
      };
    });
    const n = Array.from(markText.replace(/(.{10})/g, '$1 ')).length;
    const stepMs = parseInt(step, 10);
    assert.equal(r.boxAnimated, true);
    assert.equal(r.step, step);
    assert.equal(r.animated, 'true');
    assert.equal(r.chars, n);
    assert.equal(r.lastDelay, (n - 1) * stepMs + 'ms');
    assert.equal(r.firstLineDuration, r.firstLineChars * stepMs + 'ms');
    assert.equal(r.breaks, r.lines - 1);
    assert.equal(r.lines > 1, wraps, `${n} characters: ${r.lines} lines`);
    if (wraps) assert.equal(r.secondLineDelay, r.firstLineChars * stepMs + 'ms');
  }
  // Animation off gives the animated mark its text back.
  const off = await win.page.evaluate((s) => {
    window.Renderer.applyStylesToText(document.getElementById('reference'), document.getElementById('verse-text'), s, 1);
    const mark = document.querySelector('#verse-text mark');
    return { text: mark.textContent, animated: mark.dataset.animated, spans: mark.querySelectorAll('span').length,
      boxAnimated: document.getElementById('verse-text').classList.contains('animate-highlighted-text'),
      background: getComputedStyle(mark).backgroundColor };
  }, styles({ scripture: { widthPercent: 30 } }));
  assert.deepEqual(off, { text: 'aaaaaaaaaa aaaaaaaaaa aaaaaaaaaa ', animated: undefined, spans: 0, boxAnimated: false,
    background: 'rgb(253, 224, 71)' });
  await win.close();
});
