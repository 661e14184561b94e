'use strict';
// The Profiles tab's texts: the twelve summary rows for stored profiles
// (old and new forms) and for the session, transition texts, dates in a
// fixed locale and time zone, and the list filter.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../harness/load-scripts');

// Dates come out in British English, in India's time zone (UTC+5:30, so a
// shifted day and minute show the zone is applied).
const FixedIntl = {
  DateTimeFormat: function DateTimeFormat(_locale, options) {
    return new Intl.DateTimeFormat('en-GB', Object.assign({}, options, { timeZone: 'Asia/Kolkata' }));
  },
};

function profiles() {
  return loadScripts(['scripture-text.js', 'profiles.js'], { Intl: FixedIntl }).Profiles;
}

const rows = (data) => Object.fromEntries(profiles().summaryRows(data));

test('formatProfileDateTime: local time in the system locale, a dash for nothing readable', () => {
  const P = profiles();
  const cases = [
    ['2026-12-13T20:45:00.000Z', 'Mon, 14 Dec 2026, 2:15'],
    ['2026-03-01T09:05:00Z', 'Sun, 1 Mar 2026, 14:35'],
    ['', '—'],
    [null, '—'],
    [undefined, '—'],
    ['not a time', '—'],
  ];
  for (const [input, text] of cases) assert.equal(P.formatProfileDateTime(input), text, String(input));
});

test('transition text: one type, outro → intro, the legacy type and fade', () => {
  const P = profiles();
  const cases = [
    [{ intro: 'fade', outro: 'fade' }, 'fade'],
    [{ intro: 'fade', outro: 'zoom' }, 'zoom → fade'],
    [{ type: 'slide-up' }, 'slide-up'],
    [{ type: 'slide-up', intro: 'zoom' }, 'slide-up → zoom'],
    [{}, 'fade'],
    [undefined, '—'],
  ];
  for (const [transitions, text] of cases) assert.equal(P.transitionText(transitions), text, JSON.stringify(transitions));
});

test('summary of a stored profile, as list-profile-summaries answers it', () => {
  const summary = {
    name: 'Sunday AM', translationId: 'eng_kjv', lastBookId: 'JHN', lastChapter: 3, lastVerse: 16,
    goStraightToLive: true, outputWidth: 1920, outputHeight: 1080, displayId: 2, ndiEnabled: false,
    chromaEnabled: true, transition: 'zoom → fade', bookmarkCount: 4, showSectionHelpIcons: false,
    createdAt: '2026-12-06T08:00:00.000Z', savedAt: '2026-12-13T14:30:00.000Z', updatedAt: '2026-12-13T14:30:00.000Z',
  };
  assert.deepEqual(JSON.parse(JSON.stringify(profiles().summaryRows(summary))), [
    ['Translation', 'eng_kjv'],
    ['Last position', 'JHN 3:16'],
    ['Output size', '1920×1080'],
    ['Target display', 'Display 2'],
    ['NDI', 'Off'],
    ['Chroma key', 'On'],
    ['Transition', 'zoom → fade'],
    ['Go straight to live', 'Yes'],
    // Summaries carry no reference setting.
    ['Show version in reference', 'No'],
    ['Bookmarks', '4'],
    ['Saved', 'Sun, 13 Dec 2026, 20:00'],
    ['Last updated', 'Sun, 13 Dec 2026, 20:00'],
  ]);
});

test('summary rows from older and partial profiles', () => {
  const cases = [
    // output values only in `output`, no styles
    [{ output: { width: 1280, height: 720, displayId: 3, ndi: true, chroma: true } },
      { 'Output size': '1280×720', 'Target display': 'Display 3', NDI: 'On', 'Chroma key': 'On', Transition: '—' }],
    // styles.output wins over output; the transition from styles.transitions
    [{ styles: { output: { width: 800, height: 600, displayId: null }, transitions: { intro: 'fade', outro: 'zoom' } }, output: { width: 1, ndi: true } },
      { 'Output size': '800×600', 'Target display': 'None', NDI: 'Off', Transition: 'zoom → fade' }],
    // the summary's own values first
    [{ ndiEnabled: true, chromaEnabled: false, displayId: 'virtual', styles: { output: { ndi: false, chroma: true, displayId: 1 } } },
      { NDI: 'On', 'Chroma key': 'Off', 'Target display': 'Virtual output window' }],
    // nothing at all
    [{}, { Translation: '—', 'Last position': '—', 'Output size': '—', 'Target display': 'None', Bookmarks: '0', Saved: '—', 'Last updated': '—' }],
    // a chapter without a verse shows the book alone
    [{ lastBookId: 'PSA', lastChapter: 23 }, { 'Last position': 'PSA' }],
    // a bookmark list counts over bookmarkCount
    [{ bookmarks: [{}, {}], bookmarkCount: 9 }, { Bookmarks: '2' }],
    // times fall back: saved to created, updated to saved then created
    [{ createdAt: '2026-12-13T14:30:00Z' }, { Saved: 'Sun, 13 Dec 2026, 20:00', 'Last updated': 'Sun, 13 Dec 2026, 20:00' }],
    [{ savedAt: '2026-12-13T14:30:00Z', createdAt: '2026-01-01T00:00:00Z' }, { Saved: 'Sun, 13 Dec 2026, 20:00', 'Last updated': 'Sun, 13 Dec 2026, 20:00' }],
  ];
  for (const [data, expected] of cases) {
    const got = rows(data);
    for (const [label, value] of Object.entries(expected)) assert.equal(got[label], value, `${label} of ${JSON.stringify(data)}`);
  }
});

test('the list filter: trimmed, case-blind, anywhere in the name', () => {
  const P = profiles();
  const list = [{ name: 'Sunday AM' }, { name: 'Youth service' }, { name: 'Evening' }, { name: 'Camp' }];
  const names = (q) => Array.from(P.filterSummaries(list, q), (p) => p.name);
  assert.deepEqual(names('am'), ['Sunday AM', 'Camp']);
  assert.deepEqual(names('  YOUTH '), ['Youth service']);
  assert.deepEqual(names(''), ['Sunday AM', 'Youth service', 'Evening', 'Camp']);
  assert.deepEqual(names('zzz'), []);
});
