// The About tab: the application's version from the native side, and the
// credit for the topical verse data the topic search is built from.
(function () {
  'use strict';

  const TOPICAL_CREDIT =
    "Topical verse data: Nave's Topical Bible by Orville J. Nave (public domain), from Debian's sword-dict-naves package.";

  async function initAbout() {
    const version = document.getElementById('about-version');
    const updated = document.getElementById('about-last-updated');
    if (!version && !updated) return;
    let info = null;
    try {
      info = await window.api.getAppInfo();
      if (info && info.version && version) version.textContent = String(info.version);
    } catch (error) {
      console.error('About init failed:', error);
    }
    // A date the app does not know is no fact: the row goes rather than
    // showing a dash.
    const when = info && info.lastUpdated;
    if (updated && when) updated.textContent = String(when);
    else if (updated && updated.parentElement) updated.parentElement.hidden = true;
  }

  function addTopicalCredit() {
    const tab = document.getElementById('tab-about');
    if (!tab || tab.querySelector('.about-topical-credit')) return;
    const line = document.createElement('p');
    line.className = 'small text-muted mt-3 about-topical-credit';
    line.textContent = TOPICAL_CREDIT;
    (tab.querySelector('.about-page') || tab).appendChild(line);
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', addTopicalCredit);
  else addTopicalCredit();

  window.About = { initAbout };
})();
