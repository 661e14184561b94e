// The Home tab's searches, history and bookmarks in the real app (WebKitGTK
// under Xvfb): a word search typed and sent with Enter, a verse starred and
// previewed with the mouse, a topic search in the AI panel; then the app is
// closed and started again on the same home, and the history, the bookmark
// and the AI search come back from the stored settings (config.json).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';

import { Harness, makeHome, removeRunFolders, waitFor } from '../../e2e/harness.mjs';

const home = makeHome('lumarion-searches-e2e-');
let h;

after(async () => {
  if (h) await h.stop();
  removeRunFolders(home);
});

async function startApp() {
  const harness = await Harness.start({ home });
  await harness.splashClosed();
  await harness.session.use('main');
  await waitFor('the Home tab', () => harness.session.exec('return AppState.verseCache.length > 0 && AppState.books.length > 0;'), 60000, 100)
    .catch(async (e) => {
      throw new Error(e.message + ' ' + JSON.stringify(await harness.session.exec('return [document.getElementById("status-bar").textContent, AppState.verseCache.length, AppState.books.length, location.href];')));
    });
  return harness;
}

async function stopApp(harness) {
  await harness.stop();
  removeRunFolders(harness.dir);
}

// Real pointer clicks and typing through the driver.
async function element(s, css) {
  return waitFor(css, () => s.find(css).catch(() => null), 20000, 100);
}

// The navigator, and where `css` (if given) and its panel stand in the window.
const navigatorState = (s, css = null) => s.exec(`const box = (e) => { if (!e) return null; const r = e.getBoundingClientRect();
    return [r.left, r.top, r.width, r.height].map(Math.round); };
  const target = arguments[0] && document.querySelector(arguments[0]);
  const panel = target && target.closest('.bcv-panel');
  return JSON.stringify({
  open: Array.from(document.querySelectorAll('#bcv-nav .bcv-panel.open')).map((p) => p.dataset.bcvPanel),
  book: AppState.lastBookId, chapter: AppState.lastChapter, verse: AppState.lastVerse,
  previewed: AppState.previewPayload && AppState.previewPayload.reference,
  window: [innerWidth, innerHeight], target: box(target),
  panel: panel && { box: box(panel), scrollTop: panel.scrollTop, scrollHeight: panel.scrollHeight, inert: panel.inert } });`, css).catch((e) => e.message);
// A click the driver could not make yet is retried briefly.
const click = async (s, css) => waitFor(`a click on ${css}`, async () => {
  const target = await element(s, css);
  await s.click(target);
  return true;
}, 10000, 100).catch(async (e) => {
  throw new Error(`${e.message}; navigator: ${await navigatorState(s, css)}`);
});
const type = async (s, css, text) => s.type(await element(s, css), text);

function findConfig(dir) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) {
      const hit = findConfig(full);
      if (hit) return hit;
    } else if (entry.name === 'config.json') return full;
  }
  return null;
}

function stored() {
  const file = findConfig(home);
  if (!file) return null;
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch {
    return null;
  }
}

function keep(harness, name) {
  return async () => {
    if (!process.env.LUMARION_E2E_KEEP) return;
    fs.writeFileSync(path.join(harness.dir, name), Buffer.from(await harness.session.screenshot(), 'base64'));
  };
}

test('search, star, preview and a topic search survive a restart of the app', async () => {
  h = await startApp();
  let s = h.session;

  await type(s, '#search-input', 'everlasting life\uE007');
  await waitFor('word search', () => s.exec('return /^\\d+ results?$/.test(document.getElementById("status-bar").textContent);'), 30000, 100);
  const first = await s.exec(`const li = document.querySelector('#results-list .verse-item[data-index="0"]');
    return [li.querySelector('.verse-item-prefix').textContent, Array.from(li.querySelectorAll('mark')).map((m) => m.textContent.toLowerCase())];`);
  assert.deepEqual(first[1], ['everlasting life']);
  assert.equal(await s.exec('return AppState.previewPayload && AppState.previewPayload.reference;'), first[0].replace(' \u2014 ', ''));

  // The mouse: star the second result, then click the verse 16 of John 3 from the navigator.
  await click(s, '#results-list .verse-item[data-index="1"] .verse-bookmark-btn');
  const starred = await s.exec('return AppState.bookmarks.map((b) => b.reference);');
  assert.equal(starred.length, 1);
  await click(s, '#list-scriptures-tab');
  await click(s, '#bcv-nav .bcv-tab[data-bcv="books"]');
  await click(s, '#bcv-nt-grid .bcv-chip[data-book-id="JHN"]');
  await click(s, '#bcv-chapter-grid .bcv-chip[data-chapter="3"]');
  await click(s, '#bcv-verse-grid .bcv-chip[data-verse="16"]');
  await waitFor('John 3:16 previewed', () => s.exec('return AppState.previewPayload && AppState.previewPayload.reference === "John 3:16";'), 20000, 100)
    .catch(async (e) => {
      throw new Error(`${e.message}; navigator: ${await navigatorState(s)}`);
    });
  await keep(h, 'after-navigator.png')();

  await click(s, '#show-ai-search-col-btn');
  await type(s, '#ai-panel-search-input', 'forgiveness');
  await click(s, '#ai-panel-topic-search-btn');
  await waitFor('topic search', () => s.exec('return /^Found \\d+ passages? \\(keyword match\\)$/.test(document.getElementById("status-bar").textContent);'), 120000, 200);
  await keep(h, 'after-topic.png')();
  const before = await s.exec(`return {
    history: AppState.history.map((e) => e.reference),
    bookmarks: AppState.bookmarks.map((b) => b.reference),
    ai: AppState.aiSearchHistory.map((e) => [e.query, e.resultCount]),
  };`);
  assert.equal(before.history[1], 'John 3:16', 'the topic search put its first passage above it');
  // Every list reaches the settings file before the app goes.
  await waitFor('config.json', () => {
    const c = stored();
    return c && Array.isArray(c.history) && c.history.length === before.history.length && Array.isArray(c.bookmarks) && c.bookmarks.length === 1 &&
      Array.isArray(c.aiSearchHistory) && c.aiSearchHistory.length === before.ai.length;
  }, 20000, 100);
  await stopApp(h);
  h = null;

  h = await startApp();
  s = h.session;
  const after = await s.exec(`return {
    history: AppState.history.map((e) => e.reference),
    bookmarks: AppState.bookmarks.map((b) => b.reference),
    ai: AppState.aiSearchHistory.map((e) => [e.query, e.resultCount]),
    historyCount: document.getElementById('history-count').textContent,
    bookmarkItems: Array.from(document.querySelectorAll('#bookmark-list .bookmark-item-ref')).map((n) => n.textContent),
    aiVisible: !document.getElementById('home-ai-search-col').classList.contains('d-none'),
    aiHeader: document.querySelector('#ai-search-history-list .ai-search-history-query').textContent,
  };`);
  assert.deepEqual([after.history, after.bookmarks, after.ai], [before.history, before.bookmarks, before.ai]);
  assert.equal(after.historyCount, before.history.length === 1 ? '1 opened' : before.history.length + ' opened');
  assert.deepEqual(after.bookmarkItems, before.bookmarks);
  assert.equal(after.aiVisible, true);
  assert.equal(after.aiHeader, '\u201Cforgiveness\u201D');

  // A stored bookmark opens by a click, 250 ms later.
  await click(s, '#bookmark-list .bookmark-item[data-index="0"]');
  await waitFor('the bookmark previewed', () => s.exec('return AppState.previewPayload && AppState.previewPayload.reference === AppState.bookmarks[0].reference;'), 20000, 100);
  await keep(h, 'after-restart.png')();
});
