// The session notes' main road in the real app (WebKitGTK under Xvfb): the
// notes panel opens, a verse goes into the note, the local AI (the real
// helper on the tiny test model) summarises it with the original kept below,
// and the saved note reaches config.json. Judged on the DOM, the settings
// file and a screenshot.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { Harness, appPath, makeHome, removeRunFolders, waitFor } from '../../e2e/harness.mjs';
import { decodePng } from './png.mjs';

const build = path.resolve(path.dirname(appPath()), '..');
const tinyModel = path.join(build, 'test-models', 'qwen2-tiny-test.gguf');
const home = makeHome('lumarion-pages-notes-');
let h;
let s;

before(async () => {
  // The tiny model as the first part file, at its own size through the
  // catalogue seam, and one thread for it (the app passes its environment on).
  const models = path.join(home, '.local', 'share', 'com.lumarionsys.bibleapp2', 'llm-models');
  fs.mkdirSync(models, { recursive: true });
  fs.copyFileSync(tinyModel, path.join(models, 'qwen2.5-7b-instruct-q4_k_m-00001-of-00002.gguf'));
  fs.writeFileSync(path.join(models, 'qwen2.5-7b-instruct-q4_k_m-00002-of-00002.gguf'), '');
  const catalog = path.join(home, 'catalog.json');
  fs.writeFileSync(catalog, JSON.stringify({ 'qwen2.5-7b-instruct-1': { size: fs.statSync(tinyModel).size }, 'qwen2.5-7b-instruct-2': { size: 0 } }));
  process.env.LUMARION_MODEL_CATALOG = catalog;
  process.env.LUMARION_LLM_THREADS = '1';
  h = await Harness.start({ home });
  s = h.session;
});

after(async () => {
  if (h) await h.stop();
  removeRunFolders(h?.dir, home);
});

test('a verse into the note, summarised by the local AI, saved to the settings file', { skip: !fs.existsSync(tinyModel) }, async () => {
  await h.splashClosed();
  await s.use('main');
  // Behind the splash the page reports its start to the splash instead of
  // the status bar; the splash closes once every stage has run.
  await waitFor('the page start', () => s.exec('return AppState.verseCache.length > 0;'), 60000);
  // The Home start hands the stored state to the panel; the AI column's own
  // script is what un-hides it (stand-ins while those are not on the page).
  await s.run(`
    window.CompiledNotes.init(await window.api.getAppState());
    if (typeof window.Home.showAiSearchColumn !== 'function') {
      window.Home.showAiSearchColumn = () => document.getElementById('home-ai-search-col').classList.remove('d-none');
    }`);
  await s.exec('document.getElementById("ai-panel-compiled-notes-tab").click();');
  await waitFor('the notes pane', () => s.exec('return document.getElementById("ai-panel-compiled-notes").classList.contains("active") && !document.getElementById("home-ai-search-col").classList.contains("d-none");'));
  const empty = await s.exec('return document.querySelector("#ai-session-summary-body .compiled-note-hint").textContent;');
  assert.equal(empty, 'Add scriptures with + Scripture below or the ✎ button on a verse.');

  await s.exec('window.CompiledNotes.addVerseToNote(arguments[0]);', { reference: 'John 3:16', text: 'For God so loved the world' });
  await s.exec('document.getElementById("compiled-note-ai-toggle").click(); document.getElementById("compiled-note-summarize").click();');
  await waitFor('the summary', () => s.exec('return document.getElementById("status-bar").textContent;').then((t) => t === 'Note summarized — original kept below.' || t.startsWith('The AI') || t.startsWith('AI notes')), 120000, 200);
  assert.equal(await s.exec('return document.getElementById("status-bar").textContent;'), 'Note summarized — original kept below.');
  const note = await s.exec('return document.querySelector("#ai-session-summary-body .compiled-note-content").textContent;');
  assert.equal(note, 'Summary\nScriptures referenced\n\nJohn 3:16 \u{1D11E}\n\nOriginal notes\nScriptures referenced\n- John 3:16 — For God so loved the world');

  const shot = decodePng(Buffer.from(await s.screenshot(), 'base64'));
  fs.writeFileSync(path.join(h.dir, 'notes.png'), Buffer.from(await s.screenshot(), 'base64'));
  assert.ok(shot.width > 0 && shot.height > 0);

  await s.exec('const t = document.getElementById("compiled-note-title"); t.value = "Sunday"; t.dispatchEvent(new Event("input", { bubbles: true })); document.getElementById("compiled-note-save").click();');
  await waitFor('the note saved', () => s.exec('return document.getElementById("status-bar").textContent === "Note saved.";'));
  const settings = path.join(home, '.config', 'com.lumarionsys.bibleapp2', 'config.json');
  const saved = await waitFor('config.json', () => {
    try {
      const doc = JSON.parse(fs.readFileSync(settings, 'utf8'));
      const notes = doc.savedCompiledNotes;
      return Array.isArray(notes) && notes.length === 1 ? notes[0] : null;
    } catch {
      return null;
    }
  });
  assert.equal(saved.title, 'Sunday');
  assert.match(saved.body, /^Summary\n/);
});
