// Rearranges the compiled-notes pane once when the page loads: the sub-tabs
// and the title on top, one bar of note actions at the bottom (Save,
// + Scripture, an AI menu and a "⋯" menu), and a "Write notes from voice"
// switch that mirrors the one in Settings → AI System. The controls keep
// their ids, so js/compiled-notes finds them wherever they now stand.
(function () {
  'use strict';

  const STYLE = `
#ai-panel-compiled-notes .cn-top { display: flex; flex-direction: column; gap: 6px; padding-bottom: 6px; border-bottom: 1px solid var(--ui-border, rgba(128, 128, 128, 0.35)); }
#ai-panel-compiled-notes .cn-top .nav-pills { display: inline-flex; align-self: flex-start; gap: 2px; padding: 2px; border: 1px solid var(--ui-border, rgba(128, 128, 128, 0.35)); border-radius: 8px; }
#ai-panel-compiled-notes .cn-top .nav-pills .nav-link { padding: 2px 10px; font-size: 0.8rem; }
#ai-panel-compiled-notes .cn-top .nav-pills .nav-link.active { background: var(--bs-warning, #ffc107); color: #212529; }
#ai-panel-compiled-notes .cn-top label { position: absolute; width: 1px; height: 1px; margin: -1px; padding: 0; overflow: hidden; clip: rect(0, 0, 0, 0); white-space: nowrap; border: 0; }
#ai-panel-compiled-notes .cn-bar { display: flex; flex-wrap: wrap; align-items: center; gap: 6px; padding-top: 6px; border-top: 1px solid var(--ui-border, rgba(128, 128, 128, 0.35)); }
#ai-panel-compiled-notes .cn-bar .cn-spacer { flex: 1 1 auto; }
#ai-panel-compiled-notes .cn-bar .dropdown-item { font-size: 0.85rem; }
#ai-panel-compiled-notes .cn-auto { font-size: 0.8rem; padding-top: 4px; }
#ai-panel-compiled-notes .compiled-note-updating { font-size: 0.75rem; }
`;

  function el(id) {
    return document.getElementById(id);
  }

  function addStyle() {
    if (el('compiled-notes-layout-style')) return;
    const style = document.createElement('style');
    style.id = 'compiled-notes-layout-style';
    style.textContent = STYLE;
    (document.head || document.documentElement).appendChild(style);
  }

  function make(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  // A button moved into a menu: a plain menu item in its own list item.
  function menuItem(button, text) {
    if (text !== undefined) button.textContent = text;
    button.className = 'dropdown-item';
    const li = make('li');
    li.appendChild(button);
    return li;
  }

  function dropUp(toggle, menuClass) {
    const group = make('div', 'btn-group dropup');
    toggle.setAttribute('data-bs-toggle', 'dropdown');
    toggle.setAttribute('aria-expanded', 'false');
    const menu = make('ul', 'dropdown-menu' + (menuClass ? ' ' + menuClass : ''));
    group.append(toggle, menu);
    return { group, menu };
  }

  function smallButton(button, extra) {
    button.classList.remove('btn-lg');
    button.classList.add('btn', 'btn-sm');
    if (extra) button.classList.add(extra);
  }

  function settingsSwitch() {
    return el('ai-session-summary-enabled');
  }

  function storedSetting() {
    return !!(window.AppState && window.AppState.aiSessionSummaryEnabled === true);
  }

  function buildSwitchRow() {
    const row = make('div', 'cn-auto form-check form-switch');
    const input = make('input', 'form-check-input');
    input.type = 'checkbox';
    input.id = 'cn-auto-switch';
    input.setAttribute('role', 'switch');
    const label = make('label', 'form-check-label', 'Write notes from voice');
    label.htmlFor = 'cn-auto-switch';
    row.append(input, label);

    const sync = () => {
      const source = settingsSwitch();
      input.checked = source ? !!source.checked : storedSetting();
    };
    input.addEventListener('change', () => {
      const source = settingsSwitch();
      if (source) {
        source.checked = input.checked;
        source.dispatchEvent(new Event('change', { bubbles: true }));
        return;
      }
      // Without the Settings page's switch the mirror stores the setting
      // itself, so the switch never lies about what is stored.
      const s = window.AppState;
      if (!s) return;
      s.aiSessionSummaryEnabled = input.checked;
      if (typeof window.saveAppState === 'function') {
        Promise.resolve()
          .then(() => window.saveAppState())
          .catch((error) => console.warn('Storing the setting failed:', error));
      }
      const notes = window.CompiledNotes;
      if (notes && typeof notes.renderNoteBody === 'function' && !notes.hasContent()) notes.renderNoteBody();
    });
    document.addEventListener('change', (event) => {
      if (event.target && event.target.id === 'ai-session-summary-enabled') sync();
    });
    window.addEventListener('app-settings-ready', sync);
    sync();
    setTimeout(sync, 1500);
    return row;
  }

  function arrange() {
    const pane = el('ai-panel-compiled-notes');
    if (!pane || pane.querySelector('.cn-bar')) return;
    addStyle();

    // The controls first: replacing the header detaches them.
    const header = pane.querySelector('.compiled-notes-header');
    const actions = pane.querySelector('.compiled-notes-actions');
    const panel = el('compiled-notes-panel');
    const subtabs = el('compiled-notes-subtabs');
    const titleRow = pane.querySelector('.compiled-note-title-row');
    if (!header || !actions || !panel || !subtabs || !titleRow) return;
    const noteTab = el('compiled-notes-note-tab');
    const savedTab = el('compiled-notes-saved-tab');
    const save = el('compiled-note-save');
    const add = el('compiled-note-add-scripture');
    const addMenu = el('compiled-note-add-menu');
    const summarize = el('compiled-note-summarize');
    const revise = el('compiled-note-revise');
    const startNew = el('compiled-note-start-new');
    const copy = el('ai-session-summary-copy');
    const clear = el('ai-session-summary-clear');
    const toolsToggle = el('compiled-note-tools-toggle');

    // Top block: Note before Saved, as pills, then the title.
    if (noteTab && savedTab) {
      const noteItem = noteTab.closest('li');
      const savedItem = savedTab.closest('li');
      if (noteItem && savedItem) subtabs.insertBefore(noteItem, savedItem);
    }
    subtabs.classList.remove('nav-tabs', 'px-2');
    subtabs.classList.add('nav', 'nav-pills');
    const title = el('compiled-note-title');
    if (title) title.placeholder = 'Note title';
    const top = make('div', 'cn-top');
    top.append(subtabs, titleRow);
    header.replaceChildren(top);

    // Bottom bar.
    const bar = make('div', 'cn-bar');
    bar.setAttribute('role', 'toolbar');
    bar.setAttribute('aria-label', 'Note actions');
    if (save) {
      smallButton(save);
      bar.appendChild(save);
    }
    if (add && addMenu) {
      const group = make('div', 'btn-group dropup compiled-note-add-group');
      add.textContent = '+ Scripture';
      add.title = 'Add a verse or bookmark to this note';
      add.setAttribute('data-bs-toggle', 'dropdown');
      add.setAttribute('aria-expanded', 'false');
      smallButton(add, 'dropdown-toggle');
      addMenu.classList.add('dropdown-menu');
      group.append(add, addMenu);
      bar.appendChild(group);
    }
    const aiToggle = make('button', 'btn btn-sm btn-outline-secondary dropdown-toggle', 'AI');
    aiToggle.type = 'button';
    aiToggle.id = 'compiled-note-ai-toggle';
    aiToggle.title = 'Summarise or revise this note with AI. The original stays underneath.';
    const ai = dropUp(aiToggle);
    if (summarize) ai.menu.appendChild(menuItem(summarize, 'Summarise'));
    if (revise) ai.menu.appendChild(menuItem(revise, 'Revise…'));
    bar.appendChild(ai.group);
    bar.appendChild(make('span', 'cn-spacer'));
    const moreToggle = toolsToggle || make('button');
    moreToggle.type = 'button';
    moreToggle.className = 'btn btn-sm btn-outline-secondary';
    moreToggle.textContent = '⋯';
    moreToggle.title = 'More note actions';
    moreToggle.setAttribute('aria-label', 'More note actions');
    const more = dropUp(moreToggle, 'dropdown-menu-end');
    if (startNew) more.menu.appendChild(menuItem(startNew, 'Start new note'));
    if (copy) more.menu.appendChild(menuItem(copy));
    const divider = make('li');
    divider.appendChild(make('hr', 'dropdown-divider'));
    more.menu.appendChild(divider);
    if (clear) more.menu.appendChild(menuItem(clear));
    bar.appendChild(more.group);

    const oldMore = pane.querySelector('.compiled-note-more');
    if (oldMore) oldMore.remove();
    actions.remove();

    pane.append(bar, buildSwitchRow());
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', arrange);
  else arrange();
})();
