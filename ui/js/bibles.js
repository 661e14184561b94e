// The Bibles tab: the translations on this computer (built in and
// downloaded), the online catalogue with its search, downloads with their
// progress, deleting a downloaded file, and bringing every translation
// picker of the page up to date after a change. Catalogue entries come from
// the network: every name, id, file name, address and message goes into the
// page as text.
(function () {
  'use strict';

  const FALLBACK_TRANSLATION_ID = 'eng_kjv';
  const ERROR_RESET_MS = 5000;
  const LOADING_TEXT = 'Checking online catalog…';

  let cachedInstalledOverview = null;
  let cachedOnlineCatalog = null;
  // translation id -> { status: 'downloading' | 'error', percent, received, total, message }
  const activeDownloads = new Map();
  let bound = false;

  // ----- small helpers -------------------------------------------------

  function el(id) {
    return document.getElementById(id);
  }

  function text(value) {
    return value === undefined || value === null ? '' : String(value);
  }

  function status(message) {
    if (typeof window.setStatus === 'function') window.setStatus(message);
  }

  function errorText(error, fallback) {
    return error && error.message ? String(error.message) : fallback;
  }

  function state() {
    return window.AppState || {};
  }

  function make(tag, className, content) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (content !== undefined) node.textContent = content;
    return node;
  }

  function show(node, visible) {
    if (node) node.classList.toggle('d-none', !visible);
  }

  function itemUrl(item) {
    return text(item && (item.downloadUrl || item.url));
  }

  // ----- pure parts (also used by the page tests) -------------------------

  // "New King James Version (1982)" -> "1982"; "(1611/1769)" -> "1611/1769".
  function yearOf(item) {
    if (item && item.year !== undefined && item.year !== null && text(item.year) !== '') return text(item.year);
    const m = /\((\d{4}(?:\/\d{4})?)\)/.exec(text(item && item.englishName));
    return m ? m[1] : '';
  }

  function translationDetail(item) {
    const badge = item.source === 'builtin' ? 'Built in' : 'Installed';
    return [text(item.id), text(item.shortName) || '—', yearOf(item), badge].filter((p) => p !== '').join(' · ');
  }

  function isLocal(item) {
    return item.source === 'builtin' || item.source === 'installed' || item.installed === true;
  }

  function localSource(item) {
    return item.source || item.installedSource || 'installed';
  }

  // The catalogue merged with what is on this computer, keyed by id, in
  // insertion order: a local translation found in the catalogue is marked
  // local; one the catalogue lacks is added as it is.
  function buildSearchableItems(catalog, overview) {
    const byId = new Map();
    let anonymous = 0;
    const items = catalog && Array.isArray(catalog.items) ? catalog.items : [];
    for (const item of items) {
      if (!item || typeof item !== 'object') continue;
      const key = item.id !== undefined && item.id !== null ? 'id:' + String(item.id) : 'anon:' + anonymous++;
      byId.set(key, Object.assign({}, item));
    }
    const merge = (list, source) => {
      for (const local of Array.isArray(list) ? list : []) {
        if (!local || typeof local !== 'object') continue;
        const key = 'id:' + String(local.id);
        const existing = byId.get(key);
        if (!existing) {
          byId.set(key, local);
          continue;
        }
        existing.source = source;
        existing.installed = true;
        existing.installedSource = source;
        if (source === 'installed' && local.fileName) existing.fileName = local.fileName;
      }
    };
    merge(overview && overview.builtin, 'builtin');
    merge(overview && overview.installed, 'installed');
    return Array.from(byId.values());
  }

  function matches(item, query) {
    const resolver = window.TranslationResolver;
    return !!(resolver && typeof resolver.translationAbbreviationMatches === 'function' && resolver.translationAbbreviationMatches(item, query));
  }

  function availableItems(catalog) {
    const items = catalog && Array.isArray(catalog.items) ? catalog.items : [];
    return items.filter((item) => item && typeof item === 'object' && item.installed !== true);
  }

  // The rows the online list shows and what the status line says about them.
  function onlineView(catalog, overview, query) {
    if (!catalog || catalog.online !== true) return { online: false, rows: [], query, pool: 0 };
    const available = availableItems(catalog);
    if (!query) return { online: true, rows: available, available, query, pool: available.length };
    const pool = buildSearchableItems(catalog, overview);
    return { online: true, rows: pool.filter((item) => matches(item, query)), available, query, pool: pool.length };
  }

  function urlPart(catalog) {
    return catalog && catalog.url ? ' (' + text(catalog.url) + ')' : '';
  }

  function catalogStatusText(catalog, view) {
    if (!catalog || catalog.online !== true) {
      return (text(catalog && catalog.message) || 'Could not load online catalog.') + urlPart(catalog) + ' — click Refresh catalog to try again.';
    }
    const items = Array.isArray(catalog.items) ? catalog.items : [];
    if (items.length === 0) return 'No translations in the online catalog yet.' + urlPart(catalog);
    const q = '“' + view.query + '”';
    if (view.query) {
      const n = view.rows.length;
      if (n === 0) return 'No Bibles match ' + q + '.';
      if (n < view.pool) return n + ' of ' + view.pool + ' match ' + q + '.';
      return n + ' match ' + q + '.';
    }
    if (view.available.length === 0) return 'All available online Bibles are already installed on this computer.';
    return view.available.length + ' available to download. Files are saved to your Lumarion Bibles folder.';
  }

  function deleteConfirmText(translationId, overview) {
    const installed = overview && Array.isArray(overview.installed) ? overview.installed : [];
    const item = installed.find((t) => t && t.id === translationId);
    if (!item) return 'Remove this Bible from this computer?';
    let message = 'Remove ' + (text(item.fileName) || 'this Bible file') + ' from this computer? This cannot be undone.';
    const sharing = installed.filter((t) => t && item.dbPath && t.dbPath === item.dbPath);
    if (sharing.length > 1) {
      message += '\n\nThis file includes ' + sharing.length + ' translations:';
      for (const t of sharing) message += '\n• ' + text(t.englishName);
    }
    return message;
  }

  // ----- rows ----------------------------------------------------------------

  function actionButton(label, className, action, item) {
    const button = make('button', 'btn btn-sm ' + className, label);
    button.type = 'button';
    button.dataset.action = action;
    button.dataset.translationId = text(item.id);
    return button;
  }

  function renderTranslationItem(item, { deletable }) {
    const row = make('li', 'list-group-item bibles-item');
    row.dataset.translationId = text(item.id);
    const info = make('div', 'bibles-item-info');
    info.appendChild(make('div', 'bibles-item-name', text(item.englishName)));
    info.appendChild(make('div', 'bibles-item-detail', translationDetail(item)));
    row.appendChild(info);
    const actions = make('div', 'bibles-item-actions');
    if (text(item.id) === text(state().translationId)) {
      const inUse = actionButton('In use', 'btn-secondary', 'use', item);
      inUse.disabled = true;
      actions.appendChild(inUse);
    } else {
      actions.appendChild(actionButton('Use', 'btn-outline-primary', 'use', item));
    }
    if (deletable) {
      const del = actionButton('Delete', 'btn-bibles-delete', 'delete', item);
      del.title = 'Delete Bible file';
      actions.appendChild(del);
    }
    row.appendChild(actions);
    return row;
  }

  function fillActionCell(cell, item) {
    cell.replaceChildren();
    const id = text(item.id);
    const url = itemUrl(item);
    const entry = activeDownloads.get(id);
    if (entry && entry.status === 'downloading') {
      const percent = Math.max(0, Math.min(100, Number(entry.percent) || 0));
      const track = make('div', 'bibles-progress');
      track.setAttribute('role', 'progressbar');
      track.setAttribute('aria-valuemin', '0');
      track.setAttribute('aria-valuemax', '100');
      track.setAttribute('aria-valuenow', String(percent));
      const bar = make('div', 'bibles-progress-bar');
      bar.style.width = percent + '%';
      track.appendChild(bar);
      cell.appendChild(track);
      cell.appendChild(make('div', 'bibles-progress-label', percent + '%'));
      return;
    }
    const withSource = (button) => {
      button.dataset.url = url;
      button.dataset.fileName = text(item.fileName);
      return button;
    };
    if (entry && entry.status === 'error') {
      const block = make('div', 'bibles-download-error');
      block.appendChild(make('div', 'bibles-download-error-text', text(entry.message) || 'Download failed'));
      if (url) block.appendChild(withSource(actionButton('Retry', 'btn-outline-secondary', 'download', item)));
      cell.appendChild(block);
      return;
    }
    if (!url) {
      cell.appendChild(make('span', 'bibles-unavailable', 'Unavailable'));
      return;
    }
    cell.appendChild(withSource(actionButton('Download Now', 'btn-bibles-download', 'download', item)));
  }

  function renderOnlineItem(item) {
    const row = make('li', 'list-group-item bibles-item bibles-online-item');
    row.dataset.translationId = text(item.id);
    const info = make('div', 'bibles-item-info');
    info.appendChild(make('div', 'bibles-item-name', text(item.englishName || item.name || item.id) || 'Translation'));
    info.appendChild(make('div', 'bibles-item-detail', [text(item.id), text(item.shortName)].filter((p) => p !== '').join(' · ')));
    row.appendChild(info);
    const cell = make('div', 'bibles-item-actions bibles-online-action');
    fillActionCell(cell, item);
    row.appendChild(cell);
    return row;
  }

  function renderLocalList(list, items, deletable, emptyText) {
    if (!list) return;
    list.replaceChildren();
    for (const item of items) {
      if (item && typeof item === 'object') list.appendChild(renderTranslationItem(item, { deletable }));
    }
    if (items.length === 0 && emptyText) list.appendChild(make('li', 'list-group-item bibles-item text-muted', emptyText));
  }

  async function refreshLocalBibles() {
    const overview = await window.api.getBiblesOverview();
    cachedInstalledOverview = overview && typeof overview === 'object' ? overview : { builtin: [], installed: [] };
    const builtin = Array.isArray(cachedInstalledOverview.builtin) ? cachedInstalledOverview.builtin : [];
    const installed = Array.isArray(cachedInstalledOverview.installed) ? cachedInstalledOverview.installed : [];
    renderLocalList(el('bibles-builtin-list'), builtin, false, 'No built-in translations found.');
    renderLocalList(el('bibles-installed-list'), installed, true, '');
    show(el('bibles-installed-empty'), installed.length === 0);
  }

  function searchQuery() {
    const input = el('bibles-online-search');
    return input ? input.value.trim() : '';
  }

  function renderOnlineList(catalog) {
    cachedOnlineCatalog = catalog;
    const view = onlineView(catalog, cachedInstalledOverview, searchQuery());
    const count = el('bibles-online-count');
    if (count) count.textContent = view.online ? ' (' + view.available.length + ')' : '';
    const list = el('bibles-online-list');
    const empty = el('bibles-online-empty');
    const statusLine = el('bibles-catalog-status');
    if (statusLine) statusLine.textContent = catalogStatusText(catalog, view);
    if (!view.online) {
      show(el('bibles-online-search-wrap'), false);
      show(empty, false);
      if (list) list.replaceChildren();
      return;
    }
    const items = Array.isArray(catalog.items) ? catalog.items : [];
    show(el('bibles-online-search-wrap'), items.length > 0);
    if (empty) {
      const none = view.query && view.rows.length === 0;
      empty.textContent = none ? 'No Bibles match “' + view.query + '”. Try a name or abbreviation like NKJV or NASB.' : '';
      show(empty, none);
    }
    if (!list) return;
    list.replaceChildren();
    for (const item of view.rows) {
      if (isLocal(item)) list.appendChild(renderTranslationItem(item, { deletable: localSource(item) === 'installed' }));
      else list.appendChild(renderOnlineItem(item));
    }
  }

  function setCatalogLoading() {
    const statusLine = el('bibles-catalog-status');
    if (statusLine) statusLine.textContent = LOADING_TEXT;
  }

  async function fetchAndRenderCatalog() {
    setCatalogLoading();
    const catalog = await window.api.getRemoteBibleCatalog();
    renderOnlineList(catalog);
    return catalog;
  }

  async function refreshBiblesPage() {
    await refreshLocalBibles();
    await fetchAndRenderCatalog();
  }

  // Redraws the action cell of one online row, when that id is in the
  // catalogue being shown.
  function redrawRow(translationId) {
    const items = cachedOnlineCatalog && Array.isArray(cachedOnlineCatalog.items) ? cachedOnlineCatalog.items : [];
    const item = items.find((i) => i && text(i.id) === translationId);
    const list = el('bibles-online-list');
    if (!item || !list) return;
    for (const row of list.querySelectorAll('.bibles-online-item')) {
      if (row.dataset.translationId !== translationId) continue;
      const cell = row.querySelector('.bibles-online-action');
      if (cell) fillActionCell(cell, item);
    }
  }

  // ----- changes -----------------------------------------------------------

  async function afterBiblesChanged(removedIds) {
    const s = state();
    const removed = Array.isArray(removedIds) ? removedIds.map(text) : [];
    const currentRemoved = removed.includes(text(s.translationId));
    await window.api.refreshBibles();
    const list = await window.api.getTranslations();
    const translations = Array.isArray(list) ? list : [];
    if (typeof window.setTranslationCatalog === 'function') window.setTranslationCatalog(translations);
    const picker = s.translationSelect;
    if (picker) {
      let next = s.translationId;
      if (currentRemoved) {
        const builtin = translations.find((t) => t && t.source === 'builtin');
        next = (builtin || translations[0] || { id: FALLBACK_TRANSLATION_ID }).id;
      }
      // Tom Select keeps selected options through clearOptions: drop the
      // selection first, so a removed translation does not stay listed.
      if (typeof picker.clear === 'function') picker.clear(true);
      if (typeof picker.clearOptions === 'function') picker.clearOptions();
      for (const t of translations) {
        if (t && typeof picker.addOption === 'function') picker.addOption({ value: t.id, text: text(t.englishName) + ' (' + text(t.shortName) + ')' });
      }
      if (typeof picker.refreshOptions === 'function') picker.refreshOptions(false);
      if (typeof picker.setValue === 'function') picker.setValue(next, true);
      if (typeof window.setCurrentTranslation === 'function') window.setCurrentTranslation(next);
      const home = window.Home;
      if (currentRemoved && home && typeof home.loadBooksForTranslation === 'function') await home.loadBooksForTranslation();
    }
    const home = window.Home;
    if (home && typeof home.refreshComparisonUi === 'function') await home.refreshComparisonUi();
    await refreshLocalBibles();
    await fetchAndRenderCatalog();
  }

  async function selectTranslation(translationId) {
    const id = text(translationId);
    const s = state();
    if (!id || id === text(s.translationId)) return;
    const picker = s.translationSelect;
    if (picker && typeof picker.setValue === 'function') picker.setValue(id, true);
    const list = await window.api.getTranslations();
    const translations = Array.isArray(list) ? list : [];
    if (typeof window.setTranslationCatalog === 'function') window.setTranslationCatalog(translations);
    const item = translations.find((t) => t && t.id === id);
    if (typeof window.setCurrentTranslation === 'function') window.setCurrentTranslation(id, item ? { translation: item } : undefined);
    if (typeof window.saveAppState === 'function') {
      Promise.resolve(window.saveAppState()).catch((error) => console.error('Saving the translation failed:', error));
    }
    const home = window.Home;
    if (home && typeof home.loadBooksForTranslation === 'function') await home.loadBooksForTranslation();
    const homeTab = el('tab-home-btn');
    if (homeTab) homeTab.click();
  }

  async function startBibleDownload({ translationId, url, fileName }) {
    const id = text(translationId);
    if (!id || !url) return;
    const current = activeDownloads.get(id);
    if (current && current.status === 'downloading') return;
    activeDownloads.set(id, { status: 'downloading', percent: 0 });
    redrawRow(id);
    let reply;
    try {
      reply = await window.api.downloadBible({ url, fileName, translationId: id });
    } catch (error) {
      const message = errorText(error, 'Download failed');
      const failed = { status: 'error', message };
      activeDownloads.set(id, failed);
      redrawRow(id);
      status(message);
      setTimeout(() => {
        if (activeDownloads.get(id) !== failed) return;
        activeDownloads.delete(id);
        redrawRow(id);
      }, ERROR_RESET_MS);
      return;
    }
    activeDownloads.delete(id);
    cachedOnlineCatalog = await window.api.getRemoteBibleCatalog();
    await afterBiblesChanged();
    status('Installed ' + text(reply && reply.fileName));
  }

  function onDownloadProgress(event) {
    if (!event || typeof event !== 'object') return;
    const id = text(event.translationId);
    const entry = activeDownloads.get(id);
    if (!entry || entry.status !== 'downloading') return;
    if (event.status === 'complete') {
      activeDownloads.delete(id);
      return;
    }
    const percent = typeof event.percent === 'number' && Number.isFinite(event.percent) ? event.percent : entry.percent;
    activeDownloads.set(id, { status: 'downloading', percent, received: event.received, total: event.total });
    redrawRow(id);
  }

  async function deleteInstalledBible(translationId) {
    const id = text(translationId);
    const message = deleteConfirmText(id, cachedInstalledOverview);
    const confirmed = typeof window.appConfirm === 'function' ? await window.appConfirm(message, { ok: 'Delete', danger: true }) : false;
    if (!confirmed) return;
    try {
      const reply = await window.api.deleteInstalledBible(id);
      await afterBiblesChanged(reply && reply.removedTranslationIds);
      status('Removed ' + text(reply && reply.fileName));
    } catch (error) {
      status(errorText(error, 'Could not delete Bible'));
    }
  }

  // ----- tabs and buttons ---------------------------------------------------

  function showTab(button) {
    if (!button) return;
    const Tab = window.bootstrap && window.bootstrap.Tab;
    if (Tab) Tab.getOrCreateInstance(button).show();
    else button.click();
  }

  function openOnlineBiblesTab() {
    showTab(el('tab-bibles-btn'));
    showTab(el('bibles-tab-online'));
    show(el('bibles-online-search-wrap'), true);
  }

  async function refreshCatalog() {
    const button = el('refresh-catalog-btn');
    if (button) button.disabled = true;
    try {
      const catalog = await fetchAndRenderCatalog();
      if (catalog && catalog.online === true) status('Online catalog: ' + availableItems(catalog).length + ' available to download');
      else status(text(catalog && catalog.message) || 'Could not reach online catalog');
    } finally {
      if (button) button.disabled = false;
    }
  }

  function report(what) {
    return (error) => console.error(what, error);
  }

  function onListClick(event) {
    const button = event.target.closest('button[data-action]');
    if (!button || button.disabled) return;
    const id = button.dataset.translationId;
    if (button.dataset.action === 'use') selectTranslation(id).catch(report('Switching translation failed:'));
    else if (button.dataset.action === 'delete') deleteInstalledBible(id).catch(report('Deleting the Bible failed:'));
    else if (button.dataset.action === 'download') {
      startBibleDownload({ translationId: id, url: button.dataset.url, fileName: button.dataset.fileName }).catch(report('Download failed:'));
    }
  }

  function bindEvents() {
    if (bound) return;
    bound = true;
    const on = (id, type, handler) => {
      const node = el(id);
      if (node) node.addEventListener(type, handler);
    };
    for (const id of ['bibles-builtin-list', 'bibles-installed-list', 'bibles-online-list']) on(id, 'click', onListClick);
    on('open-bibles-folder-btn', 'click', () => {
      Promise.resolve(window.api.openBiblesFolder()).catch(() => {});
    });
    on('refresh-catalog-btn', 'click', () => refreshCatalog().catch(report('Catalog refresh failed:')));
    on('refresh-bibles-btn', 'click', () => {
      afterBiblesChanged()
        .then(() => status('Bible list refreshed'))
        .catch(report('Bible list refresh failed:'));
    });
    on('bibles-online-search', 'input', () => {
      if (cachedOnlineCatalog) renderOnlineList(cachedOnlineCatalog);
    });
    on('tab-bibles-btn', 'shown.bs.tab', () => refreshBiblesPage().catch(report('Bibles refresh failed:')));
    on('bibles-tab-online', 'shown.bs.tab', () => {
      if (!cachedOnlineCatalog) fetchAndRenderCatalog().catch(report('Catalog load failed:'));
    });
  }

  // Start-up waits for the local lists only: the online catalogue comes from
  // a remote host that may be slow or hold the request open, and the operator
  // window must not wait on it to open.
  async function initBibles() {
    window.api.onBibleDownloadProgress(onDownloadProgress);
    bindEvents();
    await refreshLocalBibles();
    fetchAndRenderCatalog().catch((error) => console.error('Online catalog failed:', error));
  }

  window.Bibles = {
    initBibles,
    refreshBiblesPage,
    selectTranslation,
    openOnlineBiblesTab,
    // Pure parts, for the page tests.
    buildSearchableItems,
    catalogStatusText,
    onlineView,
    translationDetail,
    deleteConfirmText,
  };
})();
