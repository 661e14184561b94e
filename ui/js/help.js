// The information buttons on the panels with their pop-up explanations, the
// guided tour of the Home tab, the shortcut list and the voice command
// reference of the Help tab, and the option that shows the buttons. One
// pop-up is open at a time; Escape closes it (or ends the tour) before any
// other key handler sees the key.
(function () {
  'use strict';

  const HELP = {
    bible: {
      title: 'Bible',
      body: 'Choose the Bible translation used for reading, search, and projection.',
      shortcut: 'Shift+Escape, Shift+Escape — jump here from anywhere',
    },
    'books-chapters': {
      title: 'Books & Chapters',
      body: 'Jump to a book, chapter, and verse. Type 3+ letters to quick-find a book, then Tab to select. Enter in Chapter loads that chapter; Enter in Verse goes to that verse.',
      shortcut: 'Shift+Escape — jump here from anywhere',
    },
    search: {
      title: 'Search by words',
      body: 'Search the current translation for keywords. Results appear in the Scriptures panel under Search results.',
      shortcut: 'Enter — run search',
    },
    bookmarks: {
      title: 'Bookmarks',
      body: 'Saved verses for quick recall during a service. Click a bookmark to preview it. Use ★ on any verse in the list to add or remove bookmarks.',
    },
    scriptures: {
      title: 'Scriptures',
      body: 'Shows the current chapter or search results. Single-click previews a verse, double-click sends it to preview and live, and arrow keys move through verses in preview. When “Go straight to live” is enabled, anything shown in preview also goes live. You can still use the right-side buttons to bookmark, preview, or send live directly.',
      shortcut: '↑ / ↓ — previous / next verse (when not typing in a field) · Resize text — adjust list size',
    },
    preview: {
      title: 'Preview',
      body: 'Shows how the verse will look before it goes to the congregation screen. Enable “Go straight to live” to skip this step.',
      shortcut: 'Tab to ⬤ on the selected verse, then Enter — send it live; or Space on the Live switch',
    },
    live: {
      title: 'Live',
      body: 'Mirrors what is shown on the external output window and NDI stream.',
      shortcut: 'Escape — clear live output | Escape twice — clear live and preview',
    },
    'clear-toolbar': {
      title: 'Clear outputs',
      body: 'Use Clear All (green) to clear preview, live, and projection output. Use Clear Live (red) to clear live output only.',
      shortcut: 'Escape twice / Clear All',
    },
    'go-live-mode': {
      title: 'Preview / Live mode',
      body: 'One switch for output mode. Preview (green): single-click verses update the preview pane only. Live (red): single-click verses go straight to live output and NDI. Double-click always sends to both.',
    },
    'profiles-list': {
      title: 'Profile list',
      body: 'Browse saved setups. Click to select a profile; double-click to load it immediately.',
    },
    'profile-detail': {
      title: 'Profile details',
      body: 'View and edit the selected profile. Load restores bible, position, styles, output (display, NDI, chroma), bookmarks, and help options. Saved and updated times are shown for each profile.',
    },
    'profile-session': {
      title: 'Current session',
      body: 'Summary of your active bible, position, output, and bookmark count before saving to a profile.',
    },
    output: {
      title: 'Output',
      body: 'Live Output is the single source for projection and NDI. Target display chooses where Live Output appears on a monitor (None keeps it off-screen). When you pick a monitor, the app window moves to another display so projection does not cover it. NDI always captures Live Output, not your desktop or target display.',
    },
    'canvas-layout': {
      title: 'Canvas layout',
      body: 'Position and size the reference line and scripture text on the output canvas using percentage sliders.',
    },
    appearance: {
      title: 'App appearance',
      body: 'Pick a colour theme for the controller (Sanctuary, Harbor, Ember, and more), or fine-tune panel, card, surface, and accent colours below.',
    },
    highlight: {
      title: 'Highlight',
      body: 'Control verse-row highlights, highlighted text colours, opacity, and animated highlight behavior for preview and live output.',
    },
    'reference-style': {
      title: 'Reference style',
      body: 'Font, size, colour, and alignment for the book/chapter/verse reference on output.',
    },
    'scripture-style': {
      title: 'Scripture style',
      body: "Font, size, colour, alignment, and line height for verse text on output. Enable Jesus words to colour Christ's direct speech (supported in translations such as NKJV).",
    },
    transitions: {
      title: 'Transitions',
      body: 'Intro and outro animations when moving between verses on preview, live, and projection output. Duration applies to both phases.',
    },
    background: {
      title: 'Background',
      body: 'Solid colour or background image for the projection output.',
    },
    about: {
      title: 'About',
      body: 'Information about Lumarion Bible App and Lumarion Systems Limited.',
    },
    contact: {
      title: 'Contact us',
      body: 'Send support requests, questions and feedback to the Lumarion team with the form on the Contact us tab.',
    },
    bibles: {
      title: 'Bibles',
      body: 'Built-in translations include King James Version (KJV) and World English Bible (WEB). Download extra translations when online, copy .db files into your Lumarion Bibles folder, then Refresh. Use a translation from the list to switch the active Bible on Home.',
    },
    'ai-activation': {
      title: 'AI activation',
      body: 'Turn AI voice features on or off. When activated, the app enables your microphone, cloud speech-to-text, voice scripture search, follow reading, and conversational Q&A. Use the gear button beside the toggle to open AI settings.',
    },
    'ai-system-settings': {
      title: 'AI System',
      body: 'Configure voice recognition, speech-to-text, and AI behavior. Auto-projection sends voice and AI scripture updates to preview and live together. Turn it off for controlled projection: updates go to preview only, then press Enter to take preview live.',
    },
    'audio-input': {
      title: 'Audio input',
      body: 'Choose your microphone, monitor input level, and turn audio input on or off. See Help → Voice commands for phrases you can say.',
      shortcut: 'Help tab — Voice commands',
    },
    'voice-commands': {
      title: 'Voice commands',
      body: 'Spoken commands when Read Scripture is enabled in Settings → AI System. The app remembers the current book and chapter, so you can say “verse 6” or “chapter 3 verse 16” without repeating the book. Enable Search Scriptures for topic search; enable conversational AI for Bible questions.',
    },
  };

  const HOME_TUTORIAL_STEPS = [
    {
      id: 'home-overview',
      title: 'Welcome to Home',
      body: 'This tour walks through the Home workspace — left panels for scripture lookup, and the right side for preview, live output, and audio.',
      selector: '.home-grid',
    },
  ].concat(
    ['bible', 'books-chapters', 'search', 'bookmarks', 'scriptures', 'ai-activation', 'audio-input', 'preview', 'live', 'go-live-mode', 'clear-toolbar'].map(
      (key) => ({ id: key, key })
    )
  );

  const KEYBOARD_SHORTCUTS = [
    ['Escape', 'Clear live output'],
    ['Escape + Escape', 'Clear preview, live, and projection output (same as Clear All)'],
    ['Shift + Escape', 'Jump to Books & Chapters'],
    ['Shift + Escape, Shift + Escape', 'Jump to Bible translation (Home)'],
    ['↑ / ↓', 'Previous / next verse in Scriptures (when not typing in a field)'],
    ['Enter', 'Run keyword search (search field)'],
    ['Enter', 'Load chapter (Chapter field)'],
    ['Enter', 'Go to verse (Verse field)'],
    ['Enter', 'Send preview to live (controlled AI projection mode, when not typing)'],
    ['Tab', 'Accept quick-find book match (Books & Chapters)'],
    ['← / →', 'Resize the left panel (when the divider is focused)'],
    ['Home / End', 'Minimize / maximize left panel width (divider focused)'],
    ['Double-click', 'Reset left panel width to default (on panel divider)'],
  ];

  const NO_VOICE_HELP = 'Enable Read Scripture in Settings → AI System, then use the microphone on Home.';

  let activeButton = null;
  let tutorialActive = false;
  let tutorialIndex = 0;
  let tutorialTarget = null;
  let backdrop = null;
  let initialised = false;

  function el(id) {
    return document.getElementById(id);
  }

  function make(tag, className, content) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (content !== undefined) node.textContent = content;
    return node;
  }

  function status(message) {
    if (typeof window.setStatus === 'function') window.setStatus(message);
  }

  function Popover() {
    return window.bootstrap && window.bootstrap.Popover;
  }

  function panelOf(button) {
    return button && button.parentElement ? button.parentElement.closest('[data-help]') : null;
  }

  function topicContent(topic) {
    const box = make('div', 'help-popover-content');
    box.appendChild(make('p', 'help-popover-body', topic.body));
    if (topic.shortcut) {
      const line = make('p', 'help-popover-shortcut');
      line.appendChild(make('strong', '', 'Shortcut:'));
      line.appendChild(document.createTextNode(' ' + topic.shortcut));
      box.appendChild(line);
    }
    return box;
  }

  // ----- backdrop -------------------------------------------------------

  function showBackdrop() {
    if (!backdrop) {
      backdrop = make('div', 'help-backdrop');
      // The tour ends only through its own buttons or Escape.
      backdrop.addEventListener('click', () => {
        if (!tutorialActive) closeActiveHelp();
      });
      document.body.appendChild(backdrop);
    }
    backdrop.classList.add('is-visible');
    document.body.classList.add('help-open');
  }

  function hideBackdrop() {
    if (backdrop) backdrop.classList.remove('is-visible');
    document.body.classList.remove('help-open');
  }

  // ----- information buttons ------------------------------------------------

  function infoButtons() {
    return Array.from(document.querySelectorAll('.card-info-btn'));
  }

  function deactivate(button) {
    if (!button) return;
    button.classList.remove('help-btn-active');
    const panel = panelOf(button);
    if (panel) panel.classList.remove('help-panel-active');
  }

  function onPopoverShown(button) {
    if (activeButton && activeButton !== button) deactivate(activeButton);
    activeButton = button;
    showBackdrop();
    button.classList.add('help-btn-active');
    const panel = panelOf(button);
    if (panel) panel.classList.add('help-panel-active');
  }

  function onPopoverHidden(button) {
    if (activeButton !== button) return;
    deactivate(button);
    activeButton = null;
    if (!tutorialActive) hideBackdrop();
  }

  function addInfoButton(panel, key, topic) {
    const button = make('button', 'card-info-btn', 'i');
    button.type = 'button';
    button.dataset.helpKey = key;
    button.setAttribute('aria-label', 'About ' + topic.title);
    panel.appendChild(button);
    const P = Popover();
    if (P) {
      P.getOrCreateInstance(button, {
        title: topic.title,
        content: topicContent(topic),
        html: true,
        sanitize: false,
        trigger: 'click',
        placement: 'auto',
        customClass: 'help-popover',
        container: 'body',
      });
    }
    button.addEventListener('click', () => {
      for (const other of infoButtons()) {
        if (other === button) continue;
        const instance = P && P.getInstance(other);
        if (instance) instance.hide();
      }
    });
    button.addEventListener('shown.bs.popover', () => onPopoverShown(button));
    button.addEventListener('hidden.bs.popover', () => onPopoverHidden(button));
  }

  function closeActiveHelp() {
    const P = Popover();
    // A pop-up still fading in is not the active one yet: hide them all.
    for (const button of infoButtons()) {
      const instance = P && P.getInstance(button);
      if (instance) instance.hide();
    }
    if (activeButton) onPopoverHidden(activeButton);
  }

  function setSectionHelpIconsVisible(visible) {
    document.body.classList.toggle('show-section-help-icons', !!visible);
    if (!visible) closeActiveHelp();
  }

  // ----- the tour -------------------------------------------------------

  function stepTopic(step) {
    if (step.key) return Object.assign({}, HELP[step.key]);
    return { title: step.title, body: step.body, shortcut: step.shortcut };
  }

  function stepTarget(step) {
    if (step.selector) return document.querySelector(step.selector);
    return document.querySelector('[data-help="' + step.key + '"]');
  }

  function showHomeTab() {
    const shortcuts = window.Shortcuts;
    if (shortcuts && typeof shortcuts.showHomeTab === 'function') shortcuts.showHomeTab();
  }

  function disposeTutorialPopover() {
    const P = Popover();
    if (tutorialTarget && P) {
      const instance = P.getInstance(tutorialTarget);
      if (instance) instance.dispose();
    }
    if (tutorialTarget) tutorialTarget.classList.remove('help-panel-active');
  }

  function tutorialNav(index) {
    const n = HOME_TUTORIAL_STEPS.length;
    const nav = make('div', 'help-tutorial-nav');
    nav.appendChild(make('span', 'help-tutorial-step', 'Step ' + (index + 1) + ' of ' + n));
    const buttons = make('div', 'help-tutorial-buttons');
    const button = (label, action, className) => {
      const b = make('button', 'btn btn-sm ' + className, label);
      b.type = 'button';
      b.dataset.tutorialAction = action;
      buttons.appendChild(b);
      return b;
    };
    const prev = button('Previous', 'prev', 'btn-outline-secondary');
    prev.disabled = index === 0;
    button(index === n - 1 ? 'Finish' : 'Next', 'next', 'btn-primary');
    button('Close', 'close', 'btn-outline-secondary');
    nav.appendChild(buttons);
    return nav;
  }

  function showTutorialStep(index) {
    const step = HOME_TUTORIAL_STEPS[index];
    if (!step) return;
    tutorialIndex = index;
    const topic = stepTopic(step);
    showHomeTab();
    closeActiveHelp();
    const target = stepTarget(step);
    if (!target) return;
    const P = Popover();
    if (tutorialTarget && tutorialTarget !== target) disposeTutorialPopover();
    if (P) {
      const existing = P.getInstance(target);
      if (existing) existing.dispose();
    }
    tutorialTarget = target;
    requestAnimationFrame(() => {
      if (!tutorialActive || tutorialTarget !== target || tutorialIndex !== index) return;
      if (typeof target.scrollIntoView === 'function') target.scrollIntoView({ behavior: 'smooth', block: 'nearest' });
      const content = topicContent(topic);
      content.appendChild(tutorialNav(index));
      showBackdrop();
      document.body.classList.add('tutorial-active');
      for (const other of document.querySelectorAll('.help-panel-active')) other.classList.remove('help-panel-active');
      target.classList.add('help-panel-active');
      if (!P) return;
      const popover = new P(target, {
        title: topic.title,
        content,
        html: true,
        sanitize: false,
        trigger: 'manual',
        placement: 'auto',
        customClass: 'help-popover help-popover--tutorial',
        container: 'body',
      });
      target.addEventListener(
        'shown.bs.popover',
        () => {
          // Keyboard users go on from the step's own buttons.
          const next = content.querySelector('[data-tutorial-action="next"]');
          if (tutorialActive && next) next.focus({ preventScroll: true });
        },
        { once: true }
      );
      popover.show();
    });
  }

  function startTutorial() {
    if (tutorialActive) return;
    tutorialActive = true;
    document.body.classList.add('show-section-help-icons');
    showHomeTab();
    status('Tutorial started');
    showTutorialStep(0);
  }

  function endTutorial() {
    if (!tutorialActive) return;
    tutorialActive = false;
    disposeTutorialPopover();
    tutorialTarget = null;
    for (const other of document.querySelectorAll('.help-panel-active')) other.classList.remove('help-panel-active');
    hideBackdrop();
    document.body.classList.remove('tutorial-active');
    status('Tutorial closed');
  }

  function onTutorialClick(event) {
    if (!tutorialActive) return;
    const button = event.target && event.target.closest ? event.target.closest('[data-tutorial-action]') : null;
    if (!button) return;
    event.preventDefault();
    event.stopPropagation();
    const action = button.dataset.tutorialAction;
    if (action === 'prev') {
      if (tutorialIndex > 0) showTutorialStep(tutorialIndex - 1);
    } else if (action === 'next') {
      if (tutorialIndex >= HOME_TUTORIAL_STEPS.length - 1) endTutorial();
      else showTutorialStep(tutorialIndex + 1);
    } else if (action === 'close') {
      endTutorial();
    }
  }

  // ----- Help tab -------------------------------------------------------

  function renderVoiceCommands() {
    const box = el('help-voice-commands');
    if (!box) return;
    const intent = window.VoiceIntent;
    const sections = intent && typeof intent.getVoiceCommandHelp === 'function' ? intent.getVoiceCommandHelp() : [];
    box.replaceChildren();
    const list = Array.isArray(sections) ? sections.filter((s) => s && typeof s === 'object') : [];
    if (list.length === 0) {
      box.appendChild(make('p', 'help-option-desc', NO_VOICE_HELP));
      return;
    }
    for (const section of list) {
      const block = make('div', 'help-voice-section');
      block.appendChild(make('h4', 'help-voice-title', section.title ? String(section.title) : 'Commands'));
      block.appendChild(make('p', 'help-option-desc', section.body ? String(section.body) : ''));
      const examples = Array.isArray(section.examples) ? section.examples : [];
      if (examples.length > 0) {
        const ul = make('ul', 'help-voice-examples');
        for (const example of examples) {
          const li = make('li');
          li.appendChild(make('span', 'help-voice-example', '“' + String(example) + '”'));
          ul.appendChild(li);
        }
        block.appendChild(ul);
      }
      box.appendChild(block);
    }
  }

  function renderShortcuts() {
    const list = el('help-shortcuts-list');
    if (!list) return;
    list.replaceChildren();
    for (const [keys, action] of KEYBOARD_SHORTCUTS) {
      const li = make('li', 'help-shortcut');
      li.appendChild(make('kbd', 'help-shortcut-keys', keys));
      li.appendChild(make('span', 'help-shortcut-action', action));
      list.appendChild(li);
    }
  }

  function bindDisplayOption(appState) {
    const toggle = el('show-section-help-icons');
    const visible = !!(appState && appState.showSectionHelpIcons === true);
    if (toggle) toggle.checked = visible;
    setSectionHelpIconsVisible(visible);
    if (!toggle) return;
    toggle.addEventListener('change', () => {
      setSectionHelpIconsVisible(toggle.checked);
      if (window.api && typeof window.api.setAppState === 'function') {
        Promise.resolve(window.api.setAppState({ showSectionHelpIcons: toggle.checked })).catch((error) =>
          console.error('Saving the help option failed:', error)
        );
      }
    });
  }

  // ----- document-wide handlers ------------------------------------------

  function onEscape(event) {
    if (event.key !== 'Escape') return;
    if (tutorialActive) endTutorial();
    else if (activeButton) closeActiveHelp();
    else return;
    event.preventDefault();
    event.stopImmediatePropagation();
  }

  function onPointerDown(event) {
    if (tutorialActive || !activeButton) return;
    const target = event.target;
    if (target && target.closest && (target.closest('.popover') || target.closest('.card-info-btn'))) return;
    if (backdrop && target === backdrop) return; // the backdrop's own click closes
    closeActiveHelp();
  }

  function initHelp(appState) {
    if (initialised) return;
    initialised = true;
    for (const panel of document.querySelectorAll('[data-help]')) {
      const key = panel.getAttribute('data-help');
      if (Object.prototype.hasOwnProperty.call(HELP, key)) addInfoButton(panel, key, HELP[key]);
    }
    document.addEventListener('keydown', onEscape, true);
    document.addEventListener('mousedown', onPointerDown, true);
    document.addEventListener('click', onTutorialClick, true);
    const start = el('help-start-tutorial');
    if (start) start.addEventListener('click', startTutorial);
    bindDisplayOption(appState);
    renderVoiceCommands();
    renderShortcuts();
  }

  window.Help = {
    initHelp,
    HELP,
    HOME_TUTORIAL_STEPS,
    KEYBOARD_SHORTCUTS,
    isHelpOpen: () => !!activeButton || tutorialActive,
    isTutorialActive: () => tutorialActive,
    startTutorial,
    endTutorial,
    closeActiveHelp,
    setSectionHelpIconsVisible,
  };
})();
