// The operator window in the real app (WebKitGTK under Xvfb): the full
// layout at 1400x900 and at its minimum size 1200x700 in each of the six
// themes, set through the real settings store. Each screenshot is compared,
// shrunk, with a golden in goldens/ (LUMARION_UPDATE_GOLDENS=1 rewrites
// them); the layout is also checked on the DOM: the three columns side by
// side, nothing clipped or outside the window. Scripture's Georgia and the
// interface's Inter must resolve to real faces, never the default sans.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';

import { makeHome, realAppSuite, waitFor } from '../../e2e/harness.mjs';
import { decodePng, differingShare, encodePng, shrink } from './png.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const goldens = path.join(here, 'goldens');
const UPDATE = process.env.LUMARION_UPDATE_GOLDENS === '1';
const SHRINK = 4;
// Share of shrunk pixels allowed to differ: text antialiasing moves a little
// between runs; a moved or missing region changes far more.
const TOLERANCE = 0.03;

const home = makeHome('lumarion-operator-e2e-');
let h;
let s;

realAppSuite(home, async (started) => {
  h = started;
  s = h.session;
  await h.splashClosed();
  await s.use('main');
});

// Sizes the window so that the page gets exactly width x height.
async function resize(width, height) {
  for (let attempt = 0; attempt < 3; attempt += 1) {
    const inner = await s.exec('return [innerWidth, innerHeight];');
    if (inner[0] === width && inner[1] === height) return;
    const rect = await s.cmd('GET', '/window/rect');
    await s.cmd('POST', '/window/rect', { width: rect.width + width - inner[0], height: rect.height + height - inner[1] });
    await waitFor(`${width}x${height}`, async () => {
      const now = await s.exec('return [innerWidth, innerHeight];');
      return now[0] !== inner[0] || now[1] !== inner[1] || (now[0] === width && now[1] === height);
    }, 5000).catch(() => {});
  }
  assert.deepEqual(await s.exec('return [innerWidth, innerHeight];'), [width, height]);
}

async function applyTheme(id) {
  const r = await s.run(`
    const styles = await window.api.getStyles();
    styles.ui = window.AppThemes.themeUiForApply(args[0]);
    await window.api.setStyles(styles);
    const want = window.ColorUtils.resolveColor(styles.ui.surfaceBg, 100);
    const end = Date.now() + 5000;
    while (getComputedStyle(document.documentElement).getPropertyValue('--ui-surface').trim() !== want) {
      if (Date.now() > end) throw new Error('theme not applied: ' + args[0]);
      await new Promise((r) => setTimeout(r, 20));
    }
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`, id);
  assert.equal(r.err, undefined, r.err);
}

// Layout faults a person would see: columns overlapping or pushed out of
// the window, text cut off, controls outside the window.
async function layoutFaults() {
  return s.exec(`
    const faults = [];
    const box = (el) => el.getBoundingClientRect();
    const W = innerWidth, H = innerHeight;
    const left = box(document.querySelector('.left-panel'));
    const divider = box(document.getElementById('panel-resizer'));
    const right = box(document.querySelector('.right-panel'));
    const bar = box(document.querySelector('.app-taskbar'));
    if (Math.abs(left.right - divider.left) > 1 || Math.abs(divider.right - right.left) > 1) faults.push('columns do not meet');
    if (Math.abs(right.right - W) > 1) faults.push('right panel ends at ' + right.right);
    if (right.width < 319) faults.push('right panel ' + right.width);
    if (Math.abs(bar.bottom - H) > 1 || bar.top < left.bottom - 1) faults.push('task bar');
    const visible = (el) => el.offsetParent !== null && getComputedStyle(el).visibility !== 'hidden';
    const selectors = ['#main-tabs .nav-link', '.app-title', '.home-col1 .card-header', '.home-col2 .card-header > span',
      '#scripture-tabs .nav-link', '.bcv-tab', '#go-btn', '#open-books-modal-btn', '#search-btn', '#show-ai-search-col-btn',
      '#home-ai-toggle', '#home-audio-source', '.home-audio-input-switch label', '#home-audio-status', '.output-pane-label',
      '.app-taskbar-status-label', '#clear-all-btn', '#clear-live-btn', '.go-live-label', '#save-bookmarks-profile-btn',
      '#clear-bookmarks-btn', '#scripture-text-size-toggle'];
    for (const sel of selectors) {
      for (const el of document.querySelectorAll(sel)) {
        if (!visible(el)) continue;
        const r = box(el);
        const name = sel + ' "' + el.textContent.trim().slice(0, 24) + '"';
        if (el.scrollWidth > el.clientWidth + 1 && getComputedStyle(el).overflow !== 'visible') faults.push('clipped ' + name);
        // Column 1 scrolls as a whole: below its fold is not outside.
        const scrolls = el.closest('.home-col1');
        if (r.left < -1 || r.right > W + 1 || (!scrolls && (r.top < -1 || r.bottom > H + 1))) faults.push('outside ' + name);
      }
    }
    for (const id of ['preview-frame', 'live-frame']) {
      const f = box(document.getElementById(id));
      if (f.width < 100 || f.height < 56) faults.push(id + ' ' + f.width + 'x' + f.height);
      if (Math.abs(f.width / f.height - 16 / 9) > 0.02) faults.push(id + ' ratio ' + f.width / f.height);
      if (f.right > right.right + 1 || f.bottom > bar.top + 1) faults.push(id + ' outside the panel');
    }
    return faults;`);
}

// The window's picture once it has stopped changing: two screenshots in a
// row alike, so a frame still being painted after a resize or a theme change
// is never the one judged. A picture that never settles (a blinking caret)
// is judged as it last was.
async function settledScreenshot() {
  let last = Buffer.from(await s.screenshot(), 'base64');
  for (let tries = 0; tries < 5; tries += 1) {
    const next = Buffer.from(await s.screenshot(), 'base64');
    if (next.equals(last)) return next;
    last = next;
  }
  return last;
}

async function screenshotMatches(name) {
  const png = await settledScreenshot();
  fs.writeFileSync(path.join(h.dir, `${name}.png`), png);
  const small = shrink(decodePng(png), SHRINK);
  const golden = path.join(goldens, `${name}.png`);
  if (UPDATE || !fs.existsSync(golden)) {
    assert.ok(UPDATE, `no golden ${golden}: run with LUMARION_UPDATE_GOLDENS=1 and look at it`);
    fs.mkdirSync(goldens, { recursive: true });
    fs.writeFileSync(golden, encodePng(small));
    return;
  }
  const share = differingShare(small, decodePng(fs.readFileSync(golden)));
  if (share > TOLERANCE) fs.writeFileSync(path.join(h.dir, `${name}-shrunk.png`), encodePng(small));
  assert.ok(share <= TOLERANCE, `${name}: ${(share * 100).toFixed(1)}% of the image differs from its golden (run folder ${h.dir})`);
}

const THEMES = ['sanctuary', 'harbor', 'ember', 'forest', 'midnight', 'copper'];

for (const [width, height] of [[1400, 900], [1200, 700]]) {
  test(`operator window at ${width}x${height} in each theme`, async () => {
    await resize(width, height);
    for (const id of THEMES) {
      await applyTheme(id);
      assert.deepEqual(await layoutFaults(), [], `${id} at ${width}x${height}`);
      await screenshotMatches(`operator-${id}-${width}x${height}`);
    }
  });
}

test('Georgia and Inter resolve to their own faces, not the default sans', async () => {
  const widths = await s.exec(`
    const measure = (family) => {
      const span = document.createElement('span');
      span.style.cssText = 'position:absolute;visibility:hidden;white-space:nowrap;font-size:40px;font-family:' + family;
      span.textContent = 'For God so loved the world, 1234567890';
      document.body.appendChild(span);
      const w = span.getBoundingClientRect().width;
      span.remove();
      return w;
    };
    return { georgia: measure('Georgia'), sans: measure('sans-serif'), missing: measure('"No Such Face"'),
             inter: measure('Inter'), body: getComputedStyle(document.body).fontFamily };`);
  assert.notEqual(widths.georgia, widths.sans, 'Georgia falls back to the sans face');
  assert.notEqual(widths.georgia, widths.missing, 'Georgia is handled like a missing face');
  assert.notEqual(widths.inter, widths.sans, 'Inter is not installed');
  assert.match(widths.body, /^"?Inter"?,/);
});
