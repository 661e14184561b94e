// The voice road in the real app (WebKitGTK under Xvfb through
// WebKitWebDriver): a WAV of espeak-ng saying a reference is the only input,
// heard by the real Silero detector and a Whisper model scripted to that
// text; the operator window logs what was heard and offers the verse in the
// preview, and with go-live mode on puts it in the virtual output window.
// Prints the time from the end of speech to the verse drawn.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { Harness, makeHome, removeRunFolders, waitFor } from '../../e2e/harness.mjs';

const PHRASE = 'turn with me to Romans chapter eight verse twenty eight';
// What the scripted model writes for it.
const HEARD = 'turn with me to Romans chapter eight verse twenty-eight.';
const LEAD_IN_S = 0.5;
const home = makeHome('lumarion-voice-e2e-');
const buildDir = process.env.LUMARION_BUILD_DIR;
let h;
let s;
let speechSeconds = 0;

function installModels() {
  const models = path.join(buildDir, 'test-models');
  const target = path.join(home, '.local', 'share', 'com.lumarionsys.bibleapp2', 'stt-models');
  fs.mkdirSync(target, { recursive: true });
  const whisper = path.join(models, 'ggml-tiny-romans828.bin');
  fs.copyFileSync(whisper, path.join(target, 'ggml-small.en.bin'));
  fs.copyFileSync(path.join(models, 'ggml-silero.bin'), path.join(target, 'ggml-silero-v5.1.2.bin'));
  const catalog = path.join(home, 'catalog.json');
  // Their own digests too: an installed model file must match its record.
  const sha256 = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');
  const silero = path.join(models, 'ggml-silero.bin');
  fs.writeFileSync(catalog, JSON.stringify({
    'small.en': { size: fs.statSync(whisper).size, sha256: sha256(whisper) },
    silero: { sha256: sha256(silero) },
  }));
  return catalog;
}

function makeSpeech() {
  const spoken = path.join(home, 'spoken.wav');
  const wav = path.join(home, 'reference.wav');
  execFileSync('espeak-ng', ['-w', spoken, PHRASE]);
  speechSeconds = Number(execFileSync('soxi', ['-D', spoken]).toString().trim());
  execFileSync('sox', [spoken, '-r', '44100', '-c', '2', wav, 'pad', String(LEAD_IN_S), '1.5']);
  return wav;
}

before(async () => {
  // The app takes the test seams from its environment, which the harness copies.
  process.env.LUMARION_MODEL_CATALOG = installModels();
  process.env.LUMARION_SPEECH_WAV = makeSpeech();
  process.env.LUMARION_WHISPER_THREADS = '2';
  h = await Harness.start({ home });
  s = h.session;
  await h.operatorPage();
});

after(async () => {
  if (h) await h.stop();
  removeRunFolders(h?.dir, home);
});

// Records (wall clock, shared by both pages) when listening began and when
// each frame first drew Romans 8:28; then turns the voice features on,
// which starts listening.
const WATCH = (ids) => `
  window.__road = window.__road || { listening: 0, drawn: {} };
  for (const id of ${JSON.stringify(ids)}) {
    const node = document.getElementById(id);
    new MutationObserver(() => {
      if (!window.__road.drawn[id] && /Romans 8:28/.test(node.textContent)) window.__road.drawn[id] = Date.now();
    }).observe(node, { childList: true, characterData: true, subtree: true });
  }`;
const road = () => s.exec('return window.__road;');

test('a spoken reference is heard, logged, and with go-live mode on shown in preview, live and the virtual output', async () => {
  await s.use('main');
  for (const [call, what] of [['window.api.setLiveDisplay("virtual")', 'virtual target'], ['window.api.toggleLiveWindow(true)', 'virtual window']]) {
    const r = await s.run(`return await ${call};`);
    assert.equal(r.err, undefined, `${what}: ${r.err}`);
  }
  await s.use('virtual');
  await waitFor('the virtual page', () => s.exec('return !!(window.api && document.getElementById("reference"));'));
  assert.equal((await s.run(WATCH(['reference']))).err, undefined);

  await s.use('main');
  const started = await s.run(`${WATCH(['preview-ref', 'live-ref'])}
    window.api.onSpeech('speech-status', (p) => { if (p && p.status === 'listening' && !window.__road.listening) window.__road.listening = Date.now(); });
    document.getElementById('go-live-toggle').click();
    await window.AudioInput.setAiActivitiesEnabled(true);`);
  assert.equal(started.err, undefined, started.err);
  const main = await waitFor('Romans 8:28 in the preview and live', async () => {
    const x = await road();
    return x.drawn['preview-ref'] && x.drawn['live-ref'] ? x : null;
  }, 150000, 100);
  // The spot may come from an interim transcript, before the final one is logged.
  await waitFor('the final transcript in the log', () =>
    s.exec(`return Home.getAudioRecognitionEntries().some((e) => e.kind === 'Heard' && e.text === ${JSON.stringify(HEARD)});`), 60000, 100);
  const view = await s.exec(`return {
    preview: document.getElementById('preview-ref').textContent,
    live: document.getElementById('live-ref').textContent,
    log: Array.from(document.querySelectorAll('#home-audio-recognition-list .home-audio-recognition-item')).map((li) =>
      [li.querySelector('.home-audio-recognition-kind').textContent, li.querySelector('.home-audio-recognition-text').textContent]),
    source: document.getElementById('home-audio-source').textContent,
  };`);
  assert.equal(view.preview, 'Romans 8:28');
  assert.equal(view.live, 'Romans 8:28');
  for (const entry of [['Scripture', 'Romans 8:28'], ['Heard', HEARD]]) {
    assert.ok(view.log.some((e) => e[0] === entry[0] && e[1] === entry[1]), `${entry} in ${JSON.stringify(view.log)}`);
  }
  assert.match(view.source, /^Listening: /);
  fs.writeFileSync(path.join(h.dir, 'voice-road-main.png'), Buffer.from(await s.screenshot(), 'base64'));

  await s.use('virtual');
  const virtual = await waitFor('the verse in the virtual window', async () => {
    const t = await s.exec('return { ref: document.getElementById("reference").textContent, text: document.getElementById("verse-text").textContent, road: window.__road };');
    return t.ref === 'Romans 8:28' && t.road.drawn.reference ? t : null;
  }, 20000);
  assert.match(virtual.text, /all things work together for good/);
  fs.writeFileSync(path.join(h.dir, 'voice-road-virtual.png'), Buffer.from(await s.screenshot(), 'base64'));
  if (process.env.LUMARION_E2E_KEEP) console.log(`screenshots: ${h.dir}/voice-road-*.png`);

  const endOfSpeech = main.listening + (LEAD_IN_S + speechSeconds) * 1000;
  const figure = (at) => `${Math.round(at - endOfSpeech)} ms`;
  console.log(`end of speech to the verse drawn: preview ${figure(main.drawn['preview-ref'])}, live frame ${figure(main.drawn['live-ref'])}, virtual output ${figure(virtual.road.drawn.reference)}`);
});
