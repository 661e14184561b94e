// The style settings and a profile in the real app under Xvfb (WebKitGTK,
// WebKitWebDriver): a larger scripture size and a new background colour set
// in the Settings tab reach the virtual output window (DOM and screenshot);
// a profile saved with that look, a different look, then the profile loaded
// brings the first look back in the output window.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { makeHome, realAppSuite, waitFor } from '../../e2e/harness.mjs';
import { decodePng } from './png.mjs';

const home = makeHome('lumarion-pages-e2e-');
let h;
let s;

realAppSuite(home, (started) => {
  h = started;
  s = h.session;
});

// Sets a form control as the operator would and fires its events.
const SET = `const [id, value] = args;
  const el = document.getElementById(id);
  el.value = value;
  el.dispatchEvent(new Event('input', { bubbles: true }));
  el.dispatchEvent(new Event('change', { bubbles: true }));`;
const CLICK = 'document.querySelector(args[0]).click();';

async function inMain(body, ...args) {
  await s.use('main');
  const r = await s.run(body, ...args);
  assert.equal(r.err, undefined, r.err);
  return r.ok;
}

async function look(size, colour) {
  await inMain(SET, 'scr-size', String(size));
  await inMain(SET, 'bg-color', colour);
  await waitFor(`styles ${size} ${colour} stored`, async () => {
    const st = await inMain('return await window.api.getStyles();');
    return st.scripture.fontSize === size && st.background.color === colour;
  });
}

function hexRgb(hex) {
  return [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
}

async function screenshotOf(label, name) {
  await s.use(label);
  await s.execAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(null)));');
  const png = Buffer.from(await s.screenshot(), 'base64');
  const file = path.join(h.dir, name);
  fs.writeFileSync(file, png);
  if (process.env.LUMARION_E2E_KEEP) console.log(`screenshot: ${file}`);
  return decodePng(png);
}

// The virtual window shows `size` and `colour`: on the DOM, then on a
// screenshot (the corners are background, whatever the verse).
async function expectOutput(size, colour, name) {
  await s.use('virtual');
  await waitFor(`${size}px on ${colour} in the virtual window`, async () => {
    const r = await s.exec(`return [getComputedStyle(document.getElementById('verse-text')).fontSize,
      getComputedStyle(document.querySelector('.output-bg-color')).backgroundColor];`);
    return r[0] === `${size}px` && r[1] === `rgb(${hexRgb(colour).join(', ')})`;
  }, 15000, 100);
  let img;
  await waitFor(`the ${colour} background on a screenshot`, async () => {
    img = await screenshotOf('virtual', name);
    return [[0.02, 0.02], [0.98, 0.5], [0.5, 0.97]].every(([fx, fy]) => {
      const px = img.pixel(Math.floor(fx * img.width), Math.floor(fy * img.height));
      return px.slice(0, 3).every((v, i) => Math.abs(v - hexRgb(colour)[i]) <= 2);
    });
  }, 15000, 250);
  return img;
}

test('a look set in Settings reaches the output; a saved profile brings it back', async () => {
  await s.use('main', 90000);
  // The Profiles tab starts after the settings have bound their controls.
  await waitFor('the settings and profiles started', () => s.exec('return !document.getElementById("profile-detail-content").classList.contains("d-none");'), 60000, 200);

  // Output to the virtual window, through the Output pane.
  await inMain(CLICK, '#tab-settings-btn');
  await inMain(SET, 'display-select', 'virtual');
  await waitFor('virtual chosen', async () => (await inMain('return (await window.api.getStyles()).output.displayId;')) === 'virtual');
  // Choosing the virtual window may already show it; the button then offers to hide it.
  await new Promise((r) => setTimeout(r, 1000));
  await inMain('await window.Settings.syncLiveOutputButton();');
  if ((await inMain('return document.getElementById("toggle-live-btn").textContent;')) === 'Show live output') await inMain(CLICK, '#toggle-live-btn');
  await waitFor('the virtual output shown', () => inMain('return (await window.api.getLiveOutputState()).virtual === true;'), 20000);
  await s.use('virtual');
  await waitFor('the virtual page', () => s.exec('return !!(window.api && document.querySelector(".output-bg"));'));
  await inMain('window.api.sendToLive(args[0]);', {
    translationId: 'eng_kjv', translationShortName: 'KJV', bookId: 'PSA', bookName: 'Psalms', chapter: 23, verse: 1,
    text: 'The LORD is my shepherd; I shall not want.',
  });

  await inMain(CLICK, '#settings-scripture-tab');
  await look(64, '#203a5c');
  await expectOutput(64, '#203a5c', 'virtual-first-look.png');
  await inMain(CLICK, '#settings-background-tab');
  await screenshotOf('main', 'main-settings-background.png');

  // Save the look as a profile.
  await inMain(CLICK, '#tab-profiles-btn');
  await inMain(SET, 'profile-name', 'Sunday AM');
  await inMain(CLICK, '#save-current-profile-btn');
  await waitFor('the saved card', () => inMain('return document.querySelectorAll("#profile-list .profile-card.active-profile").length === 1;'));
  const notice = await inMain('return document.getElementById("profile-notice").textContent;');
  assert.match(notice, /^Profile saved: Sunday AM · /);
  await screenshotOf('main', 'main-profiles.png');

  // Another look, shown in the output.
  await look(30, '#5a1010');
  await expectOutput(30, '#5a1010', 'virtual-second-look.png');

  // Load the profile: the first look is back.
  await inMain(CLICK, '#profile-list .profile-card[data-profile-name="Sunday AM"]');
  await inMain(CLICK, '#load-profile-btn');
  await waitFor('the load', async () => (await inMain('return document.getElementById("status-bar").textContent;')) === 'Profile loaded: Sunday AM', 20000);
  await expectOutput(64, '#203a5c', 'virtual-loaded-look.png');
  assert.equal(await inMain('return document.getElementById("scr-size").value;'), '64');
  assert.equal(await inMain('return document.getElementById("bg-color").value;'), '#203a5c');
});
