// Verse texts may mark the words of Jesus: U+001E opens and U+001F closes a
// run (U+E000/U+E001 in older texts). The markers are never shown. This is
// also the page's one HTML escaping helper: every outside text that is put
// into markup goes through escapeHtml.
(function () {
  'use strict';

  const JESUS_START = '\u001E';
  const JESUS_END = '\u001F';
  const JESUS_START_LEGACY = '\uE000';
  const JESUS_END_LEGACY = '\uE001';

  const LEGACY_RUN = /\uE000([^\uE000\uE001]*)\uE001/g;
  const CURRENT_RUN = /\u001E([^\u001E\u001F]*)\u001F/g;
  const ANY_MARKER = /[\u001E\u001F\uE000\uE001]/;
  const ALL_MARKERS = /[\u001E\u001F\uE000\uE001]/g;
  const ESCAPES = { '&': '&amp;', '"': '&quot;', '<': '&lt;', '>': '&gt;' };

  function asText(value) {
    return value === undefined || value === null ? '' : String(value);
  }

  function escapeHtml(value) {
    return asText(value).replace(/[&"<>]/g, (c) => ESCAPES[c]);
  }

  function plainScriptureText(text) {
    return asText(text).replace(CURRENT_RUN, '$1').replace(LEGACY_RUN, '$1');
  }

  function stripJesusMarkerChars(text) {
    return asText(text).replace(ALL_MARKERS, '');
  }

  function formatScriptureHtml(text, style, escape) {
    const esc = typeof escape === 'function' ? escape : escapeHtml;
    const colour = !!style && style.jesusWordsEnabled === true;
    const source = asText(text).replace(LEGACY_RUN, JESUS_START + '$1' + JESUS_END);
    if (source === '') return '';
    if (!ANY_MARKER.test(source)) return esc(source);
    let html = '';
    let last = 0;
    CURRENT_RUN.lastIndex = 0;
    for (let m = CURRENT_RUN.exec(source); m; m = CURRENT_RUN.exec(source)) {
      html += esc(source.slice(last, m.index));
      const words = esc(m[1]);
      html += colour ? '<span class="jesus-words">' + words + '</span>' : words;
      last = m.index + m[0].length;
    }
    html += esc(source.slice(last));
    return html;
  }

  window.ScriptureText = {
    JESUS_START,
    JESUS_END,
    JESUS_START_LEGACY,
    JESUS_END_LEGACY,
    escapeHtml,
    plainScriptureText,
    stripJesusMarkerChars,
    formatScriptureHtml,
  };
})();
