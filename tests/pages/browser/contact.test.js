'use strict';
// The Contact us tab: purposes from the hub (as text) or the built-in list,
// the validation texts, the unconfigured hub of the real native side, a
// refusal, the sent panel with its reference line, a double click while
// sending, and leaving the tab before the panel has come up.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, waitFor } = require('../harness/browser');
const { pageSuite, START_UP_LIMIT } = require('../harness/suite');
const { NativeSide, held } = require('../harness/native');

const suite = pageSuite();

const BUILT_IN = ['enquiry=Enquiry', 'support=Support', 'billing=Billing', 'feedback=Feedback', 'feature_request=Feature request', 'bug_report=Bug report'];

async function contactPage({ answers = {}, clock = false } = {}) {
  const native = new NativeSide({ answers });
  const win = await openPage(suite.browser, { server: suite.server, native, label: 'main', page: 'index.html', clock });
  await waitFor(() => native.callsTo('hub-contact-purposes').length === 1, { timeout: START_UP_LIMIT, message: 'the purposes asked for' });
  const { page } = win;
  const closePage = win.close;
  return Object.assign(win, {
    native,
    options: () => page.$$eval('#contact-purpose option', (o) => o.map((x) => x.value + '=' + x.textContent)),
    status: () => page.$eval('#contact-status', (n) => [n.textContent, n.className]),
    openTab: async () => {
      await page.click('#tab-contact-btn');
      if (clock) await page.clock.runFor(400);
    },
    close: async () => {
      await closePage();
      await native.stop();
    },
  });
}

test('purposes: the hub list as text, else the built-in list', async () => {
  const cases = [
    // hub reply, options
    [{ success: true, data: [{ key: 'prayer', name: '<b>Prayer</b> & "care"' }, 'plain text', { value: 0, id: 'x7' }, { label: 'no value' }] },
      ['prayer=<b>Prayer</b> & "care"', 'x7=x7']],
    [{ success: true, purposes: [{ value: ' sales ', label: ' Sales ' }] }, ['sales=Sales']],
    [{ success: true, items: ['a', 'b'] }, BUILT_IN],
    [{ success: true, data: [] }, BUILT_IN],
    [NativeSide.fail('hub down'), BUILT_IN],
  ];
  for (const [reply, options] of cases) {
    const win = await contactPage({ answers: { 'hub-contact-purposes': reply } });
    try {
      await waitFor(async () => JSON.stringify(await win.options()) === JSON.stringify(options), { message: JSON.stringify(reply) });
      assert.equal(await win.page.$$eval('#contact-purpose b', (n) => n.length), 0);
      assert.equal(await win.page.$eval('#contact-purpose', (s) => s.selectedIndex), 0);
      // Shown again, the tab does not ask again.
      await win.openTab();
      await win.page.click('#tab-home-btn');
      await win.openTab();
      assert.equal(win.native.callsTo('hub-contact-purposes').length, 1);
    } finally {
      await win.close();
    }
  }
});

test('validation in order, then the real unconfigured hub refuses', async () => {
  // No stand-ins: the native side's hub has no credentials in this build.
  const win = await contactPage();
  const { page } = win;
  try {
    await win.openTab();
    assert.deepEqual(await win.options(), BUILT_IN, 'an unconfigured hub leaves the built-in purposes');
    const cases = [
      // title, message, status
      ['', 'hello', 'Enter a brief title for your message.'],
      ['   ', 'hello', 'Enter a brief title for your message.'],
      ['Projector', '  \n ', 'Enter your message.'],
    ];
    for (const [title, message, text] of cases) {
      await page.fill('#contact-title', title);
      await page.fill('#contact-message', message);
      await page.click('#contact-submit-btn');
      assert.deepEqual(await win.status(), [text, 'contact-status contact-status-warning'], JSON.stringify([title, message]));
    }
    await page.evaluate(() => { document.getElementById('contact-purpose').replaceChildren(new Option('', '')); });
    await page.click('#contact-submit-btn');
    assert.deepEqual(await win.status(), ['Choose a purpose for your message.', 'contact-status contact-status-warning']);
    assert.equal(win.native.callsTo('hub-contact-submit').length, 0);

    await page.evaluate(() => { document.getElementById('contact-purpose').replaceChildren(new Option('Support', 'support')); });
    await page.fill('#contact-title', '  Projector  ');
    await page.fill('#contact-message', ' The screen stays black. ');
    await page.click('#contact-submit-btn');
    await waitFor(async () => (await win.status())[0] !== '', { message: 'the refusal' });
    assert.deepEqual(await win.status(), ['Hub API credentials are not configured for this app build.', 'contact-status contact-status-danger']);
    assert.deepEqual(win.native.callsTo('hub-contact-submit').map((c) => c.args), [[{ purpose: 'support', title: 'Projector', message: 'The screen stays black.' }]]);
    assert.equal(await page.inputValue('#contact-title'), '  Projector  ', 'the fields keep their contents');
    assert.equal(await page.isEnabled('#contact-submit-btn'), true);
  } finally {
    await win.close();
  }
});

test('refusals and a rejected call show their text', async () => {
  const cases = [
    [{ success: false, error: 'Too many messages <today>' }, 'Too many messages <today>'],
    [{ success: false, message: 'Title too long' }, 'Title too long'],
    [{ success: false }, 'Could not send your message.'],
    [NativeSide.fail('Could not reach the hub API: connection refused'), 'Could not reach the hub API: connection refused'],
  ];
  // One page for every case: a refusal leaves the form as it was, so the
  // next case starts from a fresh tab with only the hub's answer changed.
  const win = await contactPage({ answers: { 'hub-contact-purposes': { success: false } } });
  try {
    for (const [reply, text] of cases) {
      win.native.answer('hub-contact-submit', reply);
      await win.page.click('#tab-home-btn');
      await win.openTab();
      assert.deepEqual(await win.status(), ['', 'contact-status'], 'the tab shows no earlier text');
      await win.page.fill('#contact-title', 'Hello');
      await win.page.fill('#contact-message', 'World');
      await win.page.click('#contact-submit-btn');
      await waitFor(async () => (await win.status())[0] === text, { message: text });
      assert.equal((await win.status())[1], 'contact-status contact-status-danger');
      assert.equal(await win.page.isVisible('#contact-sent-panel'), false);
    }
    assert.equal(win.native.callsTo('hub-contact-submit').length, cases.length);
  } finally {
    await win.close();
  }
});

test('sending: one request for a double click, the spinner, then the sent panel after 320 ms', async () => {
  const reply = held();
  const win = await contactPage({ clock: true, answers: { 'hub-contact-purposes': { success: false }, 'hub-contact-submit': reply.reply } });
  const { page } = win;
  try {
    await win.openTab();
    await page.selectOption('#contact-purpose', 'bug_report');
    await page.fill('#contact-title', 'Thanks');
    await page.fill('#contact-message', 'Great app');
    await page.dblclick('#contact-submit-btn');
    await page.click('#contact-submit-btn', { force: true }).catch(() => {});
    await waitFor(() => reply.calls === 1);
    assert.deepEqual(await page.$eval('#contact-submit-btn', (b) => [b.disabled, b.classList.contains('is-sending')]), [true, true]);
    reply.resolve({ success: true, message_id: 42 });
    await waitFor(() => page.evaluate(() => document.getElementById('contact-form-fields').classList.contains('is-hiding')));
    assert.equal(reply.calls, 1);
    assert.deepEqual(await page.$eval('#contact-submit-btn', (b) => [b.disabled, b.classList.contains('is-sending')]), [false, false]);
    await page.clock.runFor(300);
    assert.equal(await page.isVisible('#contact-sent-panel'), false);
    await page.clock.runFor(40);
    assert.equal(await page.isVisible('#contact-sent-panel'), true);
    assert.equal(await page.isVisible('#contact-form-fields'), false);
    assert.equal(await page.textContent('#contact-sent-copy'), 'We received your message and our team has been notified. We will get back to you soon.');
    assert.equal(await page.textContent('#contact-sent-meta'), 'Reference #42 · Confirmation sent to support');
    assert.equal(await page.evaluate(() => document.getElementById('contact-sent-panel').classList.contains('is-entering')), true);
    assert.deepEqual(await win.status(), ['', 'contact-status']);

    // "Send another message": the form again, empty, the purpose kept.
    await page.click('#contact-send-another-btn');
    assert.equal(await page.isVisible('#contact-form-fields'), true);
    assert.deepEqual([await page.inputValue('#contact-title'), await page.inputValue('#contact-message')], ['', '']);
    assert.equal(await page.inputValue('#contact-purpose'), 'bug_report');
    assert.equal(await page.isVisible('#contact-sent-panel'), false);
  } finally {
    await win.close();
  }
});

test('saved without e-mail, and leaving the tab before the panel shows', async () => {
  const win = await contactPage({ clock: true, answers: { 'hub-contact-purposes': { success: false }, 'hub-contact-submit': { success: true, email_sent: false } } });
  const { page } = win;
  try {
    await win.openTab();
    const send = async () => {
      await page.fill('#contact-title', 'Note');
      await page.fill('#contact-message', 'Body');
      await page.click('#contact-submit-btn');
      await waitFor(() => page.evaluate(() => document.getElementById('contact-form-fields').classList.contains('is-hiding')));
    };
    await send();
    await page.clock.runFor(400);
    assert.equal(await page.textContent('#contact-sent-copy'),
      'Your message was saved successfully. Email notification could not be sent, but our team can still see it in the hub.');
    assert.equal(await page.textContent('#contact-sent-meta'), 'Saved to Lumarion Hub');

    // Leave and come back: the form, empty.
    await page.click('#tab-home-btn');
    await page.clock.runFor(400);
    await win.openTab();
    assert.equal(await page.isVisible('#contact-sent-panel'), false);
    assert.equal(await page.isVisible('#contact-form-fields'), true);
    assert.equal(await page.inputValue('#contact-title'), '');

    // The same before the 320 ms step has run: it does nothing afterwards.
    await send();
    await page.click('#tab-home-btn');
    await page.clock.runFor(100);
    await win.openTab();
    await page.clock.runFor(400);
    assert.equal(await page.isVisible('#contact-sent-panel'), false);
    assert.equal(await page.isVisible('#contact-form-fields'), true);
    assert.deepEqual([await page.inputValue('#contact-title'), await page.inputValue('#contact-message')], ['', '']);
  } finally {
    await win.close();
  }
});
