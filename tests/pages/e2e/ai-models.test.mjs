// The model downloads in the real app (WebKitGTK under Xvfb) from a model
// host on 127.0.0.1: the speech model that start-up fetches by itself, then
// the AI assistant from the header's two clicks, each to "ready" on the AI
// System pane and in the taskbar chips. Clicks go through WebDriver, so the
// page sees them as the operator's own.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { after, before, test } from 'node:test';

import { Harness, makeHome, removeRunFolders, waitFor } from '../../e2e/harness.mjs';

const require = createRequire(import.meta.url);
const { startModelHost, bytes, whisperFile } = require('../harness/model-host.js');

const home = makeHome('lumarion-ai-models-e2e-');
let host;
let h;
let s;

before(async () => {
  host = await startModelHost({
    silero: bytes(4000, 11),
    'small.en': whisperFile(),
    'qwen2.5-7b-instruct-1': bytes(60000, 13),
    'qwen2.5-7b-instruct-2': bytes(20000, 14),
  });
  h = await Harness.start({ home, env: host.env });
  s = h.session;
  await h.splashClosed();
  await s.use('main');
});

after(async () => {
  if (h) await h.stop();
  if (host) await host.stop();
  removeRunFolders(h?.dir, home);
});

async function click(selector) {
  const found = await s.cmd('POST', '/element', { using: 'css selector', value: selector });
  const id = Object.values(found)[0];
  await s.cmd('POST', `/element/${id}/click`, {});
}

const read = (selector, what = 'textContent') =>
  s.exec('const n = document.querySelector(arguments[0]); return n ? (arguments[1] === "textContent" ? n.textContent.trim() : n.getAttribute(arguments[1])) : null;', selector, what);

async function until(label, selector, what, want, ms = 60000) {
  await waitFor(label, async () => (await read(selector, what)) === want, ms, 100).catch(async (e) => {
    throw new Error(`${e.message}: ${selector} ${what} is ${JSON.stringify(await read(selector, what))}`);
  });
}

test('speech model by itself, the AI assistant from two clicks, both ready', async () => {
  await click('#tab-settings-btn');
  await click('#settings-ai-system-tab');
  await until('the AI System pane', '#settings-ai-system', 'class', 'tab-pane fade active show', 10000);
  await click('#ais-advanced > summary');
  await until('Whisper Small active', '#stt-models-list [data-model-id="small.en"]', 'data-state', 'active');
  await until('the speech tile', '#ais-speech-value', 'textContent', 'Ready on this computer');
  await until('the speech chip ready', '#ai-taskbar-stt-chip', 'data-model-state', 'ready');

  await until('the header button', '#ai-get-btn', 'data-state', 'idle', 10000);
  await click('#ai-get-btn');
  // The sizes are the test catalogue's, far below a gigabyte.
  assert.match(await read('#ai-get-btn .ai-get-label'), /^Start \d+\.\d GB download\?$/);
  await click('#ai-get-btn');
  await until('the AI assistant ready', '#ai-get-btn', 'data-state', 'ready');
  await until('the AI row active', '#llm-models-list [data-model-id="qwen2.5-7b-instruct"]', 'data-state', 'active');
  await until('the AI chip ready', '#ai-taskbar-llm-chip', 'data-model-state', 'ready');
  await until('the AI status line', '#ai-system-status', 'textContent', 'Local AI notes ready. Every note is checked before it is shown.');
  await until('the AI tile', '#ais-ai-value', 'textContent', 'Ready on this computer');
  assert.equal(await read('#ai-taskbar-llm-chip', 'title'), 'AI understanding (LLM): Local. Qwen 2.5 7B Instruct — Active. Click for AI settings.');
  assert.ok(host.requested.has('qwen2.5-7b-instruct-2'), 'both parts came from the loopback host');

  const png = Buffer.from(await s.screenshot(), 'base64');
  fs.writeFileSync(path.join(h.dir, 'ai-system-ready.png'), png);
  if (process.env.LUMARION_E2E_SHOT) fs.writeFileSync(process.env.LUMARION_E2E_SHOT, png);
});
