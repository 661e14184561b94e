// Closing `main` ends the real app promptly with exit code 0 while calls
// still wait: a run-bootstrap on its long wait, a catalogue request and a
// Bible download from a server that stops answering, and the background
// image dialog left open. The download's temporary file goes, and a verse
// sent live just before the close is on disk.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { Harness, makeHome, waitFor } from './harness.mjs';

const home = makeHome();
const bibles = path.join(home, 'Documents', 'LumarionBibles');
const partial = path.join(bibles, 'stalled.db.download');
const settingsFile = path.join(home, '.config', 'com.lumarionsys.bibleapp2', 'config.json');

// Holds the catalogue and the download open for as long as the test runs:
// each gets a head announcing far more than it will ever send, then one byte
// every 200 ms, so no stall time-out can end it either. Nothing the app waits
// for ends by itself: only the program's end can. Every held response ends
// when the server closes.
const seen = [];
const held = new Set();
const server = http.createServer((req, res) => {
  seen.push(req.url);
  held.add(res);
  const download = req.url === '/stalled.db';
  res.writeHead(200, {
    'content-type': download ? 'application/octet-stream' : 'application/json',
    'content-length': String(8 << 20),
  });
  if (download) res.write(Buffer.alloc(64 << 10, 1));
  const trickle = setInterval(() => res.write(download ? Buffer.alloc(1, 1) : ' '), 200);
  res.on('close', () => {
    clearInterval(trickle);
    held.delete(res);
  });
});

// What the app did so far, for a wait that gives up: the requests the server
// saw, how the page's calls stand and the end of the app's own output.
async function progress() {
  let calls;
  try { calls = await s.exec('return window.__exitCalls;'); } catch (e) { calls = e.message; }
  let err = '';
  try { err = fs.readFileSync(h.file('app.err'), 'utf8'); } catch {}
  const lines = err.split('\n').filter((l) => l && !l.startsWith('lumarion-trace ') && !l.includes('dconf-WARNING'));
  return `requests seen: ${JSON.stringify(seen)}\ncalls: ${JSON.stringify(calls)}\n` +
         `app output (end):\n${lines.slice(-20).join('\n')}`;
}

async function waitWithProgress(what, fn, ms, every) {
  try {
    return await waitFor(what, fn, ms, every);
  } catch (e) {
    e.message += `\n${await progress()}`;
    throw e;
  }
}

let h;
let s;
let base;

before(async () => {
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${server.address().port}`;
  h = await Harness.start({ home, env: { BIBLE_CATALOG_URL: `${base}/catalog` } });
  s = h.session;
});

after(async () => {
  if (h) await h.finish(home);
  for (const res of held) res.destroy();
  server.close();
});

// The titles of the X windows on the display (the file chooser is not a web view).
async function xTitles() {
  const { execFileSync } = await import('node:child_process');
  return execFileSync('xwininfo', ['-root', '-tree'], { env: { ...process.env, DISPLAY: h.display } }).toString();
}

test('closing main while calls wait ends the program at once with exit code 0', async () => {
  await waitFor('splash to hand over', () => h.trace().some((t) => t.what === 'destroyed' && t.label === 'splash'), 200000, 100);
  await s.use('main');

  // Each call is left running in the page; nothing awaits it.
  const started = await s.run(`
    const call = (channel, ...args) => {
      window.__exitCalls = window.__exitCalls || {};
      window.__exitCalls[channel] = 'waiting';
      window.__LUMARION__.core.invoke('ipc', { channel, args }).then(
        () => { window.__exitCalls[channel] = 'answered'; },
        (e) => { window.__exitCalls[channel] = 'failed: ' + e; });
    };
    call('run-bootstrap');
    call('get-remote-bible-catalog');
    call('download-bible', { url: args[0] + '/stalled.db', fileName: 'stalled.db', translationId: 'stalled' });
    call('pick-background-image');
    return Object.keys(window.__exitCalls).length;`, base);
  assert.deepEqual(started, { ok: 4 });

  await waitWithProgress('the catalogue and download requests', () => seen.includes('/catalog') && seen.includes('/stalled.db'), 60000);
  await waitWithProgress('the first part of the download on disk', () => {
    try { return fs.statSync(partial).size > 0; } catch { return false; }
  }, 60000);
  await waitWithProgress('the file dialog', async () => (await xTitles()).includes('Choose background image'), 60000, 200);

  const pending = await s.exec('return window.__exitCalls;');
  assert.deepEqual(pending, {
    'run-bootstrap': 'waiting',
    'get-remote-bible-catalog': 'waiting',
    'download-bible': 'waiting',
    'pick-background-image': 'waiting',
  });

  // A verse sent live does not wait for its save: the close comes while the
  // save may still be on its way to the disk.
  const verse = { translationId: 'eng_kjv', bookId: 'JHN', bookName: 'John', chapter: 3, verse: 16, text: 'For God so loved the world' };
  assert.deepEqual(await s.run(`await window.__LUMARION__.core.invoke('ipc', { channel: 'send-to-live', args: [args[0]] }); return 'sent';`, verse), { ok: 'sent' });
  const closedAt = Date.now();
  await s.closeWindow().catch(() => {});
  // Nothing the app waits for ends by itself while the server holds its
  // answers, so any exit at all is the program's end at work; the bound only
  // stops the test.
  const code = await waitWithProgress('the app to exit', () => (h.exitCode() === null ? null : { code: h.exitCode() }), 90000, 20);
  console.log(`exit ${Date.now() - closedAt} ms after the close request`);
  assert.equal(code.code, 0);

  assert.ok(!fs.existsSync(partial), 'the temporary download is removed');
  assert.ok(!fs.existsSync(path.join(bibles, 'stalled.db')), 'nothing half-downloaded is installed');
  assert.deepEqual(JSON.parse(fs.readFileSync(settingsFile, 'utf8')).lastVerse, verse);
});
