// The page's own message, confirmation and prompt (the browser's dialogs are
// never used). One dialog is open at a time; others wait their turn in the order
// asked. Message and labels are always set as text.
(function () {
  'use strict';

  const STYLE = `
.app-dialog-backdrop {
  position: fixed; inset: 0; z-index: 3000;
  background: rgba(0, 0, 0, 0.45);
  display: flex; align-items: center; justify-content: center;
  padding: 16px; box-sizing: border-box;
}
.app-dialog {
  width: 100%; max-width: min(420px, 100%); box-sizing: border-box;
  background: var(--ui-surface, #1f2430);
  color: var(--ui-text, #f1f1f1);
  border: 1px solid var(--ui-border, rgba(128, 128, 128, 0.35));
  border-radius: 12px; padding: 18px;
  box-shadow: 0 18px 48px rgba(0, 0, 0, 0.45);
  display: flex; flex-direction: column; gap: 14px;
}
.app-dialog-message { margin: 0; white-space: pre-wrap; }
.app-dialog-buttons { display: flex; justify-content: flex-end; gap: 8px; }
`;

  let queue = Promise.resolve();
  let dialogCount = 0;

  function addStyle() {
    if (document.getElementById('app-dialog-style')) return;
    const style = document.createElement('style');
    style.id = 'app-dialog-style';
    style.textContent = STYLE;
    (document.head || document.documentElement).appendChild(style);
  }

  function label(value, fallback) {
    return value === undefined || value === null || value === '' ? fallback : String(value);
  }

  // Opens one dialog and answers when it closes: for a confirmation true or
  // false, for a prompt the text or null.
  function openDialog(kind, message, value, options) {
    return new Promise((resolve) => {
      const opts = options && typeof options === 'object' ? options : {};
      const danger = opts.danger === true;
      const isPrompt = kind === 'prompt';
      const isAlert = kind === 'alert';
      const previous = document.activeElement;
      dialogCount += 1;
      const messageId = 'app-dialog-message-' + dialogCount;

      const backdrop = document.createElement('div');
      backdrop.className = 'app-dialog-backdrop';
      const box = document.createElement('div');
      box.className = 'app-dialog';
      box.setAttribute('role', 'dialog');
      box.setAttribute('aria-modal', 'true');
      box.setAttribute('aria-labelledby', messageId);

      const text = document.createElement('p');
      text.id = messageId;
      text.className = 'app-dialog-message';
      text.textContent = message === undefined || message === null ? '' : String(message);
      box.appendChild(text);

      let input = null;
      if (isPrompt) {
        input = document.createElement('input');
        input.type = 'text';
        input.className = 'form-control app-dialog-input';
        input.setAttribute('autocomplete', 'off');
        input.value = value === undefined || value === null ? '' : String(value);
        box.appendChild(input);
      }

      const buttons = document.createElement('div');
      buttons.className = 'app-dialog-buttons';
      const cancelBtn = document.createElement('button');
      cancelBtn.type = 'button';
      cancelBtn.className = 'btn btn-secondary app-dialog-cancel';
      cancelBtn.textContent = label(opts.cancel, 'Cancel');
      const okBtn = document.createElement('button');
      okBtn.type = 'button';
      okBtn.className = 'btn ' + (danger ? 'btn-danger' : 'btn-primary') + ' app-dialog-ok';
      okBtn.textContent = label(opts.ok, 'OK');
      // A message has nothing to decline: its one button closes it.
      if (!isAlert) buttons.appendChild(cancelBtn);
      buttons.appendChild(okBtn);
      box.appendChild(buttons);
      backdrop.appendChild(box);

      const focusables = [input, isAlert ? null : cancelBtn, okBtn].filter(Boolean);
      let closed = false;

      function close(accepted) {
        if (closed) return;
        closed = true;
        window.removeEventListener('keydown', onKey, true);
        backdrop.remove();
        if (previous && typeof previous.focus === 'function' && document.contains(previous)) previous.focus();
        if (isPrompt) resolve(accepted ? input.value : null);
        else resolve(!!accepted);
      }

      function swallow(event) {
        event.preventDefault();
        event.stopImmediatePropagation();
      }

      function onKey(event) {
        if (event.key === 'Escape') {
          swallow(event);
          close(false);
        } else if (event.key === 'Enter') {
          if (!isPrompt && document.activeElement === cancelBtn) return;
          swallow(event);
          close(true);
        } else if (event.key === 'Tab') {
          event.preventDefault();
          const at = focusables.indexOf(document.activeElement);
          const step = event.shiftKey ? -1 : 1;
          const next = at < 0 ? (event.shiftKey ? focusables.length - 1 : 0) : (at + step + focusables.length) % focusables.length;
          focusables[next].focus();
        }
      }

      cancelBtn.addEventListener('click', () => close(false));
      okBtn.addEventListener('click', () => close(true));
      backdrop.addEventListener('click', (event) => {
        if (event.target === backdrop) close(false);
      });
      window.addEventListener('keydown', onKey, true);

      document.body.appendChild(backdrop);
      if (input) {
        input.focus();
        input.select();
      } else if (danger) cancelBtn.focus();
      else okBtn.focus();
    });
  }

  function enqueue(kind, message, value, options) {
    const turn = queue.then(() => openDialog(kind, message, value, options));
    queue = turn.catch(() => undefined);
    return turn;
  }

  function appConfirm(message, options) {
    return enqueue('confirm', message, null, options);
  }

  function appPrompt(message, value, options) {
    return enqueue('prompt', message, value === undefined ? '' : value, options);
  }

  // A message with one OK button; answers once it is closed.
  function appAlert(message, options) {
    return enqueue('alert', message, null, options).then(() => undefined);
  }

  addStyle();
  window.appConfirm = appConfirm;
  window.appPrompt = appPrompt;
  window.appAlert = appAlert;
})();
