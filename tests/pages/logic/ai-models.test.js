'use strict';
// The model panels' shared logic: size texts, the merge of a native model
// list with the page catalogue, the per-kind engine progress with its
// estimate timer, the row texts, the ready summary and the provider
// names.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../harness/load-scripts');

// A page with a hand-driven clock: timers run only through tick(ms).
function page(extra = {}) {
  let now = 1000;
  let timers = [];
  let nextId = 1;
  const clock = {
    Date: { now: () => now },
    setInterval: (fn, ms) => {
      const id = nextId++;
      timers.push({ id, fn, ms, at: now + ms, repeat: true });
      return id;
    },
    setTimeout: (fn, ms) => {
      const id = nextId++;
      timers.push({ id, fn, ms, at: now + ms, repeat: false });
      return id;
    },
    clearInterval: (id) => {
      timers = timers.filter((t) => t.id !== id);
    },
    clearTimeout: (id) => {
      timers = timers.filter((t) => t.id !== id);
    },
    addEventListener: () => {},
  };
  const w = loadScripts(['llm-provider.js', 'ai-models-summary.js', 'stt-models.js'], Object.assign({ AppState: {} }, clock, extra));
  const tick = (ms) => {
    const end = now + ms;
    for (;;) {
      const due = timers.filter((t) => t.at <= end).sort((a, b) => a.at - b.at)[0];
      if (!due) break;
      now = due.at;
      if (due.repeat) due.at += due.ms;
      else timers = timers.filter((t) => t !== due);
      due.fn();
    }
    now = end;
  };
  return { w, tick, timerCount: () => timers.length };
}

test('size texts: decimal units on rows and buttons alike', () => {
  const { w } = page();
  const rows = [
    [487614201, '~488 MB'],
    [539225533, '~539 MB'],
    [4683073632, '~4.7 GB'],
    [999999, '~1000 KB'],
    [1000000, '~1 MB'],
    [1000000000, '~1.0 GB'],
    [885098, '~885 KB'],
    [0, '—'],
    [-5, '—'],
    ['not a number', '—'],
    [undefined, '—'],
  ];
  for (const [bytes, text] of rows) assert.equal(w.AiModelsSummary.formatSize(bytes), text, String(bytes));
  assert.equal(w.AiModelsSummary.formatGigabytes(4683073632), '4.7 GB');
  assert.equal(w.AiModelsSummary.formatGigabytes(487614201), '0.5 GB');
});

test('merge: catalogue order and rows only, native fields over the catalogue, state carried from the previous list', () => {
  const { w } = page();
  const merge = w.AiModelsSummary.mergeModels;
  const catalogue = [
    { id: 'a', label: 'Model A', sizeBytes: 2097152, description: 'first' },
    { id: 'b', label: 'Model B', sizeBytes: 3145728, description: 'second' },
  ];
  // A native list in another order, with a stranger and a bad entry.
  const native = [{ id: 'zz', installed: true }, null, { id: 'b', label: 'Native B', sizeOnDisk: 3145728, installed: true, active: true }, { id: 'a', installed: false }];
  const merged = merge(catalogue, native, [], { chosenId: 'a' });
  assert.deepEqual(merged.map((m) => m.id), ['a', 'b']);
  assert.equal(merged[1].label, 'Native B');
  assert.equal(merged[1].sizeLabel, '~3 MB');
  assert.equal(merged[1].sizeOnDiskLabel, '~3 MB');
  assert.equal(merged[1].active, true, 'the native active wins over the chosen id');
  assert.equal(merged[0].active, false, 'not installed is never active');
  assert.equal(merged[0].sizeOnDiskLabel, '');

  const cases = [
    // what, native entry of a, previous entry of a, options, expected subset
    ['native installed', { installed: true }, {}, { chosenId: 'a' }, { installed: true, active: true }],
    ['size on disk counts as installed', { sizeOnDisk: 10 }, {}, {}, { installed: true, sizeOnDisk: 10 }],
    ['a previous install is kept', { installed: false }, { installed: true, sizeOnDisk: 7 }, {}, { installed: true, sizeOnDisk: 7 }],
    ['native active false wins', { installed: true, active: false }, {}, { chosenId: 'a' }, { active: false }],
    ['no native active: the chosen id', { installed: true }, {}, { chosenId: 'b' }, { active: false }],
    ['own download keeps the larger percent', { downloadPercent: 10 }, { downloading: true, downloadPercent: 40 }, { downloadingId: 'a' }, { downloading: true, downloadPercent: 40 }],
    ['native percent without an own download', { downloadPercent: 10 }, { downloadPercent: 40 }, {}, { downloadPercent: 10 }],
    ['previous percent when native has none', {}, { downloadPercent: 40 }, {}, { downloadPercent: 40 }],
    ['previously downloading and still missing', {}, { downloading: true }, {}, { downloading: true }],
    ['previously downloading, now installed', { installed: true }, { downloading: true }, {}, { downloading: false }],
    ['native downloading', { downloading: true }, {}, {}, { downloading: true }],
    ['nothing known', undefined, undefined, {}, { installed: false, downloading: false, downloadPercent: 0, active: false }],
  ];
  for (const [what, nat, prev, options, expected] of cases) {
    const nativeList = nat ? [Object.assign({ id: 'a' }, nat)] : [];
    const previous = prev ? [Object.assign({ id: 'a' }, prev)] : [];
    const entry = merge(catalogue, nativeList, previous, options)[0];
    for (const [key, value] of Object.entries(expected)) assert.equal(entry[key], value, what + ': ' + key);
  }
});

test('row texts follow the state order: downloading, active, downloaded, available', () => {
  const { w } = page();
  const texts = (entry, options = {}) => {
    const t = w.AiModelsSummary.rowTexts(Object.assign({ id: 'a', sizeLabel: '~488 MB' }, entry), options);
    return [t.state, t.pill, t.action, t.size];
  };
  assert.deepEqual(texts({ downloading: true, downloadPercent: 0 }), ['downloading', 'Downloading…', 'wait', '~488 MB']);
  assert.deepEqual(texts({ downloading: true, downloadPercent: 42 }), ['downloading', 'Downloading 42%', 'wait', '~488 MB']);
  // A speech download started elsewhere has no figure here.
  assert.deepEqual(texts({ downloading: true, downloadPercent: 42 }, { speech: true }), ['downloading', 'Downloading…', 'wait', '~488 MB']);
  assert.deepEqual(texts({ downloadPercent: 42 }, { speech: true, ownDownloadId: 'a' }), ['downloading', 'Downloading 42%', 'wait', '~488 MB']);
  // A cancellable list offers to stop its own download only.
  assert.deepEqual(texts({ downloadPercent: 42 }, { speech: true, ownDownloadId: 'a', cancellable: true }), ['downloading', 'Downloading 42%', 'cancel', '~488 MB']);
  assert.deepEqual(texts({ downloading: true }, { speech: true, ownDownloadId: 'b', cancellable: true }), ['downloading', 'Downloading…', 'wait', '~488 MB']);
  assert.deepEqual(texts({ installed: true, active: true, sizeOnDiskLabel: '~488 MB' }), ['active', 'Active', 'using', '~488 MB on disk']);
  assert.deepEqual(texts({ installed: true }), ['downloaded', 'Downloaded', 'use', '~488 MB']);
  assert.deepEqual(texts({}), ['available', 'Available', 'download', '~488 MB']);
});

test('engine progress: phases, the loading estimate every 500 ms, capped at 92 and ending at 100', () => {
  const { w, tick, timerCount } = page();
  const s = w.AiModelsSummary;
  const phase = (kind) => {
    const p = s.getEngineProgress(kind);
    return [p.phase, p.percent];
  };
  s.setEngineProgress('stt', { status: 'downloading', percent: 41.6, modelId: 'small.en' });
  assert.deepEqual(phase('stt'), ['downloading', 42]);
  assert.equal(s.getEngineProgress('stt').label, 'small.en');
  assert.equal(timerCount(), 0, 'no timer without a loading kind');

  s.setEngineProgress('stt', { status: 'loading' });
  s.setEngineProgress('llm', { status: 'waiting_for_model', label: 'Qwen' });
  assert.deepEqual(phase('stt'), ['loading', 0]);
  assert.equal(timerCount(), 1, 'one shared timer');
  tick(45000);
  assert.deepEqual(phase('stt'), ['loading', 46], 'half of 90 s is half of 92');
  assert.deepEqual(phase('llm'), ['loading', 92], 'the AI estimate runs over 25 s and stops at 92');
  // A second "loading" keeps the start time.
  s.setEngineProgress('stt', { status: 'loading' });
  assert.deepEqual(phase('stt'), ['loading', 46]);
  tick(500);
  assert.deepEqual(phase('stt'), ['loading', 47], '45.5 s of 90 s');

  s.setEngineProgress('llm', { status: 'READY' });
  assert.deepEqual(phase('llm'), ['ready', 100]);
  assert.equal(s.getEngineProgress('llm').label, 'Qwen', 'the label stays');
  s.setEngineProgress('stt', { status: 'error' });
  assert.deepEqual(phase('stt'), ['error', 0]);
  assert.equal(timerCount(), 0, 'the timer stops with the last loading kind');

  const table = [
    [{ status: 'complete' }, ['ready', 100]],
    [{ status: 'done' }, ['ready', 100]],
    [{ status: 'idle' }, ['idle', 0]],
    [{ status: 'missing' }, ['error', 0]],
    [{ status: 'offline' }, ['error', 0]],
    [{ status: 'extracting', percent: 250 }, ['downloading', 100]],
    [{ phase: 'downloading', percent: -3 }, ['downloading', 0]],
    [{ status: 'loading', percent: 30 }, ['loading', 30]],
    [{ status: 'something', percent: 12 }, ['loading', 12]],
    [{ status: 'cancelled', percent: 0 }, ['loading', 0]],
  ];
  for (const [payload, expected] of table) {
    s.setEngineProgress('llm', payload);
    assert.deepEqual(phase('llm'), expected, JSON.stringify(payload));
  }
});

test('ready summary of the speech models', () => {
  const { w } = page();
  const m = (id, label, extra = {}) => Object.assign({ id, label }, extra);
  const small = m('small.en', 'Whisper Small (English)', { installed: true });
  const medium = m('medium.en-q5_0', 'Whisper Medium (English)', { sizeOnDisk: 5 });
  const summary = w.SttModels.buildReadySummary;
  assert.equal(summary({ message: 'Local speech ready (small.en).' }, []), 'Local speech ready (small.en).');
  assert.equal(summary({}, [m('small.en', 'S')]), 'Local Whisper is ready.');
  assert.equal(summary({ model: 'small.en' }, [small]), 'Whisper Small (English) is downloaded and ready.');
  assert.equal(summary({ model: 'medium.en-q5_0' }, [small, medium]), 'Whisper Medium (English) is active. Also downloaded: Whisper Small (English).');
  // Without a model in the reply the chosen id decides.
  w.AppState.sttModel = 'small.en';
  assert.equal(summary({}, [small, medium]), 'Whisper Small (English) is active. Also downloaded: Whisper Medium (English).');
  assert.equal(summary({ model: 'gone' }, [small, Object.assign({}, medium, { active: true })]), 'Whisper Medium (English) is active. Also downloaded: Whisper Small (English).');
});

test('provider names: local and the older automatic choice both use the engine here', () => {
  const { w } = page();
  const p = w.LlmProvider;
  const cases = [
    ['local-llm', 'local-llm', false],
    ['  llm-auto ', 'llm-auto', true],
    ['remote-thing', 'local-llm', false],
    [undefined, 'local-llm', false],
  ];
  for (const [value, normal, auto] of cases) {
    assert.equal(p.normalizeLlmProvider(value), normal, String(value));
    assert.equal(p.usesLocalLlmEngine(value), true, String(value));
    assert.equal(p.isLlmAuto(value), auto, String(value));
  }
});
