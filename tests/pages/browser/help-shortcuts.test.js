'use strict';
// The global keys with trusted key presses on a paused clock (Escape once
// and twice, Shift+Escape pairs, Escape that only dismisses, the Enter
// rules), the information buttons and their pop-ups, the guided tour by
// mouse and by keyboard, the Help tab's lists and the About tab, over the
// real native side.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, waitFor } = require('../harness/browser');
const { pageSuite, START_UP_LIMIT } = require('../harness/suite');
const { NativeSide } = require('../harness/native');

const suite = pageSuite();

const CLEARS = ['clear-live-output', 'clear-output', 'clear-preview-output'];

// Voice help sections stood in before start-up reads them.
const voiceHelp = (sections) => `document.addEventListener('DOMContentLoaded', () => {
  window.VoiceIntent.getVoiceCommandHelp = () => ${JSON.stringify(sections)};
});`;

async function operator({ clock = false, answers = {}, initScripts = [] } = {}) {
  const native = new NativeSide({ answers });
  const win = await openPage(suite.browser, { server: suite.server, native, label: 'main', page: 'index.html', clock, initScripts });
  // The keys are bound late in start-up, after Help and About have filled
  // themselves: wait for the divider, which is set up just after them.
  const started = () => win.page.evaluate(() => document.querySelectorAll('.card-info-btn').length > 0 &&
    document.documentElement.style.getPropertyValue('--left-panel-width') !== '');
  await waitFor(started, { timeout: START_UP_LIMIT, message: 'start-up' });
  const clears = () => native.calls.filter((c) => CLEARS.includes(c.channel)).map((c) => c.channel);
  const closePage = win.close;
  return Object.assign(win, {
    native,
    clears,
    close: async () => {
      await closePage();
      await native.stop();
    },
  });
}

// The values of the information-button option each store carried (Home
// stores its whole state at start-up too, without the option).
const helpOptionStores = (native) => native.callsTo('set-app-state')
  .map((c) => c.args[0])
  .filter((state) => state && Object.prototype.hasOwnProperty.call(state, 'showSectionHelpIcons'))
  .map((state) => state.showSectionHelpIcons);

const status = (page) => page.textContent('#status-bar');
const focused = (page) => page.evaluate(() => document.activeElement && (document.activeElement.id || document.activeElement.className));

test('Escape: once clears live, twice within 450 ms clears everything', async () => {
  const win = await operator({ clock: true });
  const { page } = win;
  try {
    const press = async (gap) => {
      await page.clock.runFor(gap);
      await page.keyboard.press('Escape');
    };
    await page.keyboard.press('Escape');
    await press(300); // a pair
    await press(600); // alone again
    await press(600);
    await press(100); // three quick ones: live, then all twice
    await press(100);
    await page.click('#search-input');
    await press(600); // Escape works while typing in a field
    await waitFor(() => win.clears().length === 7);
    assert.deepEqual(win.clears(), [
      'clear-live-output', 'clear-output',
      'clear-live-output',
      'clear-live-output', 'clear-output', 'clear-output',
      'clear-live-output',
    ]);
  } finally {
    await win.close();
  }
});

test('Shift+Escape: Books & Chapters at once, the Bible chooser on a second press within 500 ms', async () => {
  const win = await operator({ clock: true });
  const { page } = win;
  try {
    await page.click('#tab-settings-btn');
    await page.clock.runFor(400);
    await page.keyboard.press('Shift+Escape');
    assert.equal(await focused(page), 'book-quick-input');
    assert.equal(await status(page), 'Books & Chapters');
    assert.equal(await page.evaluate(() => document.getElementById('tab-home').classList.contains('active')), true);
    await page.clock.runFor(300);
    await page.keyboard.press('Shift+Escape');
    const chooser = await page.evaluate(() => {
      const picker = window.AppState.translationSelect;
      const a = document.activeElement;
      return picker ? picker.wrapper.contains(a) : a.id;
    });
    assert.ok(chooser === true || chooser === 'translation-select', String(chooser));
    assert.equal(await status(page), 'Bible');
    // Past 500 ms a press starts a new pair, even with the chooser's list
    // open (it opens when focused) and wanting the key to close itself.
    await page.clock.runFor(600);
    await page.keyboard.press('Shift+Escape');
    assert.equal(await focused(page), 'book-quick-input');
    assert.equal(await page.evaluate(() => !document.querySelector('.ts-wrapper.dropdown-active')), true, 'the list closed');
    assert.deepEqual(win.clears(), [], 'Shift+Escape clears nothing');
  } finally {
    await win.close();
  }
});

test('an Escape that closes a pop-up, the tour, a drop-down, the navigator grid or a dialog clears nothing', async () => {
  const win = await operator({ clock: true });
  const { page } = win;
  try {
    // An information pop-up.
    await page.click('#show-section-help-icons', { force: true }).catch(() => {});
    await page.evaluate(() => window.Help.setSectionHelpIconsVisible(true));
    await page.click('[data-help="live"] > .card-info-btn');
    await page.clock.runFor(400);
    assert.equal(await page.evaluate(() => window.Help.isHelpOpen()), true);
    await page.keyboard.press('Escape');
    await page.clock.runFor(400);
    assert.equal(await page.evaluate(() => window.Help.isHelpOpen()), false);

    // The tour.
    await page.evaluate(() => window.Help.startTutorial());
    await page.clock.runFor(400);
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => window.Help.isTutorialActive()), false);
    assert.equal(await status(page), 'Tutorial closed');

    // A drop-down (Resize text).
    await page.click('#scripture-text-size-toggle');
    await page.clock.runFor(100);
    assert.equal(await page.isVisible('.scripture-text-size-menu'), true);
    await page.keyboard.press('Escape');
    await page.clock.runFor(100);
    assert.equal(await page.isVisible('.scripture-text-size-menu'), false);

    // The navigator's book grid, then its chapter grid; the focused chip
    // hands the focus back to its tab.
    const open = () => page.evaluate(() => Array.from(document.querySelectorAll('#bcv-nav .bcv-panel.open')).map((p) => p.dataset.bcvPanel));
    await page.click('#bcv-nav .bcv-tab[data-bcv="books"]');
    assert.deepEqual(await open(), ['books']);
    await page.keyboard.press('Escape');
    assert.deepEqual(await open(), []);
    await page.click('#bcv-nav .bcv-tab[data-bcv="chapters"]');
    await page.focus('#bcv-chapter-grid .bcv-chip');
    await page.keyboard.press('Escape');
    assert.deepEqual(await open(), []);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.bcv), 'chapters');

    // An in-page dialog.
    await page.evaluate(() => { window.__answer = window.appConfirm('Delete?'); });
    await page.waitForSelector('.app-dialog');
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => window.__answer), false);

    await page.clock.runFor(100);
    assert.deepEqual(win.clears(), []);
    // The next Escape is a first one: live only.
    await page.keyboard.press('Escape');
    await waitFor(() => win.clears().length === 1);
    assert.deepEqual(win.clears(), ['clear-live-output']);
  } finally {
    await win.close();
  }
});

test('Enter takes the preview live only with controlled projection and outside text entry', async () => {
  const win = await operator();
  const { page } = win;
  try {
    await page.evaluate(() => {
      window.__taken = 0;
      window.Home.takePreviewLive = () => { window.__taken += 1; return true; };
      window.AppState.previewPayload = { reference: 'John 3:16', text: 'For God so loved the world' };
    });
    const taken = () => page.evaluate(() => window.__taken);
    const pressOnBody = async () => {
      await page.evaluate(() => document.activeElement && document.activeElement.blur());
      await page.keyboard.press('Enter');
    };
    const cases = [
      // aiAutoProjection, where, taken
      [true, 'body', 0],
      [undefined, 'body', 0],
      [false, 'search', 0],
      [false, 'button', 1],
      [false, 'switch', 1],
      [false, 'body', 1],
    ];
    let expected = 0;
    for (const [auto, where, n] of cases) {
      await page.evaluate((v) => { if (v === undefined) delete window.AppState.aiAutoProjection; else window.AppState.aiAutoProjection = v; }, auto);
      if (where === 'body') await pressOnBody();
      else if (where === 'search') {
        await page.focus('#search-input');
        await page.keyboard.press('Enter');
      } else {
        await page.focus(where === 'button' ? '#clear-live-btn' : '#go-live-toggle');
        await page.keyboard.press('Enter');
      }
      expected += n;
      assert.equal(await taken(), expected, JSON.stringify([auto, where]));
    }
    assert.equal(await status(page), 'Live: John 3:16');
    // A focused button or switch does not keep Enter: Clear Live was not pressed.
    assert.deepEqual(win.clears(), []);
    assert.equal(await page.evaluate(() => document.getElementById('go-live-toggle').checked), false);
    // Shift+Enter and an open dialog are left alone; no preview, nothing.
    await page.keyboard.press('Shift+Enter');
    await page.evaluate(() => { window.appConfirm('Sure?'); document.activeElement.blur(); });
    await page.keyboard.press('Enter');
    await page.evaluate(() => { window.AppState.previewPayload = null; });
    await pressOnBody();
    assert.equal(await taken(), 3);
  } finally {
    await win.close();
  }
});

test('information buttons: one per topic, one pop-up at a time, closed by a click outside or by hiding the buttons', async () => {
  const win = await operator();
  const { page, native } = win;
  try {
    const keys = await page.$$eval('.card-info-btn', (b) => b.map((x) => x.dataset.helpKey));
    assert.equal(keys.length, 27);
    assert.equal(new Set(keys).size, 27);
    for (const untold of ['ai-searches', 'audio-input-settings', 'audio-recognition-log', 'comparison']) assert.ok(!keys.includes(untold), untold);
    assert.equal(await page.isVisible('[data-help="bible"] > .card-info-btn'), false, 'hidden by default');
    assert.equal(await page.getAttribute('[data-help="bible"] > .card-info-btn', 'aria-label'), 'About Bible');

    await page.click('#tab-help-btn');
    await page.click('#show-section-help-icons');
    await waitFor(() => native.callsTo('set-app-state').some((c) => c.args[0].showSectionHelpIcons === true));
    await page.click('#tab-home-btn');
    await page.click('[data-help="bible"] > .card-info-btn');
    await page.waitForSelector('.popover.help-popover.show');
    const shown = await page.$eval('.popover.show', (p) => [p.querySelector('.popover-header').textContent, p.querySelector('.help-popover-body').textContent, p.querySelector('.help-popover-shortcut').textContent]);
    assert.deepEqual(shown, ['Bible', 'Choose the Bible translation used for reading, search, and projection.', 'Shortcut: Shift+Escape, Shift+Escape — jump here from anywhere']);
    // The highlight follows once the pop-up has faded in.
    await waitFor(() => page.evaluate(() => document.querySelector('[data-help="bible"]').classList.contains('help-panel-active')));
    assert.equal(await page.evaluate(() => document.body.classList.contains('help-open')), true);

    // The backdrop covers the other buttons; from the keyboard another
    // button's pop-up replaces the open one.
    await page.focus('[data-help="books-chapters"] > .card-info-btn');
    await page.keyboard.press('Enter');
    await waitFor(async () => (await page.$$eval('.popover.show .popover-header', (h) => h.map((x) => x.textContent))).join() === 'Books & Chapters');
    await waitFor(() => page.evaluate(() => document.querySelector('[data-help="books-chapters"]').classList.contains('help-panel-active')));
    assert.equal(await page.evaluate(() => document.querySelector('[data-help="bible"]').classList.contains('help-panel-active')), false);

    // A press outside closes it.
    await page.mouse.click(5, 300);
    await waitFor(async () => (await page.$$('.popover.show')).length === 0);
    assert.equal(await page.evaluate(() => document.body.classList.contains('help-open')), false);

    // Hiding the buttons closes an open pop-up and stores the option.
    await page.click('[data-help="bible"] > .card-info-btn');
    await page.waitForSelector('.popover.help-popover.show');
    await page.evaluate(() => { const t = document.getElementById('show-section-help-icons'); t.checked = false; t.dispatchEvent(new Event('change')); });
    await waitFor(async () => (await page.$$('.popover.show')).length === 0);
    assert.equal(await page.evaluate(() => window.Help.isHelpOpen()), false);
    assert.deepEqual(helpOptionStores(native), [true, false]);
    assert.deepEqual(win.log.errors, []);
  } finally {
    await win.close();
  }
});

test('the tour: twelve steps forward and back by mouse and keyboard, the option untouched', async () => {
  const win = await operator();
  const { page, native } = win;
  try {
    const step = () => page.evaluate(() => {
      const p = document.querySelector('.popover.help-popover--tutorial.show');
      if (!p) return null;
      const active = Array.from(document.querySelectorAll('.help-panel-active'));
      return {
        title: p.querySelector('.popover-header').textContent,
        count: p.querySelector('.help-tutorial-step').textContent,
        prevDisabled: p.querySelector('[data-tutorial-action="prev"]').disabled,
        next: p.querySelector('[data-tutorial-action="next"]').textContent,
        target: active.map((a) => a.getAttribute('data-help') || a.className.split(' ')[0]),
      };
    });
    const waitStep = (n) => waitFor(async () => {
      const s = await step();
      return s && s.count === `Step ${n} of 12` ? s : null;
    }, { message: `step ${n}` });

    await page.click('#tab-help-btn');
    await page.click('#help-start-tutorial');
    assert.equal(await status(page), 'Tutorial started');
    let s = await waitStep(1);
    assert.deepEqual(s, { title: 'Welcome to Home', count: 'Step 1 of 12', prevDisabled: true, next: 'Next', target: ['home-grid'] });
    assert.equal(await page.evaluate(() => document.getElementById('tab-home').classList.contains('active')), true);
    assert.equal(await page.evaluate(() => document.body.classList.contains('show-section-help-icons') && document.body.classList.contains('tutorial-active')), true);

    await page.click('.help-popover--tutorial [data-tutorial-action="next"]');
    s = await waitStep(2);
    assert.deepEqual([s.title, s.prevDisabled, s.target], ['Bible', false, ['bible']]);
    await page.click('.help-popover--tutorial [data-tutorial-action="prev"]');
    await waitStep(1);

    // By keyboard: the step's Next button has the focus.
    const titles = ['Welcome to Home'];
    for (let n = 2; n <= 12; n += 1) {
      await waitFor(() => page.evaluate(() => document.activeElement && document.activeElement.dataset.tutorialAction === 'next'));
      await page.keyboard.press('Enter');
      titles.push((await waitStep(n)).title);
    }
    assert.deepEqual(titles, ['Welcome to Home', 'Bible', 'Books & Chapters', 'Search by words', 'Bookmarks', 'Scriptures', 'AI activation',
      'Audio input', 'Preview', 'Live', 'Preview / Live mode', 'Clear outputs']);
    s = await step();
    assert.deepEqual([s.next, s.target], ['Finish', ['clear-toolbar']]);
    await page.click('.help-popover--tutorial [data-tutorial-action="next"]');
    await waitFor(async () => (await page.$$('.popover')).length === 0, { message: 'the tour pop-up gone' });
    assert.equal(await status(page), 'Tutorial closed');
    const body = await page.evaluate(() => ({
      classes: ['help-open', 'tutorial-active', 'show-section-help-icons'].filter((c) => document.body.classList.contains(c)),
      active: document.querySelectorAll('.help-panel-active').length,
      toggle: document.getElementById('show-section-help-icons').checked,
    }));
    // The buttons stay visible until the option changes; the option is not stored.
    assert.deepEqual(body, { classes: ['show-section-help-icons'], active: 0, toggle: false });
    assert.deepEqual(helpOptionStores(native), []);
    assert.deepEqual(win.clears(), [], 'Enter on the tour buttons took nothing live');
  } finally {
    await win.close();
  }
});

test('Help tab lists and About tab', async () => {
  const sections = [
    { title: 'Navigation', body: 'Move around <fast>', examples: ['next verse', 'go to <John> 3'] },
    { body: 'No title here', examples: [] },
  ];
  const win = await operator({ initScripts: [voiceHelp(sections)] });
  const { page } = win;
  try {
    const voice = await page.$$eval('#help-voice-commands .help-voice-section', (s) => s.map((x) => ({
      title: x.querySelector('.help-voice-title').textContent,
      body: x.querySelector('.help-option-desc').textContent,
      examples: Array.from(x.querySelectorAll('.help-voice-example')).map((e) => e.textContent),
    })));
    assert.deepEqual(voice, [
      { title: 'Navigation', body: 'Move around <fast>', examples: ['“next verse”', '“go to <John> 3”'] },
      { title: 'Commands', body: 'No title here', examples: [] },
    ]);
    assert.equal(await page.$$eval('#help-voice-commands fast, #help-voice-commands john', (n) => n.length), 0);
    const rows = await page.$$eval('#help-shortcuts-list > li', (li) => li.map((x) => x.querySelector('kbd.help-shortcut-keys').textContent + ' = ' + x.querySelector('.help-shortcut-action').textContent));
    assert.equal(rows.length, 13);
    assert.deepEqual(rows.slice(0, 4), ['Escape = Clear live output', 'Escape + Escape = Clear preview, live, and projection output (same as Clear All)',
      'Shift + Escape = Jump to Books & Chapters', 'Shift + Escape, Shift + Escape = Jump to Bible translation (Home)']);

    const about = await page.evaluate(() => ({
      version: document.getElementById('about-version').textContent,
      updatedShown: !document.getElementById('about-last-updated').parentElement.hidden,
      credit: Array.from(document.querySelectorAll('#tab-about p.small.text-muted.mt-3')).map((p) => p.textContent),
    }));
    assert.match(about.version, /^\d+\.\d+\.\d+/);
    // The native side knows no date: no "Last updated —" row.
    assert.equal(about.updatedShown, false);
    assert.equal(about.credit.length, 1);
    assert.match(about.credit[0], /Nave's Topical Bible/);
  } finally {
    await win.close();
  }

  // No sections: the hint. A failing get-app-info leaves the dashes.
  const bare = await operator({ initScripts: [voiceHelp([])], answers: { 'get-app-info': NativeSide.fail('no info') } });
  try {
    assert.equal(await bare.page.textContent('#help-voice-commands'), 'Enable Read Scripture in Settings → AI System, then use the microphone on Home.');
    assert.equal(await bare.page.textContent('#about-version'), '—');
    assert.ok(bare.log.console.some((m) => m.type === 'error' && m.text.startsWith('About init failed:')));
  } finally {
    await bare.close();
  }
});
