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

// Answers nothing to the catalogue and stops halfway through the download;
// every held response ends when the server closes.
const seen = [];
const held = new Set();
const server = http.createServer((req, res) => {
  seen.push(req.url);
  held.add(res);
  res.on('close', () => held.delete(res));
  if (req.url === '/stalled.db') {
    res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': String(8 << 20) });
    res.write(Buffer.alloc(64 << 10, 1));
  }
});

let h;
let s;
let base;

before(async () => {
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${server.address().port}`;
  // Gives up by itself should the test be stopped half way.
  setTimeout(() => server.close(), 120000).unref();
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

  await waitFor('the catalogue and download requests', () => seen.includes('/catalog') && seen.includes('/stalled.db'), 60000);
  await waitFor('the first part of the download on disk', () => {
    try { return fs.statSync(partial).size > 0; } catch { return false; }
  }, 60000);
  await waitFor('the file dialog', async () => (await xTitles()).includes('Choose background image'), 60000, 200);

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
  const code = await waitFor('the app to exit', () => (h.exitCode() === null ? null : { code: h.exitCode() }), 15000, 20);
  const took = Date.now() - closedAt;
  console.log(`exit ${took} ms after the close request`);
  assert.equal(code.code, 0);
  // Far below every wait that ends by itself (the bootstrap waits 120 s; the
  // server holds its answers until the test ends).
  assert.ok(took < 10000, `ended ${took} ms after the close`);

  assert.ok(!fs.existsSync(partial), 'the temporary download is removed');
  assert.ok(!fs.existsSync(path.join(bibles, 'stalled.db')), 'nothing half-downloaded is installed');
  assert.deepEqual(JSON.parse(fs.readFileSync(settingsFile, 'utf8')).lastVerse, verse);
});
