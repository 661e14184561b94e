// The real app under X, driven through WebKitWebDriver: the virtual output
// window, verses reaching the output page, and the live window placed on the
// second of two monitors (Xorg dummy driver with openbox; skipped with a
// message where that server cannot run).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { describe, after, before, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { Harness, makeHome, realAppSuite, removeRunFolders, waitFor } from '../e2e/harness.mjs';
import { dummyUnavailable, isFullscreen, startDummyX, windowGeometry } from './xorg-dummy.mjs';

const verse = {
  translationId: 'eng_kjv', translationShortName: 'KJV', bookId: 'JHN', bookName: 'John',
  chapter: 3, verse: 16, text: 'For God so loved the world', reference: 'from the page',
};

// Calls a channel from the current page; resolves with { ok } or { err }.
const ipc = (s, channel, ...args) =>
  s.run('return await window.__LUMARION__.core.invoke("ipc", { channel: args[0], args: args[1] });', channel, args);

// Starts recording `display-verse` in the current page.
const recordVerses = (s) => s.run(`
  window.__e2eVerses = [];
  window.api.onDisplayVerse((v) => window.__e2eVerses.push(v));`);

describe('virtual output under Xvfb', () => {
  const home = makeHome();
  let h;
  let s;
  realAppSuite(home, (started) => {
    h = started;
    s = h.session;
  });

  test('set-live-display "virtual" shows the virtual window and verses reach its page', async () => {
    await s.use('live');
    const displays = await ipc(s, 'get-displays');
    assert.equal(displays.err, undefined, displays.err);
    assert.equal(displays.ok.length, 1);
    assert.ok(Number.isSafeInteger(displays.ok[0].id) && displays.ok[0].id < 2 ** 52, JSON.stringify(displays.ok));
    assert.match(displays.ok[0].label, /^Display 1.* — 1920×1080/);

    const chosen = await ipc(s, 'set-live-display', 'virtual');
    assert.equal(chosen.err, undefined, chosen.err);
    assert.equal(chosen.ok.ok, true);
    assert.equal(chosen.ok.virtual, true);
    assert.equal(chosen.ok.displayId, 'virtual');
    assert.equal(chosen.ok.styles.output.displayId, 'virtual');

    await waitFor('virtual to be created and shown', () =>
      h.trace().some((t) => t.what === 'created' && t.label === 'virtual') &&
      h.trace().some((t) => t.what === 'shown' && t.label === 'virtual'), 20000);
    await s.use('virtual');
    assert.match(await s.exec('return location.href;'), /\/projection\.html$/);
    // The page loads after the window shows; wait for its bridge.
    await waitFor('the virtual page', () => s.exec('return !!window.api;'));
    await recordVerses(s);

    await s.use('live');
    await recordVerses(s);
    const sent = await ipc(s, 'send-to-live', verse);
    assert.deepEqual(sent, { ok: null });

    await s.use('virtual');
    const got = await waitFor('display-verse in virtual', async () => {
      const v = await s.exec('return window.__e2eVerses;');
      return v.length ? v : null;
    });
    assert.equal(got.length, 1);
    assert.equal(got[0].reference, 'John 3:16');
    assert.equal(got[0].text, verse.text);
    assert.equal(typeof got[0].styles, 'object');
    // The hidden live window was not an output: nothing reached it.
    await s.use('live');
    assert.deepEqual(await s.exec('return window.__e2eVerses;'), []);

    const state = await ipc(s, 'get-live-output-state');
    assert.deepEqual(state.ok, { visible: true, displayId: 'virtual', projecting: false, previewing: false, virtual: true, ndiActive: false });

    const off = await ipc(s, 'toggle-live-window', false);
    assert.equal(off.ok.ok, true);
    assert.equal(off.ok.visible, false);
    assert.equal(off.ok.virtual, false);

    // Settings were written: the target survives a restart. (`lastVerse` is
    // not checked here: the operator page stores its own `lastVerse`, the
    // verse number, under the same key, and either write may come last.)
    const config = JSON.parse(fs.readFileSync(`${home}/.config/com.lumarionsys.bibleapp2/config.json`, 'utf8'));
    assert.equal(config.liveDisplayId, 'virtual');
  });
});

describe('live output on the second of two monitors', () => {
  const why = dummyUnavailable();
  const home = makeHome();
  let x;
  let h;
  let s;
  before(async () => {
    if (why) return;
    x = await startDummyX({ first: '1920x1080', second: '1280x720' });
    h = await Harness.start({ home, display: x.display });
    s = h.session;
  });
  after(async () => {
    if (h) await h.stop();
    if (x) x.stop();
    removeRunFolders(h?.dir, home);
  });

  test('the live window covers the chosen display, full screen', { skip: why ? `skipped: ${why}` : false }, async () => {
    await s.use('live');
    const displays = (await ipc(s, 'get-displays')).ok;
    assert.equal(displays.length, 2, JSON.stringify(displays));
    const [first, second] = displays;
    assert.deepEqual(second.bounds, { x: 1920, y: 0, width: 1280, height: 720 });
    assert.equal(first.isPrimary, true);
    assert.notEqual(first.id, second.id);

    // Chosen while off: stored, nothing shown.
    const chosen = await ipc(s, 'set-live-display', String(second.id));
    assert.equal(chosen.ok.ok, true);
    assert.equal(chosen.ok.projecting, false);
    await recordVerses(s);

    const on = await ipc(s, 'toggle-live-window', true);
    assert.equal(on.ok.ok, true);
    assert.equal(on.ok.projecting, true);
    const placed = await waitFor('live on the second monitor', () => {
      const g = windowGeometry(h.display, 'Live Output');
      return g.mapped && g.x === 1920 && g.y === 0 && g.width === 1280 && g.height === 720 ? g : null;
    }, 15000, 100).catch((e) => {
      throw new Error(`${e.message}; now ${JSON.stringify(windowGeometry(h.display, 'Live Output'))}`);
    });
    assert.ok(placed);
    assert.ok(isFullscreen(h.display, 'Live Output'), 'openbox holds live full screen');

    // The verse reaches the live page, which is the output now.
    const sent = await ipc(s, 'send-to-live', verse);
    assert.deepEqual(sent, { ok: null });
    const got = await waitFor('display-verse in live', async () => {
      const v = await s.exec('return window.__e2eVerses;');
      return v.length ? v : null;
    });
    assert.equal(got[0].reference, 'John 3:16');

    // Over to the first monitor, then off.
    await ipc(s, 'set-live-display', first.id);
    await waitFor('live on the first monitor', () => {
      const g = windowGeometry(h.display, 'Live Output');
      return g.mapped && g.x === 0 && g.y === 0 && g.width === 1920 && g.height === 1080 &&
        isFullscreen(h.display, 'Live Output');
    }, 15000, 100).catch((e) => {
      throw new Error(`${e.message}; now ${JSON.stringify(windowGeometry(h.display, 'Live Output'))}`);
    });
    const off = await ipc(s, 'toggle-live-window', false);
    assert.equal(off.ok.projecting, false);
    await waitFor('live hidden', () => !windowGeometry(h.display, 'Live Output').mapped, 10000, 100);
    await sleep(100);
  });
});
