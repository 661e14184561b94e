// Outside links in the real app take one road to the system's handler: a
// plain click, a link that opens a new window (_blank), and a Ctrl or Shift
// click, for web, mail and telephone addresses alike. The handler here is a
// desktop entry of the test's own home that writes down each address.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { makeHome, realAppSuite, waitFor } from './harness.mjs';

const home = makeHome();
const record = path.join(home, 'opened.txt');
const recorder = path.join(home, 'record-link.sh');
// It also writes down the GL switches it was started with: the app turns
// them off for itself on a machine without a GPU, and the user's programs
// must not inherit that.
const recordEnv = path.join(home, 'opened-env.txt');
fs.writeFileSync(recorder, [
  '#!/bin/sh',
  `printf '%s\\n' "$1" >> '${record}'`,
  `printf '%s\\n' "GDK_GL=\${GDK_GL-} DMABUF=\${WEBKIT_DISABLE_DMABUF_RENDERER-} DEVICE=\${WEBKIT_WEB_RENDER_DEVICE_FILE-}" >> '${recordEnv}'`,
  '',
].join('\n'), { mode: 0o755 });
const apps = path.join(home, '.local', 'share', 'applications');
fs.mkdirSync(apps, { recursive: true });
const schemes = ['http', 'https', 'mailto', 'tel'];
fs.writeFileSync(path.join(apps, 'lumarion-link-recorder.desktop'), [
  '[Desktop Entry]',
  'Type=Application',
  'Name=Link recorder',
  `Exec=${recorder} %u`,
  `MimeType=${schemes.map((x) => `x-scheme-handler/${x};`).join('')}`,
  'NoDisplay=true',
  '',
].join('\n'));
fs.mkdirSync(path.join(home, '.config'), { recursive: true });
fs.writeFileSync(path.join(home, '.config', 'mimeapps.list'),
  ['[Default Applications]', ...schemes.map((x) => `x-scheme-handler/${x}=lumarion-link-recorder.desktop`), ''].join('\n'));

let h;
let s;

realAppSuite(home, (started) => {
  h = started;
  s = h.session;
});

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const CONTROL = '\uE009';
const SHIFT = '\uE008';

async function element(css) {
  const found = await s.cmd('POST', '/element', { using: 'css selector', value: css });
  if (!found || !found[ELEMENT]) throw new Error(`no element ${css}: ${JSON.stringify(found)}`);
  return found[ELEMENT];
}

// A left click on the element with `key` held (WebDriver actions: the key
// goes down one tick before the pointer moves and comes up after it).
async function clickHolding(id, key) {
  await s.performActions([
    { type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: key }, { type: 'pause' }, { type: 'pause' }, { type: 'pause' }, { type: 'keyUp', value: key }] },
    {
      type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
      actions: [{ type: 'pause' }, { type: 'pointerMove', origin: { [ELEMENT]: id }, x: 0, y: 0 }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }, { type: 'pause' }],
    },
  ]);
}

const opened = () => {
  try { return fs.readFileSync(record, 'utf8').split('\n').filter(Boolean); } catch { return []; }
};

test('every outside link opens in the system handler, once, whatever its target or the keys held', async () => {
  await waitFor('splash to hand over', () => h.trace().some((t) => t.what === 'destroyed' && t.label === 'splash'), 200000, 100);
  await s.use('main');
  const page = await s.exec('return location.href;');
  const handles = (await s.handles()).length;
  await s.exec(`
    const box = document.createElement('div');
    box.style.cssText = 'position:fixed;left:0;top:0;z-index:99999;background:#fff;padding:8px;display:flex;flex-direction:column;gap:8px';
    const links = [
      ['plain', 'https://example.org/plain', ''],
      ['blank', 'https://example.org/blank', '_blank'],
      ['ctrl', 'http://example.org/ctrl', ''],
      ['shift', 'https://example.org/shift', ''],
      ['mail', 'mailto:someone@example.org', '_blank'],
      ['tel', 'tel:+15551234', ''],
      ['other', 'ftp://example.org/file', '_blank'],
    ];
    for (const [id, href, target] of links) {
      const a = document.createElement('a');
      a.id = 'e2e-' + id;
      a.href = href;
      if (target) a.target = target;
      a.textContent = id + ' link';
      box.appendChild(a);
    }
    document.body.appendChild(box);
    return null;`);

  const cases = [
    { id: 'plain', url: 'https://example.org/plain' },
    { id: 'blank', url: 'https://example.org/blank' },
    { id: 'ctrl', key: CONTROL, url: 'http://example.org/ctrl' },
    { id: 'shift', key: SHIFT, url: 'https://example.org/shift' },
    { id: 'mail', url: 'mailto:someone@example.org' },
    { id: 'tel', url: 'tel:+15551234' },
  ];
  for (const c of cases) {
    const id = await element(`#e2e-${c.id}`);
    if (c.key) await clickHolding(id, c.key);
    else await s.cmd('POST', `/element/${id}/click`, {});
    await waitFor(`${c.id} to reach the handler`, () => opened().includes(c.url), 15000, 100);
  }
  // An address of another kind opens nothing.
  await s.cmd('POST', `/element/${await element('#e2e-other')}/click`, {});
  await sleep(1500);

  assert.deepEqual(opened().sort(), cases.map((c) => c.url).sort(), 'each address once, nothing else');
  assert.deepEqual([...new Set(fs.readFileSync(recordEnv, 'utf8').split('\n').filter(Boolean))],
    [`GDK_GL=${process.env.GDK_GL ?? ''} DMABUF=${process.env.WEBKIT_DISABLE_DMABUF_RENDERER ?? ''} DEVICE=${process.env.WEBKIT_WEB_RENDER_DEVICE_FILE ?? ''}`],
    'the handler gets the user\'s environment, not the app\'s GL switches');
  assert.equal(await s.exec('return location.href;'), page, 'the operator page stays where it was');
  assert.equal((await s.handles()).length, handles, 'no window opened for a link');
});
