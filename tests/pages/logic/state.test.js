'use strict';
// The operator page's state helpers: reference text, translation lookup and
// the one partial object that saveAppState sends.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../harness/load-scripts');

function page() {
  const elements = {};
  const sent = [];
  const w = loadScripts(['state.js'], {
    document: { getElementById: (id) => elements[id] || null },
    api: {
      setAppState: (partial) => {
        sent.push(partial);
        return Promise.resolve({ ok: true });
      },
    },
  });
  return { w, elements, sent };
}

test('formatBibleReference', () => {
  const { w } = page();
  const cases = [
    // args, flag in state, text
    [['John', 3, 16], false, 'John 3:16'],
    [['John', 3, 16, 'KJV'], false, 'John 3:16'],
    [['John', 3, 16, 'KJV'], true, 'John 3:16 (KJV)'],
    [['John', 3, 16, ''], true, 'John 3:16'],
    [['John', 3, 16, 'KJV', true], false, 'John 3:16 (KJV)'],
    [['John', 3, 16, 'KJV', false], true, 'John 3:16'],
  ];
  for (const [args, flag, text] of cases) {
    w.AppState.showTranslationShortNameInReference = flag;
    assert.equal(w.formatBibleReference(...args), text, JSON.stringify([args, flag]));
  }
});

test('getTranslationMeta and setCurrentTranslation', () => {
  const { w, elements } = page();
  elements['selected-bible-badge'] = { textContent: '' };
  w.setTranslationCatalog([{ id: 'eng_web', englishName: 'World English Bible', shortName: 'WEB' }]);
  assert.deepEqual({ ...w.getTranslationMeta('eng_web') }, { id: 'eng_web', englishName: 'World English Bible', shortName: 'WEB' });
  // not in the list and not current: the id is both names
  assert.deepEqual({ ...w.getTranslationMeta('xyz') }, { id: 'xyz', englishName: 'xyz', shortName: 'xyz' });
  // the current translation falls back to the names held in the state
  w.AppState.translationId = 'eng_kjv';
  w.AppState.translationName = 'King James Version';
  w.AppState.translationShortName = 'KJV';
  assert.deepEqual({ ...w.getTranslationMeta() }, { id: 'eng_kjv', englishName: 'King James Version', shortName: 'KJV' });

  const names = w.setCurrentTranslation('eng_web');
  assert.deepEqual({ ...names }, { id: 'eng_web', englishName: 'World English Bible', shortName: 'WEB' });
  assert.equal(w.AppState.translationId, 'eng_web');
  assert.equal(w.AppState.translationShortName, 'WEB');
  assert.equal(elements['selected-bible-badge'].textContent, 'eng_web — World English Bible');

  w.setCurrentTranslation('eng_x', { translation: { id: 'eng_x', englishName: 'Downloaded <b>Bible</b>' } });
  assert.equal(w.AppState.translationShortName, 'eng_x');
  assert.equal(elements['selected-bible-badge'].textContent, 'eng_x — Downloaded <b>Bible</b>');

  w.setTranslationCatalog('not a list');
  assert.equal(w.AppState.translations.length, 0);
});

test('saveAppState sends the 36 stored fields and nothing else', async () => {
  const { w, sent } = page();
  w.AppState.audioReadScriptureEnabled = false;
  w.AppState.audioVoiceSearchEnabled = true;
  w.AppState.history = [{ bookId: 'JHN' }];
  await w.saveAppState();
  assert.equal(sent.length, 1);
  const keys = Object.keys(sent[0]);
  assert.equal(keys.length, 36);
  assert.equal(sent[0].audioReadSearchEnabled, true);
  assert.deepEqual(sent[0].history, [{ bookId: 'JHN' }]);
  for (const pageOnly of ['translationName', 'books', 'verseCache', 'styles', 'previewPayload', 'livePayload', 'aiSearchHistory', 'audioRecognitionHistory']) {
    assert.ok(!keys.includes(pageOnly), pageOnly);
  }
  w.AppState.audioVoiceSearchEnabled = false;
  await w.saveAppState();
  assert.equal(sent[1].audioReadSearchEnabled, false);
});

test('status line and position label', () => {
  const { w, elements } = page();
  w.setStatus('nothing to write to'); // no element: no error
  elements['status-bar'] = { textContent: '' };
  elements['position-label'] = { textContent: '' };
  w.setStatus('Ready');
  assert.equal(elements['status-bar'].textContent, 'Ready');
  w.AppState.lastBookId = 'JHN';
  w.AppState.lastChapter = 3;
  w.AppState.lastVerse = 16;
  w.updatePositionLabel();
  assert.equal(elements['position-label'].textContent, 'JHN 3:16');
  w.AppState.lastBookName = 'John';
  w.updatePositionLabel();
  assert.equal(elements['position-label'].textContent, 'John 3:16');
  w.AppState.lastBookName = '';
  w.AppState.lastBookId = '';
  w.updatePositionLabel();
  assert.equal(elements['position-label'].textContent, '— 3:16');
});
